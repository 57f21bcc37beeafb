// Tiles per second of preparation: on the interface thread (0 workers) and
// on 1 to 3 preparation workers, the same batch of street tiles with the
// filters of a street style; wall time. The busy variant keeps the interface
// thread drawing in 12 ms slices, as the render pump does, and looks at its
// events only between slices.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cartoweave/src/pipeline/platform_executor.h"
#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/style/filter_ids.h"
#include "tests/cartoweave/support/mvt_encoder.h"

using namespace cartoweave;

namespace {

constexpr int kBatch = 24;
constexpr int kFilters = 10;

// A 200 KB street tile with ten filters spread over its three source layers;
// `compiled` receives them for preparation on this thread.
PrepareInput streetJob(CompiledFilters& compiled) {
    static const Bytes bytes = testing::syntheticStreetTile(200 * 1024);
    static const char* classes[] = {"motorway", "primary", "secondary", "tertiary", "minor", "service", "path"};
    PrepareInput input;
    input.zoom = 14;
    input.bytes = bytes;
    input.propertyKeys = {{"transportation", std::nullopt}, {"building", std::nullopt}, {"poi", std::nullopt}};
    FilterIdLists ids;
    std::map<int, std::string> texts;
    for (int i = 0; i < kFilters; ++i) {
        Json filter;
        std::string layer;
        switch (i % 3) {
            case 0:
                layer = "transportation";
                filter = Json::array({"==", Json::array({"get", "class"}), classes[i % 7]});
                break;
            case 1:
                layer = "building";
                filter = Json::array({">=", Json::array({"get", "height"}), i});
                break;
            default:
                layer = "poi";
                filter = Json::array({"all", Json::array({"has", "name"}), Json::array({"<", Json::array({"get", "rank"}), i})});
        }
        const int id = FilterIds::intern(filter);
        ids[layer].push_back(id);
        texts[id] = *FilterIds::source(id);
    }
    compiled.addAll(texts);
    input.filterIds = ids;
    return input;
}

void busyFor(std::chrono::microseconds slice) {
    const auto end = std::chrono::steady_clock::now() + slice;
    while (std::chrono::steady_clock::now() < end) {
    }
}

// Waits for the batch; a busy interface thread works a slice before each
// look at its events.
void waitBatch(benchmark::State& state, std::vector<Task<PreparedTilePtr>>& batch, bool busy) {
    for (auto& t : batch) {
        while (!t.isReady()) {
            if (busy) {
                busyFor(std::chrono::milliseconds(12));
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            } else {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
        if (!t.result()) state.SkipWithError("preparation failed");
    }
}

void runBatches(benchmark::State& state, bool busy) {
    const int workers = static_cast<int>(state.range(0));
    CompiledFilters compiled;
    const PrepareInput input = streetJob(compiled);
    if (workers == 0) {
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(prepareTileSync(input, &compiled).get());
        }
    } else {
        PlatformExecutor::Hooks hooks;
        hooks.maxWorkers = workers;
        PlatformExecutor executor(hooks);
        // Two batches first, so that neither thread start-up nor the workers'
        // first growth of their memory is measured.
        for (int round = 0; round < 2; ++round) {
            std::vector<Task<PreparedTilePtr>> warm;
            for (int i = 0; i < kBatch; ++i) warm.push_back(executor.prepare(input, nullptr, i));
            waitBatch(state, warm, false);
        }
        for (auto _ : state) {
            std::vector<Task<PreparedTilePtr>> batch;
            batch.reserve(kBatch);
            for (int i = 0; i < kBatch; ++i) batch.push_back(executor.prepare(input, nullptr, i));
            waitBatch(state, batch, busy);
        }
    }
    state.counters["tiles/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}

void BM_PrepareTiles(benchmark::State& state) { runBatches(state, false); }
BENCHMARK(BM_PrepareTiles)->ArgName("workers")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_PrepareTilesBusyInterface(benchmark::State& state) { runBatches(state, true); }
BENCHMARK(BM_PrepareTilesBusyInterface)
    ->ArgName("workers")
    ->DenseRange(1, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
