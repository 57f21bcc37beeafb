// Bytes copied and time per network tile load: a tile store over the XYZ
// network source on a loopback server, with a disk cache and one preparation
// worker, from obtain() to the prepared tile. Copies are counted by the
// allocator: a copy of the tile's bytes is one allocation of exactly the
// tile's size. The client sizes its receive buffer once from the announced
// length, so one such allocation per load is the receive itself, not a
// copy; the loopback server's own copy of its reply is not counted.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "cartoweave/src/cache/disk_cache.h"
#include "cartoweave/src/pipeline/tile_store.h"
#include "cartoweave/src/provider/network_vector_tile_provider.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/mvt_encoder.h"

namespace {

std::atomic<std::size_t> watchedSize{0};
std::atomic<std::int64_t> watchedAllocations{0};

void* allocate(std::size_t n) {
    const std::size_t watched = watchedSize.load(std::memory_order_relaxed);
    if (watched != 0 && n == watched) watchedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace cartoweave;

namespace {

constexpr int kTiles = 4096;

void BM_NetworkTileLoad(benchmark::State& state) {
    const Bytes tile = testing::syntheticStreetTile(200 * 1024);
    testing::LoopbackHttpServer server;
    for (int x = 0; x < kTiles; ++x) {
        server.route("/t/14/" + std::to_string(x) + "/0", [&tile](const testing::LoopbackHttpServer::Request&) {
            const std::size_t watched = watchedSize.exchange(0);
            testing::LoopbackHttpServer::Reply reply{200, tile, {}, false};
            watchedSize = watched;
            return reply;
        });
    }
    testing::ManualEngineClock clock;
    const auto folder =
        std::filesystem::temp_directory_path() / ("cartoweave-network-bench-" + std::to_string(::getpid()));
    auto files = std::make_shared<LocalFileSystem>(std::make_shared<QtExecutor>(), std::nullopt);
    auto disk = DiskCache::create(folder, std::chrono::hours(24), 1ll << 30, files, clock);
    disk->initialize();
    PlatformExecutor::Hooks hooks;
    hooks.maxWorkers = 1;
    auto executor = std::make_shared<PlatformExecutor>(hooks);
    // A fresh source key per run: the prepared-tile memory cache is process-wide.
    const std::string urlTemplate = server.url("/t/{z}/{x}/{y}") + "?run=" + std::to_string(state.range(0));
    auto provider =
        NetworkVectorTileProvider::create(urlTemplate, {}, 14, 0, std::make_shared<QtHttpClient>(clock), clock);
    // No source layer kept: preparation decodes the tile and keeps nothing, so
    // the byte path is what is measured.
    auto store = TileStore::create(Task<std::shared_ptr<ByteCache>>::fromValue(disk), executor, nullptr, PropertyKeys{},
                                   {}, provider, clock);

    int x = 0;
    std::int64_t copies = 0;
    for (auto _ : state) {
        if (x == kTiles) {
            state.SkipWithError("out of tiles");
            break;
        }
        watchedAllocations = 0;
        watchedSize = tile.size();
        Task<PreparedTilePtr> loaded = store->obtain({14, x++, 0}, nullptr, 0);
        while (!loaded.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        watchedSize = 0;
        copies += watchedAllocations.load();
        if (!loaded.result()) state.SkipWithError("load failed");
    }
    store->dispose();
    provider->dispose();
    executor->dispose();
    const auto loads = static_cast<double>(state.iterations());
    state.counters["copies/tile"] = static_cast<double>(copies) / loads;
    state.counters["copied_KB/tile"] = static_cast<double>(copies) * static_cast<double>(tile.size()) / 1024.0 / loads;
    state.counters["tile_KB"] = static_cast<double>(tile.size()) / 1024.0;
    // Let the disk writes end before the folder goes.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_NetworkTileLoad)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
