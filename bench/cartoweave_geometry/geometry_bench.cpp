// The clipper on a million-vertex polyline and a 100k-vertex ring, a hit test
// against a 10k-vertex polygon, and matched features of 10k features cold
// (filter evaluated, or the tile's filter result taken) and warm (the memo).
//
// Optimised build with debug info, GCC 12, on an 8-core AMD EPYC at 2.1 GHz
// shared with other builds (load 13 to 19); medians of 5 repetitions, CPU time:
//
//   clip 1M-vertex polyline, in and out       3.5 - 3.8 ms
//   clip 1M-vertex polyline, all inside       3.5 - 5.0 ms (one 8 MB run copied out)
//   clip 100k-vertex ring                     0.6 - 0.7 ms
//   hitsPolygon, 10k vertices                 22 - 36 µs (miss, inside); 0.02 µs (edge hit)
//   matched features of 10k, cold             0.26 - 0.44 ms evaluated; 4 µs from the tile's result
//   matched features, warm                    14 - 23 ns
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "cartoweave/src/geometry/geometry_clipper.h"
#include "cartoweave/src/geometry/hit_test.h"
#include "cartoweave/src/render/matched_features.h"
#include "cartoweave/src/style/theme_reader.h"

namespace {

using namespace cartoweave;
using namespace cartoweave::geometry;

// A tile's clip rectangle with its buffer: extent 4096.
const ClipRect kTile{0, 0, 4096, 4096};

// A random walk of a million vertices over an area a third larger than the
// tile each way, so that it leaves and re-enters the rectangle often.
const std::vector<float>& walk() {
    static const std::vector<float> line = [] {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> step(-24, 24);
        std::vector<float> out;
        out.reserve(2'000'000);
        float x = 2048, y = 2048;
        for (int i = 0; i < 1'000'000; ++i) {
            x = std::clamp(x + step(random), -1400.0f, 5500.0f);
            y = std::clamp(y + step(random), -1400.0f, 5500.0f);
            out.push_back(x);
            out.push_back(y);
        }
        return out;
    }();
    return line;
}

// A star-shaped ring of n vertices around the tile's centre whose radius
// swings across the tile's sides.
std::vector<float> star(int n, double inner, double outer) {
    std::vector<float> ring;
    ring.reserve(2 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double angle = 2 * std::numbers::pi * i / n;
        const double radius = i % 2 == 0 ? inner : outer;
        ring.push_back(static_cast<float>(2048 + radius * std::cos(angle)));
        ring.push_back(static_cast<float>(2048 + radius * std::sin(angle)));
    }
    return ring;
}

void BM_ClipPolyline(benchmark::State& state) {
    const std::vector<float>& line = walk();
    std::size_t runs = 0;
    for (auto _ : state) {
        const ClippedRuns out = clipPolyline(line, kTile, false);
        runs = out.runs.size();
        benchmark::DoNotOptimize(out.runs.data());
    }
    state.counters["runs"] = static_cast<double>(runs);
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_ClipPolyline)->Unit(benchmark::kMillisecond);

// The same million vertices squeezed inside the tile: one long run.
void BM_ClipPolylineInside(benchmark::State& state) {
    std::vector<float> line = walk();
    for (float& v : line) v = (v + 1400) * (4000.0f / 6900);
    for (auto _ : state) {
        const ClippedRuns out = clipPolyline(line, kTile, false);
        benchmark::DoNotOptimize(out.runs.data());
    }
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_ClipPolylineInside)->Unit(benchmark::kMillisecond);

void BM_ClipRing(benchmark::State& state) {
    const std::vector<float> ring = star(100'000, 1500, 2600);
    for (auto _ : state) {
        const auto out = clipRing(ring, kTile);
        benchmark::DoNotOptimize(out->data());
    }
    state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_ClipRing)->Unit(benchmark::kMicrosecond);

// A small query box against a 10k-vertex polygon: arg 0 misses it (every edge
// rejected by the bounds, then the winding pass), arg 1 lies inside it, arg 2
// meets one of its edges.
void BM_HitsPolygon(benchmark::State& state) {
    const std::vector<std::vector<float>> rings{star(10'000, 1500, 1600)};
    const double centres[] = {100, 2048, 2048 + 1550};
    const double c = centres[state.range(0)];
    const HitArea area({{c - 4, 2044}, {c + 4, 2044}, {c + 4, 2052}, {c - 4, 2052}});
    bool hit = false;
    for (auto _ : state) {
        hit = area.hitsPolygon(rings);
        benchmark::DoNotOptimize(hit);
    }
    state.counters["hit"] = hit ? 1 : 0;
}
BENCHMARK(BM_HitsPolygon)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A source layer of 10k features of four classes.
PreparedTilePtr roadTile() {
    auto tile = std::make_shared<PreparedTile>();
    tile->key = TileKey(14, 8000, 5000);
    PreparedSourceLayer roads;
    const char* classes[] = {"primary", "secondary", "minor", "path"};
    for (int i = 0; i < 10'000; ++i) {
        PreparedFeature f;
        f.type = PreparedGeomType::line;
        f.id = Value::fromInt(i);
        f.properties =
            ObjectValue::make({{"class", Value::fromString(classes[i % 4])}, {"lanes", Value::fromInt(i % 5)}});
        f.rings = std::make_shared<const FeatureRings>(std::vector<std::vector<float>>{{0, 0, 10, 10}});
        roads.features.push_back(std::move(f));
    }
    tile->sourceLayers.emplace_back("roads", std::move(roads));
    return tile;
}

std::shared_ptr<const ThemeLayer> primaryRoads() {
    const ThemePtr theme = ThemeReader().read(Json::parse(R"({"version":8,"layers":[
        {"id":"primary","type":"line","source":"s","source-layer":"roads",
         "filter":["all",["==",["get","class"],"primary"],[">=",["get","lanes"],1]]}]})"));
    return theme->layers().at(0);
}

// Arg 0: the filter is evaluated for every feature; arg 1: the tile holds the
// workers' result for it. Each round asks with a new layer object (a new key).
void BM_MatchedFeaturesCold(benchmark::State& state) {
    const auto tile = std::const_pointer_cast<PreparedTile>(roadTile());
    const auto layer = std::dynamic_pointer_cast<const LineThemeLayer>(primaryRoads());
    PreparedSourceLayer& roads = tile->sourceLayers[0].second;
    if (state.range(0) == 1) {
        std::vector<std::int32_t> passing;
        for (std::int32_t i = 0; i < 10'000; ++i) {
            if (i % 4 == 0 && i % 5 >= 1) passing.push_back(i);
        }
        roads.filterResults[*layer->filterId] = passing;
    }
    std::size_t matched = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_shared<const LineThemeLayer>(*layer);
        state.ResumeTiming();
        const auto list = render::MatchedFeatures::of(fresh, tile, roads);
        matched = list->size();
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_MatchedFeaturesCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MatchedFeaturesWarm(benchmark::State& state) {
    const PreparedTilePtr tile = roadTile();
    const auto layer = primaryRoads();
    const PreparedSourceLayer& roads = tile->sourceLayers[0].second;
    benchmark::DoNotOptimize(render::MatchedFeatures::of(layer, tile, roads));
    for (auto _ : state) {
        const auto list = render::MatchedFeatures::of(layer, tile, roads);
        benchmark::DoNotOptimize(list->size());
    }
}
BENCHMARK(BM_MatchedFeaturesWarm)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
