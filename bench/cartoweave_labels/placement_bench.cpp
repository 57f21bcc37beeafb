// One full label placement of about 5k symbols whose texts are already laid
// out (the steady case of a frame), with the 95th percentile of a frame, and
// the same placement with a cold text cache: what a frame pays for texts that
// warming has not reached.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "bench/cartoweave_labels/placed_symbols.h"
#include "cartoweave/src/render/label_frame.h"
#include "cartoweave/src/render/symbol_layout.h"
#include "cartoweave/src/style/theme_reader.h"

using namespace cartoweave;

namespace {

// 4400 named points and 600 named streets on one tile drawn 1280 pixels wide.
struct DenseView {
    // data.sources keeps the address of this member, so a DenseView has to stay where it was
    // built: a copy would point into the first object.
    PreparedSources sources;
    TilePaintData data;
    ThemePtr theme;
    std::vector<SymbolInstance> symbols;

    DenseView() {
        // The seed is fixed, so the warm and the cold run place the same symbols.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> at(0, 4096);
        auto tile = std::make_shared<PreparedTile>();
        tile->key = TileKey(14, 8000, 5000);
        PreparedSourceLayer pois, roads;
        auto feature = [](std::string name, PreparedGeomType type, std::vector<float> run) {
            PreparedFeature f;
            f.type = type;
            f.properties = Value::fromObject({{"name", Value::fromString(std::move(name))}});
            // The box starts inside out, so the first point sets all four sides.
            f.minX = f.minY = 1e9;
            f.maxX = f.maxY = -1e9;
            // Steps over x, y pairs. Testing i + 1 rather than size() - 1 keeps an empty run from
            // wrapping around, and an odd last number is left out.
            for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
                f.minX = std::min<double>(f.minX, run[i]);
                f.maxX = std::max<double>(f.maxX, run[i]);
                f.minY = std::min<double>(f.minY, run[i + 1]);
                f.maxY = std::max<double>(f.maxY, run[i + 1]);
            }
            // Moves the run away, so the bounds above have to be taken first.
            f.rings = std::make_shared<const FeatureRings>(std::vector<std::vector<float>>{std::move(run)});
            return f;
        };
        for (int i = 0; i < 4400; ++i)
            pois.features.push_back(
                feature("Place " + std::to_string(i), PreparedGeomType::point, {at(random), at(random)}));
        for (int i = 0; i < 600; ++i) {
            std::vector<float> run;
            float x = at(random), y = at(random);
            // Gives 2 to 6 points, by i. Each step moves x and y by -256 to 256 units (a draw of
            // 1024 gives 128 - 256 = -128), so a street may leave the 0 to 4096 square of the
            // tile.
            for (int k = 0; k < 2 + i % 5; ++k) {
                run.push_back(x);
                run.push_back(y);
                x += at(random) / 8 - 256;
                y += at(random) / 8 - 256;
            }
            // Names repeat after 300: features 0 and 300 are both "Street 0".
            roads.features.push_back(feature("Street " + std::to_string(i % 300), PreparedGeomType::line, run));
        }
        tile->sourceLayers.emplace_back("pois", std::move(pois));
        tile->sourceLayers.emplace_back("roads", std::move(roads));
        sources["s"] = tile;
        data.key = tile->key;
        data.sources = &sources;
        theme = ThemeReader().read(Json::parse(R"({"version":8,"layers":[
          {"id":"roads","type":"symbol","source":"s","source-layer":"roads",
           "layout":{"text-field":"{name}","symbol-placement":"line","symbol-spacing":120}},
          {"id":"pois","type":"symbol","source":"s","source-layer":"pois",
           "layout":{"text-field":"{name}","text-variable-anchor":["top","bottom","left","right"],
                     "text-radial-offset":0.5,"text-size":12}}]})"));
        symbols = SymbolLayouter::layout(data, false, *theme, 14);
        // A street may yield several labels along its line, so the count does not follow from the
        // 5000 features. The cut bounds it from above; a shorter list stays as it is.
        symbols.resize(std::min<std::size_t>(symbols.size(), 5000));
    }

    std::vector<PlacedSymbol> placed() const { return bench::placedOnTile(symbols, 5); }
};

// Times place() over simulated frames. Warm frames share one painter, and so whatever it keeps
// from frame to frame; a cold frame starts with a new text layout and a new painter. The view and
// its placed symbols are built before the loop and are not timed.
void placeFrames(benchmark::State& state, bool warm) {
    using Clock = std::chrono::steady_clock;
    const DenseView view;
    const std::vector<PlacedSymbol> placed = view.placed();
    auto text = std::make_shared<LabelTextLayout>();
    if (warm)
        text->prewarm(
            view.symbols, 0, [] { return false; }, 14);
    auto painter = std::make_unique<LabelPainter>(text);
    const ViewportSize viewport{1280, 1280};
    WallTime now{};
    std::vector<double> millis;
    std::size_t winners = 0;
    for (auto _ : state) {
        if (!warm) {
            // Building the new pair, and freeing the old one, stays out of the reported time. Both
            // are replaced because the old painter was built on the old text layout.
            state.PauseTiming();
            text = std::make_shared<LabelTextLayout>();
            painter = std::make_unique<LabelPainter>(text);
            state.ResumeTiming();
        }
        // Frames are 16 ms apart on a simulated clock, however long placing takes: the third frame
        // is placed at 48 ms.
        now += std::chrono::milliseconds(16);
        // The library reports a mean over the iterations, so each frame is also timed by hand for
        // the percentile.
        const Clock::time_point start = Clock::now();
        winners = painter->place(placed, now, 1, viewport, 14).size();
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["symbols"] = static_cast<double>(placed.size());
    // The count of the last frame only.
    state.counters["winners"] = static_cast<double>(winners);
    state.counters["p95_ms"] = bench::percentile(millis, 0.95);
}

void BM_PlaceWarmSymbols(benchmark::State& state) { placeFrames(state, true); }
BENCHMARK(BM_PlaceWarmSymbols)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PlaceColdTexts(benchmark::State& state) { placeFrames(state, false); }
// Ten samples put the 95th percentile at or next to the slowest frame, so it is far rougher than
// the one from 200 warm frames.
BENCHMARK(BM_PlaceColdTexts)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
