// One full label placement of 500 street names curved along a winding
// street network (paragraph-path texts, already laid out), with the 95th
// percentile of a frame: the walk along each line, one collision box per
// character and the single-character layouts found again every placement.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "bench/cartoweave_labels/placed_symbols.h"
#include "cartoweave/src/render/label_frame.h"
#include "cartoweave/src/style/theme_reader.h"

using namespace cartoweave;

namespace {

// 20 columns by 25 rows of winding streets, 12 tile units long, drawn at
// 8 pixels per tile unit (2000 by 1500 pixels).
struct StreetNetwork {
    static constexpr int kColumns = 20;
    static constexpr int kRows = 25;
    static constexpr double kScale = 8;

    ThemePtr theme;
    std::vector<SymbolInstance> symbols;

    StreetNetwork() {
        theme = ThemeReader().read(Json::parse(R"({"version":8,"layers":[
          {"id":"streets","type":"symbol","source":"s","source-layer":"roads",
           "layout":{"text-field":"{name}","symbol-placement":"line","text-size":12,"text-padding":1}}]})"));
        const auto layer = std::static_pointer_cast<const SymbolThemeLayer>(theme->layers().at(0));
        symbols.reserve(kColumns * kRows);
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                const double x0 = column * 12.5, y0 = row * 7.5 + 3.75;
                // A gentle wave: about 28 degrees at its steepest, so every
                // name bends but none too sharply.
                SymbolInstance& s = symbols.emplace_back();
                s.layer = layer;
                s.text = "Street " + std::to_string(row * kColumns + column);
                bench::placeAlong(s, bench::wavyStreet(x0, y0, 24, 0.5, 6, row));
                s.featureIndex = row * kColumns + column;
            }
        }
    }

    std::vector<PlacedSymbol> placed() const { return bench::placedOnTile(symbols, kScale); }
};

void BM_CurvedStreetLabels(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const StreetNetwork network;
    const std::vector<PlacedSymbol> placed = network.placed();
    auto text = std::make_shared<LabelTextLayout>();
    text->prewarm(
        network.symbols, 0, [] { return false; }, 14);
    LabelPainter painter(text);
    const ViewportSize viewport{2000, 1500};
    WallTime now{};
    // The first placement lays the single characters out.
    painter.place(placed, now, 1, viewport, 14);
    std::vector<double> millis;
    std::size_t winners = 0, curved = 0, characters = 0;
    for (auto _ : state) {
        now += std::chrono::milliseconds(16);
        const Clock::time_point start = Clock::now();
        const std::vector<DrawableSymbol>& drawn = painter.place(placed, now, 1, viewport, 14);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        winners = drawn.size();
        curved = static_cast<std::size_t>(
            std::count_if(drawn.begin(), drawn.end(), [](const DrawableSymbol& d) { return !d.curvedGlyphs.empty(); }));
    }
    for (const DrawableSymbol& d : painter.drawn())
        for (const CurvedGlyph& g : d.curvedGlyphs) characters += g.glyphText ? 1 : 0;
    state.counters["symbols"] = static_cast<double>(placed.size());
    state.counters["winners"] = static_cast<double>(winners);
    state.counters["curved"] = static_cast<double>(curved);
    state.counters["characters"] = static_cast<double>(characters);
    state.counters["p95_ms"] = bench::percentile(millis, 0.95);
}
BENCHMARK(BM_CurvedStreetLabels)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
