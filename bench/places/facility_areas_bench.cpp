// The interface thread's share of a facility areas load over a company of
// 5,000 places (budget 20 ms), and the shared locations map taking the same
// 2,000-place feed result again (budget 5 ms, nothing rebuilt).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>

#include "application/api/korvelan_api.h"
#include "application/app/place_pages/facility_areas_page.h"
#include "application/app/place_pages/shared_locations_page.h"
#include "platform/ui/lifecycle.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/run_task.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::places;
using namespace korvelan::testing;

namespace {

// Times how two pages take in a list of places that they have already seen. company() generates
// the list around this point, with the facility itself as element 0, and Signed supplies the
// restored session, clock and lifecycle that both pages need. Each benchmark lets its page finish
// a first load outside the timing, then passes the same list again in the loop and reports
// counters that show what the page made of it.
constexpr LatLng kCentre{40.3475, -3.7120};

// `count` places spread over about 20 km around the facility, one in four
// with a yard drawn, and six areas of the facility among them.
Json company(int count) {
    Json places = Json::array();
    places.push_back({{"id", "f-1"},
                      {"title", "Almacén Central"},
                      {"lat", kCentre.latitude},
                      {"lng", kCentre.longitude},
                      {"automation_role", "facility"},
                      {"zone", Json::array({Json::array({40.3490, -3.7140}), Json::array({40.3490, -3.7100}),
                                            Json::array({40.3460, -3.7100}), Json::array({40.3460, -3.7140})})}});
    // Starts at 1 because the facility is already in the list, which makes `count` the total.
    for (int i = 1; i < count; ++i) {
        const double angle = i * 2.399963;
        // The square root keeps the density even from the middle outwards: place 1250 of 5000 lies
        // at half the full reach, 0.045 degrees, with a quarter of the places inside it.
        const double reach = 0.09 * std::sqrt(double(i) / count);
        const double lat = kCentre.latitude + reach * std::sin(angle);
        // A degree of longitude is shorter than one of latitude here, by about cos(40.35°) = 0.76;
        // the factor 1.3 makes up for it, so the spread is round on the ground.
        const double lng = kCentre.longitude + reach * 1.3 * std::cos(angle);
        Json place{{"id", "p-" + std::to_string(i)},
                   {"title", "Cliente " + std::to_string(i)},
                   {"address", "Calle " + std::to_string(i) + ", Madrid"},
                   {"lat", lat},
                   {"lng", lng},
                   {"kind", i % 7 == 0 ? "parking" : "warehouse"},
                   {"has_photo", false}};
        if (i % 4 == 0) {
            place["zone"] =
                Json::array({Json::array({lat + 0.0004, lng - 0.0005}), Json::array({lat + 0.0004, lng + 0.0005}),
                             Json::array({lat - 0.0004, lng + 0.0005}), Json::array({lat - 0.0004, lng - 0.0005})});
        }
        // Places 1, 3 and 5 become docks and 2, 4 and 6 waiting areas, tied to the facility by its
        // id. With the smallest reach they also lie closest to it; of the six, only place 4 has a
        // yard.
        if (i <= 6) {
            place["facility_pin_id"] = "f-1";
            place["automation_role"] = i % 2 ? "dock" : "waiting";
        }
        places.push_back(std::move(place));
    }
    return places;
}

struct Signed {
    Signed() {
        // The session has to be stored before restore() runs, as that is what it restores.
        fixture.saveSession(QStringLiteral("m-disp"));
        api = fixture.makeApi();
        runTask(api->restore());
    }
    ServiceFixture fixture;
    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Lifecycle lifecycle;
};

void FacilityLoad5000(benchmark::State& state) {
    // Declared before the page, which keeps pointers and a reference into it.
    Signed signedIn;
    const Json places = company(5000);
    FacilityAreasPage page(*signedIn.api, nullptr, places[0],
                           {nullptr, &signedIn.clock, &signedIn.clock, &signedIn.lifecycle});
    page.resize(1280, 800);
    // Lets the page's own load end first, so it cannot fall into the timed loop.
    spinUntil([&] { return page.loaded(); });
    for (auto _ : state) {
        page.applyPlaces(places);
        state.PauseTiming();
        // Without a running event loop, widgets dropped with deleteLater() would pile up from pass
        // to pass. They are removed here with the timing paused.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["nearby"] = double(page.nearby().size());
    state.counters["areas"] = double(page.areas().size());
}
BENCHMARK(FacilityLoad5000)->Unit(benchmark::kMillisecond);

void SharedLocationsUnchanged2000(benchmark::State& state) {
    Signed signedIn;
    const Json places = company(2000);
    SharedLocationsPage page(*signedIn.api, nullptr, {}, {},
                             {nullptr, &signedIn.clock, &signedIn.clock, &signedIn.lifecycle});
    page.resize(1280, 800);
    page.accept(places);
    // The first accept() may build the page. Taking the count after it means that `rebuilds` shows
    // only what the repeated lists caused, 0 if nothing.
    const int applied = page.applied();
    for (auto _ : state) page.accept(places);
    state.counters["rebuilds"] = double(page.applied() - applied);
}
BENCHMARK(SharedLocationsUnchanged2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
