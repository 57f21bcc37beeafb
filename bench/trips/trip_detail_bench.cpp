// The trip detail page with a long trip: 30 stops with their GPS detections
// and a trace of 10,000 points, under the real route map (on a quiet base map). A load decodes the
// replies and brings the page up to them (budget 150 ms); the 30 s tick
// updates what moves with time, the timeline's running durations (budget
// 16 ms, one frame). The second argument /1 shows the page, so it also lays
// out and paints; /0 keeps it hidden and only builds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include "application/api/korvelan_api.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "application/core/json_value.h"
#include "platform/mapview/map_layer.h"
#include "platform/storage/secure_storage.h"
#include "platform/time/clock.h"

using namespace korvelan;

namespace {

std::string at(int minutes) {
    char text[32];
    std::snprintf(text, sizeof text, "2024-03-05T%02d:%02d:00Z", 6 + minutes / 60 % 18, minutes % 60);
    return text;
}

std::string tripText() {
    return Json{{"id", "t-1"},
                {"reference", "PED-1"},
                {"references", Json::array({"PED-1", "PED-1B"})},
                {"status", "in_progress"},
                {"origin", "Zaragoza"},
                {"destination", "Valencia"},
                {"assigned_member_role", "driver"},
                {"closing_note", ""}}
        .dump();
}

// The first 20 stops done, the 21st under way, the rest ahead; `moved`: the
// 21st has also been left, as a later reply says.
std::string stopsText(bool moved = false) {
    Json stops = Json::array();
    for (int i = 0; i < 30; ++i) {
        Json s = {{"id", "s-" + std::to_string(i)},
                  {"kind", i % 2 ? "unload" : "load"},
                  {"order", i + 1},
                  {"place", "Polígono " + std::to_string(i) + ", Zaragoza"},
                  {"business_name", "Cliente " + std::to_string(i)},
                  {"appointment_at", at(i * 30)},
                  {"reference", "REF-" + std::to_string(i)},
                  {"dock", std::to_string(i % 9)}};
        if (i <= 20) {
            s["arrived_at"] = at(i * 30);
            s["started_at"] = at(i * 30 + 5);
            s["gps_automation"] = {{"site_enter", {{"title", "Puerta"}, {"at", at(i * 30 + 1)}}},
                                   {"dock_enter", {{"at", at(i * 30 + 6)}}}};
        }
        if (i < 20 || (moved && i == 20)) {
            s["finished_at"] = at(i * 30 + 25);
            s["gps_automation"]["dock_exit"] = {{"at", at(i * 30 + 24)}};
            s["gps_automation"]["site_exit"] = {{"title", "Salida"}, {"at", at(i * 30 + 26)}};
        }
        stops.push_back(std::move(s));
    }
    return stops.dump();
}

std::string traceText(int points) {
    Json list = Json::array();
    for (int i = 0; i < points; ++i) {
        list.push_back({{"lat", 41.6 - i * 1e-4}, {"lng", -0.9 + i * 5e-5}, {"at", at(i / 20)}});
    }
    return Json{{"points", list},
                {"black_stops", Json::array()},
                {"vehicle", {{"driver_name", "Andrés"}, {"plate", "1234 KLM"}}},
                {"trace_hash", "h-1"}}
        .dump();
}

void flush() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The base map under the route map draws nothing and fetches nothing: its
// own speed is measured elsewhere, and a benchmark reaches no network.
class QuietBaseMap final : public MapLayer {
public:
    void paint(QPainter&, const MapFrame&) override {}
};

// 18:00 on the day of the trip: the 21st stop has been under way for hours.
const WallTime kEvening{std::chrono::seconds(1'709'661'600)};

struct Fixture {
    KorvelanApi api{std::make_shared<MemorySecureStorage>()};
    // The page reads the time from one clock; its timers run on another that
    // never moves, so no refresh starts while measuring.
    ManualClock clock{kEvening};
    ManualClock timers;
    std::unique_ptr<TripStopsPage> page;
    // A shown page also lays out and paints; a hidden one only builds.
    explicit Fixture(bool shown) {
        TripStopsArgs args;
        args.tripId = QStringLiteral("t-1");
        TripStopsEnvironment environment;
        environment.clock = &clock;
        environment.timers = &timers;
        environment.routeBaseMap = [](PaleMapLayer::Callbacks) { return new QuietBaseMap; };
        page = std::make_unique<TripStopsPage>(api, nullptr, std::move(args), std::move(environment));
        page->resize(480, 900);
        if (shown) page->show();
        flush();
    }
};

void LoadAndRebuild(benchmark::State& state) {
    Fixture fixture(state.range(1) != 0);
    const std::string trip = tripText();
    const std::string stops = stopsText();
    const std::string trace = traceText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fixture.page->controller().applyLoaded(parseJson(trip), parseJson(stops), parseJson(trace));
        flush();
    }
}
BENCHMARK(LoadAndRebuild)->Args({10'000, 1})->Args({10'000, 0})->Unit(benchmark::kMillisecond);

// A reply in which the running stop has been left, then one in which it has
// not: one stop card, the timeline and the header change each time.
void LoadChangedAndRebuild(benchmark::State& state) {
    Fixture fixture(state.range(1) != 0);
    const std::string trip = tripText();
    const std::string stops[] = {stopsText(false), stopsText(true)};
    const std::string trace = traceText(static_cast<int>(state.range(0)));
    int turn = 0;
    for (auto _ : state) {
        fixture.page->controller().applyLoaded(parseJson(trip), parseJson(stops[turn++ % 2]), parseJson(trace));
        flush();
    }
}
BENCHMARK(LoadChangedAndRebuild)->Args({10'000, 1})->Args({10'000, 0})->Unit(benchmark::kMillisecond);

// Opening the page: everything is built, the route map with its trace too.
void FirstLoad(benchmark::State& state) {
    const std::string trip = tripText();
    const std::string stops = stopsText();
    const std::string trace = traceText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto fixture = std::make_unique<Fixture>(state.range(1) != 0);
        fixture->page->controller().applyLoaded(parseJson(trip), parseJson(stops), parseJson(trace));
        flush();
        state.PauseTiming();
        fixture.reset();
        flush();
        state.ResumeTiming();
    }
}
BENCHMARK(FirstLoad)->Args({10'000, 1})->Args({10'000, 0})->Unit(benchmark::kMillisecond);

// The tick a minute later each time, so the running durations do move.
void TickRebuild(benchmark::State& state) {
    Fixture fixture(state.range(0) != 0);
    fixture.page->controller().applyLoaded(parseJson(tripText()), parseJson(stopsText()), parseJson(traceText(10'000)));
    flush();
    for (auto _ : state) {
        fixture.clock.advance(std::chrono::minutes(1));
        fixture.page->rebuildTimeline();
        flush();
    }
}
BENCHMARK(TickRebuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "Europe/Madrid");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
