// The incident centre's list of 2,000 incidents (filtered, sorted and
// grouped at every redraw) and one keystroke of the vehicle directory's
// search over 1,000 trucks; each should stay within 5 ms.
#include <benchmark/benchmark.h>

#include "application/app/people/incident_center_page.h"
#include "application/app/people/vehicle_directory_page.h"
#include "bench/support/large_lists.h"

using namespace korvelan;

namespace {

// Argument: the search, none or one of three typed texts; both views alternate.
void BM_IncidentList2000(benchmark::State& state) {
    const std::vector<Json> list = bench::incidentRecords(2000, false);
    const QStringList searches = {QString(), QStringLiteral("pérez"), QStringLiteral("ped-1"), QStringLiteral("gps")};
    const QString search = searches[static_cast<int>(state.range(0))];
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(visibleIncidents(list, i++ % 2 == 0, search));
}
BENCHMARK(BM_IncidentList2000)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_TruckSearchKeystroke1000(benchmark::State& state) {
    std::vector<Json> trucks;
    for (int i = 0; i < 1000; ++i) {
        trucks.push_back({{"plate", std::to_string(1000 + i) + "-BC" + std::to_string(i % 10)},
                          {"truck_id", "t-" + std::to_string(i)},
                          {"driver_name", "Conductor " + std::to_string(i) + " Gómez"}});
    }
    const QStringList keystrokes = {"1", "12", "123", "1234", "1234-b", "g", "gó", "góm", "gómez"};
    int i = 0;
    for (auto _ : state) {
        const QString& search = keystrokes[i++ % keystrokes.size()];
        int shown = 0;
        for (const Json& truck : trucks) shown += vehicleMatches(truck, search) ? 1 : 0;
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_TruckSearchKeystroke1000)->Unit(benchmark::kMillisecond);

}  // namespace
