// The render pump's own cost per frame, painting a frame of finished tiles,
// and a rendered-feature query over the whole view.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cartoweave/src/render/feature_query.h"
#include "cartoweave/src/render/image_blit.h"
#include "cartoweave/src/render/map_painter.h"
#include "tests/cartoweave/render/pump_fixture.h"

namespace {

using namespace cartoweave;
namespace t = cartoweave::testing;

// Records nothing and hands back one shared image: only the pump's own work
// is left to measure.
class NullPainter final : public TilePainter {
public:
    // Ignores the tile data, the start index and the callback: the answer is the theme's full
    // layer count with a null picture, so a single call reports the end of the theme however many
    // layers it has.
    Slice recordSlice(const TilePaintData&, std::size_t, const std::function<bool()>&, const Theme& theme, double,
                      double) override {
        return {theme.layers().size(), nullptr};
    }
    std::unique_ptr<TilePicture> compose(std::vector<std::unique_ptr<TilePicture>>) override { return nullptr; }
    DecodedImage toImage(const TilePicture&, double) override { return {}; }
};

// Takes the layers by value and moves them into a theme. The one source registered is "base", the
// same name under which the benchmarks file their tiles in stores.memory and in request.sources,
// so renaming it here means renaming it there.
VectorTileLayer configOf(std::vector<std::shared_ptr<const ThemeLayer>> layers) {
    VectorTileLayer c;
    c.theme = std::make_shared<Theme>("bench", std::move(layers));
    c.tileProviders = std::make_shared<TileProviders>(
        std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>{
            {"base", std::make_shared<t::NoProvider>()}},
        std::vector<std::pair<std::string, PromoteId>>{});
    return c;
}

// One frame that runs 40 queued raster jobs through the pump (the painter
// does nothing), per frame.
void BM_PumpOverheadPerFrame(benchmark::State& state) {
    t::ManualEngineClock clock;
    ManualFrameClock frames;
    NullPainter painter;
    t::FakeStores stores;
    auto config = configOf({t::fillLayer("a", {1, 0, 0, 1}), t::fillLayer("b", {0, 1, 0, 1})});
    config.rasterCacheBytes = 0;  // the cache's own cost is not the pump's
    t::PumpedLayer layer(clock, frames, painter, stores, config);
    layer.layer.insert(std::nullopt);
    std::vector<DisplayTilePtr> tiles;
    tiles.reserve(40);
    // Forty distinct keys, x from 0 to 39 in row 300 of zoom 10, so that no two jobs of a frame
    // are for the same display tile.
    for (int i = 0; i < 40; ++i) tiles.push_back(std::make_shared<DisplayTile>(TileKey(10, i, 300)));
    // One prepared tile serves all forty jobs. It is the parent of the first two display tiles
    // only (300 / 2 = 150), which is enough here because NullPainter never looks at the data it is
    // given.
    const PreparedTilePtr prepared = t::preparedAt(TileKey(9, 0, 150));
    for (auto _ : state) {
        // Queueing happens inside the timed loop, so a frame's time includes building forty
        // requests and handing them over. A request is moved into the pump, hence a new one for
        // each tile.
        for (const auto& tile : tiles) {
            RasterJobRequest request;
            request.sources["base"] = prepared;
            request.complete = true;
            layer.pump.enqueueRaster(tile, std::move(request));
        }
        frames.frame();
    }
    // This is the count of the last frame alone, not an average. It should read 40; another number
    // means that the frame time covers a different amount of work.
    state.counters["jobs/frame"] = static_cast<double>(layer.pump.jobsRunLastFrame());
}
BENCHMARK(BM_PumpOverheadPerFrame)->Unit(benchmark::kMicrosecond);

// A frame of finished tiles: background and tile images, no labels.
void BM_PaintTiles(benchmark::State& state) {
    // The first argument is the pixel ratio, the second the camera's rotation: {1, 0} is the plain
    // upright case and {2, 30} the turned one with four times the pixels.
    const double ratio = static_cast<double>(state.range(0));
    const double rotation = static_cast<double>(state.range(1));
    t::ManualEngineClock clock;
    ManualFrameClock frames;
    t::FlatTilePainter painter;
    t::FakeStores stores;
    // A block of 25 × 16 tiles at zoom 9, ready in memory. The camera's 11° east falls at x = (11
    // + 180) / 360 * 512 ≈ 271.6, well inside 260 to 284. Moving the camera means moving this
    // block with it.
    for (std::int64_t x = 260; x < 285; ++x) {
        for (std::int64_t y = 170; y < 186; ++y)
            stores.memory["base"].push_back({TileKey(9, x, y), t::preparedAt({9, x, y})});
    }
    auto background = std::make_shared<BackgroundThemeLayer>();
    background->color = ColorProp::constant({0.95, 0.95, 0.93, 1});
    t::PumpedLayer layer(clock, frames, painter, stores,
                         configOf({background, t::fillLayer("land", {0.8, 0.9, 0.8, 1})}));
    layer.pump.setView(1024, 768, ratio);
    layer.layer.insert(std::nullopt);
    const ViewCamera camera{GridCamera{10.2, 48.0, 11.0, 1024, 768}, rotation};
    // Building the grid and running the frames comes before the timed loop, so that the loop
    // paints tiles that are already finished and does not measure their rasterizing.
    layer.layer.build(camera);
    t::runFrames(frames);
    // The buffer is in device pixels while the view stays in logical ones: at ratio 2 it is 2048 ×
    // 1536 for the same 1024 × 768 view.
    auto buffer = render::PixelBuffer::create(static_cast<int>(1024 * ratio), static_cast<int>(768 * ratio));
    VectorMapPainter mapPainter(layer.layer, layer.pump, camera, ratio);
    for (auto _ : state) {
        paintFrame(mapPainter, *buffer, ratio);
        benchmark::DoNotOptimize(buffer->data());
    }
    state.counters["tiles"] = static_cast<double>(layer.layer.grid().tiles().size());
}
BENCHMARK(BM_PaintTiles)->Args({1, 0})->Args({2, 30})->Unit(benchmark::kMillisecond);

// One tile image of a frame at pixel ratio 2 (512 pixels a side, scaled up a
// little) drawn turned by 30° with each of the blit's loops: 0 the fastest
// the processor runs, 1 AVX2, 2 SSE2, 3 the portable one. The second argument
// is the opacity in percent: below 100, the destination is read and blended.
void BM_BlitRotatedTile(benchmark::State& state) {
    const auto loop = static_cast<render::BlitLoop>(state.range(0));
    // Asking for a loop that the processor lacks must end before the blit is called. SkipWithError
    // does not leave the function by itself, so the return is needed.
    if (!render::blitLoopRuns(loop)) {
        state.SkipWithError("this loop does not run here");
        return;
    }
    const double opacity = static_cast<double>(state.range(1)) / 100;
    constexpr int kSide = 512;
    std::vector<std::uint32_t> pixels;
    pixels.reserve(kSide * kSide);
    for (int y = 0; y < kSide; ++y) {
        // The largest low part is 511 * 509 + 511 = 260610, below 2^24, so the top byte stays 0xff
        // in each pixel while the other bytes vary.
        for (int x = 0; x < kSide; ++x) pixels.push_back(0xff000000u | static_cast<std::uint32_t>(x * 509 + y));
    }
    // The view borrows the vector's memory, so pixels must stay alive and unchanged in size until
    // the loop ends. The last value is the row stride in bytes, 512 * 4 = 2048.
    const render::ImageView image{reinterpret_cast<const std::uint8_t*>(pixels.data()), kSide, kSide, kSide * 4};
    auto buffer = render::PixelBuffer::create(1024, 1024);
    const render::BlitTarget target{buffer->data(), buffer->width(), buffer->height(), buffer->stride()};
    // The side is 256 * 2^0.2 ≈ 294 user units, the size of a 256-unit tile shown 0.2 zoom levels
    // above its own.
    const double a = 30 * M_PI / 180, side = 256 * std::exp2(0.2);
    // Turns by 30°, scales by 2 and moves the origin to the middle of the 1024-pixel buffer. The
    // drawn square has a side of about 588 pixels and a half diagonal of about 416, less than 512,
    // so no corner is clipped.
    const render::Transform deviceFromUser{
        2 * std::cos(a), 2 * std::sin(a), -2 * std::sin(a), 2 * std::cos(a), 512, 512};
    for (auto _ : state) {
        render::blitImageAffine(target, image, {0, 0, kSide, kSide}, {-side / 2, -side / 2, side, side}, deviceFromUser,
                                opacity, loop);
        benchmark::DoNotOptimize(buffer->data());
    }
    // The user square's area times 2 * 2 for the scale, about 345900 device pixels. This holds
    // only while the whole square lies inside the buffer.
    const double drawn = 4 * side * side;
    // The rate would be pixels per second; kInvert turns it into seconds per pixel.
    state.counters["s/pixel"] = benchmark::Counter(drawn * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlitRotatedTile)->ArgsProduct({{0, 1, 2, 3}, {100, 60}})->Unit(benchmark::kMicrosecond);

// A query of the whole view over 20 display tiles, each with 400 buildings,
// 300 roads and 100 points drawn by a fill, a line and a circle layer.
void BM_QueryFullView(benchmark::State& state) {
    // The fixed seed gives the same features in each run, so that results can be compared.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> at(0, 4096);
    auto makeTile = [&](const TileKey& key) {
        auto tile = std::make_shared<PreparedTile>();
        tile->key = key;
        PreparedSourceLayer layer;
        // A tile makes 800 features, fewer than the 1000 ids between two neighbouring rows, so the
        // ranges of different keys used here do not overlap: 9/256/192 starts at 25792000 and
        // 9/256/193 at 25793000.
        std::int64_t id = key.x * 100000 + key.y * 1000;
        auto add = [&](PreparedGeomType type, std::vector<float> run) {
            PreparedFeature f;
            f.id = Value::fromInt(id++);
            f.type = type;
            // The box starts inverted, so the first point sets both its minimum and its maximum.
            f.minX = f.minY = 1e9;
            f.maxX = f.maxY = -1e9;
            for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
                f.minX = std::min<double>(f.minX, run[i]);
                f.maxX = std::max<double>(f.maxX, run[i]);
                f.minY = std::min<double>(f.minY, run[i + 1]);
                f.maxY = std::max<double>(f.maxY, run[i + 1]);
            }
            // The run is moved away here, so the bounds above have to be computed first.
            f.rings = std::make_shared<FeatureRings>(std::vector<std::vector<float>>{std::move(run)});
            f.properties = ObjectValue::make({{"kind", Value::fromString("x")}});
            layer.features.push_back(std::move(f));
        };
        for (int i = 0; i < 400; ++i) {
            const float x = at(random), y = at(random);
            // Four corners, with the first not repeated at the end. A box that starts near 4096
            // reaches past it, by up to 60 units in x and 40 in y.
            add(PreparedGeomType::polygon, {x, y, x + 60, y, x + 60, y + 40, x, y + 40});
        }
        // A braced list is evaluated from left to right, so the order of the random draws is
        // fixed; as plain function arguments it would not be.
        for (int i = 0; i < 300; ++i) add(PreparedGeomType::line, {at(random), at(random), at(random), at(random)});
        for (int i = 0; i < 100; ++i) add(PreparedGeomType::point, {at(random), at(random)});
        tile->sourceLayers.emplace_back("city", std::move(layer));
        return tile;
    };
    auto fill = t::fillLayer("buildings", {1, 0, 0, 1}, "base", "city");
    auto line = std::make_shared<LineThemeLayer>();
    line->id = "roads";
    line->source = "base";
    line->sourceLayer = "city";
    line->width = DoubleProp::constant(3);
    auto circle = std::make_shared<CircleThemeLayer>();
    circle->id = "stops";
    circle->source = "base";
    circle->sourceLayer = "city";
    FeatureStates states;
    QueryScene scene;
    scene.theme = std::make_shared<Theme>("bench", std::vector<std::shared_ptr<const ThemeLayer>>{fill, line, circle});
    // The scene keeps a plain pointer, so states must outlive it.
    scene.featureStates = &states;
    // Zoom 10 over 5 × 4 display tiles (1280 × 1024 pixels).
    const double world = 256.0 * 1024;
    // The centre of the tile block in world pixels: 514.5 is midway between 512 and 517, and 386
    // between 384 and 388.
    const double cx = 514.5 * 256, cy = 386 * 256;
    // The inverse Web Mercator projection turns that centre back into degrees, about 40.45° north
    // and 0.88° east, so the view's edges fall on tile edges.
    scene.camera = ViewCamera{GridCamera{10, std::atan(std::sinh(M_PI * (1 - 2 * cy / world))) * 180 / M_PI,
                                         cx / world * 360 - 180, 1280, 1024},
                              0};
    scene.stores = {{"base", std::make_shared<t::FakeVectorSource>(0, 14)}};
    for (std::int64_t x = 512; x < 517; ++x) {
        for (std::int64_t y = 384; y < 388; ++y) {
            auto tile = std::make_shared<DisplayTile>(TileKey(10, x, y));
            // Integer division gives the zoom 9 parent, so 512 and 513 both become 256. The twenty
            // display tiles share six parent keys, but makeTile runs for each, with fresh random
            // shapes.
            tile->sources = std::make_shared<PreparedSources>(PreparedSources{{"base", makeTile({9, x / 2, y / 2})}});
            scene.tiles.push_back(tile);
        }
    }
    const geometry::HitArea area({{0, 0}, {1280, 0}, {1280, 1024}, {0, 1024}});
    std::size_t found = 0;
    for (auto _ : state) {
        // The returned list is a temporary, so freeing it is part of the measured time.
        found = queryRenderedFeatures(scene, area).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["tiles"] = static_cast<double>(scene.tiles.size());
    state.counters["features"] = static_cast<double>(found);
}
BENCHMARK(BM_QueryFullView)->Unit(benchmark::kMillisecond);

// Panning continuously over the fixture area with its data in memory: each
// frame builds the layer with the moved camera, runs the pump's frame and
// paints at pixel ratio 1. The counter is the 95th percentile of the frames.
void BM_PanningFrameP95(benchmark::State& state) {
    t::ManualEngineClock clock;
    ManualFrameClock frames;
    t::FlatTilePainter painter;
    t::FakeStores stores;
    for (std::int64_t x = 250; x < 300; ++x) {
        for (std::int64_t y = 170; y < 186; ++y)
            stores.memory["base"].push_back({TileKey(9, x, y), t::preparedAt({9, x, y})});
    }
    auto background = std::make_shared<BackgroundThemeLayer>();
    background->color = ColorProp::constant({0.95, 0.95, 0.93, 1});
    t::PumpedLayer layer(clock, frames, painter, stores,
                         configOf({background, t::fillLayer("land", {0.8, 0.9, 0.8, 1})}));
    layer.pump.setView(1024, 768, 1);
    layer.layer.insert(std::nullopt);
    auto buffer = render::PixelBuffer::create(1024, 768);
    std::vector<double> times;
    double longitude = 8.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A step of 0.002° is about 1.7 pixels at zoom 10.2. The 2000 iterations set below move
        // from 8° to about 12°, so the jump back at 14° comes into play only with a longer run.
        longitude = longitude > 14 ? 8.0 : longitude + 0.002;
        const ViewCamera camera{GridCamera{10.2, 48.0, longitude, 1024, 768}, 0};
        layer.layer.build(camera);
        layer.layer.cameraMoved();
        // A frame runs only when one was asked for, so some samples may hold no pump work. Nothing
        // is prepared before the loop, so the first samples include the initial work.
        if (frames.framePending()) frames.frame();
        VectorMapPainter mapPainter(layer.layer, layer.pump, camera, 1);
        paintFrame(mapPainter, *buffer, 1);
        // Each frame is timed by hand because a percentile needs the single samples. The end time
        // is read before push_back runs, so growing the vector does not count in the sample.
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 2000 sorted samples this is index 1900. The index stays below the size for any
    // non-empty list, and the check covers the empty one.
    if (!times.empty()) state.counters["p95_ms"] = times[times.size() * 95 / 100];
}
BENCHMARK(BM_PanningFrameP95)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
