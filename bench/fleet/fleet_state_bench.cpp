// The fleet map's work on the interface thread for a fleet of 500 trucks: one
// fleet tick (the live positions stored and merged into the rows, the rows
// compared with the shown ones, the selected truck found again), and the
// decoding of a vehicles reply of that size, on the interface thread and on
// the decoding worker. Budgets: 4 ms a tick, 5 ms of the interface thread a
// decode.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>

#include "application/api/korvelan_api_exception.h"
#include "application/api/reply_decoder.h"
#include "application/app/fleet/fleet_live_positions.h"
#include "application/records/fleet_vehicle.h"
#include "tests/fake_service/fake_fleet.h"

using namespace korvelan;
using namespace korvelan::fleet;

namespace {

const QDateTime kAt = QDateTime::fromSecsSinceEpoch(1'760'000'000, Qt::UTC);

ServiceTime serviceTime(const QDateTime& at) { return ServiceTime(std::chrono::milliseconds(at.toMSecsSinceEpoch())); }

// The live reply as the service sends it: the motion of every truck, a
// second newer than the rows.
Json liveReply(const Json& rows) {
    Json live = Json::array();
    const QDateTime later = kAt.addSecs(1);
    for (const Json& row : rows) {
        Json motion = row["motion"];
        motion.erase("road_trail");
        motion.erase("traffic_waits");
        motion["road_position"]["at"] = later.toString(Qt::ISODate).toStdString();
        live.push_back({{"shift_id", row["shift_id"]}, {"member_id", row["member_id"]}, {"motion", motion}});
    }
    return live;
}

// The selected truck found again among the rows.
const Json* rowOfShift(const Json& rows, const std::string& shift) {
    for (const Json& row : rows) {
        if (records::fleet::shiftId(row) == shift) return &row;
    }
    return nullptr;
}

// One tick as the fleet state runs it: the live reply taken over into the
// cache, the motions that change written into the rows the state owns (no
// copy of the fleet), the selected truck found again.
void FleetTick(benchmark::State& state) {
    const int count = int(state.range(0));
    const Json rows = testing::FleetSimulation::vehiclesOf(count, kAt);
    const Json live = liveReply(rows);
    const std::string selectedShift = records::fleet::shiftId(rows[std::size_t(count / 2)]);
    LiveFleetPositions cache;
    Json shown = rows;
    for (auto _ : state) {
        state.PauseTiming();
        Json reply = live;  // the reply as the client hands it over
        shown = rows;       // the next tick starts from the polled rows again
        state.ResumeTiming();
        cache.update(std::move(reply));
        const bool changed = cache.applyInPlace(shown, serviceTime(kAt.addSecs(2)));
        const Json* follow = rowOfShift(shown, selectedShift);
        if (!changed) state.SkipWithError("the live positions changed no row");
        benchmark::DoNotOptimize(follow);
    }
    state.counters["trucks"] = count;
}
BENCHMARK(FleetTick)->Arg(500)->Unit(benchmark::kMillisecond);

// For comparison: the same tick over rows the state does not own (a read the
// client also keeps), where the changed fleet is a new copy.
void FleetTickCopyingRows(benchmark::State& state) {
    const int count = int(state.range(0));
    const Json rows = testing::FleetSimulation::vehiclesOf(count, kAt);
    const Json live = liveReply(rows);
    const std::string selectedShift = records::fleet::shiftId(rows[std::size_t(count / 2)]);
    LiveFleetPositions cache;
    for (auto _ : state) {
        cache.update(live);
        std::optional<Json> merged = cache.applyChanges(rows, serviceTime(kAt.addSecs(2)));
        const Json* follow = rowOfShift(merged ? *merged : rows, selectedShift);
        benchmark::DoNotOptimize(follow);
        state.PauseTiming();
        merged.reset();  // freeing the copy is not the tick's
        state.ResumeTiming();
    }
    state.counters["trucks"] = count;
}
BENCHMARK(FleetTickCopyingRows)->Arg(500)->Unit(benchmark::kMillisecond);

// An unchanged tick: no row changes, so nothing is copied or rebuilt.
void UnchangedFleetTick(benchmark::State& state) {
    const int count = int(state.range(0));
    const Json rows = testing::FleetSimulation::vehiclesOf(count, kAt);
    LiveFleetPositions cache;
    cache.update(liveReply(rows));
    const Json shown = cache.apply(rows, serviceTime(kAt.addSecs(2)));
    for (auto _ : state) {
        const std::optional<Json> merged = cache.applyChanges(shown, serviceTime(kAt.addSecs(2)));
        const bool same = !merged;
        if (!same) state.SkipWithError("an unchanged tick differs");
        benchmark::DoNotOptimize(same);
    }
    state.counters["trucks"] = count;
}
BENCHMARK(UnchangedFleetTick)->Arg(500)->Unit(benchmark::kMillisecond);

// The vehicles reply of a 500-truck fleet decoded as the client decodes it.
void DecodeVehiclesReply(benchmark::State& state) {
    const int count = int(state.range(0));
    const QByteArray body = QByteArray::fromStdString(testing::FleetSimulation::vehiclesOf(count, kAt).dump());
    for (auto _ : state) {
        Json decoded = decodeServiceReply(200, body);
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["trucks"] = count;
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(DecodeVehiclesReply)->Arg(500)->Unit(benchmark::kMillisecond);

// The same reply as the client decodes it now: parsed on the decoding worker
// while the interface thread waits in its event loop. "CPU" is the interface
// thread's own time; "Time" includes the worker's parse.
void DecodeVehiclesReplyOnWorker(benchmark::State& state) {
    const int count = int(state.range(0));
    const QByteArray body = QByteArray::fromStdString(testing::FleetSimulation::vehiclesOf(count, kAt).dump());
    if (!decodesOnWorker(200, body.size())) state.SkipWithError("the reply is small enough for the interface thread");
    for (auto _ : state) {
        std::shared_ptr<Json> decoded = QCoro::waitFor(parseOnWorker(body));
        if (!decoded) state.SkipWithError("the reply did not parse");
        benchmark::DoNotOptimize(decoded);
        state.PauseTiming();
        decoded.reset();  // freeing the rows is not the decode's
        state.ResumeTiming();
    }
    state.counters["trucks"] = count;
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(DecodeVehiclesReplyOnWorker)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The worker's answer comes back through the event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
