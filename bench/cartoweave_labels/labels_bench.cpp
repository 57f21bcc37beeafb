// Symbol layout of 2k labelled features, identity assignment of their
// instances, and shaping of a 12-character label from glyph advances.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>

#include <chrono>

#include <map>
#include <random>

#include "cartoweave/src/render/label_identity.h"
#include "cartoweave/src/render/label_text_layout.h"
#include "cartoweave/src/render/symbol_layout.h"
#include "cartoweave/src/style/theme_reader.h"
#include "cartoweave/src/text/shaping.h"
#ifdef KORVELAN_CITY_TILE
#include "cartoweave/src/pipeline/tile_processor.h"
#include "tests/cartoweave/support/city_tile_generator.h"
#endif

using namespace cartoweave;

namespace {

// Times the steps that turn prepared tile features into label texts: symbol layout, identity
// assignment, shaping and budgeted prewarming. This function wraps a flat run of x, y pairs as a
// feature with its bounds, and StreetTile gathers such features with a matching theme as the input
// of the layout, identity and prewarm benchmarks. Shaping uses the synthetic Glyphs table instead,
// and the optional city benchmark prepares a generated tile. The Qt application in main has to
// exist before the benchmarks run, because prewarming lays out text with the platform's fonts.
PreparedFeature feature(std::string name, PreparedGeomType type, std::vector<float> run) {
    PreparedFeature f;
    f.type = type;
    f.properties = Value::fromObject({{"name", Value::fromString(std::move(name))}});
    // The bounds start inverted so that the first point sets all four: the run 3, 4, 10, 2 ends
    // with x from 3 to 10 and y from 2 to 4. An empty run leaves them inverted.
    f.minX = f.minY = 1e9;
    f.maxX = f.maxY = -1e9;
    for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
        f.minX = std::min<double>(f.minX, run[i]);
        f.maxX = std::max<double>(f.maxX, run[i]);
        f.minY = std::min<double>(f.minY, run[i + 1]);
        f.maxY = std::max<double>(f.maxY, run[i + 1]);
    }
    // The run is moved away here, so the bounds have to be read from it first.
    f.rings = std::make_shared<const FeatureRings>(std::vector<std::vector<float>>{std::move(run)});
    return f;
}

// 1400 named points and 600 named streets of 2 to 6 points, extent 4096.
struct StreetTile {
    PreparedSources sources;
    TilePaintData data;
    ThemePtr theme;

    StreetTile() {
        // The fixed seed gives the same tile on each run, which keeps timings comparable.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> at(0, 4096);
        auto tile = std::make_shared<PreparedTile>();
        tile->key = TileKey(14, 8000, 5000);
        PreparedSourceLayer pois, roads;
        for (int i = 0; i < 1400; ++i)
            pois.features.push_back(
                feature("Place " + std::to_string(i), PreparedGeomType::point, {at(random), at(random)}));
        for (int i = 0; i < 600; ++i) {
            std::vector<float> run;
            float x = at(random), y = at(random);
            for (int k = 0; k < 2 + i % 5; ++k) {
                run.push_back(x);
                run.push_back(y);
                // A step lies between -256 and 256 units: a draw of 3000 moves x by 375 - 256 =
                // 119. Nothing clamps the sum, so a street may leave the tile's extent.
                x += at(random) / 8 - 256;
                y += at(random) / 8 - 256;
            }
            // Each name is used by two streets, such as 0 and 300, so the tile holds repeated
            // texts.
            roads.features.push_back(feature("Street " + std::to_string(i % 300), PreparedGeomType::line, run));
        }
        tile->sourceLayers.emplace_back("pois", std::move(pois));
        tile->sourceLayers.emplace_back("roads", std::move(roads));
        sources["s"] = tile;
        data.key = tile->key;
        // Points at this object's own member: a copied or moved StreetTile would still refer to
        // the sources of the old one.
        data.sources = &sources;
        theme = ThemeReader().read(Json::parse(R"({"version":8,"layers":[
          {"id":"roads","type":"symbol","source":"s","source-layer":"roads",
           "layout":{"text-field":"{name}","symbol-placement":"line","symbol-spacing":120}},
          {"id":"pois","type":"symbol","source":"s","source-layer":"pois",
           "layout":{"text-field":"{name}","text-transform":"uppercase"}}]})"));
    }
};

void BM_SymbolLayout(benchmark::State& state) {
    const StreetTile tile;
    std::size_t count = 0;
    for (auto _ : state) {
        auto list = SymbolLayouter::layout(tile.data, false, *tile.theme, 14);
        count = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["instances"] = static_cast<double>(count);
}
BENCHMARK(BM_SymbolLayout)->Unit(benchmark::kMillisecond);

#ifdef KORVELAN_CITY_TILE
// The dense city tile through real preparation: street names along lines,
// points of interest, house numbers and places, in several scripts.
void BM_SymbolLayoutCityTile(benchmark::State& state) {
    PrepareInput input;
    input.zoom = 14;
    input.column = 8000;
    input.row = 5000;
    input.bytes = testing::cityTile();
    for (const char* layer : {"transportation_name", "poi", "housenumber", "place"})
        input.propertyKeys[layer] = std::nullopt;
    // Preparation runs once, ahead of the loop, so only the layout is timed.
    const PreparedTilePtr prepared = prepareTileSync(input);
    PreparedSources sources{{"s", prepared}};
    TilePaintData data;
    data.key = prepared->key;
    data.sources = &sources;
    const ThemePtr theme = ThemeReader().read(Json::parse(R"({"version":8,"layers":[
      {"id":"streets","type":"symbol","source":"s","source-layer":"transportation_name",
       "layout":{"text-field":"{name}","symbol-placement":"line"}},
      {"id":"pois","type":"symbol","source":"s","source-layer":"poi","layout":{"text-field":"{name}"}},
      {"id":"numbers","type":"symbol","source":"s","source-layer":"housenumber","layout":{"text-field":"{housenumber}"}},
      {"id":"places","type":"symbol","source":"s","source-layer":"place","layout":{"text-field":"{name:nonlatin}"}}]})"));
    std::size_t count = 0;
    for (auto _ : state) {
        auto list = SymbolLayouter::layout(data, false, *theme, 14);
        count = list.size();
        benchmark::DoNotOptimize(list);
    }
    std::size_t features = 0;
    for (const auto& [name, layer] : prepared->sourceLayers) features += layer.features.size();
    state.counters["features"] = static_cast<double>(features);
    state.counters["instances"] = static_cast<double>(count);
}
BENCHMARK(BM_SymbolLayoutCityTile)->Unit(benchmark::kMillisecond);
#endif

// Steady state: the tile is assigned again with its previous ids, as when
// its symbols are laid out anew.
void BM_IdentityAssign(benchmark::State& state) {
    const StreetTile tile;
    auto list = SymbolLayouter::layout(tile.data, false, *tile.theme, 14);
    list.resize(std::min<std::size_t>(list.size(), 2000));
    // Asks for each key once before timing, so that work done on a first request stays out of the
    // loop.
    for (const SymbolInstance& s : list) benchmark::DoNotOptimize(s.continuityKey());
    LabelIdentityIndex index;
    auto ids = index.assign(tile.data.key, list, {});
    for (auto _ : state) {
        // The previous ids are read through the pointer during the call and replaced only once it
        // returns, so each pass starts from the result of the one before.
        ids = index.assign(tile.data.key, list, *ids);
        benchmark::DoNotOptimize(ids);
    }
    state.counters["instances"] = static_cast<double>(list.size());
}
BENCHMARK(BM_IdentityAssign)->Unit(benchmark::kMillisecond);

struct Glyphs {
    std::map<char16_t, SdfGlyph> glyphs;
    Glyphs() {
        for (char16_t c = 0x20; c < 0x7F; ++c) {
            SdfGlyph g;
            g.id = c;
            // "Market Place" thus has 11 letters of 13 and a space of 6, an advance of 149 before
            // any letter spacing.
            g.advance = c == u' ' ? 6 : 13;
            if (c != u' ') {
                g.width = 10;
                g.height = 14;
                g.bitmap = Bytes(16 * 20, 128);
            }
            glyphs[c] = g;
        }
    }
    // Serves as the lookup passed to shapeGlyphs, with null for characters outside 0x20 to 0x7E.
    // The map search is part of the measured shaping time.
    const SdfGlyph* operator()(char16_t c) const {
        const auto it = glyphs.find(c);
        return it == glyphs.end() ? nullptr : &it->second;
    }
};

void BM_ShapeLabel(benchmark::State& state) {
    Glyphs glyphs;
    const std::u16string text = u"Market Place";
    for (auto _ : state) {
        auto shaped = shapeGlyphs(text, glyphs, 10.0, 0.5, 0, 1.2);
        benchmark::DoNotOptimize(shaped);
    }
}
BENCHMARK(BM_ShapeLabel)->Unit(benchmark::kMicrosecond);

// Warming a tile's 2k texts on the paragraph path in slices of 4 ms: how far
// a slice runs past its budget, and by how much more than the one label that
// crossed it (never above 0 but for the time of the check itself).
void BM_PrewarmBudget(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    using Micros = std::chrono::duration<double, std::micro>;
    const StreetTile tile;
    const auto list = SymbolLayouter::layout(tile.data, false, *tile.theme, 14);
    const auto budget = std::chrono::microseconds(4000);
    double worstOvershoot = 0;
    // Starts far below zero because the expected results are negative; a start of 0 would hide
    // them.
    double worstBeyondOneLabel = -1e9;
    std::size_t slices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Fresh instances: warming sets their (mutable) style memos.
        const std::vector<SymbolInstance> symbols(list.begin(), list.end());
        LabelTextLayout layout;
        state.ResumeTiming();
        // Each slice resumes at the cursor the last one returned, so the loop ends only if prewarm
        // moves it forward on each call.
        for (std::size_t cursor = 0; cursor < symbols.size(); ++slices) {
            const Clock::time_point start = Clock::now();
            Clock::time_point last = start;
            double crossing = 0;  // the label before the check that ended the slice
            cursor = layout.prewarm(
                symbols, cursor,
                [&] {
                    // Each check measures the time since the one before. With checks at 3.9 and
                    // 4.3 ms, the second ends the slice and crossing is 400 us; if prewarm returns
                    // at 4.31 ms, the overshoot is 310 us, or -90 us beyond that label.
                    const Clock::time_point now = Clock::now();
                    crossing = Micros(now - last).count();
                    last = now;
                    return now - start >= budget;
                },
                14);
            // The slice that reaches the end of the list is left out of the overshoot, and the
            // break also skips the increment, so only slices that stopped earlier are counted.
            if (cursor >= symbols.size()) break;
            const double over = Micros(Clock::now() - start - budget).count();
            worstOvershoot = std::max(worstOvershoot, over);
            worstBeyondOneLabel = std::max(worstBeyondOneLabel, over - crossing);
        }
    }
    state.counters["worst_overshoot_us"] = worstOvershoot;
    state.counters["worst_beyond_one_label_us"] = worstBeyondOneLabel;
    // The slice count is an average per iteration, while the two worst values span all iterations.
    state.counters["slices"] = static_cast<double>(slices) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PrewarmBudget)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// The paragraph path needs the platform's fonts.
int main(int argc, char** argv) {
    // Set before the application is constructed, which is when Qt picks its platform plugin;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt removes the arguments it recognises from argc and argv, and the benchmark library then
    // parses what is left.
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
