// A frame of 300 Chinese labels at pixel ratio 2 over a 1280 x 800 view,
// laid out by the text engine (no glyph ranges), placed and drawn with their
// blurred halos: as place names, and as street names curved along their
// streets. The steady frame is what an idle map redraws every frame; the
// cold one starts from an empty glyph atlas.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "bench/cartoweave_labels/placed_symbols.h"
#include "cartoweave/src/render/label_frame.h"
#include "cartoweave/src/style/expr/unicode_text.h"
#include "cartoweave/src/style/theme_reader.h"

using namespace cartoweave;

// Named: the benchmark's sources are compiled in one batch.
namespace paragraph_frames {

constexpr double kWidth = 1280, kHeight = 800, kRatio = 2;
constexpr int kColumns = 12, kRows = 25;

// Three to five characters from a pool of common ones in place names.
std::string chineseName(int n) {
    static const std::u16string pool = u"北京上海广州深圳路街道大中山人民解放东西南北新华建设和平长安文化公园桥河湖";
    std::u16string name;
    const int length = 3 + n % 3;
    for (int c = 0; c < length; ++c) name.push_back(pool[static_cast<std::size_t>(n * 7 + c * 11) % pool.size()]);
    return unicode::fromUtf16(name);
}

struct ChineseLabels {
    ThemePtr theme;
    std::shared_ptr<SymbolList> symbols = std::make_shared<SymbolList>();
    std::shared_ptr<LabelIds> ids = std::make_shared<LabelIds>();
    std::shared_ptr<LabelTextLayout> text = std::make_shared<LabelTextLayout>();
    double scale = 1;

    explicit ChineseLabels(bool alongStreets) {
        theme = ThemeReader().read(Json::parse(R"({"version":8,"layers":[
          {"id":"names","type":"symbol","source":"s","source-layer":"names",
           "layout":{"text-field":"{name}","text-size":13,"text-padding":0,
                     "symbol-placement":")" + std::string(alongStreets ? "line" : "point") +
                                               R"("},
           "paint":{"text-color":"#333333","text-halo-color":"#ffffff","text-halo-width":1.5,
                    "text-halo-blur":0.5}}]})"));
        const auto layer = std::static_pointer_cast<const SymbolThemeLayer>(theme->layers().at(0));
        // Tile units of 4 pixels: each label has a cell of 106 by 32 pixels.
        scale = 4;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                const int n = row * kColumns + column;
                SymbolInstance& s = symbols->emplace_back();
                s.layer = layer;
                s.text = chineseName(n);
                s.featureIndex = n;
                const double x0 = column * 26.67 + 1.3, y0 = row * 8 + 4;
                if (!alongStreets) {
                    s.geometryType = "Point";
                    s.anchor = {x0 + 12, y0};
                    continue;
                }
                // A street of 24 units in a gentle wave, about 21 degrees at
                // its steepest.
                bench::placeAlong(s, bench::wavyStreet(x0, y0, 48, 0.5, 8, row));
            }
        }
        for (std::size_t i = 0; i < symbols->size(); ++i) ids->push_back(static_cast<std::uint32_t>(i + 1));
        // The render pump warms a tile's texts before its labels are placed.
        text->prewarm(
            *symbols, 0, [] { return false; }, 14);
    }

    std::vector<TileLabelRecord> records() const {
        TileLabelRecord record;
        record.ids = ids;
        record.symbols = symbols;
        record.transform.scale = scale;
        return {record};
    }
};

struct Target {
    render::PixelBuffer buffer =
        *render::PixelBuffer::create(static_cast<int>(kWidth * kRatio), static_cast<int>(kHeight* kRatio));
    std::unique_ptr<render::Canvas> canvas = render::makeCanvas(buffer);
    Target() { canvas->scale(kRatio, kRatio); }
};

// Frames until every label has faded in, so that the measured ones draw at
// full opacity.
void settle(LabelPainter& painter, Target& target, const std::vector<TileLabelRecord>& records, WallTime& now) {
    for (int frame = 0; frame < 60; ++frame) {
        now += std::chrono::milliseconds(50);
        painter.paint(*target.canvas, records, records[0].symbols->size(), now, 1, kWidth, kHeight, kRatio, 14, true);
    }
}

void countDrawn(benchmark::State& state, const LabelPainter& painter) {
    std::size_t curved = 0;
    for (const DrawableSymbol& d : painter.drawn()) curved += d.curvedGlyphs.empty() ? 0 : 1;
    state.counters["drawn"] = static_cast<double>(painter.drawn().size());
    state.counters["curved"] = static_cast<double>(curved);
}

// Frames of the settled labels; `coldAtlas` drops the glyph atlas before
// each.
void paintFrames(benchmark::State& state, bool coldAtlas) {
    const ChineseLabels labels(state.range(0) != 0);
    const std::vector<TileLabelRecord> records = labels.records();
    LabelPainter painter(labels.text);
    Target target;
    WallTime now{};
    settle(painter, target, records, now);
    for (auto _ : state) {
        now += std::chrono::milliseconds(16);
        if (coldAtlas) painter.discardGlyphAtlas();
        painter.paint(*target.canvas, records, labels.symbols->size(), now, 1, kWidth, kHeight, kRatio, 14, true);
        benchmark::DoNotOptimize(target.buffer.data());
    }
    countDrawn(state, painter);
}

void BM_ChineseParagraphLabelsSteady(benchmark::State& state) { paintFrames(state, false); }
BENCHMARK(BM_ChineseParagraphLabelsSteady)->ArgName("curved")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first frame after the glyph atlas was dropped (a new text size, or the
// return from the background): every text is drawn anew.
void BM_ChineseParagraphLabelsColdAtlas(benchmark::State& state) { paintFrames(state, true); }
BENCHMARK(BM_ChineseParagraphLabelsColdAtlas)->ArgName("curved")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace paragraph_frames
