#pragma once
// Made-up glyphs for drawing tests: each glyph is a solid box whose distance
// field is exact, so where its fill and halo land on screen is known.
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "cartoweave/src/render/canvas.h"
#include "cartoweave/src/render/label_text_layout.h"
#include "cartoweave/src/render/symbol_placement.h"
#include "cartoweave/src/text/shaping.h"

namespace cartoweave::testing {

// A box glyph `width` × `height` glyph pixels; its distance field rises by
// 32 per pixel inwards and reads 192 (0.75) on the box's edge.
inline SdfGlyph boxGlyph(std::int64_t id, int width, int height, int advance) {
    SdfGlyph g;
    g.id = id;
    g.width = width;
    g.height = height;
    g.left = 1;
    g.top = -6;
    g.advance = advance;
    const int bw = width + 6, bh = height + 6;
    Bytes bits(static_cast<std::size_t>(bw * bh));
    for (int y = 0; y < bh; ++y) {
        for (int x = 0; x < bw; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double ox = std::max({3 - px, px - (3 + width), 0.0});
            const double oy = std::max({3 - py, py - (3 + height), 0.0});
            const double inside = std::min({px - 3, 3 + width - px, py - 3, 3 + height - py});
            const double d = (ox > 0 || oy > 0) ? -std::hypot(ox, oy) : inside;
            bits[static_cast<std::size_t>(y) * static_cast<std::size_t>(bw) + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(std::clamp(std::lround(192 + 32 * d), 0L, 255L));
        }
    }
    g.bitmap = std::move(bits);
    return g;
}

// Glyphs by code unit, alive as long as the fixture.
struct GlyphFont {
    std::deque<SdfGlyph> glyphs;

    const SdfGlyph* add(SdfGlyph g) { return &glyphs.emplace_back(std::move(g)); }
    const SdfGlyph* find(char16_t c) const {
        for (const SdfGlyph& g : glyphs) {
            if (g.id == c) return &g;
        }
        return nullptr;
    }

    // The text shaped on one line from these glyphs.
    std::shared_ptr<GlyphRun> run(const std::u16string& text, std::uint32_t color, std::uint32_t haloColor,
                                  int haloWidthKey, int haloBlurKey = 0, const std::string& fontStack = "Test") const {
        auto lookup = [this](char16_t c) { return find(c); };
        std::shared_ptr<const ShapedGlyphs> shaped = shapeGlyphs(text, lookup, std::nullopt, 0.5, 0, 24 * 1.2);
        std::vector<std::shared_ptr<GlyphRange>> ranges(shaped->glyphs().size());
        return std::make_shared<GlyphRun>(shaped, ranges, fontStack, color, haloColor, haloWidthKey, haloBlurKey);
    }
};

// A straight label of the text centred on `centre` at `textSize`.
inline DrawableSymbol drawableOf(const LaidOutTextPtr& text, const SymbolInstance& instance, render::Point centre,
                                 double textSize, double angle = 0) {
    DrawableSymbol d;
    d.placed.instance = &instance;
    const double scale = textSize / 16;
    const double w = text->size().width * scale, h = text->size().height * scale;
    d.text = text;
    d.textBox = {centre.x - w / 2, centre.y - h / 2, centre.x + w / 2, centre.y + h / 2};
    d.textPoint = centre;
    d.scale = scale;
    d.angle = angle;
    return d;
}

inline DrawableSymbol drawableOf(const std::shared_ptr<GlyphRun>& run, const SymbolInstance& instance,
                                 render::Point centre, double textSize, double angle = 0) {
    return drawableOf(std::make_shared<LaidOutText>("label", run, "style", "center"), instance, centre, textSize,
                      angle);
}

// A logical width × height frame at a pixel ratio, filled with `background`.
struct LabelFrame {
    render::PixelBuffer buffer;
    std::unique_ptr<render::Canvas> canvas;
    double ratio;
    LabelFrame(int width, int height, double ratio, std::uint32_t background)
        : buffer(*render::PixelBuffer::create(static_cast<int>(width * ratio), static_cast<int>(height * ratio))),
          canvas(render::makeCanvas(buffer)),
          ratio(ratio) {
        buffer.fill(background);
        canvas->scale(ratio, ratio);
    }
    // The pixel under a logical point.
    std::uint32_t at(double x, double y) const {
        return buffer.pixel(static_cast<int>(std::floor(x * ratio)), static_cast<int>(std::floor(y * ratio)));
    }
    // From `from` towards `to` in small steps: the first point of the colour.
    std::optional<double> firstAlong(render::Point from, render::Point to, std::uint32_t colour) const {
        const int steps = 400;
        for (int i = 0; i <= steps; ++i) {
            const double t = static_cast<double>(i) / steps;
            if (at(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t) == colour) return t;
        }
        return std::nullopt;
    }
};

}  // namespace cartoweave::testing
