/*
 * Draws on premultiplied 32-bit pixels on the CPU: blurring, compositing, masking, radial
 * gradients, antialiased fills and colour matrices. Compositing and fills share a few helpers that
 * handle two bytes of a pixel at once, with alpha in the top byte. A shape is filled in three
 * steps: begin() sets the area, edge() adds signed coverage for each side, and finish() sums each
 * row from left to right and paints it. The coverage cells are kept between fills, and finish()
 * must zero what it reads because begin() does not clear old cells.
 */
#include "cartoweave/src/render/pixel_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cartoweave::render {
namespace {

// An index from int arithmetic that is never negative here.
constexpr std::size_t idx(int v) { return static_cast<std::size_t>(v); }

// The stride counts bytes, so the offset is applied before the cast to 32-bit pixels.
std::uint32_t* rowOf(PixelBuffer& buffer, int y) {
    return reinterpret_cast<std::uint32_t*>(buffer.data() + static_cast<std::size_t>(y) * buffer.stride());
}
const std::uint32_t* rowOf(const PixelBuffer& buffer, int y) {
    return reinterpret_cast<const std::uint32_t*>(buffer.data() + static_cast<std::size_t>(y) * buffer.stride());
}

// a · b / 255, rounded, on the two bytes of each 16-bit lane at once (lanes 0x00ff00ff):
// a byte times at most 255 plus the rounding stays within its lane.
inline std::uint32_t mul255Lanes(std::uint32_t lanes, std::uint32_t factor) {
    // Adding t >> 8 back before the final shift turns a division by 256 into one by 255. For 200
    // and 128, t is 25728, then 25728 + 100 = 25828, and the shift gives 100. The largest case,
    // 255 by 255, reaches 65407, which still fits 16 bits.
    const std::uint32_t t = lanes * factor + 0x00800080u;
    return ((t + ((t >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
}

// Adds two lanes of bytes, each sum held at 255.
inline std::uint32_t addLanesSaturated(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t sum = a + b;
    // A sum above 255 sets bit 8 of its lane, and carry - (carry >> 8) turns that bit into 0xff.
    // So 200 + 100 = 0x12c is OR-ed with 0xff and masked to 255, while a lane without carry is
    // unchanged.
    const std::uint32_t carry = sum & 0x01000100u;
    return (sum | (carry - (carry >> 8))) & 0x00ff00ffu;
}

// src over dst for premultiplied pixels, src already scaled by its opacity.
inline std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t sa = src >> 24;
    if (sa == 255) return src;
    // Only a wholly zero pixel is skipped; one with zero alpha but some colour is still added to
    // dst.
    if (sa == 0 && src == 0) return dst;
    const std::uint32_t inv = 255 - sa;
    const std::uint32_t rb = addLanesSaturated(src & 0x00ff00ffu, mul255Lanes(dst & 0x00ff00ffu, inv));
    // Alpha and green are shifted down into the lanes and back up at the end. For example,
    // 0x80808080 over 0xff000000 has inv 127, so alpha is 128 + 127 = 255 and the result is
    // 0xff808080.
    const std::uint32_t ag = addLanesSaturated((src >> 8) & 0x00ff00ffu, mul255Lanes((dst >> 8) & 0x00ff00ffu, inv));
    return rb | (ag << 8);
}

// Scales alpha and colour by the same factor, so the pixel stays premultiplied. The factor must be
// within 0..255 or the lanes would spill into each other.
inline std::uint32_t scaled(std::uint32_t pixel, std::uint32_t factor) {
    if (factor == 255) return pixel;
    return mul255Lanes(pixel & 0x00ff00ffu, factor) | (mul255Lanes((pixel >> 8) & 0x00ff00ffu, factor) << 8);
}

// NaN becomes 0, as it would otherwise pass through the clamp into the rounding.
inline std::uint32_t unitByte(double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * 255.0));
}

}  // namespace

// Rounds outwards to every pixel the rectangle touches, then clips to 0..width and 0..height: x
// 1.2 with width 2.5 covers columns 1 to 3. An empty result means nothing is left to draw.
PixelRect pixelRectOf(const Rect& r, int width, int height) {
    // Written as negated comparisons so that a NaN size is rejected too.
    if (!(r.width > 0) || !(r.height > 0) || std::isnan(r.x) || std::isnan(r.y)) return {};
    const double left = std::max(0.0, std::floor(r.x));
    const double top = std::max(0.0, std::floor(r.y));
    const double right = std::min(static_cast<double>(width), std::ceil(r.x + r.width));
    const double bottom = std::min(static_cast<double>(height), std::ceil(r.y + r.height));
    if (!(right > left) || !(bottom > top)) return {};
    // The edges are already clipped to the buffer, so these casts cannot overflow.
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

// A two-dimensional Gaussian is the product of two one-dimensional ones, so each channel is
// blurred along rows and then along columns. A sigma that is zero, negative or not finite leaves
// the buffer as it was.
void gaussianBlur(PixelBuffer& buffer, double sigma) {
    if (!(sigma > 0) || !std::isfinite(sigma)) return;
    // Taps past the buffer are never read; the radius is held where its
    // kernel still fits memory and an int.
    constexpr int kMostRadius = 1 << 20;
    // Three sigmas to each side hold nearly the whole weight of the curve. Sigma 1 gives radius 3
    // and 7 taps; a tiny sigma still gets radius 1.
    const double reach = std::ceil(3 * sigma);
    const int radius = reach < kMostRadius ? std::max(1, static_cast<int>(reach)) : kMostRadius;
    std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double d = i;  // squared in double: i² overflows an int at the largest radius
        const double w = std::exp(-(d * d) / (2 * sigma * sigma));
        kernel[idx(i + radius)] = static_cast<float>(w);
        sum += w;
    }
    // Normalised over the full kernel, so flat areas away from the borders keep their value.
    for (float& w : kernel) w = static_cast<float>(w / sum);

    const int width = buffer.width();
    const int height = buffer.height();
    // Channels as floats, planar: one pass reads contiguous rows, the other
    // contiguous columns of the transposed copy.
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Plane c holds the byte at bit 8 * c, so plane 3 is alpha. Floats keep the first pass from
    // being rounded before the second.
    std::vector<float> planes(n * 4);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* row = rowOf(buffer, y);
        for (int x = 0; x < width; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            for (int c = 0; c < 4; ++c)
                planes[static_cast<std::size_t>(c) * n + i] = static_cast<float>((row[x] >> (8 * c)) & 0xff);
        }
    }
    // One-dimensional convolution of `lines` lines of `length` samples, each
    // `lineStep` apart with samples `sampleStep` apart.
    std::vector<float> line;
    auto pass = [&](float* plane, int lines, int length, std::size_t lineStep, std::size_t sampleStep) {
        // Each line is copied out first because the results overwrite the plane; reading in place
        // would feed blurred samples into later ones.
        line.assign(static_cast<std::size_t>(length), 0.0f);
        for (int l = 0; l < lines; ++l) {
            float* base = plane + static_cast<std::size_t>(l) * lineStep;
            for (int i = 0; i < length; ++i)
                line[static_cast<std::size_t>(i)] = base[static_cast<std::size_t>(i) * sampleStep];
            for (int i = 0; i < length; ++i) {
                // Taps outside the line are dropped without rescaling the rest, so the
                // surroundings count as transparent and content fades at the borders.
                const int from = std::max(0, i - radius);
                const int to = std::min(length - 1, i + radius);
                float acc = 0;
                for (int j = from; j <= to; ++j) acc += line[static_cast<std::size_t>(j)] * kernel[idx(j - i + radius)];
                base[static_cast<std::size_t>(i) * sampleStep] = acc;
            }
        }
    };
    for (int c = 0; c < 4; ++c) {
        float* plane = planes.data() + static_cast<std::size_t>(c) * n;
        // Rows: samples are adjacent and lines are one width apart. The next call swaps the two
        // steps to walk columns.
        pass(plane, height, width, static_cast<std::size_t>(width), 1);
        pass(plane, width, height, 1, static_cast<std::size_t>(width));
    }
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = rowOf(buffer, y);
        for (int x = 0; x < width; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            std::uint32_t channels[4];
            for (int c = 0; c < 4; ++c)
                channels[c] = static_cast<std::uint32_t>(
                    std::clamp(std::lrint(planes[static_cast<std::size_t>(c) * n + i]), 0L, 255L));
            // Premultiplied colour never exceeds its alpha.
            for (int c = 0; c < 3; ++c) channels[c] = std::min(channels[c], channels[3]);
            row[x] = channels[0] | (channels[1] << 8) | (channels[2] << 16) | (channels[3] << 24);
        }
    }
}

// Draws source with its top left corner at (x, y) of target, which may be negative. The opacity is
// reduced to a byte once, and one that rounds to 0 draws nothing.
void compositeOver(PixelBuffer& target, const PixelBuffer& source, int x, int y, double opacity) {
    const std::uint32_t factor = unitByte(opacity);
    if (factor == 0) return;
    // The loop runs over target coordinates, clipped to both buffers. With x = -3 it starts at
    // target column 0 and reads source column 3.
    const int fromX = std::max(0, x);
    const int fromY = std::max(0, y);
    const int toX = std::min(target.width(), x + source.width());
    const int toY = std::min(target.height(), y + source.height());
    for (int ty = fromY; ty < toY; ++ty) {
        std::uint32_t* dst = rowOf(target, ty);
        const std::uint32_t* src = rowOf(source, ty - y);
        for (int tx = fromX; tx < toX; ++tx) {
            const std::uint32_t s = src[tx - x];
            if (s == 0) continue;
            dst[tx] = over(scaled(s, factor), dst[tx]);
        }
    }
}

// Multiplies target by one minus the mask's alpha; the mask's colour is ignored. Both are aligned
// at the top left, and target pixels beyond the mask stay unchanged.
void clearThrough(PixelBuffer& target, const PixelBuffer& mask) {
    const int width = std::min(target.width(), mask.width());
    const int height = std::min(target.height(), mask.height());
    for (int y = 0; y < height; ++y) {
        std::uint32_t* dst = rowOf(target, y);
        const std::uint32_t* m = rowOf(mask, y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = m[x] >> 24;
            if (a == 0) continue;
            dst[x] = a == 255 ? 0 : scaled(dst[x], 255 - a);
        }
    }
}

// Expects the stops in ascending order of offset, where 0 is the centre and 1 the radius. Pixels
// outside the circle or the clip are untouched.
void fillRadialGradient(PixelBuffer& target, Point centre, double radius, const std::vector<GradientStop>& stops,
                        PixelRect clip) {
    if (stops.empty() || !(radius > 0) || !std::isfinite(radius)) return;
    const PixelRect area =
        pixelRectOf({centre.x - radius, centre.y - radius, 2 * radius, 2 * radius}, target.width(), target.height());
    // The area is already clipped to the target, so intersecting it with clip keeps the writes in
    // bounds whatever clip holds.
    const int left = std::max(area.x, clip.x);
    const int top = std::max(area.y, clip.y);
    const int right = std::min(area.x + area.width, clip.x + clip.width);
    const int bottom = std::min(area.y + area.height, clip.y + clip.height);
    // A table of the ramp: 256 steps over the radius are finer than the
    // interpolation between stops can show.
    constexpr int kSteps = 256;
    std::array<std::uint32_t, kSteps + 1> ramp{};
    // Only moves forward, since t rises with each step of the table.
    std::size_t stop = 0;
    for (int i = 0; i <= kSteps; ++i) {
        const double t = static_cast<double>(i) / kSteps;
        while (stop + 1 < stops.size() && stops[stop + 1].offset < t) ++stop;
        Color c;
        if (t <= stops.front().offset) c = stops.front().color;
        else if (stop + 1 >= stops.size()) c = stops.back().color;
        else {
            // With sorted stops, a.offset < t <= b.offset here. Stops at 0.25 and 0.75 give f =
            // 0.25 at t = 0.375, and two stops at one offset make a hard step.
            const GradientStop& a = stops[stop];
            const GradientStop& b = stops[stop + 1];
            const double span = b.offset - a.offset;
            const double f = span > 0 ? (t - a.offset) / span : 1.0;
            // Mixed before premultiplying, so the colour itself is interpolated independently of
            // alpha.
            c = {a.color.r + (b.color.r - a.color.r) * f, a.color.g + (b.color.g - a.color.g) * f,
                 a.color.b + (b.color.b - a.color.b) * f, a.color.a + (b.color.a - a.color.a) * f};
        }
        ramp[static_cast<std::size_t>(i)] = premultipliedArgb(c);
    }
    const double r2 = radius * radius;
    for (int y = top; y < bottom; ++y) {
        std::uint32_t* row = rowOf(target, y);
        // Distances are measured from pixel centres, hence the half.
        const double dy = y + 0.5 - centre.y;
        for (int x = left; x < right; ++x) {
            const double dx = x + 0.5 - centre.x;
            const double d2 = dx * dx + dy * dy;
            if (d2 > r2) continue;
            const double t = std::sqrt(d2) / radius;
            // The test above keeps t at 1 or below up to rounding, so the index is at most 256,
            // the extra last entry of the table.
            const std::uint32_t s = ramp[static_cast<std::size_t>(std::lrint(t * kSteps))];
            if (s != 0) row[x] = over(s, row[x]);
        }
    }
}

// Must come before the edges of a shape. The area must lie inside the later target, because
// finish() writes to it without clipping.
void CoverageFill::begin(PixelRect area) {
    _area = area;
    _width = std::max(0, area.width);
    // Two spare cells per row: a piece in the last column also writes the cell after it, at index
    // _width.
    const std::size_t cells = static_cast<std::size_t>(_width + 2) * static_cast<std::size_t>(std::max(0, area.height));
    // Only new cells are set to zero; the existing ones were zeroed by the last finish().
    if (_cells.size() < cells) _cells.resize(cells, 0.0f);
    const auto rows = static_cast<std::size_t>(std::max(0, area.height));
    if (_rowFrom.size() < rows) {
        _rowFrom.resize(rows);
        _rowTo.resize(rows);
    }
    // A start beyond the end marks a row without cells, which finish() skips.
    std::fill_n(_rowFrom.begin(), rows, _width + 1);
    std::fill_n(_rowTo.begin(), rows, -1);
    _firstRow = area.height;
    _lastRow = -1;
}

// Adds `cover` of a piece whose mean x lies at `x` (area-local pixels): the
// part of its cell right of x, and everything right of the cell.
[[gnu::always_inline]] inline void CoverageFill::add(int row, double x, double cover) {
    // The cells hold changes in coverage, and finish() turns them into coverage by a running sum.
    float* cells = _cells.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(_width + 2);
    const auto r = static_cast<std::size_t>(row);
    // A piece at or left of the border covers the whole row, so its full cover goes into the first
    // cell.
    if (x <= 0) {
        cells[0] += static_cast<float>(cover);
        _rowFrom[r] = 0;
        _rowTo[r] = std::max(_rowTo[r], 0);
        return;
    }
    // Also a NaN: a piece of an edge far out of range gives no cover here.
    if (!(x < _width)) return;
    const auto cell = static_cast<int>(x);
    _rowFrom[r] = std::min(_rowFrom[r], cell);
    _rowTo[r] = std::max(_rowTo[r], cell + 1);
    const double fraction = x - cell;
    // With x 2.25 and cover 1, cell 2 gets 0.75 and cell 3 gets 0.25, so the running sum is 0.75
    // at pixel 2 and 1 from there on.
    cells[cell] += static_cast<float>(cover * (1 - fraction));
    cells[cell + 1] += static_cast<float>(cover * fraction);
}

// Splits one side of a shape by pixel rows and records the signed height it spans in each. Sides
// may come in any order, but the outline must be closed, or coverage runs on to the right end of
// the row.
void CoverageFill::edge(Point a, Point b) {
    if (_area.empty()) return;
    double x0 = a.x - _area.x, y0 = a.y - _area.y, x1 = b.x - _area.x, y1 = b.y - _area.y;
    // A horizontal side spans no height and adds nothing; dropping it also keeps the slope's
    // divisor from being zero.
    if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)) || y0 == y1) return;
    // Downward sides count as positive and upward ones as negative, so the two sides of a shape
    // cancel to the right of it.
    double direction = 1;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        direction = -1;
    }
    const double height = _area.height;
    if (y1 <= 0 || y0 >= height) return;
    const double slope = (x1 - x0) / (y1 - y0);
    // Clamped before the casts: an end may lie anywhere.
    const int first = static_cast<int>(std::max(0.0, std::floor(y0)));
    // The end row is exclusive before the subtraction: y1 = 3.5 ends in row 3, and y1 = 3.0 in row
    // 2.
    const int last = static_cast<int>(std::min(height, std::ceil(y1))) - 1;
    _firstRow = std::min(_firstRow, first);
    _lastRow = std::max(_lastRow, last);
    const double width = _width;
    const std::size_t stride = idx(_width + 2);
    for (int row = first; row <= last; ++row) {
        const double top = std::max(y0, static_cast<double>(row));
        const double bottom = std::min(y1, static_cast<double>(row) + 1);
        if (!(bottom > top)) continue;
        const double xa = x0 + (top - y0) * slope;
        const double xb = x0 + (bottom - y0) * slope;
        // A full row counts 1; a side that starts or ends within the row counts only the part of
        // the height it spans.
        const double cover = direction * (bottom - top);
        const double lo = std::min(xa, xb);
        const double hi = std::max(xa, xb);
        if (lo > 0 && hi < width) {
            // Wholly inside the area, the common case: no clamping, and the
            // row's range of written cells is updated once.
            float* cells = _cells.data() + static_cast<std::size_t>(row) * stride;
            const auto r = static_cast<std::size_t>(row);
            const auto cell = static_cast<int>(lo);
            // A piece within one cell needs only its mean x. A nearly vertical one is treated the
            // same way, which avoids dividing by a tiny width.
            if (hi - cell <= 1 || hi - lo < 1e-9) {
                const double x = (xa + xb) / 2;
                // Taken from the mean and not from lo, as a nearly vertical piece can straddle a
                // cell border.
                const auto c = static_cast<int>(x);
                const double fraction = x - c;
                cells[c] += static_cast<float>(cover * (1 - fraction));
                cells[c + 1] += static_cast<float>(cover * fraction);
                _rowFrom[r] = std::min(_rowFrom[r], c);
                _rowTo[r] = std::max(_rowTo[r], c + 1);
                continue;
            }
            // The piece crosses cells: its height is shared by the x length
            // in each.
            // What spills into the next cell is carried to it in a register
            // rather than added through memory twice.
            const double perX = cover / (hi - lo);
            double from = lo;
            int c = cell;
            double carry = 0;
            // For a piece from x 1.5 to 3.5 with cover 1, perX is 0.5 and cells 1 to 4 receive
            // 0.0625, 0.4375, 0.4375 and 0.0625, which add up to the full cover.
            while (from < hi) {
                const double to = std::min(hi, static_cast<double>(c) + 1);
                const double x = (from + to) / 2;
                const double fraction = x - c;
                const double part = perX * (to - from);
                cells[c] += static_cast<float>(part * (1 - fraction) + carry);
                carry = part * fraction;
                from = to;
                ++c;
            }
            // The last carry belongs to the cell after the piece; hi < width keeps that index at
            // _width or below.
            cells[c] += static_cast<float>(carry);
            _rowFrom[r] = std::min(_rowFrom[r], cell);
            _rowTo[r] = std::max(_rowTo[r], c);
            continue;
        }
        // Reached when the piece touches or crosses a side border of the area; add() then does the
        // clamping.
        const double floorLo = std::floor(lo);
        if (hi - floorLo <= 1 || hi - lo < 1e-9) {
            add(row, (xa + xb) / 2, cover);
            continue;
        }
        // What lies left of the area covers its whole row; what lies right
        // of it covers nothing; so far-away points cost no more.
        const double perX = cover / (hi - lo);
        double from = lo;
        if (from < 0) {
            add(row, 0, perX * (std::min(hi, 0.0) - from));
            from = 0;
        }
        // The part beyond the right border is dropped, as it could only affect pixels to its
        // right.
        const double end = std::min(hi, width);
        while (from < end) {
            const double to = std::min(end, std::floor(from) + 1);
            add(row, (from + to) / 2, perX * (to - from));
            from = to;
        }
    }
}

// Paints the collected shape and resets the cells for the next one. Cells must be summed from left
// to right, since each holds only the change from its neighbour.
void CoverageFill::finish(PixelBuffer& target, Color color) {
    const std::uint32_t solid = premultipliedArgb(color);
    const std::uint32_t solidAlpha = solid >> 24;
    const std::size_t stride = idx(_width + 2);
    for (int row = _firstRow; row <= _lastRow; ++row) {
        float* cells = _cells.data() + static_cast<std::size_t>(row) * stride;
        std::uint32_t* out = rowOf(target, _area.y + row) + _area.x;
        const auto r = static_cast<std::size_t>(row);
        const int from = _rowFrom[r];
        const int to = std::min(_rowTo[r], _width + 1);
        if (to < from) continue;
        float sum = 0;
        auto put = [&](int x) {
            // The absolute value makes both winding directions fill alike, and the limit of 1
            // holds overlaps of the same direction at full cover.
            const float cover = std::min(1.0f, std::abs(sum));
            // Less than half a step of 255 would round to factor 0, so the pixel is left alone.
            if (cover < 0.5f / 255) return;
            const auto factor = static_cast<std::uint32_t>(std::lrint(cover * 255));
            const std::uint32_t src = factor >= 255 ? solid : scaled(solid, factor);
            out[x] = (factor >= 255 && solidAlpha == 255) ? solid : over(src, out[x]);
        };
        for (int x = from; x <= to; ++x) {
            sum += cells[x];
            // Cleared as it is read, which spares begin() from wiping the whole array.
            cells[x] = 0;
            // Cell _width lies past the last pixel; it is cleared but not painted.
            if (x < _width) put(x);
        }
        // Past the last written cell the sum no longer changes.
        if (std::abs(sum) >= 0.5f / 255)
            for (int x = to + 1; x < _width; ++x) put(x);
    }
    _firstRow = _area.height;
    _lastRow = -1;
}

// Four rows of five, one each for red, green, blue and alpha output; these indices are the
// diagonal, and the fifth column is a constant.
ColorMatrix identityColorMatrix() {
    ColorMatrix m{};
    m[0] = m[6] = m[12] = m[18] = 1;
    return m;
}

// The product applies b first and then a, as if each matrix had a fifth row of 0 0 0 0 1. Order
// matters. It can differ from two separate applications, which clamp and round in between.
ColorMatrix multiplyColorMatrix(const ColorMatrix& a, const ColorMatrix& b) {
    ColorMatrix out{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[idx(i * 5 + k)] * b[idx(k * 5 + j)];
            out[idx(i * 5 + j)] = sum;
        }
        // b's constants pass through a's factors before a's own constant is added.
        double constant = a[idx(i * 5 + 4)];
        for (int k = 0; k < 4; ++k) constant += a[idx(i * 5 + k)] * b[idx(k * 5 + 4)];
        out[idx(i * 5 + 4)] = constant;
    }
    return out;
}

// Changes count consecutive pixels in place, so padded rows must be passed one at a time.
void applyColorMatrix(std::uint32_t* pixels, std::size_t count, const ColorMatrix& m) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        const double a = (p >> 24) & 0xff;
        // Unpremultiplied channels in 0..1; a transparent pixel reads as black.
        double in[4] = {0, 0, 0, a / 255.0};
        if (a > 0) {
            // Limited to 1 in case a channel exceeds its alpha.
            in[0] = std::min(1.0, ((p >> 16) & 0xff) / a);
            in[1] = std::min(1.0, ((p >> 8) & 0xff) / a);
            in[2] = std::min(1.0, (p & 0xff) / a);
        }
        double out[4];
        for (int r = 0; r < 4; ++r) {
            const double* row = m.data() + r * 5;
            // The constant is on the 0..255 scale, so 51 adds 0.2. In the alpha row it can make a
            // transparent pixel visible.
            out[r] = row[0] * in[0] + row[1] * in[1] + row[2] * in[2] + row[3] * in[3] + row[4] / 255.0;
        }
        // Clamps results that leave 0..1 and premultiplies by the new alpha.
        pixels[i] = premultipliedArgb({out[0], out[1], out[2], out[3]});
    }
}

}  // namespace cartoweave::render
