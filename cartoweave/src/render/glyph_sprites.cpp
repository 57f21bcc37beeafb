#include "cartoweave/src/render/glyph_sprites.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cartoweave/src/render/avx2_loops.h"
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
inline std::uint32_t scalePixel255(std::uint32_t p, std::uint32_t f) {
    return scalePair(p & 0x00FF00FFu, f) | (scalePair((p >> 8) & 0x00FF00FFu, f) << 8);
}

inline void blendOver(std::uint32_t& dst, std::uint32_t src) {
    const std::uint32_t sa = src >> 24;
    if (sa == 0) return;
    if (sa == 255) {
        dst = src;
        return;
    }
    // Premultiplied source over: channels cannot overflow.
    dst = src + scalePixel255(dst, 255 - sa);
}

// a + (b − a) × w / 256 per channel, w in 0..255: two channels per
// multiplication, rounded down, so a pixel between equal ones stays itself.
inline std::uint32_t lerpPixel(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t rb = (((a & 0x00FF00FFu) * (256 - w) + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const std::uint32_t ag = (((a >> 8) & 0x00FF00FFu) * (256 - w) + ((b >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
    return rb | ag;
}

// The premultiplied tint of a sprite.
using Tint = std::uint32_t;

Tint premultiplied(std::uint32_t argb) {
    const std::uint32_t a = argb >> 24;
    return (argb & 0xFF000000u) | scalePixel255(argb & 0x00FFFFFFu, a);
}

// The source pixel of a sprite: the tint scaled by the cell's coverage, or
// the cell's own premultiplied pixel.
inline std::uint32_t shade(std::uint32_t cellPixel, const Tint* tint) {
    if (tint == nullptr) return cellPixel;
    const std::uint32_t cover = cellPixel >> 24;
    if (cover == 255) return *tint;
    return scalePixel255(*tint, cover);
}

// A block of cell rows onto as many target rows, pixel for pixel.
struct RowBlock {
    const std::uint8_t* src = nullptr;
    std::size_t srcStride = 0;
    std::uint8_t* dst = nullptr;
    std::size_t dstStride = 0;
    int width = 0;
    int height = 0;
};

// Each loop shades the block's cell pixels and composites them over,
// transparent cell pixels leaving the target alone. The wide loops round as
// the portable one does, so all give the same bytes.
using BlockLoop = void (*)(const RowBlock& block, const Tint* tint);

void portableRow(const std::uint32_t* src, std::uint32_t* dst, int count, const Tint* tint) {
    for (int x = 0; x < count; ++x) {
        const std::uint32_t p = src[x];
        if (p != 0) blendOver(dst[x], shade(p, tint));
    }
}

void portableBlock(const RowBlock& b, const Tint* tint) {
    for (int y = 0; y < b.height; ++y) {
        portableRow(reinterpret_cast<const std::uint32_t*>(b.src + static_cast<std::size_t>(y) * b.srcStride),
                    reinterpret_cast<std::uint32_t*>(b.dst + static_cast<std::size_t>(y) * b.dstStride), b.width, tint);
    }
}

#if defined(__SSE2__)
namespace sse2 {

// a × f / 255 per 16-bit lane, rounded like scalePair: (t + (t >> 8)) >> 8
// equals t × 257 >> 16 for every t that two bytes give.
inline __m128i mul255(__m128i a, __m128i f) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, f), _mm_set1_epi16(0x80));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
}

// Each pixel's alpha in all four of its lanes.
inline __m128i alphas(__m128i p) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// Four pixels a step, the rest one by one.
void row(const std::uint32_t* src, std::uint32_t* dst, int count, const Tint* tint) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(0xFF);
    const __m128i tint16 = tint != nullptr ? _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(*tint)), zero) : zero;
    int x = 0;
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
    portableRow(src + x, dst + x, count - x, tint);
}

void block(const RowBlock& b, const Tint* tint) {
    for (int y = 0; y < b.height; ++y) {
        row(reinterpret_cast<const std::uint32_t*>(b.src + static_cast<std::size_t>(y) * b.srcStride),
            reinterpret_cast<std::uint32_t*>(b.dst + static_cast<std::size_t>(y) * b.dstStride), b.width, tint);
    }
}

}  // namespace sse2
#endif

#if defined(CARTOWEAVE_AVX2_LOOPS)
namespace avx2 {

CARTOWEAVE_AVX2 inline __m256i mul255(__m256i a, __m256i f) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(a, f), _mm256_set1_epi16(0x80));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

// Byte shuffles within each 128-bit half: the alpha byte of the half's first
// two pixels (`firstAlphas`) or last two (`lastAlphas`) into all four 16-bit
// lanes of the pixel, and a 16-bit pixel's alpha lane into its four lanes.
CARTOWEAVE_AVX2 inline __m256i firstAlphas() {
    return _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3, -1, 3, -1, 3, -1, 7, -1,
                            7, -1, 7, -1, 7, -1);
}
CARTOWEAVE_AVX2 inline __m256i lastAlphas() {
    return _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1, 11, -1, 11, -1, 11, -1, 11,
                            -1, 15, -1, 15, -1, 15, -1, 15, -1);
}
CARTOWEAVE_AVX2 inline __m256i wideAlphas() {
    return _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14,
                            15, 14, 15, 14, 15);
}

// Eight cell pixels shaded and composited over eight target pixels. The
// unpacks, shuffles and the pack work within each 128-bit half, so the
// pixels come back in their order. No shortcuts for clear, opaque or
// uncovered pixels: the sums give the same bytes there, and glyph edges make
// such branches guess wrong too often to pay.
CARTOWEAVE_AVX2 inline __m256i overEight(__m256i cell, __m256i d, __m256i tint16, bool tinted) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi16(0xFF);
    __m256i lo, hi, alo, ahi;
    if (tinted) {
        lo = mul255(tint16, _mm256_shuffle_epi8(cell, firstAlphas()));
        hi = mul255(tint16, _mm256_shuffle_epi8(cell, lastAlphas()));
        alo = _mm256_shuffle_epi8(lo, wideAlphas());
        ahi = _mm256_shuffle_epi8(hi, wideAlphas());
    } else {
        lo = _mm256_unpacklo_epi8(cell, zero);
        hi = _mm256_unpackhi_epi8(cell, zero);
        alo = _mm256_shuffle_epi8(cell, firstAlphas());
        ahi = _mm256_shuffle_epi8(cell, lastAlphas());
    }
    const __m256i dlo = _mm256_unpacklo_epi8(d, zero), dhi = _mm256_unpackhi_epi8(d, zero);
    lo = _mm256_add_epi16(lo, mul255(dlo, _mm256_sub_epi16(full, alo)));
    hi = _mm256_add_epi16(hi, mul255(dhi, _mm256_sub_epi16(full, ahi)));
    return _mm256_packus_epi16(lo, hi);
}

// Eight pixels a step; the row's last few in one masked step.
CARTOWEAVE_AVX2 void block(const RowBlock& b, const Tint* tint) {
    const bool tinted = tint != nullptr;
    const __m256i tint16 =
        tinted ? _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(*tint)), _mm256_setzero_si256())
               : _mm256_setzero_si256();
    const int whole = b.width & ~7;
    const int rest = b.width - whole;
    const __m256i restMask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (int y = 0; y < b.height; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(b.src + static_cast<std::size_t>(y) * b.srcStride);
        auto* dst = reinterpret_cast<std::uint32_t*>(b.dst + static_cast<std::size_t>(y) * b.dstStride);
        for (int x = 0; x < whole; x += 8) {
            const __m256i cell = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
            auto* at = reinterpret_cast<__m256i*>(dst + x);
            _mm256_storeu_si256(at, overEight(cell, _mm256_loadu_si256(at), tint16, tinted));
        }
        if (rest == 0) continue;
        const __m256i cell = _mm256_maskload_epi32(reinterpret_cast<const int*>(src + whole), restMask);
        auto* at = reinterpret_cast<int*>(dst + whole);
        _mm256_maskstore_epi32(at, restMask, overEight(cell, _mm256_maskload_epi32(at, restMask), tint16, tinted));
    }
}

}  // namespace avx2
#endif

BlockLoop blockLoopOf(render::BlitLoop loop) {
    switch (loop) {
    case render::BlitLoop::fastest:
        if (render::avx2Runs()) return blockLoopOf(render::BlitLoop::avx2);
        if (BlockLoop sse = blockLoopOf(render::BlitLoop::sse2)) return sse;
        return &portableBlock;
    case render::BlitLoop::avx2:
#if defined(CARTOWEAVE_AVX2_LOOPS)
        if (render::avx2Runs()) return &avx2::block;
#endif
        return nullptr;
    case render::BlitLoop::sse2:
#if defined(__SSE2__)
        return &sse2::block;
#else
        return nullptr;
#endif
    case render::BlitLoop::portable:
        return &portableBlock;
    }
    return nullptr;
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

// Whether the map puts cell pixels one to one on target pixels, and where the
// cell's corner lands then.
bool onPixelGrid(const render::Transform& a, int& ox, int& oy) {
    if (!(near(a.xx, 1) && near(a.yy, 1) && near(a.xy, 0) && near(a.yx, 0))) return false;
    if (!(std::abs(a.x0) < 1e9) || !(std::abs(a.y0) < 1e9)) return false;
    // The nearest whole pixel by a cast: this runs twice per sprite, and
    // std::round is a call into the maths library.
    const auto rx = static_cast<int>(a.x0 + (a.x0 < 0 ? -0.5 : 0.5));
    const auto ry = static_cast<int>(a.y0 + (a.y0 < 0 ? -0.5 : 0.5));
    if (!(std::abs(a.x0 - rx) < 1e-3) || !(std::abs(a.y0 - ry) < 1e-3)) return false;
    ox = rx, oy = ry;
    return true;
}

// The sprite's ink (see SpriteBatch::inks) as whole pixels, kept inside its
// cell; false when it is empty.
bool inkOf(const float* rect, const float* ink, int& left, int& top, int& right, int& bottom) {
    left = std::max(static_cast<int>(ink[0]), static_cast<int>(rect[0]));
    top = std::max(static_cast<int>(ink[1]), static_cast<int>(rect[1]));
    right = std::min(static_cast<int>(ink[2]), static_cast<int>(rect[2]));
    bottom = std::min(static_cast<int>(ink[3]), static_cast<int>(rect[3]));
    return right > left && bottom > top;
}

// The ink rectangle of sprite `i`: its cell's where the batch has none.
const float* inkOf(const SpriteBatch& batch, std::size_t i) {
    return batch.inks.size() == batch.rectangles.size() ? &batch.inks[4 * i] : &batch.rectangles[4 * i];
}

void blitSprite(render::PixelBuffer& target, const render::PixelBuffer& page, const float* rect, const float* ink,
                const render::Transform& a, const Tint* tint, BlockLoop loop) {
    const int left = static_cast<int>(rect[0]), top = static_cast<int>(rect[1]);
    const int right = static_cast<int>(rect[2]), bottom = static_cast<int>(rect[3]);
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0 || bottom > page.height()) return;
    int ox = 0, oy = 0;
    if (onPixelGrid(a, ox, oy)) {
        // A straight copy of the cell's ink: its clear rest would leave the
        // target as it is.
        int inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
        if (!inkOf(rect, ink, inkLeft, inkTop, inkRight, inkBottom)) return;
        ox += inkLeft - left, oy += inkTop - top;
        const int x0 = std::max(0, ox), x1 = std::min(target.width(), ox + inkRight - inkLeft);
        const int y0 = std::max(0, oy), y1 = std::min(target.height(), oy + inkBottom - inkTop);
        if (x1 <= x0 || y1 <= y0) return;
        const RowBlock block{reinterpret_cast<const std::uint8_t*>(rowOf(page, inkTop + y0 - oy) + inkLeft - ox + x0),
                             static_cast<std::size_t>(page.stride()),
                             reinterpret_cast<std::uint8_t*>(rowOf(target, y0) + x0),
                             static_cast<std::size_t>(target.stride()),
                             x1 - x0,
                             y1 - y0};
        loop(block, tint);
        return;
    }
    const double det = a.xx * a.yy - a.xy * a.yx;
    if (!(std::abs(det) > 1e-12)) return;
    // Only the cell's ink is sampled, with a one-pixel fringe for the
    // bilinear filter: the rest of the cell is clear, and so is the gutter
    // around it.
    int inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
    if (!inkOf(rect, ink, inkLeft, inkTop, inkRight, inkBottom)) return;
    const double u0 = inkLeft - left - 1, u1 = inkRight - left + 1;
    const double v0 = inkTop - top - 1, v1 = inkBottom - top + 1;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& [u, v] : {std::pair{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}}) {
        const render::Point p = a.map({u, v});
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    if (!(maxX >= minX) || !(maxY >= minY)) return;
    const int x0 = static_cast<int>(std::clamp(std::floor(minX), 0.0, static_cast<double>(target.width())));
    const int x1 = static_cast<int>(std::clamp(std::ceil(maxX), 0.0, static_cast<double>(target.width())));
    const int y0 = static_cast<int>(std::clamp(std::floor(minY), 0.0, static_cast<double>(target.height())));
    const int y1 = static_cast<int>(std::clamp(std::ceil(maxY), 0.0, static_cast<double>(target.height())));
    const double ixx = a.yy / det, ixy = -a.xy / det, iyx = -a.yx / det, iyy = a.xx / det;
    // The page pixels the filter may read.
    const int fx0 = std::max(inkLeft - 1, 0), fx1 = std::min(inkRight, page.width() - 1);
    const int fy0 = std::max(inkTop - 1, 0), fy1 = std::min(inkBottom, page.height() - 1);
    auto fetch = [&](int x, int y) -> std::uint32_t {
        return x < fx0 || x > fx1 || y < fy0 || y > fy1 ? 0 : rowOf(page, y)[x];
    };
    // Cell positions in 16.16 fixed point, 4 pixels further so that they are
    // never negative; each pixel's from its own centre, so that a pixel
    // samples the same place whatever span or scratch area it is drawn in.
    constexpr double kOne = 65536;
    const auto fixed = [](double cellPosition) { return static_cast<std::int64_t>((cellPosition + 4) * kOne); };
    for (int y = y0; y < y1; ++y) {
        const double py = y + 0.5 - a.y0;
        // The row's span where (u, v) lies in the sampled area: each bound is
        // linear in x.
        double lo = x0 + 0.5 - a.x0, hi = x1 + 0.5 - a.x0;
        const auto within = [&](double slope, double offset, double from, double to) {
            if (slope == 0) {
                if (!(offset > from && offset < to)) hi = lo;
                return;
            }
            double p = (from - offset) / slope, q = (to - offset) / slope;
            if (p > q) std::swap(p, q);
            lo = std::max(lo, p);
            hi = std::min(hi, q);
        };
        within(ixx, ixy * py, u0, u1);
        within(iyx, iyy * py, v0, v1);
        if (!(hi > lo)) continue;
        const int xa = std::max(x0, static_cast<int>(std::floor(lo - 0.5 + a.x0)));
        const int xb = std::min(x1, static_cast<int>(std::ceil(hi - 0.5 + a.x0)) + 1);
        if (xb <= xa) continue;
        const double rowU = left + ixy * py - 0.5, rowV = top + iyy * py - 0.5;
        std::uint32_t* dst = rowOf(target, y);
        for (int x = xa; x < xb; ++x) {
            const double px = x + 0.5 - a.x0;
            const std::int64_t su = fixed(rowU + ixx * px), sv = fixed(rowV + iyx * px);
            const auto cx = static_cast<int>(su >> 16) - 4, cy = static_cast<int>(sv >> 16) - 4;
            if (cx < fx0 - 1 || cx > fx1 || cy < fy0 - 1 || cy > fy1) continue;
            std::uint32_t p00, p10, p01, p11;
            if (cx >= fx0 && cx < fx1 && cy >= fy0 && cy < fy1) {
                // Inside: two neighbouring pixels of two rows.
                const std::uint32_t* upper = rowOf(page, cy) + cx;
                const std::uint32_t* lower = rowOf(page, cy + 1) + cx;
                p00 = upper[0], p10 = upper[1], p01 = lower[0], p11 = lower[1];
            } else {
                p00 = fetch(cx, cy), p10 = fetch(cx + 1, cy), p01 = fetch(cx, cy + 1), p11 = fetch(cx + 1, cy + 1);
            }
            if ((p00 | p10 | p01 | p11) == 0) continue;
            const auto wx = static_cast<std::uint32_t>((su >> 8) & 0xFF);
            const auto wy = static_cast<std::uint32_t>((sv >> 8) & 0xFF);
            const std::uint32_t out = lerpPixel(lerpPixel(p00, p10, wx), lerpPixel(p01, p11, wx), wy);
            if (out != 0) blendOver(dst[x], shade(out, tint));
        }
    }
}

}  // namespace

namespace {

// Appends the sprites to `out` from its `used` batches on, grouped by page in
// the order pages first occur among batches `first` onwards. Batches past
// `used` are reused with their storage, so a steady frame allocates nothing.
void appendSprites(const std::vector<GlyphSprite>& sprites, double pixelRatio, std::size_t first,
                   std::vector<SpriteBatch>& out, std::size_t& used) {
    for (const GlyphSprite& s : sprites) {
        std::size_t at = first;
        while (at < used && out[at].cell.page != s.cell.page) ++at;
        if (at == used) {
            if (used == out.size()) out.emplace_back();
            SpriteBatch& batch = out[used++];
            batch.cell = s.cell;
            batch.transforms.clear();
            batch.rectangles.clear();
            batch.inks.clear();
            if (s.argb) {
                if (!batch.colours) batch.colours.emplace();
                batch.colours->clear();
            } else {
                batch.colours.reset();
            }
            batch.image.reset();
        }
        SpriteBatch& batch = out[at];
        // Unturned sprites skip the cosine and sine: 1 and the zero itself.
        const double c = s.angle == 0 ? 1 / pixelRatio : std::cos(s.angle) / pixelRatio;
        const double d = s.angle == 0 ? s.angle / pixelRatio : std::sin(s.angle) / pixelRatio;
        const float transform[] = {static_cast<float>(c), static_cast<float>(d),
                                   static_cast<float>(s.position.x - c * s.anchor.x + d * s.anchor.y),
                                   static_cast<float>(s.position.y - d * s.anchor.x - c * s.anchor.y)};
        batch.transforms.insert(batch.transforms.end(), std::begin(transform), std::end(transform));
        const float rectangle[] = {static_cast<float>(s.cell.left), static_cast<float>(s.cell.top),
                                   static_cast<float>(s.cell.right), static_cast<float>(s.cell.bottom)};
        batch.rectangles.insert(batch.rectangles.end(), std::begin(rectangle), std::end(rectangle));
        const GlyphAtlasCell& ink = s.ink ? *s.ink : s.cell;
        const float inkRectangle[] = {static_cast<float>(ink.left), static_cast<float>(ink.top),
                                      static_cast<float>(ink.right), static_cast<float>(ink.bottom)};
        batch.inks.insert(batch.inks.end(), std::begin(inkRectangle), std::end(inkRectangle));
        if (batch.colours) batch.colours->push_back(s.argb.value_or(0));
    }
}

void haloAndFillBatchesInto(const std::vector<GlyphSprite>& halos, const std::vector<GlyphSprite>& fills,
                            double pixelRatio, std::vector<SpriteBatch>& out) {
    std::size_t used = 0;
    if (!halos.empty() || !fills.empty()) {
        const int page = (halos.empty() ? fills : halos).front().cell.page;
        auto onPage = [page](const GlyphSprite& s) { return s.cell.page == page; };
        const bool onePage =
            std::all_of(halos.begin(), halos.end(), onPage) && std::all_of(fills.begin(), fills.end(), onPage);
        appendSprites(halos, pixelRatio, 0, out, used);
        // On one page the fills join the halos' batch, after them.
        appendSprites(fills, pixelRatio, onePage ? 0 : used, out, used);
    }
    out.resize(used);
}

}  // namespace

std::vector<SpriteBatch> spriteBatches(const std::vector<GlyphSprite>& sprites, double pixelRatio) {
    std::vector<SpriteBatch> batches;
    std::size_t used = 0;
    appendSprites(sprites, pixelRatio, 0, batches, used);
    return batches;
}

std::vector<SpriteBatch> haloAndFillBatches(const std::vector<GlyphSprite>& halos,
                                            const std::vector<GlyphSprite>& fills, double pixelRatio) {
    std::vector<SpriteBatch> batches;
    haloAndFillBatchesInto(halos, fills, pixelRatio, batches);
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
    SpriteWork work;
    std::vector<SpriteBatch> batches;
    glyphRunSprites(atlas, drawable, run, cells, k, pixelRatio, work, batches);
    return batches;
}

void glyphRunSprites(const GlyphAtlas& atlas, const DrawableSymbol& drawable, const GlyphRun& run,
                     const std::vector<std::int32_t>& cells, double k, double pixelRatio, SpriteWork& work,
                     std::vector<SpriteBatch>& out) {
    const ShapedGlyphs& shaped = *run.shaped;
    const std::vector<const SdfGlyph*>& glyphs = shaped.glyphs();
    const double scale = k * kGlyphToText;
    const double r = pixelRatio;
    const std::uint32_t fillArgb = run.color, haloArgb = run.haloColor;
    std::vector<GlyphSprite>& halos = work.halos;
    std::vector<GlyphSprite>& fills = work.fills;
    halos.clear();
    fills.clear();
    auto add = [&](std::size_t i, render::Point anchor, render::Point position, double angle) {
        if (2 * i + 1 >= cells.size()) return;
        if (const std::int32_t id = cells[2 * i + 1]; id >= 0) {
            halos.push_back({anchor, angle, haloArgb, atlas.cellOf(id), position, atlas.inkOf(id)});
        }
        if (const std::int32_t id = cells[2 * i]; id >= 0) {
            fills.push_back({anchor, angle, fillArgb, atlas.cellOf(id), position, atlas.inkOf(id)});
        }
    };
    if (!drawable.curvedGlyphs.empty()) {
        for (const CurvedGlyph& g : drawable.curvedGlyphs) {
            if (!g.glyphIndex || *g.glyphIndex >= glyphs.size() || glyphs[*g.glyphIndex] == nullptr) continue;
            const SdfGlyph& m = *glyphs[*g.glyphIndex];
            const render::Point anchor{(static_cast<double>(m.advance) / 2 - static_cast<double>(m.left) + 3) * scale,
                                       (static_cast<double>(m.top) + 17 + 3) * scale};
            add(*g.glyphIndex, anchor, g.position, g.angle);
        }
        haloAndFillBatchesInto(halos, fills, r, out);
        return;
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
    haloAndFillBatchesInto(halos, fills, r, out);
}

render::PixelRect spriteDeviceBounds(const std::vector<SpriteBatch>& batches, const render::Transform& toDevice) {
    // Sprites on the pixel grid cover their cells' ink exactly; turned ones
    // are sampled up to a pixel beyond their cells.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    int gridX0 = INT_MAX, gridY0 = INT_MAX, gridX1 = INT_MIN, gridY1 = INT_MIN;
    for (const SpriteBatch& batch : batches) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const render::Transform a = spriteToTarget(&batch.transforms[4 * i], toDevice);
            const double w = batch.rectangles[4 * i + 2] - batch.rectangles[4 * i];
            const double h = batch.rectangles[4 * i + 3] - batch.rectangles[4 * i + 1];
            int ox = 0, oy = 0;
            if (w > 0 && h > 0 && onPixelGrid(a, ox, oy)) {
                const float* rect = &batch.rectangles[4 * i];
                int inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
                if (!inkOf(rect, inkOf(batch, i), inkLeft, inkTop, inkRight, inkBottom)) continue;
                ox += inkLeft - static_cast<int>(rect[0]), oy += inkTop - static_cast<int>(rect[1]);
                gridX0 = std::min(gridX0, ox), gridY0 = std::min(gridY0, oy);
                gridX1 = std::max(gridX1, ox + inkRight - inkLeft);
                gridY1 = std::max(gridY1, oy + inkBottom - inkTop);
                continue;
            }
            for (const render::Point corner : {render::Point{0, 0}, {w, 0}, {0, h}, {w, h}}) {
                const render::Point p = a.map(corner);
                minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
            }
        }
    }
    if (maxX > minX && maxY > minY) {
        gridX0 = std::min(gridX0, static_cast<int>(std::floor(minX)) - 1);
        gridY0 = std::min(gridY0, static_cast<int>(std::floor(minY)) - 1);
        gridX1 = std::max(gridX1, static_cast<int>(std::ceil(maxX)) + 1);
        gridY1 = std::max(gridY1, static_cast<int>(std::ceil(maxY)) + 1);
    }
    if (gridX1 <= gridX0 || gridY1 <= gridY0) return {};
    return {gridX0, gridY0, gridX1 - gridX0, gridY1 - gridY0};
}

bool spriteLoopRuns(render::BlitLoop loop) { return blockLoopOf(loop) != nullptr; }

void blitSpriteBatches(render::PixelBuffer& target, const std::vector<SpriteBatch>& batches,
                       const render::Transform& toTarget, render::BlitLoop loop) {
    const BlockLoop rows = blockLoopOf(loop);
    if (rows == nullptr) return;
    for (const SpriteBatch& batch : batches) {
        if (!batch.image) continue;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Tint tint = 0;
            const Tint* t = nullptr;
            if (batch.colours) {
                tint = premultiplied((*batch.colours)[i]);
                t = &tint;
            }
            blitSprite(target, *batch.image, &batch.rectangles[4 * i], inkOf(batch, i),
                       spriteToTarget(&batch.transforms[4 * i], toTarget), t, rows);
        }
    }
}

}  // namespace cartoweave

namespace cartoweave {

double paragraphMargin(const ParagraphPainter* halo) {
    if (halo == nullptr || !halo->halo()) return 2;
    const double reach = halo->halo()->strokeWidth / 2 + 3 * halo->halo()->blurSigma;
    return std::isfinite(reach) && reach > 0 ? reach + 2 : 2;
}

namespace {

// The cell of a paragraph painting: `paint` draws into the cell's cleared
// pixels with painter units scaled by k and the painting's origin at (m, m).
using CellPainting = std::function<void(const ParagraphSurface& cell, const ParagraphTransform& transform)>;
std::optional<std::int32_t> paragraphCell(GlyphAtlas& atlas, const GlyphAtlasKey& key, TextSize size, double m,
                                          double k, bool allowNew, CellPainting paint) {
    if (std::optional<std::int32_t> id = atlas.lookupId(key)) return id;
    if (!allowNew) return std::nullopt;
    const double cw = std::ceil((size.width + 2 * m) * k), ch = std::ceil((size.height + 2 * m) * k);
    if (!(cw >= 1 && ch >= 1 && cw <= GlyphAtlas::kPageSize && ch <= GlyphAtlas::kPageSize)) return std::nullopt;
    const int w = static_cast<int>(cw), h = static_cast<int>(ch);
    return atlas.reserveId(key, w, h, [w, h, m, k, paint = std::move(paint)](render::PixelBuffer& page, int x, int y) {
        const auto stride = static_cast<std::size_t>(page.stride());
        std::uint8_t* origin = page.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
        for (int row = 0; row < h; ++row) std::memset(origin + static_cast<std::size_t>(row) * stride, 0, 4 * w);
        paint({origin, w, h, page.stride()}, {k, 0, 0, k, m * k, m * k});
    });
}

// The cells of one painting's halo and fill, kept with it while the scale
// key and the atlas generation hold; false when one is missing.
template <typename Cells, typename MakeKey, typename PaintHalo, typename PaintFill>
bool paintingCells(GlyphAtlas& atlas, Cells& cells, bool hasHalo, TextSize size, double m, std::int64_t scaleKey,
                   double k, bool allowNew, const MakeKey& keyOf, const PaintHalo& paintHalo,
                   const PaintFill& paintFill) {
    const auto generation = static_cast<std::int64_t>(atlas.generation());
    if (cells.scaleKey == scaleKey && cells.generation == generation) {
        atlas.touch(cells.fill);
        if (cells.halo >= 0) atlas.touch(cells.halo);
        return true;
    }
    std::optional<std::int32_t> halo;
    if (hasHalo) {
        halo = paragraphCell(atlas, keyOf(true), size, m, k, allowNew, paintHalo);
        if (!halo) return false;
    }
    const std::optional<std::int32_t> fill = paragraphCell(atlas, keyOf(false), size, m, k, allowNew, paintFill);
    if (!fill) return false;
    cells.scaleKey = scaleKey;
    cells.generation = generation;
    cells.fill = *fill;
    cells.halo = halo.value_or(-1);
    return true;
}

}  // namespace

bool paragraphGlyphSprites(GlyphAtlas& atlas, const std::vector<CurvedGlyph>& glyphs, std::int64_t scaleKey, double k,
                           double pixelRatio, bool allowNew, SpriteWork& work, std::vector<SpriteBatch>& out) {
    out.clear();
    std::vector<GlyphSprite>& halos = work.halos;
    std::vector<GlyphSprite>& fills = work.fills;
    halos.clear();
    fills.clear();
    for (const CurvedGlyph& g : glyphs) {
        const std::shared_ptr<const GlyphText>& text = g.glyphText;
        if (!text || text->fill() == nullptr) continue;
        const double m = text->padding();
        const TextSize size = text->fillSize();
        const auto keyOf = [&](bool halo) { return GlyphAtlasKey{AtlasKey{text->key(), halo, scaleKey}}; };
        // The painters are the glyph text's, which outlives every cell drawing
        // of this frame.
        const ParagraphPainter* fill = text->fill();
        const ParagraphPainter* halo = text->halo();
        const bool found = paintingCells(
            atlas, text->atlasCells, halo != nullptr, size, m, scaleKey, k, allowNew, keyOf,
            [halo](const ParagraphSurface& cell, const ParagraphTransform& t) { paintParagraph(*halo, cell, t, 0, 0); },
            [fill](const ParagraphSurface& cell, const ParagraphTransform& t) {
                paintParagraph(*fill, cell, t, 0, 0);
            });
        if (!found) return false;
        const render::Point anchor{(size.width / 2 + m) * k, (size.height / 2 + m) * k};
        if (text->atlasCells.halo >= 0) {
            const std::int32_t id = text->atlasCells.halo;
            halos.push_back({anchor, g.angle, std::nullopt, atlas.cellOf(id), g.position, atlas.inkOf(id)});
        }
        const std::int32_t id = text->atlasCells.fill;
        fills.push_back({anchor, g.angle, std::nullopt, atlas.cellOf(id), g.position, atlas.inkOf(id)});
    }
    if (fills.empty()) return false;
    haloAndFillBatchesInto(halos, fills, pixelRatio, out);
    return true;
}

bool paragraphTextSprites(GlyphAtlas& atlas, const DrawableSymbol& drawable, const LaidOutText& text,
                          std::int64_t scaleKey, double k, double pixelRatio, bool allowNew, SpriteWork& work,
                          std::vector<SpriteBatch>& out) {
    out.clear();
    const ParagraphText* paragraph = text.paragraph();
    if (paragraph == nullptr || !paragraph->fill) return false;
    const double m = paragraphMargin(paragraph->halo.get());
    const TextSize size = text.size();
    const auto keyOf = [&](bool halo) {
        // Lengths keep texts and style keys apart; no glyph text's key (a
        // style key, which starts with a digit) starts with the letter.
        std::string key = "T" + std::to_string(text.maxLines()) + "|" + std::to_string(text.maxWidth()) + "|" +
                          text.justify() + "|" + std::to_string(text.displayText().size()) + ":" + text.displayText() +
                          "|" + text.styleKey();
        return GlyphAtlasKey{AtlasKey{std::move(key), halo, scaleKey}};
    };
    // The text is held by the drawable until the frame has flushed the atlas.
    const bool found = paintingCells(
        atlas, text.atlasCells, paragraph->halo != nullptr, size, m, scaleKey, k, allowNew, keyOf,
        [&text](const ParagraphSurface& cell, const ParagraphTransform& t) { text.paintHalo(cell, t, 0, 0); },
        [paragraph](const ParagraphSurface& cell, const ParagraphTransform& t) {
            paintParagraph(*paragraph->fill, cell, t, 0, 0);
        });
    if (!found) return false;

    // The painting's centre lands where the painters would put the centre of
    // the text: the box's centre, turned about the text point.
    const LabelBox& box = drawable.textBox;
    const render::Point boxCentre{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    const render::Point anchor{(size.width / 2 + m) * k, (size.height / 2 + m) * k};
    const double a = drawable.angle, r = pixelRatio;
    render::Point position = boxCentre;
    if (a != 0) {
        const render::Point c = drawable.textPoint;
        const render::Point t = turned({boxCentre.x - c.x, boxCentre.y - c.y}, std::cos(a), std::sin(a));
        position = {c.x + t.x, c.y + t.y};
    } else {
        // Unturned, the cell's corner sits on the device pixel grid.
        position = {(std::round(boxCentre.x * r - anchor.x) + anchor.x) / r,
                    (std::round(boxCentre.y * r - anchor.y) + anchor.y) / r};
    }
    std::vector<GlyphSprite>& halos = work.halos;
    std::vector<GlyphSprite>& fills = work.fills;
    halos.clear();
    fills.clear();
    if (text.atlasCells.halo >= 0) {
        const std::int32_t id = text.atlasCells.halo;
        halos.push_back({anchor, a, std::nullopt, atlas.cellOf(id), position, atlas.inkOf(id)});
    }
    const std::int32_t id = text.atlasCells.fill;
    fills.push_back({anchor, a, std::nullopt, atlas.cellOf(id), position, atlas.inkOf(id)});
    haloAndFillBatchesInto(halos, fills, r, out);
    return true;
}

}  // namespace cartoweave
