// The development base map at 1920 × 1080 and pixel ratio 1 over the
// generated map data around Madrid, served on loopback with byte ranges:
//  - the first full frame at zoom 6 and 11 with the tiles on disk already
//    (style read, layer built, every tile drawn and the frame painted), and
//    the process's resident memory after it;
//  - the frames of a pan with the tiles in memory, as p50, p95 and max.
// Run it from the build folder after the korvelan_map_data_files target.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "bench/base_map/dev_map_data.h"
#include "cartoweave/src/cache/disk_cache.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "cartoweave/src/render/style_map_host.h"
#include "cartoweave/src/style/style_reader.h"
#include "platform/time/clock.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
namespace t = cartoweave::testing;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kLongitude = -3.7038;
constexpr double kLatitude = 40.4168;

using korvelan::bench::residentMegabytes;

// The disk cache, counting the tiles read from it.
class CountingCache final : public cartoweave::ByteCache {
public:
    explicit CountingCache(std::shared_ptr<cartoweave::ByteCache> inner) : _inner(std::move(inner)) {}
    cartoweave::Task<std::optional<cartoweave::SharedBytes>> get(std::string key) override {
        ++reads;
        return _inner->get(std::move(key));
    }
    cartoweave::Task<std::optional<cartoweave::SharedBytes>> getStale(std::string key) override {
        ++reads;
        return _inner->getStale(std::move(key));
    }
    cartoweave::Task<void> put(std::string key, cartoweave::SharedBytes bytes) override {
        return _inner->put(std::move(key), std::move(bytes));
    }
    std::size_t reads = 0;

private:
    std::shared_ptr<cartoweave::ByteCache> _inner;
};

// The served map data, one disk cache and the program's services, shared by
// every case of the run.
struct World {
    korvelan::bench::DevMapData data;
    t::LoopbackHttpServer& server = data.server;
    cartoweave::testing::EngineClock time{korvelan::systemClock(), korvelan::systemTimers()};
    cartoweave::ManualFrameClock frames;
    QTemporaryDir cacheFolder;
    std::shared_ptr<cartoweave::DiskCache> disk;
    std::shared_ptr<CountingCache> counted;
    bool ready = false;

    World() {
        if (data.styleUrl.empty()) return;
        disk = cartoweave::DiskCache::create(cacheFolder.path().toStdString(), 1'209'600s, 41'943'040,
                                             cartoweave::makeQtFileSystem(), time);
        const cartoweave::Task<void> opened = disk->initialize();
        if (!runUntil([&] { return opened.isReady(); }, 10s)) return;
        counted = std::make_shared<CountingCache>(disk);
        ready = true;
    }

    template <typename Condition>
    static bool runUntil(Condition condition, std::chrono::milliseconds limit) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > limit.count()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    std::shared_ptr<cartoweave::Style> readStyle(const std::shared_ptr<cartoweave::QtHttpClient>& client) {
        cartoweave::StyleEnvironment environment;
        environment.timers = &time;
        environment.caches = nullptr;
        environment.executor = std::make_shared<cartoweave::QtExecutor>();
        const cartoweave::StyleReader reader(data.styleUrl, std::nullopt, {{"User-Agent", "Korvelan benchmark"}}, {},
                                             client, false, cartoweave::StyleReader::defaultStyleCacheMaxAge, "es",
                                             environment);
        const cartoweave::Task<std::shared_ptr<cartoweave::Style>> read = reader.read();
        if (!runUntil([&] { return read.isReady(); }, 30s) || read.failed()) return nullptr;
        return read.result();
    }

    std::unique_ptr<cartoweave::StyleMapHost> host(const std::shared_ptr<cartoweave::Style>& style,
                                                   std::int64_t memoryCacheBytes = 25'165'824) {
        cartoweave::VectorTileLayer base;
        base.memoryCacheBytes = memoryCacheBytes;
        cartoweave::StyleMapHost::Services services;
        services.frames = &frames;
        services.clock = &time;
        services.timers = &time;
        std::shared_ptr<cartoweave::ByteCache> cache = counted;
        services.diskCache = [cache] {
            return cartoweave::Task<std::shared_ptr<cartoweave::ByteCache>>::fromValue(cache);
        };
        auto map = std::make_unique<cartoweave::StyleMapHost>(cartoweave::StyleMapHost::layerOf(style, base), services);
        map->insert(cartoweave::AppLifecycle::resumed);
        return map;
    }

    // A frame 16 ms after the last, as a 60 Hz display shows them.
    void nextFrame() {
        frames.advance(16ms);
        frames.frame();
    }

    // Runs frames and the event loop until every tile of the view is drawn.
    bool drawFully(cartoweave::StyleMapHost& map) {
        return runUntil(
            [&] {
                if (frames.framePending()) nextFrame();
                return map.fullyDrawn() && !map.pump().tickerRunning();
            },
            60s);
    }

    // Empties the process's prepared-tile memory, which a new store of the
    // same source shares: a store bounded to nothing shrinks it.
    void forgetTilesInMemory(const std::shared_ptr<cartoweave::Style>& style) { host(style, 0); }
};

World& world() {
    static World w;
    return w;
}

cartoweave::ViewCamera cameraAt(double zoom, double lon, double lat) {
    return {cartoweave::GridCamera{zoom, lat, lon, kWidth, kHeight}, 0};
}

// Style read to frame painted, the tiles on disk from a run before.
void BM_FirstFullFrame(benchmark::State& state) {
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("no map data: build the korvelan_map_data_files target");
        return;
    }
    const double zoom = static_cast<double>(state.range(0));
    auto buffer = cartoweave::render::PixelBuffer::create(kWidth, kHeight);
    auto client = std::make_shared<cartoweave::QtHttpClient>(w.time);
    // Fills the disk cache.
    {
        auto style = w.readStyle(client);
        if (!style) {
            state.SkipWithError("the style was not read");
            return;
        }
        {
            auto map = w.host(style);
            map->build(cameraAt(zoom, kLongitude, kLatitude), 1);
            if (!w.drawFully(*map)) state.SkipWithError("the map was not drawn");
        }
        // Let the cache's writes land.
        World::runUntil([] { return false; }, 500ms);
        w.forgetTilesInMemory(style);
        style->dispose();
    }
    std::size_t archiveReads = 0;
    std::size_t diskReads = 0;
    std::size_t iterations = 0;
    double resident = 0;
    for (auto _ : state) {
        const std::size_t before = w.server.requestCount("/maps/korvelan_dev.pmtiles") +
                                   w.server.requestCount("/maps/korvelan_dev_world.pmtiles");
        const std::size_t diskBefore = w.counted->reads;
        auto style = w.readStyle(client);
        if (!style) {
            state.SkipWithError("the style was not read");
            break;
        }
        {
            auto map = w.host(style);
            map->build(cameraAt(zoom, kLongitude, kLatitude), 1);
            if (!w.drawFully(*map)) {
                state.SkipWithError("the map was not drawn");
                break;
            }
            map->paint(*buffer);
            resident = std::max(resident, residentMegabytes());
            state.PauseTiming();
        }
        archiveReads += w.server.requestCount("/maps/korvelan_dev.pmtiles") +
                        w.server.requestCount("/maps/korvelan_dev_world.pmtiles") - before;
        diskReads += w.counted->reads - diskBefore;
        ++iterations;
        w.forgetTilesInMemory(style);
        style->dispose();
        state.ResumeTiming();
    }
    state.counters["resident_MB"] = resident;
    // The archive's header and directories only: tiles come from the disk.
    state.counters["archive_reads/frame"] =
        iterations == 0 ? 0 : static_cast<double>(archiveReads) / static_cast<double>(iterations);
    state.counters["disk_reads/frame"] =
        iterations == 0 ? 0 : static_cast<double>(diskReads) / static_cast<double>(iterations);
    client->close();
}
BENCHMARK(BM_FirstFullFrame)->Arg(6)->Arg(11)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A pan at zoom 11 around the centre at 16 px a frame, walked once to bring
// every tile into memory, then timed frame by frame: the camera moved, the
// event loop's pending work, the pump's frame and the frame painted.
void BM_PanFrame(benchmark::State& state) {
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("no map data: build the korvelan_map_data_files target");
        return;
    }
    constexpr double kZoom = 11;
    auto buffer = cartoweave::render::PixelBuffer::create(kWidth, kHeight);
    auto client = std::make_shared<cartoweave::QtHttpClient>(w.time);
    auto style = w.readStyle(client);
    if (!style) {
        state.SkipWithError("the style was not read");
        return;
    }
    // A square of 640 px a side, 40 frames an edge.
    const double degreesPerPixel = 360.0 / (256.0 * std::exp2(kZoom));
    std::vector<cartoweave::ViewCamera> path;
    const double dLon[] = {1, 0, -1, 0}, dLat[] = {0, 1, 0, -1};
    double lon = kLongitude, lat = kLatitude;
    for (int edge = 0; edge < 4; ++edge) {
        for (int i = 0; i < 40; ++i) {
            lon += dLon[edge] * 16 * degreesPerPixel;
            lat += dLat[edge] * 16 * degreesPerPixel * std::cos(kLatitude * std::numbers::pi / 180);
            path.push_back(cameraAt(kZoom, lon, lat));
        }
    }
    std::vector<double> times;
    {
        auto map = w.host(style);
        for (const auto& camera : path) {
            map->build(camera, 1);
            w.drawFully(*map);
        }
        map->build(path.back(), 1);
        w.drawFully(*map);
        for (auto _ : state) {
            for (const auto& camera : path) {
                QElapsedTimer clock;
                clock.start();
                map->build(camera, 1);
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                if (w.frames.framePending()) w.nextFrame();
                map->paint(*buffer);
                times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            }
        }
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times.empty() ? 0 : times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["max_ms"] = times.empty() ? 0 : times.back();
    state.counters["frames"] = static_cast<double>(times.size());
    style->dispose();
    client->close();
}
BENCHMARK(BM_PanFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
