#include "cartoweave/src/render/image_blit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "cartoweave/src/render/avx2_loops.h"

namespace cartoweave::render {
namespace {

// Corners are snapped to 1/256 pixel, as the backend's rasteriser does, so a
// shared edge reached through two slightly different rectangles (left plus
// width against the neighbour's left) lands on the same line.
double snap(double v) { return std::round(v * 256.0) / 256.0; }

struct Edge {
    Point top, bottom;  // top.y < bottom.y; horizontal edges are dropped
};

// Interpolates two 8-bit channels at once (0x00FF00FF lanes); w is 0..256.
inline std::uint32_t lerpLanes(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    return ((a * (256 - w) + b * w) >> 8) & 0x00FF00FFu;
}

inline std::uint32_t lerpPixel(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    return lerpLanes(a & 0x00FF00FFu, b & 0x00FF00FFu, w) |
           (lerpLanes((a >> 8) & 0x00FF00FFu, (b >> 8) & 0x00FF00FFu, w) << 8);
}

// Scales every channel of a premultiplied pixel by s/256, s in 0..256.
inline std::uint32_t scalePixel(std::uint32_t p, std::uint32_t s) {
    return (((p & 0x00FF00FFu) * s >> 8) & 0x00FF00FFu) | ((((p >> 8) & 0x00FF00FFu) * s) & 0xFF00FF00u);
}

inline std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t alpha = src >> 24;
    if (alpha == 255) return src;
    if (alpha == 0) return dst;
    // dst·(255 − α)/255, rounded, per lane, then the source added.
    const std::uint32_t inv = 255 - alpha;
    std::uint32_t rb = (dst & 0x00FF00FFu) * inv + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    std::uint32_t ag = ((dst >> 8) & 0x00FF00FFu) * inv + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return src + (rb | ag);
}

// The part of the image that is read, and how a sample is taken from it.
// Positions are 32.32 fixed point in image pixels, less half a pixel; the
// top 8 bits of the fraction weigh the neighbours. Every loop below computes
// exactly what `sample` does, lane for lane: horizontal first, then vertical,
// each rounded down, then the alpha scale.
struct Sampler {
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;
    int left = 0, top = 0, lastX = 0, lastY = 0;
    std::uint32_t alphaScale = 256;
    // From a pixel to the one a few rows below it: where the rows ahead will
    // read, fetched into the cache early.
    std::int64_t aheadU = 0, aheadV = 0;

    // Asks for the neighbour pairs at a position to be brought into the
    // cache. Never reads: a position off the image only wastes the request.
    void prefetch(std::int64_t u, std::int64_t v) const {
        const auto at =
            reinterpret_cast<std::uintptr_t>(data) + static_cast<std::uintptr_t>((v >> 32) * stride + (u >> 32) * 4);
#if defined(__SSE2__)
        _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(at + static_cast<std::uintptr_t>(stride)), _MM_HINT_T0);
#else
        __builtin_prefetch(reinterpret_cast<const void*>(at));
        __builtin_prefetch(reinterpret_cast<const void*>(at + static_cast<std::uintptr_t>(stride)));
#endif
    }

    const std::uint32_t* row(int y) const {
        return reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    }

    std::uint32_t sample(std::int64_t u, std::int64_t v) const {
        const std::int64_t iu = u >> 32, iv = v >> 32;
        std::uint32_t wx = static_cast<std::uint32_t>((u >> 24) & 0xFF);
        std::uint32_t wy = static_cast<std::uint32_t>((v >> 24) & 0xFF);
        // Outside the part, the sample clamps to its edge pixels.
        int x0 = static_cast<int>(std::clamp<std::int64_t>(iu, left, lastX));
        int y0 = static_cast<int>(std::clamp<std::int64_t>(iv, top, lastY));
        int x1 = x0 + 1, y1 = y0 + 1;
        if (iu < left || iu >= lastX) x1 = x0, wx = 0;
        if (iv < top || iv >= lastY) y1 = y0, wy = 0;
        const std::uint32_t* row0 = row(y0);
        const std::uint32_t* row1 = row(y1);
        const std::uint32_t p = lerpPixel(lerpPixel(row0[x0], row0[x1], wx), lerpPixel(row1[x0], row1[x1], wx), wy);
        return alphaScale < 256 ? scalePixel(p, alphaScale) : p;
    }
};

// Draws `count` pixels from `out` on, the first sampled at (u, v), each next
// one (du, dv) further. The SSE2 loop is handed only pixels whose four
// neighbours all lie inside the part; the AVX2 one clamps samples itself.
using RunLoop = void (*)(const Sampler& s, std::uint32_t* out, int count, std::int64_t u, std::int64_t v,
                         std::int64_t du, std::int64_t dv);

void runPortable(const Sampler& s, std::uint32_t* out, int count, std::int64_t u, std::int64_t v, std::int64_t du,
                 std::int64_t dv) {
    for (int i = 0; i < count; ++i, u += du, v += dv) out[i] = over(s.sample(u, v), out[i]);
}

// The pixels [begin, end) of a run whose four neighbours all lie inside the
// part. Positions are linear along the run, so such pixels are one interval:
// estimated in reals, then its ends checked exactly, which makes every pixel
// between them safe to read without a check.
struct Interior {
    int begin = 0, end = 0;
};

Interior interiorOf(const Sampler& s, int count, std::int64_t u, std::int64_t v, std::int64_t du, std::int64_t dv) {
    constexpr double kOne = 4294967296.0;
    double lo = 0, hi = count;
    // Cells [first, last) along one axis.
    const auto clip = [&](std::int64_t p, std::int64_t dp, int first, int last) {
        const double at = static_cast<double>(p) / kOne, step = static_cast<double>(dp) / kOne;
        if (step == 0) {
            if (!(at >= first && at < last)) hi = -1;
            return;
        }
        double a = (first - at) / step, b = (last - at) / step;
        if (step < 0) std::swap(a, b);
        lo = std::max(lo, a);
        hi = std::min(hi, b);
    };
    clip(u, du, s.left, s.lastX);
    clip(v, dv, s.top, s.lastY);
    if (!(lo < hi)) return {};
    Interior in{static_cast<int>(std::ceil(lo)), static_cast<int>(std::min<double>(count, std::floor(hi) + 1))};
    const auto inside = [&](int i) {
        const std::int64_t iu = (u + i * du) >> 32, iv = (v + i * dv) >> 32;
        return iu >= s.left && iu < s.lastX && iv >= s.top && iv < s.lastY;
    };
    while (in.begin < in.end && !inside(in.begin)) ++in.begin;
    while (in.begin < in.end && !inside(in.end - 1)) --in.end;
    return in;
}

#if defined(__SSE2__)
// Four pixels a step. The lanes hold one pixel each as 32 bits; the red and
// blue channels (0x00FF00FF) and the alpha and green ones (shifted down by 8)
// are interpolated apart, so that one 16-bit multiply weighs two channels.
namespace sse2 {

inline __m128i lerp(__m128i a, __m128i b, __m128i w, __m128i inv) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, inv), _mm_mullo_epi16(b, w)), 8);
}

// The odd and the even 32-bit lanes of two registers: the whole and the
// fractional parts of four 64-bit positions, or the right and the left
// pixels of four neighbour pairs.
inline __m128i highHalves(__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}
inline __m128i lowHalves(__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// A weight of 0..255 in both 16-bit halves of its lane.
inline __m128i doubled(__m128i w) { return _mm_or_si128(w, _mm_slli_epi32(w, 16)); }

// Over, as `over` does it, for four pixels.
inline __m128i overLanes(__m128i src, __m128i dst) {
    const __m128i mask = _mm_set1_epi32(0x00FF00FF), half = _mm_set1_epi32(0x00800080);
    const __m128i alpha = _mm_srli_epi32(src, 24);
    const __m128i inv = doubled(_mm_sub_epi32(_mm_set1_epi32(255), alpha));
    __m128i rb = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(dst, mask), inv), half);
    rb = _mm_srli_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), 8);
    __m128i ag = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(dst, 8), inv), half);
    ag = _mm_srli_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), 8);
    const __m128i blended = _mm_add_epi32(src, _mm_or_si128(rb, _mm_slli_epi16(ag, 8)));
    // A clear source leaves the destination as it is.
    const __m128i clear = _mm_cmpeq_epi32(alpha, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(clear, dst), _mm_andnot_si128(clear, blended));
}

void runInside(const Sampler& s, std::uint32_t* out, int count, std::int64_t u, std::int64_t v, std::int64_t du,
               std::int64_t dv) {
    int i = 0;
    if (count >= 4) {
        const __m128i mask = _mm_set1_epi32(0x00FF00FF), one = _mm_set1_epi32(0x01000100);
        const __m128i allOpaque = _mm_set1_epi32(255);
        const __m128i scale = _mm_set1_epi32(static_cast<int>(s.alphaScale | (s.alphaScale << 16)));
        const bool scaled = s.alphaScale < 256;
        __m128i u01 = _mm_set_epi64x(u + du, u), u23 = _mm_set_epi64x(u + 3 * du, u + 2 * du);
        __m128i v01 = _mm_set_epi64x(v + dv, v), v23 = _mm_set_epi64x(v + 3 * dv, v + 2 * dv);
        const __m128i stepU = _mm_set1_epi64x(4 * du), stepV = _mm_set1_epi64x(4 * dv);
        for (; i + 4 <= count; i += 4) {
            const std::int64_t ahead = i;
            s.prefetch(u + ahead * du + s.aheadU, v + ahead * dv + s.aheadV);
            alignas(16) std::int32_t xs[4], ys[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(xs), highHalves(u01, u23));
            _mm_store_si128(reinterpret_cast<__m128i*>(ys), highHalves(v01, v23));
            // Each neighbour pair of a row is one 64-bit load, two pairs a
            // register: [left0 right0 left1 right1], [left2 right2 left3 right3].
            const auto pairs = [&](const std::uint8_t* row, int a, int b) {
                const std::uint8_t* first = row + ys[a] * s.stride + static_cast<std::ptrdiff_t>(xs[a]) * 4;
                const std::uint8_t* second = row + ys[b] * s.stride + static_cast<std::ptrdiff_t>(xs[b]) * 4;
                return _mm_castpd_si128(
                    _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first))),
                                 reinterpret_cast<const double*>(second)));
            };
            const __m128i t01 = pairs(s.data, 0, 1), t23 = pairs(s.data, 2, 3);
            const __m128i b01 = pairs(s.data + s.stride, 0, 1), b23 = pairs(s.data + s.stride, 2, 3);
            const __m128i tl = lowHalves(t01, t23), tr = highHalves(t01, t23);
            const __m128i bl = lowHalves(b01, b23), br = highHalves(b01, b23);
            const __m128i wx = doubled(_mm_srli_epi32(lowHalves(u01, u23), 24));
            const __m128i wy = doubled(_mm_srli_epi32(lowHalves(v01, v23), 24));
            const __m128i iwx = _mm_sub_epi16(one, wx), iwy = _mm_sub_epi16(one, wy);
            __m128i rb = lerp(lerp(_mm_and_si128(tl, mask), _mm_and_si128(tr, mask), wx, iwx),
                              lerp(_mm_and_si128(bl, mask), _mm_and_si128(br, mask), wx, iwx), wy, iwy);
            __m128i ag = lerp(lerp(_mm_srli_epi16(tl, 8), _mm_srli_epi16(tr, 8), wx, iwx),
                              lerp(_mm_srli_epi16(bl, 8), _mm_srli_epi16(br, 8), wx, iwx), wy, iwy);
            if (scaled) {
                rb = _mm_srli_epi16(_mm_mullo_epi16(rb, scale), 8);
                ag = _mm_srli_epi16(_mm_mullo_epi16(ag, scale), 8);
            }
            const __m128i p = _mm_or_si128(rb, _mm_slli_epi16(ag, 8));
            auto* to = reinterpret_cast<__m128i*>(out + i);
            // Opaque pixels are written without reading what is there.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(p, 24), allOpaque)) == 0xFFFF) _mm_storeu_si128(to, p);
            else _mm_storeu_si128(to, overLanes(p, _mm_loadu_si128(to)));
            u01 = _mm_add_epi64(u01, stepU), u23 = _mm_add_epi64(u23, stepU);
            v01 = _mm_add_epi64(v01, stepV), v23 = _mm_add_epi64(v23, stepV);
        }
    }
    const std::int64_t done = i;
    runPortable(s, out + i, count - i, u + done * du, v + done * dv, du, dv);
}

}  // namespace sse2
#endif

#if defined(CARTOWEAVE_AVX2_LOOPS)
// Eight pixels a step, as the SSE2 loop does it, the neighbours gathered.
namespace avx2 {

CARTOWEAVE_AVX2 inline __m256i lerp(__m256i a, __m256i b, __m256i w, __m256i inv) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, inv), _mm256_mullo_epi16(b, w)), 8);
}

// The halves of eight 64-bit positions, `a` holding pixels 0, 1, 4, 5 and
// `b` pixels 2, 3, 6, 7, in pixel order; the same shuffle splits neighbour
// pairs gathered in that order into left and right ones.
CARTOWEAVE_AVX2 inline __m256i odd(__m256i a, __m256i b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}
CARTOWEAVE_AVX2 inline __m256i even(__m256i a, __m256i b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Four positions of a run: pixels a, b, c and d from the one at `start`.
CARTOWEAVE_AVX2 inline __m256i lanes(std::int64_t start, std::int64_t step, std::int64_t a, std::int64_t b,
                                     std::int64_t c, std::int64_t d) {
    return _mm256_set_epi64x(start + d * step, start + c * step, start + b * step, start + a * step);
}

// The neighbour pairs of pixels a, b, c and d in one row, `at` their byte
// offsets from `row`.
CARTOWEAVE_AVX2 inline __m256i pairs(const std::uint8_t* row, const std::int32_t* at, int a, int b, int c, int d) {
    const __m128i low =
        _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at[a]))),
                                      reinterpret_cast<const double*>(row + at[b])));
    const __m128i high =
        _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at[c]))),
                                      reinterpret_cast<const double*>(row + at[d])));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

CARTOWEAVE_AVX2 inline __m256i doubled(__m256i w) { return _mm256_or_si256(w, _mm256_slli_epi32(w, 16)); }

CARTOWEAVE_AVX2 inline __m256i overLanes(__m256i src, __m256i dst) {
    const __m256i mask = _mm256_set1_epi32(0x00FF00FF), half = _mm256_set1_epi32(0x00800080);
    const __m256i alpha = _mm256_srli_epi32(src, 24);
    const __m256i inv = doubled(_mm256_sub_epi32(_mm256_set1_epi32(255), alpha));
    __m256i rb = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(dst, mask), inv), half);
    rb = _mm256_srli_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), 8);
    __m256i ag = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(dst, 8), inv), half);
    ag = _mm256_srli_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), 8);
    const __m256i blended = _mm256_add_epi32(src, _mm256_or_si256(rb, _mm256_slli_epi16(ag, 8)));
    const __m256i clear = _mm256_cmpeq_epi32(alpha, _mm256_setzero_si256());
    return _mm256_blendv_epi8(blended, dst, clear);
}

// Clamps eight cells along one axis to the pairs [first, last − 1] and
// [last − 1, last], and weighs them as the clamped sample does.
CARTOWEAVE_AVX2 inline __m256i clampCells(__m256i cell, __m256i weight, int first, int last, __m256i* pair) {
    const __m256i afterFirst = _mm256_cmpgt_epi32(cell, _mm256_set1_epi32(first - 1));
    const __m256i atLast = _mm256_cmpgt_epi32(cell, _mm256_set1_epi32(last - 1));
    *pair = _mm256_min_epi32(_mm256_max_epi32(cell, _mm256_set1_epi32(first)), _mm256_set1_epi32(last - 1));
    return _mm256_blendv_epi8(_mm256_and_si256(weight, afterFirst), _mm256_set1_epi32(256), atLast);
}

// Eight samples from the positions in (ua, ub) and (va, vb). Positions off
// the part clamp as `Sampler::sample` clamps them: the pair read is the edge
// one, weighed wholly to the edge pixel, so any position is safe to read.
CARTOWEAVE_AVX2 inline __m256i sampleEight(const Sampler& s, __m256i ua, __m256i ub, __m256i va, __m256i vb) {
    const __m256i mask = _mm256_set1_epi32(0x00FF00FF), one = _mm256_set1_epi32(0x01000100);
    __m256i x, y;
    const __m256i wx = doubled(clampCells(odd(ua, ub), _mm256_srli_epi32(even(ua, ub), 24), s.left, s.lastX, &x));
    const __m256i wy = doubled(clampCells(odd(va, vb), _mm256_srli_epi32(even(va, vb), 24), s.top, s.lastY, &y));
    // Each neighbour pair of a row is one 64-bit load: pixels 0, 1, 4, 5 in
    // one register, 2, 3, 6, 7 in the other. Loads one by one beat the
    // gather instructions, which are slow on some processors. Offsets fit in
    // 32 bits: the caller checked.
    alignas(32) std::int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                       _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(static_cast<int>(s.stride))),
                                        _mm256_slli_epi32(x, 2)));
    const __m256i topA = pairs(s.data, at, 0, 1, 4, 5), topB = pairs(s.data, at, 2, 3, 6, 7);
    const __m256i bottomA = pairs(s.data + s.stride, at, 0, 1, 4, 5);
    const __m256i bottomB = pairs(s.data + s.stride, at, 2, 3, 6, 7);
    const __m256i tl = even(topA, topB), tr = odd(topA, topB);
    const __m256i bl = even(bottomA, bottomB), br = odd(bottomA, bottomB);
    const __m256i iwx = _mm256_sub_epi16(one, wx), iwy = _mm256_sub_epi16(one, wy);
    __m256i rb = lerp(lerp(_mm256_and_si256(tl, mask), _mm256_and_si256(tr, mask), wx, iwx),
                      lerp(_mm256_and_si256(bl, mask), _mm256_and_si256(br, mask), wx, iwx), wy, iwy);
    __m256i ag = lerp(lerp(_mm256_srli_epi16(tl, 8), _mm256_srli_epi16(tr, 8), wx, iwx),
                      lerp(_mm256_srli_epi16(bl, 8), _mm256_srli_epi16(br, 8), wx, iwx), wy, iwy);
    if (s.alphaScale < 256) {
        const __m256i scale = _mm256_set1_epi32(static_cast<int>(s.alphaScale | (s.alphaScale << 16)));
        rb = _mm256_srli_epi16(_mm256_mullo_epi16(rb, scale), 8);
        ag = _mm256_srli_epi16(_mm256_mullo_epi16(ag, scale), 8);
    }
    return _mm256_or_si256(rb, _mm256_slli_epi16(ag, 8));
}

// Any pixels of a run, the part at least two pixels wide and high; the last
// few of the run drawn through masks.
CARTOWEAVE_AVX2 void run(const Sampler& s, std::uint32_t* out, int count, std::int64_t u, std::int64_t v,
                         std::int64_t du, std::int64_t dv) {
    const __m256i allOpaque = _mm256_set1_epi32(255);
    __m256i ua = lanes(u, du, 0, 1, 4, 5), ub = lanes(u, du, 2, 3, 6, 7);
    __m256i va = lanes(v, dv, 0, 1, 4, 5), vb = lanes(v, dv, 2, 3, 6, 7);
    const __m256i stepU = _mm256_set1_epi64x(8 * du), stepV = _mm256_set1_epi64x(8 * dv);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const std::int64_t at = i;
        s.prefetch(u + at * du + s.aheadU, v + at * dv + s.aheadV);
        const __m256i p = sampleEight(s, ua, ub, va, vb);
        auto* to = reinterpret_cast<__m256i*>(out + i);
        // Opaque pixels are written without reading what is there.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_srli_epi32(p, 24), allOpaque)) == -1)
            _mm256_storeu_si256(to, p);
        else _mm256_storeu_si256(to, overLanes(p, _mm256_loadu_si256(to)));
        ua = _mm256_add_epi64(ua, stepU), ub = _mm256_add_epi64(ub, stepU);
        va = _mm256_add_epi64(va, stepV), vb = _mm256_add_epi64(vb, stepV);
    }
    if (i < count) {
        const __m256i rest =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        auto* to = reinterpret_cast<int*>(out + i);
        const __m256i p = sampleEight(s, ua, ub, va, vb);
        _mm256_maskstore_epi32(to, rest, overLanes(p, _mm256_maskload_epi32(to, rest)));
    }
}

}  // namespace avx2
#endif

RunLoop loopOf(BlitLoop loop) {
    switch (loop) {
    case BlitLoop::fastest:
        if (avx2Runs()) return loopOf(BlitLoop::avx2);
        return loopOf(BlitLoop::sse2) ? loopOf(BlitLoop::sse2) : &runPortable;
    case BlitLoop::avx2:
#if defined(CARTOWEAVE_AVX2_LOOPS)
        if (avx2Runs()) return &avx2::run;
#endif
        return nullptr;
    case BlitLoop::sse2:
#if defined(__SSE2__)
        return &sse2::runInside;
#else
        return nullptr;
#endif
    case BlitLoop::portable:
        return &runPortable;
    }
    return nullptr;
}

}  // namespace

bool blitLoopRuns(BlitLoop loop) { return loopOf(loop) != nullptr; }

bool blitImageAffine(const BlitTarget& into, const ImageView& image, const Rect& source, const Rect& target,
                     const Transform& deviceFromUser, double opacity, BlitLoop loop) {
    RunLoop run = loopOf(loop);
    if (run == nullptr) return false;
    if (!into.data || into.width <= 0 || into.height <= 0 || !image.data || image.width <= 0 || image.height <= 0)
        return false;
    if (!(source.width > 0) || !(source.height > 0) || !(target.width > 0) || !(target.height > 0)) return false;
    // A part reaching before the image would be read from before its pixels.
    if (!(source.x >= 0) || !(source.y >= 0)) return false;
    // The gathering loop addresses the image by 32-bit pixel offsets.
    if (run != &runPortable &&
        (image.stride % 4 != 0 || static_cast<std::int64_t>(image.stride) * image.height >= (std::int64_t{1} << 31)))
        run = &runPortable;
    // Image pixels to user units, then to device pixels.
    const double sx = target.width / source.width, sy = target.height / source.height;
    const Transform& m = deviceFromUser;
    const Transform d{m.xx * sx, m.yx * sx, m.xy * sy, m.yy * sy, 0, 0};
    const Point o = m.map({target.x - source.x * sx, target.y - source.y * sy});
    const double det = d.xx * d.yy - d.xy * d.yx;
    if (!std::isfinite(det) || det == 0 || !std::isfinite(o.x) || !std::isfinite(o.y)) return false;
    // Device pixels back to image pixels.
    const double ixx = d.yy / det, ixy = -d.xy / det, iyx = -d.yx / det, iyy = d.xx / det;
    const double ix0 = -(ixx * o.x + ixy * o.y), iy0 = -(iyx * o.x + iyy * o.y);

    const std::array<Point, 4> corners{m.map({target.x, target.y}), m.map({target.x + target.width, target.y}),
                                       m.map({target.x + target.width, target.y + target.height}),
                                       m.map({target.x, target.y + target.height})};
    std::array<Edge, 4> edges;
    int edgeCount = 0;
    double top = corners[0].y, bottom = corners[0].y;
    for (int i = 0; i < 4; ++i) {
        Point a{snap(corners[i].x), snap(corners[i].y)};
        Point b{snap(corners[(i + 1) % 4].x), snap(corners[(i + 1) % 4].y)};
        if (!std::isfinite(a.x) || !std::isfinite(a.y)) return false;
        top = std::min(top, a.y);
        bottom = std::max(bottom, a.y);
        if (a.y == b.y) continue;
        if (a.y > b.y) std::swap(a, b);
        edges[edgeCount++] = {a, b};
    }
    // Rows whose centre lies in [top, bottom).
    const int rowBegin = std::max(0, static_cast<int>(std::ceil(std::clamp(top - 0.5, -1.0, 1e9))));
    const int rowEnd = std::min(into.height, static_cast<int>(std::ceil(std::clamp(bottom - 0.5, -1.0, 1e9))));

    Sampler sampler;
    sampler.data = image.data;
    sampler.stride = image.stride;
    sampler.left = static_cast<int>(source.x);
    sampler.top = static_cast<int>(source.y);
    sampler.lastX = std::min(image.width, static_cast<int>(std::ceil(source.x + source.width))) - 1;
    sampler.lastY = std::min(image.height, static_cast<int>(std::ceil(source.y + source.height))) - 1;
    if (sampler.lastX < sampler.left || sampler.lastY < sampler.top) return true;
    sampler.alphaScale =
        static_cast<std::uint32_t>(std::lround(std::clamp(std::isnan(opacity) ? 0.0 : opacity, 0.0, 1.0) * 256));
    if (sampler.alphaScale == 0) return true;

    if (rowBegin >= rowEnd) return true;
    // Sample positions are linear in the pixel centre, so those of every
    // drawn pixel lie between those of the corners of the rows' box: checked
    // here, before anything is drawn, they fit the fixed point below.
    for (const double cy : {rowBegin + 0.5, rowEnd - 0.5}) {
        for (const double cx : {0.5, into.width - 0.5}) {
            const double u = ixx * cx + ixy * cy + ix0, v = iyx * cx + iyy * cy + iy0;
            if (!std::isfinite(u) || !std::isfinite(v) || std::abs(u) > 1e9 || std::abs(v) > 1e9) return false;
        }
    }

    constexpr double kOne = 4294967296.0;  // 32.32 fixed point
    const auto fixed = [](double v) { return static_cast<std::int64_t>(std::llround(v * kOne)); };
    const std::int64_t du = fixed(ixx), dv = fixed(iyx);
    // Under a rotation each row reads image rows the one above it did not:
    // left to the processor, those misses come one at a time and stall the
    // loop, about half of a frame. Asked for this many rows early, they are
    // in the cache when their row is drawn.
    constexpr double kAheadRows = 16;
    sampler.aheadU = fixed(ixy * kAheadRows);
    sampler.aheadV = fixed(iyy * kAheadRows);

    // Row by row, each whole: the destination, written once and read where
    // the image is not opaque, is the larger stream, and whole rows walk it
    // in order; the image pixels under a few neighbouring rows stay cached.
    for (int y = rowBegin; y < rowEnd; ++y) {
        const double cy = y + 0.5;
        double xl = 1e300, xr = -1e300;
        for (int e = 0; e < edgeCount; ++e) {
            const Edge& edge = edges[e];
            if (cy < edge.top.y || cy >= edge.bottom.y) continue;
            const double x =
                edge.top.x + (cy - edge.top.y) * (edge.bottom.x - edge.top.x) / (edge.bottom.y - edge.top.y);
            xl = std::min(xl, x);
            xr = std::max(xr, x);
        }
        if (!(xl < xr)) continue;
        // Pixels whose centre lies in [xl, xr).
        const int xBegin = static_cast<int>(std::clamp(std::ceil(xl - 0.5), 0.0, static_cast<double>(into.width)));
        const int xEnd = static_cast<int>(std::clamp(std::ceil(xr - 0.5), 0.0, static_cast<double>(into.width)));
        if (xBegin >= xEnd) continue;
        // Sample positions of pixel centres, less half a pixel: the image's
        // pixel i has its centre at i + 0.5.
        const double cx = xBegin + 0.5;
        const std::int64_t u = fixed(ixx * cx + ixy * cy + ix0 - 0.5), v = fixed(iyx * cx + iyy * cy + iy0 - 0.5);
        auto* const first =
            reinterpret_cast<std::uint32_t*>(into.data + static_cast<std::ptrdiff_t>(y) * into.stride) + xBegin;
        const int count = xEnd - xBegin;
        // Pixels near the part's edges clamp their samples; the rest go
        // through the wide loop.
#if defined(CARTOWEAVE_AVX2_LOOPS)
        if (run == &avx2::run && sampler.lastX > sampler.left && sampler.lastY > sampler.top) {
            run(sampler, first, count, u, v, du, dv);
            continue;
        }
#endif
        const Interior in = run == &runPortable ? Interior{} : interiorOf(sampler, count, u, v, du, dv);
        if (in.begin >= in.end) {
            runPortable(sampler, first, count, u, v, du, dv);
            continue;
        }
        const std::int64_t begin = in.begin, end = in.end;
        runPortable(sampler, first, in.begin, u, v, du, dv);
        run(sampler, first + in.begin, in.end - in.begin, u + begin * du, v + begin * dv, du, dv);
        runPortable(sampler, first + in.end, count - in.end, u + end * du, v + end * dv, du, dv);
    }
    return true;
}

}  // namespace cartoweave::render
