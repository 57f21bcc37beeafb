#include "cartoweave/src/render/glyph_sprites.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cartoweave/src/text/glyph_pbf.h"

namespace cartoweave {

namespace {

// Glyph metrics are in pixels of the 24-px em; texts are laid out at 16 px.
constexpr double kGlyphToText = 2.0 / 3.0;
// The fill's edge in distance units.
constexpr double kFillEdge = 0.75;

render::Point turned(render::Point p, double cosA, double sinA) {
    return {p.x * cosA - p.y * sinA, p.x * sinA + p.y * cosA};
}

// Each of the two bytes at 0x00FF00FF of `pair` times `f` / 255, rounded:
// two channels per multiplication.
inline std::uint32_t scalePair(std::uint32_t pair, std::uint32_t f) {
    std::uint32_t t = pair * f + 0x00800080u;
    t += (t >> 8) & 0x00FF00FFu;
    return (t >> 8) & 0x00FF00FFu;
}

// Every channel of a premultiplied pixel times `f` / 255.
inline std::uint32_t scalePixel(std::uint32_t p, std::uint32_t f) {
    return scalePair(p & 0x00FF00FFu, f) | (scalePair((p >> 8) & 0x00FF00FFu, f) << 8);
}

inline void over(std::uint32_t& dst, std::uint32_t src) {
    const std::uint32_t sa = src >> 24;
    if (sa == 0) return;
    if (sa == 255) {
        dst = src;
        return;
    }
    // Premultiplied source over: channels cannot overflow.
    dst = src + scalePixel(dst, 255 - sa);
}

// The premultiplied tint of a sprite.
using Tint = std::uint32_t;

Tint premultiplied(std::uint32_t argb) {
    const std::uint32_t a = argb >> 24;
    return (argb & 0xFF000000u) | scalePixel(argb & 0x00FFFFFFu, a);
}

// The source pixel of a sprite: the tint scaled by the cell's coverage, or
// the cell's own premultiplied pixel.
inline std::uint32_t shade(std::uint32_t cellPixel, const Tint* tint) {
    if (tint == nullptr) return cellPixel;
    const std::uint32_t cover = cellPixel >> 24;
    if (cover == 255) return *tint;
    return scalePixel(*tint, cover);
}

// One row of a cell onto one row of the target, pixel for pixel: shaded and
// composited over, transparent cell pixels leaving the target alone. Four
// pixels at a time where SSE2 is there, with the same rounding as the
// scalar path, so both give the same bytes.
void blitRow(const std::uint32_t* src, std::uint32_t* dst, int count, const Tint* tint) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i full = _mm_set1_epi16(0xFF);
    // a × f / 255 per 16-bit lane, rounded like scalePair.
    auto mul255 = [&](__m128i a, __m128i f) {
        __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, f), half);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    // Each pixel's alpha in all four of its lanes.
    auto alphas = [](__m128i p) {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    };
    const __m128i tint16 = tint != nullptr ? _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(*tint)), zero) : zero;
    for (; x + 4 <= count; x += 4) {
        const __m128i cell = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        // Whole runs of empty coverage are common: between glyph strokes and
        // around them.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(cell, zero)) == 0xFFFF) continue;
        __m128i lo = _mm_unpacklo_epi8(cell, zero), hi = _mm_unpackhi_epi8(cell, zero);
        if (tint != nullptr) {
            lo = mul255(tint16, alphas(lo));
            hi = mul255(tint16, alphas(hi));
        }
        __m128i* at = reinterpret_cast<__m128i*>(dst + x);
        const __m128i d = _mm_loadu_si128(at);
        // Over nothing, or opaque: the source as it is (the halo pass onto the
        // cleared scratch, the fill's inside).
        const __m128i opaque = _mm_and_si128(_mm_cmpeq_epi16(alphas(lo), full), _mm_cmpeq_epi16(alphas(hi), full));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(d, zero)) == 0xFFFF || _mm_movemask_epi8(opaque) == 0xFFFF) {
            _mm_storeu_si128(at, _mm_packus_epi16(lo, hi));
            continue;
        }
        const __m128i dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
        lo = _mm_add_epi16(lo, mul255(dlo, _mm_sub_epi16(full, alphas(lo))));
        hi = _mm_add_epi16(hi, mul255(dhi, _mm_sub_epi16(full, alphas(hi))));
        _mm_storeu_si128(at, _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < count; ++x) {
        const std::uint32_t p = src[x];
        if (p != 0) over(dst[x], shade(p, tint));
    }
}

const std::uint32_t* rowOf(const render::PixelBuffer& image, int y) {
    return reinterpret_cast<const std::uint32_t*>(image.data() + static_cast<std::size_t>(y) * image.stride());
}

std::uint32_t* rowOf(render::PixelBuffer& image, int y) {
    return reinterpret_cast<std::uint32_t*>(image.data() + static_cast<std::size_t>(y) * image.stride());
}

// The map from a sprite's cell pixels (origin at the cell's corner) to
// target pixels.
render::Transform spriteToTarget(const float* t, const render::Transform& m) {
    const double c = t[0], d = t[1], tx = t[2], ty = t[3];
    return {m.xx * c + m.xy * d,  m.yx * c + m.yy * d,          -m.xx * d + m.xy * c,
            -m.yx * d + m.yy * c, m.xx * tx + m.xy * ty + m.x0, m.yx * tx + m.yy * ty + m.y0};
}

bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

void blitSprite(render::PixelBuffer& target, const render::PixelBuffer& page, const float* rect,
                const render::Transform& a, const Tint* tint) {
    const int left = static_cast<int>(rect[0]), top = static_cast<int>(rect[1]);
    const int right = static_cast<int>(rect[2]), bottom = static_cast<int>(rect[3]);
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0 || bottom > page.height()) return;
    const double rx = std::round(a.x0), ry = std::round(a.y0);
    if (near(a.xx, 1) && near(a.yy, 1) && near(a.xy, 0) && near(a.yx, 0) && std::abs(a.x0 - rx) < 1e-3 &&
        std::abs(a.y0 - ry) < 1e-3) {
        // On the pixel grid: a straight copy of the cell.
        const int ox = static_cast<int>(rx), oy = static_cast<int>(ry);
        const int x0 = std::max(0, ox), x1 = std::min(target.width(), ox + w);
        const int y0 = std::max(0, oy), y1 = std::min(target.height(), oy + h);
        if (x1 <= x0) return;
        for (int y = y0; y < y1; ++y) {
            const std::uint32_t* src = rowOf(page, top + y - oy) + left - ox;
            blitRow(src + x0, rowOf(target, y) + x0, x1 - x0, tint);
        }
        return;
    }
    const double det = a.xx * a.yy - a.xy * a.yx;
    if (!(std::abs(det) > 1e-12)) return;
    // Target pixels whose centres fall in the turned cell, sampled back
    // bilinearly; the cell's one-pixel gutter is transparent.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& [u, v] : {std::pair{0, 0}, {w, 0}, {0, h}, {w, h}}) {
        const render::Point p = a.map({static_cast<double>(u), static_cast<double>(v)});
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const int x0 = std::max(0, static_cast<int>(std::floor(minX)));
    const int x1 = std::min(target.width(), static_cast<int>(std::ceil(maxX)));
    const int y0 = std::max(0, static_cast<int>(std::floor(minY)));
    const int y1 = std::min(target.height(), static_cast<int>(std::ceil(maxY)));
    const double ixx = a.yy / det, ixy = -a.xy / det, iyx = -a.yx / det, iyy = a.xx / det;
    auto fetch = [&](int x, int y) -> std::uint32_t {
        if (x < left - 1 || x > right || y < top - 1 || y > bottom || x < 0 || y < 0 || x >= page.width() ||
            y >= page.height()) {
            return 0;
        }
        return rowOf(page, y)[x];
    };
    for (int y = y0; y < y1; ++y) {
        std::uint32_t* dst = rowOf(target, y);
        for (int x = x0; x < x1; ++x) {
            const double px = x + 0.5 - a.x0, py = y + 0.5 - a.y0;
            const double u = ixx * px + ixy * py, v = iyx * px + iyy * py;
            if (u <= -1 || v <= -1 || u >= w + 1 || v >= h + 1) continue;
            const double sx = left + u - 0.5, sy = top + v - 0.5;
            const int cx = static_cast<int>(std::floor(sx)), cy = static_cast<int>(std::floor(sy));
            const double fx = sx - cx, fy = sy - cy;
            const std::uint32_t p00 = fetch(cx, cy), p10 = fetch(cx + 1, cy);
            const std::uint32_t p01 = fetch(cx, cy + 1), p11 = fetch(cx + 1, cy + 1);
            if ((p00 | p10 | p01 | p11) == 0) continue;
            std::uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                auto ch = [shift](std::uint32_t p) { return static_cast<double>((p >> shift) & 0xFF); };
                const double value =
                    (ch(p00) * (1 - fx) + ch(p10) * fx) * (1 - fy) + (ch(p01) * (1 - fx) + ch(p11) * fx) * fy;
                out |= static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 255.0))) << shift;
            }
            over(dst[x], shade(out, tint));
        }
    }
}

}  // namespace

std::vector<SpriteBatch> spriteBatches(const std::vector<GlyphSprite>& sprites, double pixelRatio) {
    std::vector<SpriteBatch> batches;
    for (const GlyphSprite& s : sprites) {
        auto it = std::find_if(batches.begin(), batches.end(),
                               [&](const SpriteBatch& b) { return b.cell.page == s.cell.page; });
        if (it == batches.end()) {
            SpriteBatch batch;
            batch.cell = s.cell;
            if (s.argb) batch.colours.emplace();
            batches.push_back(std::move(batch));
            it = batches.end() - 1;
        }
        const double c = std::cos(s.angle) / pixelRatio, d = std::sin(s.angle) / pixelRatio;
        it->transforms.insert(it->transforms.end(),
                              {static_cast<float>(c), static_cast<float>(d),
                               static_cast<float>(s.position.x - c * s.anchor.x + d * s.anchor.y),
                               static_cast<float>(s.position.y - d * s.anchor.x - c * s.anchor.y)});
        it->rectangles.insert(it->rectangles.end(),
                              {static_cast<float>(s.cell.left), static_cast<float>(s.cell.top),
                               static_cast<float>(s.cell.right), static_cast<float>(s.cell.bottom)});
        if (it->colours) it->colours->push_back(s.argb.value_or(0));
    }
    return batches;
}

std::vector<SpriteBatch> haloAndFillBatches(const std::vector<GlyphSprite>& halos,
                                            const std::vector<GlyphSprite>& fills, double pixelRatio) {
    std::vector<GlyphSprite> joined;
    joined.reserve(halos.size() + fills.size());
    joined.insert(joined.end(), halos.begin(), halos.end());
    joined.insert(joined.end(), fills.begin(), fills.end());
    if (joined.empty()) return {};
    const int page = joined.front().cell.page;
    if (std::all_of(joined.begin(), joined.end(), [&](const GlyphSprite& s) { return s.cell.page == page; })) {
        return spriteBatches(joined, pixelRatio);
    }
    std::vector<SpriteBatch> batches = spriteBatches(halos, pixelRatio);
    std::vector<SpriteBatch> fillBatches = spriteBatches(fills, pixelRatio);
    batches.insert(batches.end(), std::make_move_iterator(fillBatches.begin()),
                   std::make_move_iterator(fillBatches.end()));
    return batches;
}

const std::vector<std::int32_t>* glyphRunCells(GlyphAtlas& atlas, const GlyphRun& run, std::int64_t scaleKey, double k,
                                               bool allowNew) {
    if (run.atlasKey == scaleKey && run.atlasGeneration == static_cast<std::int64_t>(atlas.generation())) {
        for (const std::int32_t id : run.atlasCells) {
            if (id >= 0) atlas.touch(id);
        }
        return &run.atlasCells;
    }
    const std::vector<const SdfGlyph*>& glyphs = run.shaped->glyphs();
    const double scale = k * kGlyphToText;
    const bool halo = run.haloWidth > 0;
    const double haloEdge = std::max(0.0, kFillEdge - 3.0 * run.haloWidth / 128.0);
    const double haloBlur = run.haloBlur / 128.0 * 24 * scale;
    std::vector<std::int32_t> cells(2 * glyphs.size(), -1);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const SdfGlyph* glyph = glyphs[i];
        if (glyph == nullptr || !glyph->hasBitmap()) continue;
        const int w = static_cast<int>(std::ceil(static_cast<double>(glyph->bitmapWidth()) * scale));
        const int h = static_cast<int>(std::ceil(static_cast<double>(glyph->bitmapHeight()) * scale));
        for (int pass = 0; pass < (halo ? 2 : 1); ++pass) {
            const bool isHalo = pass == 1;
            GlyphAtlasKey key =
                GlyphRunKey{run.fontStack, glyph->id, scaleKey, isHalo ? run.haloWidth : 0, isHalo ? run.haloBlur : 0};
            std::optional<std::int32_t> id = atlas.lookupId(key);
            if (!id && allowNew) {
                const double edge = isHalo ? haloEdge : kFillEdge;
                const double blur = isHalo ? haloBlur : 0;
                id = atlas.reserveId(key, w, h, [glyph, scale, edge, blur](render::PixelBuffer& page, int x, int y) {
                    const int cw = static_cast<int>(std::ceil(static_cast<double>(glyph->bitmapWidth()) * scale));
                    const int ch = static_cast<int>(std::ceil(static_cast<double>(glyph->bitmapHeight()) * scale));
                    drawGlyphCoverage(page, x, y, cw, ch, *glyph, scale, edge, blur);
                });
            }
            // Cells made so far stay in the atlas; the next try finds them.
            if (!id) return nullptr;
            cells[2 * i + pass] = *id;
        }
    }
    run.atlasCells = std::move(cells);
    run.atlasKey = scaleKey;
    run.atlasGeneration = static_cast<std::int64_t>(atlas.generation());
    return &run.atlasCells;
}

std::vector<SpriteBatch> glyphRunSprites(const GlyphAtlas& atlas, const DrawableSymbol& drawable, const GlyphRun& run,
                                         const std::vector<std::int32_t>& cells, double k, double pixelRatio) {
    const ShapedGlyphs& shaped = *run.shaped;
    const std::vector<const SdfGlyph*>& glyphs = shaped.glyphs();
    const double scale = k * kGlyphToText;
    const double r = pixelRatio;
    const std::uint32_t fillArgb = run.color, haloArgb = run.haloColor;
    std::vector<GlyphSprite> halos, fills;
    halos.reserve(glyphs.size());
    fills.reserve(glyphs.size());
    auto add = [&](std::size_t i, render::Point anchor, render::Point position, double angle) {
        if (2 * i + 1 >= cells.size()) return;
        if (cells[2 * i + 1] >= 0) halos.push_back({anchor, angle, haloArgb, atlas.cellOf(cells[2 * i + 1]), position});
        if (cells[2 * i] >= 0) fills.push_back({anchor, angle, fillArgb, atlas.cellOf(cells[2 * i]), position});
    };
    if (!drawable.curvedGlyphs.empty()) {
        for (const CurvedGlyph& g : drawable.curvedGlyphs) {
            if (!g.glyphIndex || *g.glyphIndex >= glyphs.size() || glyphs[*g.glyphIndex] == nullptr) continue;
            const SdfGlyph& m = *glyphs[*g.glyphIndex];
            const render::Point anchor{(static_cast<double>(m.advance) / 2 - static_cast<double>(m.left) + 3) * scale,
                                       (static_cast<double>(m.top) + 17 + 3) * scale};
            add(*g.glyphIndex, anchor, g.position, g.angle);
        }
        return haloAndFillBatches(halos, fills, r);
    }
    const LabelBox& box = drawable.textBox;
    const render::Point boxCentre{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    const double a = drawable.angle;
    const double cosA = std::cos(a), sinA = std::sin(a);
    const double width = shaped.width(), height = shaped.height();
    const std::vector<float>& positions = shaped.positions();
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const SdfGlyph* glyph = glyphs[i];
        if (glyph == nullptr) continue;
        const double x = positions[2 * i], y = positions[2 * i + 1];
        const double dx = (x - width / 2 + static_cast<double>(glyph->left) - 3) * scale;
        const double dy = (y - height / 2 - 17 - static_cast<double>(glyph->top) - 3) * scale;
        render::Point position;
        if (a != 0) {
            const render::Point c = drawable.textPoint;
            const render::Point o{boxCentre.x - c.x, boxCentre.y - c.y};
            const render::Point t = turned({dx / r + o.x, dy / r + o.y}, cosA, sinA);
            position = {c.x + t.x, c.y + t.y};
        } else {
            // Unturned sprites sit on the device pixel grid.
            position = {std::round(dx + boxCentre.x * r) / r, std::round(dy + boxCentre.y * r) / r};
        }
        add(i, {0, 0}, position, a);
    }
    return haloAndFillBatches(halos, fills, r);
}

render::PixelRect spriteDeviceBounds(const std::vector<SpriteBatch>& batches, const render::Transform& toDevice) {
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const SpriteBatch& batch : batches) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const render::Transform a = spriteToTarget(&batch.transforms[4 * i], toDevice);
            const double w = batch.rectangles[4 * i + 2] - batch.rectangles[4 * i];
            const double h = batch.rectangles[4 * i + 3] - batch.rectangles[4 * i + 1];
            for (const render::Point corner : {render::Point{0, 0}, {w, 0}, {0, h}, {w, h}}) {
                const render::Point p = a.map(corner);
                minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
            }
        }
    }
    if (!(maxX > minX) || !(maxY > minY)) return {};
    const int x0 = static_cast<int>(std::floor(minX)) - 1, y0 = static_cast<int>(std::floor(minY)) - 1;
    return {x0, y0, static_cast<int>(std::ceil(maxX)) + 1 - x0, static_cast<int>(std::ceil(maxY)) + 1 - y0};
}

void blitSpriteBatches(render::PixelBuffer& target, const std::vector<SpriteBatch>& batches,
                       const render::Transform& toTarget) {
    for (const SpriteBatch& batch : batches) {
        if (!batch.image) continue;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Tint tint = 0;
            const Tint* t = nullptr;
            if (batch.colours) {
                tint = premultiplied((*batch.colours)[i]);
                t = &tint;
            }
            blitSprite(target, *batch.image, &batch.rectangles[4 * i],
                       spriteToTarget(&batch.transforms[4 * i], toTarget), t);
        }
    }
}

}  // namespace cartoweave
