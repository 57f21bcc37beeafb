// The tile rasterizer on the dense city tile at pixel ratio 2: the whole
// tile, each style layer alone (its slice, with a p95 over repetitions),
// extrusion footprints as one path against separate fills, and hill shading
// of a tile whose slopes are cached.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "cartoweave/src/render/hillshade.h"
#include "cartoweave/src/render/line_painter.h"
#include "cartoweave/src/render/tile_rasterizer.h"
#include "tests/cartoweave/render/raster_fixture.h"

namespace {

using namespace cartoweave;
using namespace cartoweave::render;
namespace rt = cartoweave::render::testing;

constexpr double kRatio = 2;
constexpr double kZoom = 13;

const rt::TileInput& city() {
    static const rt::TileInput input = rt::cityTileInput();
    return input;
}

void paintAll(const ThemePtr& theme, const rt::TileInput& input) {
    TileRasterizer r;
    r.beginTile(input.data(), theme, kRatio, kZoom);
    while (!r.finished()) r.paintSlice(nullptr);
    DecodedImage image = r.takeImage();
    benchmark::DoNotOptimize(image.bits());
}

double p95(const std::vector<double>& v) {
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size()))) - 1];
}

void BM_CityTileRatio2(benchmark::State& state) {
    const ThemePtr theme = rt::cityTheme();
    for (auto _ : state) paintAll(theme, city());
}
BENCHMARK(BM_CityTileRatio2)->Unit(benchmark::kMillisecond)->Repetitions(10)->ComputeStatistics("p95", p95);

// One style layer of the city style alone: the slice the pump would run.
void BM_CityLayerSlice(benchmark::State& state) {
    const ThemePtr full = rt::cityTheme();
    const auto index = static_cast<std::size_t>(state.range(0));
    const auto theme = std::make_shared<const Theme>("one", std::vector{full->layers().at(index)});
    state.SetLabel(full->layers().at(index)->id);
    for (auto _ : state) paintAll(theme, city());
}
BENCHMARK(BM_CityLayerSlice)
    ->DenseRange(0, 7)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);

// 1000 building footprints: one path filled once against one fill each, on
// the canvas and with the coverage fill.
void footprints(benchmark::State& state, bool batched, bool coverage = false) {
    const rt::TileInput& input = city();
    const PreparedSourceLayer* buildings = input.content.sources.at("city")->sourceLayer("building");
    std::optional<PixelBuffer> buffer = PixelBuffer::create(512, 512);
    std::unique_ptr<Canvas> canvas = makeCanvas(*buffer);
    canvas->scale(2, 2);
    const double scale = 256.0 / static_cast<double>(buildings->extent);
    std::vector<Path> paths;
    for (std::size_t i = 0; i < 1000 && i < buildings->features.size(); ++i) {
        Path p;
        for (const std::vector<float>& ring : buildings->features[i].geometry()) {
            p.moveTo(ring[0] * scale, ring[1] * scale);
            for (std::size_t k = 2; k + 1 < ring.size(); k += 2) p.lineTo(ring[k] * scale, ring[k + 1] * scale);
            p.close();
        }
        paths.push_back(std::move(p));
    }
    Path all;
    for (const Path& p : paths) {
        for (const Path::Element& e : p.elements()) {
            if (e.op == Path::Op::Move) all.moveTo(e.x, e.y);
            else if (e.op == Path::Op::Line) all.lineTo(e.x, e.y);
            else all.close();
        }
    }
    for (auto _ : state) {
        if (coverage && batched) fillWithCoverage(*canvas, *buffer, all, {0.8, 0.2, 0.2, 0.6});
        else if (coverage)
            for (const Path& p : paths) fillWithCoverage(*canvas, *buffer, p, {0.8, 0.2, 0.2, 1});
        else if (batched) canvas->fillPath(all, {0.8, 0.2, 0.2, 0.6});
        else
            for (const Path& p : paths) canvas->fillPath(p, {0.8, 0.2, 0.2, 1});
    }
}
void BM_ExtrusionOnePath(benchmark::State& state) { footprints(state, true); }
void BM_ExtrusionSeparateFills(benchmark::State& state) { footprints(state, false); }
void BM_ExtrusionOnePathCoverage(benchmark::State& state) { footprints(state, true, true); }
void BM_ExtrusionSeparateCoverage(benchmark::State& state) { footprints(state, false, true); }
BENCHMARK(BM_ExtrusionOnePath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtrusionOnePathCoverage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtrusionSeparateCoverage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtrusionSeparateFills)->Unit(benchmark::kMillisecond);

// A 512-pixel DEM tile of rolling hills shading a display tile at ratio 2;
// the slopes are made once and then found in the cache.
void BM_HillshadeCachedSlopes(benchmark::State& state) {
    rt::TileInput input;
    input.key = TileKey(12, 2000, 1400);
    input.content.rasters["dem"] = RasterTile{
        input.key, rt::demImage(512, [](int x, int y) { return 800 + 300 * std::sin(x / 40.0) * std::cos(y / 55.0); })};
    input.encodings["dem"] = DemEncoding::terrarium();
    const ThemePtr theme = rt::themeOf(R"([{"id":"h","type":"hillshade","source":"dem"}])");
    paintAll(theme, input);
    for (auto _ : state) paintAll(theme, input);
    state.counters["slope images"] = static_cast<double>(HillshadeRenderer::cachedSlopeImages());
}
BENCHMARK(BM_HillshadeCachedSlopes)->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("p95", p95);

}  // namespace

BENCHMARK_MAIN();
