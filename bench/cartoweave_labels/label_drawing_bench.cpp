// Drawing 600 labels of five characters with halos (6k glyph sprites) over a
// 1280 x 800 view at pixel ratio 2: a steady frame whose atlas cells exist,
// and a frame that starts from an empty atlas.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "cartoweave/src/render/label_drawing.h"

using namespace cartoweave;

namespace {

// Draws a fixed grid of labels through LabelDrawing into a pixel buffer and times each frame.
// Labels builds the input by hand: ring-shaped glyphs are shaped into texts, and each text becomes
// a drawable at the centre of its cell. Target supplies the buffer and a canvas scaled to it. The
// steady benchmark draws once before timing to fill the atlas, while the cold one drops the atlas
// inside each timed pass.
constexpr double kWidth = 1280, kHeight = 800, kRatio = 2;

// A glyph shaped like a ring, with a distance field that rises by 32 per
// pixel towards the ring's middle; sizes vary like letters do.
SdfGlyph ringGlyph(std::int64_t id, int width, int height) {
    SdfGlyph g;
    g.id = id;
    g.width = width;
    g.height = height;
    g.left = 1;
    g.top = -4;
    g.advance = width + 2;
    // Three pixels of border on each side leave room for the field to fall off: a 10 by 14 glyph
    // gets a 16 by 20 bitmap.
    const int bw = width + 6, bh = height + 6;
    Bytes bits(static_cast<std::size_t>(bw * bh));
    const double cx = bw / 2.0, cy = bh / 2.0;
    const double rx = width / 2.0, ry = height / 2.0;
    for (int y = 0; y < bh; ++y) {
        for (int x = 0; x < bw; ++x) {
            const double nx = (x + 0.5 - cx) / rx, ny = (y + 0.5 - cy) / ry;
            const double r = std::hypot(nx, ny);
            // Two pixels either side of the ring's middle at radius 0.75.
            const double d = 2 - std::abs(r - 0.75) * std::min(rx, ry);
            // The clamp matters in the ring's middle, where d is 2 and 192 + 64 = 256 would wrap
            // to 0 in a byte. The value is 192 at d = 0 and reaches 0 at d = -6.
            bits[static_cast<std::size_t>(y) * static_cast<std::size_t>(bw) + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(std::clamp(std::lround(192 + 32 * d), 0L, 255L));
        }
    }
    g.bitmap = std::move(bits);
    return g;
}

struct Labels {
    std::deque<SdfGlyph> glyphs;
    std::deque<SymbolInstance> instances;
    std::vector<DrawableSymbol> drawables;

    Labels() {
        for (int i = 0; i < 60; ++i) glyphs.push_back(ringGlyph(0x41 + i, 10 + i % 5, 14 + i % 4));
        auto lookup = [this](char16_t c) -> const SdfGlyph* {
            // A character below 0x41 wraps to a huge index in this unsigned subtraction, so the
            // one bound check below turns away both ends with null.
            const std::size_t i = static_cast<std::size_t>(c) - 0x41;
            return i < glyphs.size() ? &glyphs[i] : nullptr;
        };
        for (int row = 0; row < 30; ++row) {
            for (int col = 0; col < 20; ++col) {
                const int n = row * 20 + col;
                std::u16string text;
                // Label 0 takes glyphs 0, 13, 26, 39 and 52. The pattern repeats after 60 labels,
                // so the 600 labels share 60 texts.
                for (int c = 0; c < 5; ++c) text.push_back(static_cast<char16_t>(0x41 + (n * 7 + c * 13) % 60));
                auto shaped = shapeGlyphs(text, lookup, std::nullopt, 0.5, 0, 28.8);
                std::vector<std::shared_ptr<GlyphRange>> ranges(shaped->glyphs().size());
                // Halo 1.5 px at text size 13.
                auto run =
                    std::make_shared<GlyphRun>(shaped, ranges, "Noto Sans Regular", 0xFF333333, 0xFFFFFFFF, 15, 0);
                auto laidOut = std::make_shared<LaidOutText>("label", run, "style", "center");
                // The drawable keeps a pointer to this instance. A deque leaves its elements in
                // place while it grows at the end; a growing vector would move them.
                SymbolInstance& instance = instances.emplace_back();
                DrawableSymbol d;
                d.placed.instance = &instance;
                d.placed.order = static_cast<std::size_t>(n);
                const double scale = 13.0 / 16;
                const double w = laidOut->size().width * scale, h = laidOut->size().height * scale;
                const render::Point centre{(col + 0.5) * kWidth / 20, (row + 0.5) * kHeight / 30};
                d.text = laidOut;
                d.textBox = {centre.x - w / 2, centre.y - h / 2, centre.x + w / 2, centre.y + h / 2};
                d.textPoint = centre;
                d.scale = scale;
                drawables.push_back(std::move(d));
            }
        }
    }
};

struct Target {
    // Stays declared before the canvas, which is made from it: members are initialised in this
    // order and destroyed in reverse.
    render::PixelBuffer buffer =
        *render::PixelBuffer::create(static_cast<int>(kWidth * kRatio), static_cast<int>(kHeight* kRatio));
    std::unique_ptr<render::Canvas> canvas = render::makeCanvas(buffer);
    Target() { canvas->scale(kRatio, kRatio); }
};

void BM_DrawLabelsSteady(benchmark::State& state) {
    Labels labels;
    Target target;
    LabelDrawing drawing;
    drawing.draw(*target.canvas, labels.drawables, false, kRatio, kWidth, kHeight, true);
    // Counted after the first draw, since the batches are that draw's result: 600 labels of 5
    // glyphs, each as halo and fill, give 6,000.
    std::size_t sprites = 0;
    for (std::size_t i = 0; i < labels.drawables.size(); ++i) {
        for (const SpriteBatch& batch : drawing.batchesOf(i)) sprites += batch.size();
    }
    for (auto _ : state) {
        drawing.draw(*target.canvas, labels.drawables, false, kRatio, kWidth, kHeight, true);
        benchmark::DoNotOptimize(target.buffer.data());
    }
    state.counters["sprites"] = static_cast<double>(sprites);
}
BENCHMARK(BM_DrawLabelsSteady)->Unit(benchmark::kMillisecond);

void BM_DrawLabelsColdAtlas(benchmark::State& state) {
    Labels labels;
    Target target;
    LabelDrawing drawing;
    for (auto _ : state) {
        drawing.discardGlyphAtlas();
        drawing.draw(*target.canvas, labels.drawables, false, kRatio, kWidth, kHeight, true);
        benchmark::DoNotOptimize(target.buffer.data());
    }
}
BENCHMARK(BM_DrawLabelsColdAtlas)->Unit(benchmark::kMillisecond);

}  // namespace
