// The autonomous-trips board with 200 records in its section, laid out and
// painted once after: a rebuild from the records held (what every 5 s poll
// does; the budget is 50 ms), every card drawn anew (a change of language),
// and a whole reload from the fake service over HTTPS on loopback.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <ctime>

#include "application/app/trips/autonomous/autonomous_trips_page.h"
#include "platform/ui/lifecycle.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Every third record from 0 is scheduled, 67 in all, and the other 133 are available. Every fifth
// has neither distance nor rate, so 40 cards are drawn without them. Record 1 is available at
// 45001 cents over 301.5 km; the rate stays 1.45 and is not worked out from the two.
Json twoHundredRecords() {
    Json list = Json::array();
    for (int i = 0; i < 200; ++i) {
        list.push_back({{"id", "a-" + std::to_string(i)},
                        {"version", 1},
                        {"status", i % 3 == 0 ? "scheduled" : "available"},
                        {"reference", "AUT-" + std::to_string(1000 + i)},
                        {"origin", "Plataforma Logística PLAZA, Zaragoza"},
                        {"destination", "Mercamadrid, Madrid"},
                        {"scheduled_at", "2026-07-03T06:00:00Z"},
                        {"publish_at", "2026-07-02T18:00:00Z"},
                        {"price_cents", 45000 + i},
                        {"distance_km", i % 5 == 0 ? Json(nullptr) : Json(300.5 + i)},
                        {"distance_source", "osrm_driving"},
                        {"eur_per_km", i % 5 == 0 ? Json(nullptr) : Json(1.45)}});
    }
    return list;
}

// The page is declared last, so it is destroyed first, while the api, clock and lifecycle it was
// given still exist.
struct Board {
    Board() {
        // The session has to be stored before the api is made and restored, since restore is what
        // takes it up.
        fixture.saveSession(QStringLiteral("m-disp"));
        api = fixture.makeApi();
        runTask(api->restore());
        // The reply stays in place for every request, because the reload benchmark asks for the
        // same list on each pass.
        fixture.service.script("GET", "/autonomous-trips?scope=available", FakeReply::json(twoHundredRecords()),
                               FakeKorvelanService::kAlways);
        page = std::make_unique<AutonomousTripsPage>(*api, nullptr, nullptr, &lifecycle, clock, clock);
        page->resize(560, 900);
        page->show();
        spinUntil([&] { return !page->loading() && !page->inFlight(); });
        // The first layout and paint happen here, before any timing starts.
        page->grab();
    }
    ServiceFixture fixture;
    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Lifecycle lifecycle;
    std::unique_ptr<AutonomousTripsPage> page;
};

void RebuildTwoHundredCards(benchmark::State& state) {
    Board board;
    for (auto _ : state) {
        board.page->rebuild();
        board.page->grab();  // laid out and painted once
        state.PauseTiming();
        // Clearing up is left out of the time, but done on each pass so that old cards do not pile
        // up and slow later ones.
        drainEvents();  // the replaced cards go
        state.ResumeTiming();
    }
    state.counters["cards"] = static_cast<double>(board.page->cards().size());
}
BENCHMARK(RebuildTwoHundredCards)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A change of language draws every card anew.
void RedrawTwoHundredCardsInAnotherLanguage(benchmark::State& state) {
    Board board;
    bool english = false;
    for (auto _ : state) {
        // Flipped before use: the first pass goes to English, the second back to Spanish, so
        // successive passes never set the same language twice.
        english = !english;
        UiStrings::setCurrentLanguage(english ? QStringLiteral("en") : QStringLiteral("es"));
        board.page->grab();
        state.PauseTiming();
        drainEvents();
        state.ResumeTiming();
    }
    // The language belongs to the whole process, so it is put back for the benchmarks that run
    // next.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}
BENCHMARK(RedrawTwoHundredCardsInAnotherLanguage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void ReloadTwoHundredRecords(benchmark::State& state) {
    Board board;
    for (auto _ : state) {
        // Waits for the load to finish, so the grab paints the board after the reply.
        runTask(board.page->load());
        board.page->grab();
        state.PauseTiming();
        drainEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(ReloadTwoHundredRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// The time zone and the Qt platform are set before the application exists, since Qt picks its
// platform plugin while QApplication is being constructed.
int main(int argc, char** argv) {
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
