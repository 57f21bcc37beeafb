// The trip planner opened on a 30-stop trip, until the user can work in it:
// the page is built, the driver list and the stored stops are read from the
// fake service over HTTPS on loopback, and the 30 stop cards are laid out and
// painted. The budget is 300 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <cstdlib>
#include <ctime>

#include "application/app/trips/planner/trip_planner_page.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Loads and unloads alternate, from a load at stop 0 to an unload at stop 29. The first three
// stops have an arrival time and none has been started, so the trip is in progress with most of
// its stops ahead.
Json thirtyStopTrip() {
    Json stops = Json::array();
    // Appointments are an hour apart from 06:00 UTC, so stop 18 falls at midnight and stop 29 at
    // 11:00 on 28 March: the plan spans two days.
    const QDateTime start(QDate(2026, 3, 27), QTime(6, 0), Qt::UTC);
    for (int i = 0; i < 30; ++i) {
        const std::string kind = i == 0 ? "load" : i == 29 ? "unload" : (i % 2 ? "unload" : "load");
        stops.push_back({{"id", "s-b" + std::to_string(i)},
                         {"kind", kind},
                         {"order", i + 1},
                         {"place", "Polígono Industrial " + std::to_string(i) + ", Calle Mayor " + std::to_string(i)},
                         {"business_name", "Almacenes " + std::to_string(i)},
                         {"business_tax_id", "B" + std::to_string(10000000 + i)},
                         {"appointment_at", start.addSecs(i * 3600).toString(Qt::ISODate).toStdString()},
                         {"lat", 40.0 + i * 0.05},
                         {"lng", -3.5 + i * 0.05},
                         {"reference", "REF-" + std::to_string(i)},
                         {"dock", std::to_string(i % 12)},
                         {"notes", "Entrada por la puerta norte"},
                         {"warehouse_phone", "+34 600 000 0" + std::to_string(10 + i)},
                         {"arrived_at", i < 3 ? Json("2026-03-27T06:00:00Z") : Json(nullptr)},
                         {"started_at", nullptr},
                         {"finished_at", nullptr}});
    }
    return Json{{"id", "t-bench"},
                {"reference", "PED-30"},
                {"references", Json::array({"PED-30", "EXT-1"})},
                {"status", "in_progress"},
                {"assigned_member_id", "m-drv1"},
                {"trailer_plate", "R-3030-BBB"},
                {"cargo_weight_kg", 24000},
                {"stops", stops}};
}

void EditModeOfAThirtyStopTripUntilInteractive(benchmark::State& state) {
    ServiceFixture fixture;
    fixture.saveSession(QStringLiteral("m-disp"));
    auto api = fixture.makeApi();
    runTask(api->restore());
    Json trip = thirtyStopTrip();
    // The service gets its own full copy first. The stops are then erased from the local trip, so
    // the page is handed a trip without them and has to read them from the service. Erasing first
    // would leave the service with no stops to send.
    fixture.service.trips().push_back(trip);
    trip.erase("stops");
    std::size_t cards = 0;
    for (auto _ : state) {
        // A new page on each pass, so building it and both of its reads are measured every time;
        // the session and the service are set up once, outside the timing.
        TripPlannerPage page(*api, {.trip = trip});
        page.resize(560, 980);
        page.show();
        // The stops and the drivers load separately and either may finish last, so the wait ends
        // only when both are in.
        spinUntil([&] { return !page.controller().loadingPlan && !page.controller().loadingDrivers; });
        page.grab();  // laid out and painted once
        // Taken while the page still exists, as it is gone after the pass. The reported counter is
        // that of the last pass, and 30 shows that the whole plan was loaded.
        cards = page.controller().stops.size();
        state.PauseTiming();
        page.hide();
        state.ResumeTiming();
    }
    state.counters["stops"] = static_cast<double>(cards);
}
BENCHMARK(EditModeOfAThirtyStopTripUntilInteractive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // tzset makes the C library take up the new zone, before Qt or the page turns any UTC
    // appointment into local time. In March 06:00 UTC is 07:00 in Madrid.
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
