// Tiles per second of preparation: on the interface thread (0 workers) and
// on 1 to 3 preparation workers, the same batch of street tiles with the
// filters of a street style, kept until the batch is done as a store's cache
// keeps them; wall time. The busy variant keeps the interface thread drawing
// in 12 ms slices, as the render pump does, and looks at its events only
// between slices.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cartoweave/src/pipeline/platform_executor.h"
#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/style/expr/filter_ids.h"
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
            filter =
                Json::array({"all", Json::array({"has", "name"}), Json::array({"<", Json::array({"get", "rank"}), i})});
        }
        const int id = FilterIds::intern(filter);
        ids[layer].push_back(id);
        texts[id] = *FilterIds::source(id);
    }
    compiled.addAll(texts);
    input.filterIds = ids;
    return input;
}

// CPU time of every thread of the process: what a tile costs the machine,
// whichever thread pays, and unlike wall time hardly moved by other load.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU time of the calling thread: what preparing costs the thread that
// prepares, apart from handing jobs over.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::atomic<double> preparingMs{0};
std::atomic<std::int64_t> prepared{0};

PreparedTilePtr timedPrepare(const PrepareInput& input, const CompiledFilters& filters) {
    const double start = threadCpuMs();
    PreparedTilePtr tile = prepareTileSync(input, &filters);
    preparingMs.fetch_add(threadCpuMs() - start);
    ++prepared;
    return tile;
}

void busyFor(std::chrono::microseconds slice) {
    const auto end = std::chrono::steady_clock::now() + slice;
    while (std::chrono::steady_clock::now() < end) {}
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
    double cpuMs = 0;
    if (workers == 0) {
        cpuMs -= processCpuMs();
        preparingMs = 0;
        prepared = 0;
        for (auto _ : state) {
            std::vector<PreparedTilePtr> batch;
            batch.reserve(kBatch);
            for (int i = 0; i < kBatch; ++i) batch.push_back(timedPrepare(input, compiled));
            benchmark::DoNotOptimize(batch.data());
        }
        cpuMs += processCpuMs();
    } else {
        PlatformExecutor::Hooks hooks;
        hooks.maxWorkers = workers;
        hooks.prepare = timedPrepare;
        PlatformExecutor executor(hooks);
        // Two batches first, so that neither thread start-up nor the workers'
        // first growth of their memory is measured.
        for (int round = 0; round < 2; ++round) {
            std::vector<Task<PreparedTilePtr>> warm;
            for (int i = 0; i < kBatch; ++i) warm.push_back(executor.prepare(input, nullptr, i));
            waitBatch(state, warm, false);
        }
        cpuMs -= processCpuMs();
        preparingMs = 0;
        prepared = 0;
        for (auto _ : state) {
            std::vector<Task<PreparedTilePtr>> batch;
            batch.reserve(kBatch);
            for (int i = 0; i < kBatch; ++i) batch.push_back(executor.prepare(input, nullptr, i));
            waitBatch(state, batch, busy);
        }
        cpuMs += processCpuMs();
    }
    // The busy interface thread's spinning is not the tiles' cost.
    if (!busy) state.counters["cpu_ms/tile"] = cpuMs / static_cast<double>(state.iterations() * kBatch);
    // CPU time of preparation alone, on whichever thread prepared.
    state.counters["prepare_ms/tile"] = preparingMs / static_cast<double>(std::max<std::int64_t>(prepared, 1));
    state.counters["tiles/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}

void BM_PrepareTiles(benchmark::State& state) { runBatches(state, false); }
BENCHMARK(BM_PrepareTiles)
    ->ArgName("workers")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

void BM_PrepareTilesBusyInterface(benchmark::State& state) { runBatches(state, true); }
BENCHMARK(BM_PrepareTilesBusyInterface)
    ->ArgName("workers")
    ->DenseRange(1, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    // The program has other threads, as the application does: glibc's
    // allocator skips its locks in a process that never had a second one,
    // which would flatter the inline case.
    std::thread([] {}).join();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
