/*
 * Times the bookkeeping around display tiles without drawing: grid updates with an unchanged
 * layout, grid updates across a zoom step, and loads answered from memory. One sink plays both the
 * grid's host and the render queue, and it counts raster jobs and drops them. The two grid
 * benchmarks drive DisplayGrid and let its load requests end in the sink; the third calls
 * TileLoading directly, which hands its jobs to the same sink. The manual clocks are not advanced.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cartoweave/src/render/display_grid.h"
#include "cartoweave/src/render/tile_loading.h"
#include "tests/cartoweave/render/fake_sources.h"
#include "tests/cartoweave/support/engine_clock.h"

namespace {

using namespace cartoweave;

class NullSink final : public DisplayGridHost, public RenderJobSink {
public:
    void loadTile(const DisplayTilePtr& tile, std::int64_t priority) override {
        if (loading) loading->loadTile(tile, priority);
    }
    void releaseTile(DisplayTile&, bool) override {}
    void labelCandidatesChanged() override {}
    void clearingTiles() override {}
    void tilesCleared() override {}
    // No renderer takes the request over, so it is disposed of here once counted.
    void enqueueRaster(const DisplayTilePtr&, RasterJobRequest request) override {
        ++jobs;
        request.dispose();
    }
    void enqueueCachedSymbols(const DisplayTilePtr&, std::int64_t, std::shared_ptr<const SymbolList>, bool) override {}
    void setTileSymbols(const DisplayTilePtr&, std::shared_ptr<const SymbolList>, bool) override {}
    void repaint() override {}

    // While this is null, loads asked for by the grid go nowhere.
    std::shared_ptr<TileLoading> loading;
    std::int64_t jobs = 0;
};

ViewCamera fullHd(double zoom) { return ViewCamera{GridCamera{zoom, 48.137, 11.575, 1920, 1080}, 0}; }

// A build whose camera moved a little within the same layout.
void BM_BuildUnchangedLayout(benchmark::State& state) {
    cartoweave::testing::ManualEngineClock clock;
    NullSink sink;
    DisplayGrid grid(sink, clock);
    // Builds the layout before the loop, so the timed updates start from an existing one.
    grid.update(fullHd(12.3));
    double nudge = 0;
    for (auto _ : state) {
        // Climbs to about 0.0001 degrees, then starts over. A tile at level 12 spans about 0.088
        // degrees, so the camera stays within roughly a thousandth of a tile.
        nudge = nudge > 1e-4 ? 0 : nudge + 1e-7;
        ViewCamera camera = fullHd(12.3);
        camera.grid.longitude += nudge;
        grid.update(camera);
    }
    benchmark::DoNotOptimize(grid.tiles().size());
}
BENCHMARK(BM_BuildUnchangedLayout);

// A zoom step at full HD: the level moves to the retained tiles and a new
// grid is created; loads go nowhere.
void BM_ZoomChangeFullHd(benchmark::State& state) {
    cartoweave::testing::ManualEngineClock clock;
    NullSink sink;
    DisplayGrid grid(sink, clock);
    int step = 0;
    for (auto _ : state) {
        // Alternates between the two sides of zoom 13, so each update after the first changes the
        // level.
        grid.update(fullHd(step % 2 == 0 ? 12.5 : 13.5));
        ++step;
    }
    benchmark::DoNotOptimize(grid.retained().size());
}
BENCHMARK(BM_ZoomChangeFullHd);

// Loads whose sources (two vector sources) are all in memory: each queues
// one final job.
void BM_LoadFromMemory(benchmark::State& state) {
    cartoweave::testing::ManualEngineClock clock;
    NullSink sink;
    DisplayGrid grid(sink, clock);
    auto loading = std::make_shared<TileLoading>(grid, sink, clock, clock);
    for (const char* id : {"base", "poi"}) {
        auto source = std::make_shared<cartoweave::testing::FakeVectorSource>(0, 14);
        // 64 by 64 tiles at level 11 are the parents of the 128 by 128 tiles at level 12 requested
        // below. For i = 300 the request is x 44, y 2, whose parent is x 22, y 1.
        for (std::int64_t x = 0; x < 64; ++x) {
            for (std::int64_t y = 0; y < 64; ++y) {
                source->memory[TileKey(11, x, y)] = cartoweave::testing::preparedAt(TileKey(11, x, y));
            }
        }
        loading->stores.emplace_back(id, source);
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        // A new tile object each time, even when the coordinates come round again after 16384
        // loads.
        auto tile = std::make_shared<DisplayTile>(TileKey(12, i % 128, (i / 128) % 128));
        loading->loadTile(tile, 0);
        ++i;
    }
    // A total over the iterations, not a rate.
    state.counters["jobs"] = static_cast<double>(sink.jobs);
}
BENCHMARK(BM_LoadFromMemory);

}  // namespace

BENCHMARK_MAIN();
