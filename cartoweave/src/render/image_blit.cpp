#include "cartoweave/src/render/image_blit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The bilinear sample of four pixels: two adjacent ones in each row.
inline std::uint32_t bilinear(const std::uint32_t* row0, const std::uint32_t* row1, int x, std::uint32_t wx,
                              std::uint32_t wy) {
#if defined(__SSE2__)
    // Channels widened to 16 bits: the two pixels of a row side by side.
    const __m128i zero = _mm_setzero_si128();
    __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0 + x)), zero);
    __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1 + x)), zero);
    const __m128i wvInvAll = _mm_set1_epi16(static_cast<short>(256 - wy));
    const __m128i wvAll = _mm_set1_epi16(static_cast<short>(wy));
    __m128i column = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, wvInvAll), _mm_mullo_epi16(bottom, wvAll)), 8);
    // [256 − wx ×4, wx ×4] with two shuffles rather than eight inserts.
    __m128i wh = _mm_shufflelo_epi16(_mm_cvtsi32_si128(static_cast<int>((256 - wx) | (wx << 16))), 0b01010000);
    wh = _mm_unpacklo_epi32(wh, wh);
    __m128i mixed = _mm_mullo_epi16(column, wh);
    mixed = _mm_srli_epi16(_mm_add_epi16(mixed, _mm_srli_si128(mixed, 8)), 8);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(mixed, mixed)));
#else
    return lerpPixel(lerpPixel(row0[x], row0[x + 1], wx), lerpPixel(row1[x], row1[x + 1], wx), wy);
#endif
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

}  // namespace

bool blitImageAffine(const BlitTarget& into, const ImageView& image, const Rect& source, const Rect& target,
                     const Transform& deviceFromUser, double opacity) {
    if (!into.data || into.width <= 0 || into.height <= 0 || !image.data || image.width <= 0 || image.height <= 0)
        return false;
    if (!(source.width > 0) || !(source.height > 0) || !(target.width > 0) || !(target.height > 0)) return false;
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

    // The part of the image that is read; samples clamp to its edges.
    const int left = static_cast<int>(source.x), topRow = static_cast<int>(source.y);
    const int lastX = std::min(image.width, static_cast<int>(std::ceil(source.x + source.width))) - 1;
    const int lastY = std::min(image.height, static_cast<int>(std::ceil(source.y + source.height))) - 1;
    if (lastX < left || lastY < topRow) return true;
    const std::uint32_t alphaScale =
        static_cast<std::uint32_t>(std::lround(std::clamp(std::isnan(opacity) ? 0.0 : opacity, 0.0, 1.0) * 256));
    if (alphaScale == 0) return true;
    const auto rowOf = [&](int y) {
        return reinterpret_cast<const std::uint32_t*>(image.data + static_cast<std::ptrdiff_t>(y) * image.stride);
    };
    // The bilinear sample at a 32.32 position, its alpha scaled.
    const auto sample = [&](std::int64_t u, std::int64_t v) {
        const std::int64_t iu = u >> 32, iv = v >> 32;
        std::uint32_t wx = static_cast<std::uint32_t>((u >> 24) & 0xFF);
        std::uint32_t wy = static_cast<std::uint32_t>((v >> 24) & 0xFF);
        std::uint32_t p;
        if (iu >= left && iu < lastX && iv >= topRow && iv < lastY) {
            // All four samples inside the part: the common case.
            p = bilinear(rowOf(static_cast<int>(iv)), rowOf(static_cast<int>(iv) + 1), static_cast<int>(iu), wx, wy);
        } else {
            int x0 = static_cast<int>(std::clamp<std::int64_t>(iu, left, lastX));
            int y0 = static_cast<int>(std::clamp<std::int64_t>(iv, topRow, lastY));
            int x1 = x0 + 1, y1 = y0 + 1;
            if (iu < left || iu >= lastX) x1 = x0, wx = 0;
            if (iv < topRow || iv >= lastY) y1 = y0, wy = 0;
            const std::uint32_t* row0 = rowOf(y0);
            const std::uint32_t* row1 = rowOf(y1);
            p = lerpPixel(lerpPixel(row0[x0], row0[x1], wx), lerpPixel(row1[x0], row1[x1], wx), wy);
        }
        return alphaScale < 256 ? scalePixel(p, alphaScale) : p;
    };

    constexpr double kOne = 4294967296.0;  // 32.32 fixed point
    const auto fixed = [](double v) { return static_cast<std::int64_t>(std::llround(v * kOne)); };
    const std::int64_t du = fixed(ixx), dv = fixed(iyx);

    // The spans of a band of rows, drawn in columns of a few dozen pixels:
    // the source pixels under such a block stay in the cache, where whole
    // rows of a rotated image would walk across it diagonally and miss.
    constexpr int kBand = 32, kColumns = 64;
    struct Span {
        int begin = 0, end = 0;
        std::int64_t u = 0, v = 0;  // sample position at `begin`
    };
    std::array<Span, kBand> spans;
    for (int bandTop = rowBegin; bandTop < rowEnd; bandTop += kBand) {
        const int rows = std::min(kBand, rowEnd - bandTop);
        int bandLeft = into.width, bandRight = 0;
        for (int r = 0; r < rows; ++r) {
            Span& span = spans[r];
            span = {};
            const double cy = bandTop + r + 0.5;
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
            // Sample positions of pixel centres, less half a pixel: the
            // image's pixel i has its centre at i + 0.5.
            const double cx = xBegin + 0.5;
            const double u0 = ixx * cx + ixy * cy + ix0 - 0.5, v0 = iyx * cx + iyy * cy + iy0 - 0.5;
            if (!std::isfinite(u0) || !std::isfinite(v0) || std::abs(u0) > 1e9 || std::abs(v0) > 1e9) return false;
            span = {xBegin, xEnd, fixed(u0), fixed(v0)};
            bandLeft = std::min(bandLeft, xBegin);
            bandRight = std::max(bandRight, xEnd);
        }
        for (int column = bandLeft; column < bandRight; column += kColumns) {
            for (int r = 0; r < rows; ++r) {
                const Span& span = spans[r];
                const int xBegin = std::max(span.begin, column), xEnd = std::min(span.end, column + kColumns);
                if (xBegin >= xEnd) continue;
                auto* out = reinterpret_cast<std::uint32_t*>(into.data +
                                                             static_cast<std::ptrdiff_t>(bandTop + r) * into.stride);
                std::int64_t u = span.u + du * (xBegin - span.begin), v = span.v + dv * (xBegin - span.begin);
                for (int x = xBegin; x < xEnd; ++x, u += du, v += dv) out[x] = over(sample(u, v), out[x]);
            }
        }
    }
    return true;
}

}  // namespace cartoweave::render
