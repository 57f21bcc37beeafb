// The shell's 1 s fleet tick on the interface thread with a large fleet whose
// rows did not change: the fresh read is compared with what is shown and
// nothing is rebuilt. Budget: 1 ms per tick.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "application/app/shell/shell_state.h"

using namespace korvelan;

namespace {

// A fleet row as the service sends it, with a short road trail.
Json vehicle(int i) {
    Json trail = Json::array();
    for (int p = 0; p < 8; ++p) {
        trail.push_back({{"lat", 40.4 + i * 1e-4 + p * 1e-5},
                         {"lng", -3.7 + i * 1e-4 - p * 1e-5},
                         {"at", "2026-12-14T10:00:0" + std::to_string(p) + "Z"}});
    }
    const std::string id = std::to_string(i);
    return Json{
        {"shift_id", "sh-" + id},
        {"member_id", "m-" + id},
        {"truck_id", "t-" + id},
        {"plate", id + " KLM"},
        {"driver_name", "Conductor " + id},
        {"active", true},
        {"trailer_plate", "R-" + id},
        {"last_position",
         {{"lat", 40.4 + i * 1e-4}, {"lng", -3.7 + i * 1e-4}, {"recorded_at", "2026-12-14T10:00:00Z"}}},
        {"motion",
         {{"road_position", {{"lat", 40.4 + i * 1e-4}, {"lng", -3.7 + i * 1e-4}, {"at", "2026-12-14T10:00:00Z"}}},
          {"position_source", "gps-live"},
          {"speed_kmh", 60.5 + i % 30},
          {"in_traffic", i % 7 == 0},
          {"road_trail", trail}}},
    };
}

Json fleet(int count) {
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) rows.push_back(vehicle(i));
    return rows;
}

void UnchangedFleetTick(benchmark::State& state) {
    ManualClock clock;
    Lifecycle lifecycle;
    ShellInputs inputs;
    inputs.membership = Json{{"id", "m-owner"}, {"role", "owner"}};
    ShellEnvironment environment{&clock, &clock, &lifecycle, 1.0};
    AuthenticatedShellState shell(
        inputs, environment, [] { return true; }, [] { return true; });
    const Json rows = fleet(static_cast<int>(state.range(0)));
    shell.acceptFleetRows(Json(rows));
    const qint64 rebuilds = shell.rebuilds();
    for (auto _ : state) {
        // The client hands each read over as a value of its own (a 304 gives
        // a copy of the kept one); making it is the client's work, measured
        // below, not the shell's.
        state.PauseTiming();
        Json read = rows;
        state.ResumeTiming();
        benchmark::DoNotOptimize(shell.acceptFleetRows(std::move(read)));
        state.PauseTiming();
        read = Json();  // freeing the read is measured below with the copy
        state.ResumeTiming();
    }
    if (shell.rebuilds() != rebuilds) state.SkipWithError("an unchanged fleet rebuilt the screen");
    state.counters["vehicles"] = static_cast<double>(state.range(0));
}
BENCHMARK(UnchangedFleetTick)->Arg(500)->Unit(benchmark::kMicrosecond);

// The tick as the client hands the read over now: shared and never changed,
// an unchanged reply (a 304) being the very read shown, so the shell settles
// it by identity. Nothing is copied, parsed or compared.
void UnchangedFleetTickSharedRead(benchmark::State& state) {
    ManualClock clock;
    Lifecycle lifecycle;
    ShellInputs inputs;
    inputs.membership = Json{{"id", "m-owner"}, {"role", "owner"}};
    ShellEnvironment environment{&clock, &clock, &lifecycle, 1.0};
    AuthenticatedShellState shell(
        inputs, environment, [] { return true; }, [] { return true; });
    const auto read = std::make_shared<const Json>(fleet(static_cast<int>(state.range(0))));
    shell.acceptFleetRead(read);
    const qint64 rebuilds = shell.rebuilds();
    for (auto _ : state) {
        std::shared_ptr<const Json> handed = read;  // what the client's 304 gives
        benchmark::DoNotOptimize(shell.acceptFleetRead(std::move(handed)));
    }
    if (shell.rebuilds() != rebuilds) state.SkipWithError("an unchanged fleet rebuilt the screen");
    state.counters["vehicles"] = static_cast<double>(state.range(0));
}
BENCHMARK(UnchangedFleetTickSharedRead)->Arg(500)->Unit(benchmark::kMicrosecond);

// For comparison: making and freeing one read of the same rows, the client's
// share of a tick.
void FleetReadCopy(benchmark::State& state) {
    const Json rows = fleet(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Json read = rows;
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(FleetReadCopy)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
