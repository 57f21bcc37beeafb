// The working days' heavy paths. The schedule report of 20 segments of 10
// stops, 300 records and 20,000 route and road points, built again with the
// same hash (a 15 s poll of a live trip; the budget is 10 ms and no new map),
// beside its first build with the map. The archive of 10,000 trips: the
// order and the date filter (5 ms), and the list built with the cards in
// view (50 ms), against the fake service over HTTPS on loopback.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <ctime>

#include "application/app/workdays/schedule_report_body.h"
#include "application/app/workdays/traffic_archive.h"
#include "application/components/lazy_section_list.h"
#include "tests/application/app/fleet/stand_in_base_maps.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// The content is the same on each call, with a constant report_hash and pending flag, so the
// benchmarks can present it again as an unchanged report.
Json bigReport() {
    Json segments = Json::array();
    for (int s = 0; s < 20; ++s) {
        Json stops = Json::array();
        for (int i = 0; i < 10; ++i) {
            stops.push_back({{"kind", i % 2 ? "unload" : "load"},
                             {"business_name", "Almacenes " + std::to_string(i)},
                             {"arrived_at", "2026-03-02T08:00:00Z"},
                             {"started_at", "2026-03-02T08:20:00Z"},
                             {"finished_at", "2026-03-02T09:05:00Z"}});
        }
        segments.push_back({{"reference", "PED-" + std::to_string(s)},
                            {"driver_name", "Andrés Molina Ruiz"},
                            {"plate", "1234 KLM"},
                            {"trailer_plate", "R-1001-BBC"},
                            {"status", "closed"},
                            {"stops", stops}});
    }
    Json events = Json::array();
    for (int i = 0; i < 300; ++i) {
        // Events 0, 3, 6 and so on are manual, 100 of the 300; the others come from a zone.
        events.push_back({{"kind", i % 2 ? "arrival" : "departure"},
                          {"title", "Muelle " + std::to_string(i)},
                          {"source", i % 3 ? "gps_zone" : "manual"},
                          {"at", "2026-03-02T08:00:00Z"}});
    }
    Json points = Json::array();
    Json road = Json::array();
    for (int i = 0; i < 10000; ++i) {
        // f runs from 0 to 0.9999, which draws a straight line from 41.6, -0.9 to nearly 39.6,
        // -0.4. The road runs 0.001 degrees north of it: at i = 5000 the point is 40.6, -0.65 and
        // the road point 40.601, -0.65.
        const double f = i / 10000.0;
        points.push_back({{"lat", 41.6 - 2.0 * f}, {"lng", -0.9 + 0.5 * f}, {"at", "2026-03-02T08:00:00Z"}});
        road.push_back({{"lat", 41.6 - 2.0 * f + 0.001}, {"lng", -0.9 + 0.5 * f}});
    }
    return {{"report_hash", "h-1"},
            {"reference", "PED-1"},
            {"status", "in_progress"},
            {"active", true},
            {"segments", segments},
            {"events", events},
            {"route", {{"points", points}, {"road_points", road}, {"pending", false}}}};
}

// Replaces the base map with the tests' PlainBaseMap, so the timings include making that widget in
// place of the pale map layer.
ScheduleBodyEnvironment plainMap() {
    ScheduleBodyEnvironment environment;
    environment.baseMap = [](PaleMapLayer::Callbacks callbacks) { return new PlainBaseMap(std::move(callbacks)); };
    return environment;
}

// Baseline: the first build, which makes the map.
void ScheduleReportFirstBuild(benchmark::State& state) {
    const Json report = bigReport();
    for (auto _ : state) {
        // A new body in each iteration forces a new map each time. The body is destroyed at the
        // end of the iteration, after timing has resumed, so its teardown is part of the figure.
        ScheduleReportBody body(plainMap());
        body.setReport(report, QStringLiteral("t-1"));
        state.PauseTiming();
        drainEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(ScheduleReportFirstBuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void ScheduleReportRebuiltWithTheSameHash(benchmark::State& state) {
    const Json report = bigReport();
    ScheduleReportBody body(plainMap());
    // This untimed build makes the map, so the loop below measures rebuilds alone.
    body.setReport(report, QStringLiteral("t-1"));
    for (auto _ : state) {
        // A new reply of the same content, as a poll brings it.
        state.PauseTiming();
        // The copy is made while timing is paused, since the cost of a poll's parsing is not what
        // is measured here.
        Json reply = report;
        state.ResumeTiming();
        body.setReport(reply, QStringLiteral("t-1"));
        state.PauseTiming();
        drainEvents();
        state.ResumeTiming();
    }
    // Shows whether the map was kept: the count should not grow with the number of iterations.
    state.counters["maps"] = body.mapsMade();
}

// A reply whose records changed under the same hash and pending flag: the
// sections are built again, the map stays.
void ScheduleReportChangedRecordsSameMap(benchmark::State& state) {
    Json report = bigReport();
    ScheduleReportBody body(plainMap());
    body.setReport(report, QStringLiteral("t-1"));
    int tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The counter gives event 0 a title it has not had before, "Muelle 1", then "Muelle 2", so
        // each setReport() meets changed records. The first one already differs from the "Muelle
        // 0" of the untimed build.
        report["events"][0]["title"] = "Muelle " + std::to_string(++tick);
        state.ResumeTiming();
        body.setReport(report, QStringLiteral("t-1"));
        state.PauseTiming();
        drainEvents();
        state.ResumeTiming();
    }
    state.counters["maps"] = body.mapsMade();
}
BENCHMARK(ScheduleReportChangedRecordsSameMap)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ScheduleReportRebuiltWithTheSameHash)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::vector<Json> tenThousandTrips() {
    std::vector<Json> trips;
    for (int i = 0; i < 10000; ++i) {
        char at[32];
        // Days stop at 28 so that each month has them. For i = 62 the text is
        // 2025-03-07T14:30:00Z. Month and day repeat together every 84 trips, so 3 March comes at
        // i = 2, 86, 170 and so on.
        std::snprintf(at, sizeof at, "2025-%02d-%02dT%02d:30:00Z", 1 + i % 12, 1 + i % 28, i % 24);
        // Each 97th trip, starting with the first, has a null date: 104 of the 10,000, so that
        // ordering and filtering also meet undated trips.
        trips.push_back({{"id", "x-" + std::to_string(i)},
                         {"status", i % 2 ? "closed" : "scheduled"},
                         {"assigned_member_id", "m-drv1"},
                         {"scheduled_at", i % 97 ? Json(at) : Json(nullptr)}});
    }
    return trips;
}

void ArchiveOrderOfTenThousand(benchmark::State& state) {
    const std::vector<Json> trips = tenThousandTrips();
    for (auto _ : state) benchmark::DoNotOptimize(archiveShown(trips, std::nullopt));
}
BENCHMARK(ArchiveOrderOfTenThousand)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void ArchiveDateFilterOfTenThousand(benchmark::State& state) {
    const std::vector<Json> trips = tenThousandTrips();
    // Of the generated trips 119 are dated 3 March 2025. There would be 120, but i = 2522 is one
    // of those with a null date.
    for (auto _ : state) benchmark::DoNotOptimize(archiveShown(trips, QDate(2025, 3, 3)));
}
BENCHMARK(ArchiveDateFilterOfTenThousand)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The list of all ten thousand built again with the cards in view.
void ArchiveBuildOfTenThousand(benchmark::State& state) {
    ServiceFixture fixture;
    fixture.saveSession(QStringLiteral("m-disp"));
    auto api = fixture.makeApi();
    // Restoring has to follow saveSession(), and comes before the page so that its requests are
    // made with a session.
    runTask(api->restore());
    Json items = Json::array();
    for (const Json& trip : tenThousandTrips()) items.push_back(trip);
    // The reply is scripted before the page exists, so that it is ready for the page's first load.
    fixture.service.script("GET", "/traffic/my-assigned-trips", FakeReply::json({{"items", items}}),
                           FakeKorvelanService::kAlways);
    const TripOpener none = [](Json) -> QCoro::Task<> { co_return; };
    auto page = std::make_unique<TrafficArchivePage>(*api, none, none, true, QStringLiteral("m-disp"), nullptr);
    page->resize(480, 900);
    page->show();
    // Waits for the first load to end, which keeps the HTTPS request and the parsing out of the
    // loop.
    spinUntil([&] { return !page->loading(); });
    bool filtered = false;
    for (auto _ : state) {
        // Switching between one day and no filter makes each call a real change of date. The
        // reported mean is therefore a mix of a short list and the full one.
        filtered = !filtered;
        page->setSelectedDate(filtered ? std::optional<QDate>(QDate(2025, 3, 3)) : std::nullopt);
        state.PauseTiming();
        drainEvents();
        state.ResumeTiming();
    }
    state.counters["built"] = page->list()->builtItemCount();
    // The page goes first, while the client it was given and the service still exist. The wait
    // then runs the event loop, so late work can end before the fixture is destroyed.
    page.reset();
    QTest::qWait(300);
}
BENCHMARK(ArchiveBuildOfTenThousand)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// The zone is fixed before any date is worked out, since local days depend on it: a trip at 23:30Z
// on 24 December is already on the 25th in Madrid. The offscreen platform must be set before
// QApplication is constructed.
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
