/*
 * Splits a premultiplied image into runs of pixels once, then draws those runs onto raster targets
 * as often as needed. The constructor cuts each row's painted stretches into opaque and blended
 * runs and copies their pixels into one array; rows index runs, and runs index pixels. Drawing
 * walks the rows that meet the clip, copies opaque runs and blends the rest, four pixels at a time
 * with SSE2 and singly otherwise. Both blending paths must round alike, or a colour would depend
 * on its place in a run.
 */
#include "platform/mapview/marker_spans.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvelan {

namespace {

// Clear gaps shorter than this stay inside a blended run: blending a clear
// pixel leaves the target as it was, and a run costs more than a few pixels.
constexpr int kMinGap = 8;
// Opaque stretches shorter than this are blended with their neighbours
// (blending an opaque pixel gives the pixel itself).
constexpr int kMinOpaque = 12;

// source + target · (255 − source alpha) / 255, rounded as the raster
// engine's source-over blend rounds, so that the result is the same to the bit.
inline std::uint32_t blendPixel(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t a = 255 - (s >> 24);
    std::uint32_t rb = (d & 0x00ff00ffU) * a;
    // Red and blue sit in separate 16-bit lanes, so one multiplication serves both; adding x >> 8
    // and 128 before the shift divides by 255 with rounding. White under a source alpha of 128 has
    // a = 127: 255 · 127 = 32385, plus 126 and 128 is 32639, and the shift gives 127.
    rb = ((rb + ((rb >> 8) & 0x00ff00ffU) + 0x00800080U) >> 8) & 0x00ff00ffU;
    std::uint32_t ag = ((d >> 8) & 0x00ff00ffU) * a;
    ag = (ag + ((ag >> 8) & 0x00ff00ffU) + 0x00800080U) & 0xff00ff00U;
    // The sum cannot carry from one channel into the next as long as the source is premultiplied,
    // with no colour above its alpha.
    return s + (rb | ag);
}

void blendRow(std::uint32_t* target, const std::uint32_t* source, int count) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0x00ff00ff);
    const __m128i full = _mm_set1_epi16(255);
    const __m128i half = _mm_set1_epi16(0x80);
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        __m128i alpha = _mm_srli_epi32(s, 24);
        // Copies the alpha into both 16-bit halves of each pixel, so that every lane is scaled by
        // 255 − alpha. The largest sum, 65025 + 254 + 128, still fits 16 unsigned bits.
        alpha = _mm_sub_epi16(full, _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16)));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i));
        __m128i rb = _mm_mullo_epi16(_mm_and_si128(d, low), alpha);
        __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(d, 8), alpha);
        rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
        ag = _mm_andnot_si128(low, _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_add_epi8(s, _mm_or_si128(rb, ag)));
    }
#endif
    for (; i < count; ++i) target[i] = blendPixel(source[i], target[i]);
}

}  // namespace

MarkerSpans::MarkerSpans(const QImage& image) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied || image.isNull()) return;
    const int width = image.width();
    int top = -1, bottom = -1, left = width, right = -1;
    std::vector<Row> rows;
    rows.reserve(std::size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        // A row without paint still gets an entry, with a count of 0, so that draw can find a row
        // from its y alone.
        Row row{std::uint32_t(_runs.size()), 0};
        const auto addRun = [&](int from, int to, bool opaque) {
            if (to <= from) return;
            _runs.push_back(Run{from, to - from, std::uint32_t(_pixels.size()), opaque});
            _pixels.insert(_pixels.end(), line + from, line + to);
            ++row.count;
            left = std::min(left, from);
            right = std::max(right, to - 1);
        };
        int x = 0;
        while (x < width) {
            while (x < width && line[x] == 0) ++x;
            if (x == width) break;
            // A painted stretch ends at a long clear gap or the row's end.
            int end = x;
            while (end < width) {
                if (line[end] != 0) {
                    ++end;
                    continue;
                }
                int gap = end;
                while (gap < width && line[gap] == 0) ++gap;
                // A gap that reaches the right edge ends the stretch whatever its length, so
                // trailing clear pixels are not stored. Paint at 0 to 9 and 15 to 19 stays one
                // stretch, as the gap of 5 is below kMinGap.
                if (gap == width || gap - end >= kMinGap) break;
                end = gap;
            }
            int blendFrom = x;
            for (int i = x; i < end;) {
                if ((line[i] >> 24) != 255) {
                    ++i;
                    continue;
                }
                int j = i;
                while (j < end && (line[j] >> 24) == 255) ++j;
                // For a stretch of 30 pixels that is opaque from 5 up to 25, this gives a blended
                // run of 5, an opaque one of 20 and, after the loop, a blended one of 5. A shorter
                // opaque part leaves blendFrom alone and so joins the blended run around it.
                if (j - i >= kMinOpaque) {
                    addRun(blendFrom, i, false);
                    addRun(i, j, true);
                    blendFrom = j;
                }
                i = j;
            }
            addRun(blendFrom, end, false);
            x = end;
        }
        if (row.count > 0) {
            if (top < 0) top = y;
            bottom = y;
        }
        rows.push_back(row);
    }
    if (top < 0) {
        _runs.clear();
        _pixels.clear();
        return;
    }
    _top = top;
    // Cutting the clear rows off the top and bottom keeps the run indices valid, as those rows
    // added no runs.
    _rows.assign(rows.begin() + top, rows.begin() + bottom + 1);
    _bounds = QRect(QPoint(left, top), QPoint(right, bottom));
    _runs.shrink_to_fit();
    _pixels.shrink_to_fit();
}

qsizetype MarkerSpans::bytes() const {
    const std::size_t total =
        _pixels.size() * sizeof(std::uint32_t) + _runs.size() * sizeof(Run) + _rows.size() * sizeof(Row);
    return static_cast<qsizetype>(total);
}

bool MarkerSpans::drawsOn(const QImage& target) {
    // Both keep premultiplied colour in the same bytes; an opaque target's
    // alpha stays 255 under source-over.
    return target.format() == QImage::Format_ARGB32_Premultiplied || target.format() == QImage::Format_RGB32;
}

void MarkerSpans::draw(QImage& target, const QPoint& at, const QRect& clip) const {
    if (_runs.empty() || !drawsOn(target)) return;
    const QRect area = clip.intersected(target.rect()).intersected(_bounds.translated(at));
    if (area.isEmpty()) return;
    uchar* bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // The area lies within the translated bounds, which keeps this index inside the rows: with
        // at.y() 100 and _top 3, target row 105 is entry 2.
        const Row& row = _rows[std::size_t(y - at.y() - _top)];
        auto* line = reinterpret_cast<std::uint32_t*>(bits + y * stride);
        for (std::uint32_t r = row.first; r < row.first + row.count; ++r) {
            const Run& run = _runs[r];
            const int from = std::max(at.x() + run.x, area.left());
            const int to = std::min(at.x() + run.x + run.length, area.right() + 1);
            if (to <= from) continue;
            const std::uint32_t* source = _pixels.data() + run.pixel + (from - at.x() - run.x);
            if (run.opaque) std::memcpy(line + from, source, std::size_t(to - from) * sizeof(std::uint32_t));
            else blendRow(line + from, source, to - from);
        }
    }
}

}  // namespace korvelan
