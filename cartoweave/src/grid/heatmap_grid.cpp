/*
 * Renders a heat map from weighted points in two phases. The first filters the points of all tiles
 * and gathers them in buckets of similar radius; the second lays out a grid, adds each bucket's
 * kernels to it and colours the sums. The phases cannot be merged, because the cell size depends
 * on the smallest radius, which is known only after every input has been read. Each bucket goes to
 * whichever of two summing methods is estimated cheaper, and both add to the same grid values, so
 * buckets build up on one another before colouring.
 */
#include "cartoweave/src/grid/heatmap_grid.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace cartoweave {

namespace {

// Far beyond any screen, and small enough that its logarithm and everything
// derived from it stay finite.
constexpr double maxRadiusWorld = 1e6;
// The grid of one pass covers a viewport plus margin; anything larger is a
// broken job, not a heat map.
constexpr double maxGridSide = 16384;
// The side limit alone would admit 16384 × 16384 cells; this one holds the grid's floats to 256
// MiB.
constexpr double maxGridCells = 64.0 * 1024 * 1024;

// A bucket of points that share one kernel radius.
struct PointBuffer {
    // The radius that opened the bucket. Points added later with a slightly different radius are
    // drawn with this one.
    double radius;
    // Longer than the data: only the first `count` entries are points.
    std::vector<float> xs, ys, ws;
    std::size_t count = 0;

    explicit PointBuffer(double r) : radius(r) {
        xs.resize(256);
        ys.resize(256);
        ws.resize(256);
    }

    // The three arrays grow together by doubling, so one size check covers them all.
    void add(float x, float y, float w) {
        if (count == xs.size()) {
            xs.resize(count * 2);
            ys.resize(count * 2);
            ws.resize(count * 2);
        }
        xs[count] = x;
        ys[count] = y;
        ws[count] = w;
        ++count;
    }
};

// The kernel's half window in cells for a radius of `rc` cells.
int halfWindow(double rc) { return static_cast<int>(std::ceil(1.5 * rc)); }

}  // namespace

// The cast comes before the product, so the cell count is not computed in int.
HeatmapGrid::HeatmapGrid(int columns, int rows, double cell)
    : _columns(columns), _rows(rows), _cell(cell), _values(static_cast<std::size_t>(columns) * rows, 0.0F) {}

std::pair<double, int> HeatmapGrid::cellFor(double smallestRadius, double pixelRatio) {
    const double base = 4 / pixelRatio;
    // At pixel ratio 2 the base is 2. A radius of 30 gives a cell of 5, ratio 3 after rounding,
    // and so upsampling by 2; a radius of 6 stays at the base cell of 2 with no upsampling.
    const double cell = std::max(base, smallestRadius / 6);
    const double ratio = std::round(cell / base);
    const int up = ratio >= 2 ? 2 : 1;  // NaN and anything below 1.5 give 1
    return {cell, up};
}

void HeatmapGrid::accumulate(const float* xs, const float* ys, const float* ws, std::size_t count, double radius) {
    // Written as a negation so that a radius that is not a number is turned away too.
    if (count == 0 || !(radius > 0)) return;
    const double rc = std::min(radius / _cell, maxRadiusCells);
    const double a = halfWindow(rc);
    const double b = 2 * a + 1;
    // Compares multiplications. Direct costs a b × b window per point; separable costs one window
    // per cell over rows + 2a rows, then over rows. With a = 9, b = 19 and a grid of 200 × 100,
    // separable wins from 2295 points. Doubles keep the products from overflowing.
    if (static_cast<double>(count) * b * b > 2 * (a + _rows) * _columns * b) {
        accumulateSeparable(xs, ys, ws, count, radius);
    } else {
        accumulateDirect(xs, ys, ws, count, radius);
    }
}

void HeatmapGrid::accumulateDirect(const float* xs, const float* ys, const float* ws, std::size_t count,
                                   double radius) {
    const double rc = std::min(radius / _cell, maxRadiusCells);
    if (!(rc > 0)) return;
    const int a = halfWindow(rc);
    // A Gaussian whose standard deviation is a third of the radius: the factor is about 0.011 at
    // the radius and about 0.00004 at 1.5 radii, where the window ends.
    const double k = -4.5 / (rc * rc);
    std::vector<double> factors(static_cast<std::size_t>(2 * a + 2));
    for (std::size_t p = 0; p < count; ++p) {
        const double w = ws[p];
        if (!(w > 0)) continue;
        // Moves to a scale where cell centres are whole numbers: x = 10 with cells of 4 gives 2,
        // the centre of the cell spanning 8 to 12.
        const double cx = xs[p] / _cell - 0.5;
        const double cy = ys[p] / _cell - 0.5;
        if (!std::isfinite(cx) || !std::isfinite(cy)) continue;
        // The window is clipped to the grid while still in doubles, because casting a value
        // outside int's range is undefined.
        const double i0d = std::max(std::ceil(cx - a), 0.0);
        const double i1d = std::min(std::floor(cx + a), static_cast<double>(_columns - 1));
        const double j0d = std::max(std::ceil(cy - a), 0.0);
        const double j1d = std::min(std::floor(cy + a), static_cast<double>(_rows - 1));
        if (i0d > i1d || j0d > j1d) continue;
        const int i0 = static_cast<int>(i0d), i1 = static_cast<int>(i1d);
        const int j0 = static_cast<int>(j0d), j1 = static_cast<int>(j1d);
        // The Gaussian is a product of a column factor and a row factor, so the exponentials are
        // computed per column and per row of the window, not per cell.
        for (int i = i0; i <= i1; ++i) factors[static_cast<std::size_t>(i - i0)] = std::exp(k * (i - cx) * (i - cx));
        for (int j = j0; j <= j1; ++j) {
            const double rowFactor = std::exp(k * (j - cy) * (j - cy)) * w;
            float* row = _values.data() + static_cast<std::size_t>(j) * _columns;
            for (int i = i0; i <= i1; ++i) {
                row[i] += static_cast<float>(rowFactor * factors[static_cast<std::size_t>(i - i0)]);
            }
        }
    }
}

// Spreads each point over its four nearest cells of a padded plane, then blurs that plane along
// rows and along columns. The blur's cost does not depend on the number of points. Results are
// close to the direct method's but not identical, because the spreading replaces the point's exact
// position.
void HeatmapGrid::accumulateSeparable(const float* xs, const float* ys, const float* ws, std::size_t count,
                                      double radius) {
    const double rc = std::min(radius / _cell, maxRadiusCells);
    if (!(rc > 0)) return;
    const int a = halfWindow(rc);
    const int paddedColumns = _columns + 2 * a;
    const int paddedRows = _rows + 2 * a;
    // Scratch planes stay with the thread between jobs: fresh ones would pay
    // their page faults on every pass.
    thread_local std::vector<float> splat;
    thread_local std::vector<float> horizontal;
    // Clears what the previous call on this thread left while keeping the allocation.
    splat.assign(static_cast<std::size_t>(paddedColumns) * paddedRows, 0.0F);
    // Marks the padded rows that received a point, so both passes can skip the others.
    std::vector<char> used(static_cast<std::size_t>(paddedRows), 0);
    auto put = [&](int e, int f, double value) {
        if (e < 0 || f < 0 || e >= paddedColumns || f >= paddedRows) return;
        splat[static_cast<std::size_t>(f) * paddedColumns + e] += static_cast<float>(value);
        used[static_cast<std::size_t>(f)] = 1;
    };
    for (std::size_t p = 0; p < count; ++p) {
        const double w = ws[p];
        if (!(w > 0)) continue;
        // The padding shifts indices by a, giving points up to a cells outside the grid a place
        // from which their kernels still reach in.
        const double px = xs[p] / _cell - 0.5 + a;
        const double py = ys[p] / _cell - 0.5 + a;
        if (!std::isfinite(px) || !std::isfinite(py)) continue;
        const double ed = std::floor(px), fd = std::floor(py);
        // -1 is let through because the right or lower neighbour is then cell 0: px = -0.25 loses
        // a quarter of its weight outside the plane and puts three quarters in column 0.
        if (ed < -1 || fd < -1 || ed >= paddedColumns || fd >= paddedRows) continue;
        const int e = static_cast<int>(ed), f = static_cast<int>(fd);
        const double fx = px - ed, fy = py - fd;
        // The four shares add up to w. With fx = 0.25 and fy = 0.5 they are 0.375, 0.125, 0.375
        // and 0.125 of it.
        put(e, f, w * (1 - fx) * (1 - fy));
        put(e + 1, f, w * fx * (1 - fy));
        put(e, f + 1, w * (1 - fx) * fy);
        put(e + 1, f + 1, w * fx * fy);
    }
    const int window = 2 * a + 1;
    std::vector<float> kernel(static_cast<std::size_t>(window));
    for (int k = 0; k < window; ++k) {
        kernel[static_cast<std::size_t>(k)] = static_cast<float>(std::exp(-4.5 * (k - a) * (k - a) / (rc * rc)));
    }
    // Horizontal pass: columns × padded rows.
    horizontal.assign(static_cast<std::size_t>(_columns) * paddedRows, 0.0F);
    for (int i = 0; i < paddedRows; ++i) {
        // Skipped rows are already zero from the assignment above.
        if (!used[static_cast<std::size_t>(i)]) continue;
        const float* source = splat.data() + static_cast<std::size_t>(i) * paddedColumns;
        float* target = horizontal.data() + static_cast<std::size_t>(i) * _columns;
        for (int j = 0; j < _columns; ++j) {
            float sum = 0;
            // Grid column j is padded column j + a, so a window starting at j is centred on it.
            // The last index read is _columns - 1 + 2a, the end of the padded row.
            for (int k = 0; k < window; ++k) sum += source[j + k] * kernel[static_cast<std::size_t>(k)];
            target[j] = sum;
        }
    }
    // Vertical pass into the grid, row by row so the inner loop runs along
    // memory.
    std::vector<int> usedPrefix(static_cast<std::size_t>(paddedRows) + 1, 0);
    // Each entry counts the used rows before it: flags 0, 1, 1, 0 give 0, 0, 1, 2, 2. Equal counts
    // at both ends of a window mean it holds no points, and the grid row can be skipped without
    // scanning.
    for (int i = 0; i < paddedRows; ++i) {
        usedPrefix[static_cast<std::size_t>(i) + 1] =
            usedPrefix[static_cast<std::size_t>(i)] + used[static_cast<std::size_t>(i)];
    }
    std::vector<float> sums(static_cast<std::size_t>(_columns));
    for (int i = 0; i < _rows; ++i) {
        if (usedPrefix[static_cast<std::size_t>(i) + static_cast<std::size_t>(window)] ==
            usedPrefix[static_cast<std::size_t>(i)])
            continue;
        std::fill(sums.begin(), sums.end(), 0.0F);
        for (int l = 0; l < window; ++l) {
            if (!used[static_cast<std::size_t>(i) + static_cast<std::size_t>(l)]) continue;
            const float kl = kernel[static_cast<std::size_t>(l)];
            const float* source = horizontal.data() + static_cast<std::size_t>(i + l) * _columns;
            for (int j = 0; j < _columns; ++j) sums[static_cast<std::size_t>(j)] += source[j] * kl;
        }
        float* row = _values.data() + static_cast<std::size_t>(i) * _columns;
        // Added, not assigned, since the row may already hold other buckets' densities.
        for (int j = 0; j < _columns; ++j) row[j] += sums[static_cast<std::size_t>(j)];
    }
}

std::vector<std::uint8_t> HeatmapGrid::colorize(const std::array<std::uint32_t, 256>& ramp, int up) const {
    const int width = _columns * up;
    const int height = _rows * up;
    // Written straight into the bytes handed out: a frame's image is large,
    // and every extra plane costs its page faults again.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4, 0);
    std::vector<int> x0s(static_cast<std::size_t>(width)), x1s(static_cast<std::size_t>(width));
    std::vector<double> txs(static_cast<std::size_t>(width));
    auto clampIndex = [](double v, int last) {
        return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(last)));
    };
    for (int i = 0; i < width; ++i) {
        // Maps the centre of an output pixel to cell-centre coordinates. With up = 2, pixel 0
        // lands at -0.25 and both its neighbours clamp to column 0, so the border stays flat;
        // pixel 1 lands at 0.25 and mixes columns 0 and 1 by 0.75 and 0.25. With up = 1 the
        // fraction is 0.
        const double u = (i + 0.5) / up - 0.5;
        const double fu = std::floor(u);
        x0s[static_cast<std::size_t>(i)] = clampIndex(fu, _columns - 1);
        x1s[static_cast<std::size_t>(i)] = clampIndex(fu + 1, _columns - 1);
        txs[static_cast<std::size_t>(i)] = u - fu;
    }
    std::vector<double> densities(static_cast<std::size_t>(_columns));
    for (int j = 0; j < height; ++j) {
        const double v = (j + 0.5) / up - 0.5;
        const double fv = std::floor(v);
        const int y0 = clampIndex(fv, _rows - 1);
        const int y1 = clampIndex(fv + 1, _rows - 1);
        const double ty = v - fv;
        bool any = false;
        // Rows are blended first, once per grid column, so the pixel loop below interpolates only
        // along one line.
        for (int x = 0; x < _columns; ++x) {
            const double d = at(x, y0) * (1 - ty) + at(x, y1) * ty;
            densities[static_cast<std::size_t>(x)] = d;
            if (d > 0) any = true;
            // A density that is not a number has no ramp entry.
            if (std::isnan(d)) throw std::domain_error("heat-map density is not a number");
        }
        // The bytes start at zero, so an empty row needs no writing, but only when the ramp's
        // first colour is itself all zero.
        if (!any && ramp[0] == 0) continue;
        std::uint8_t* row = bytes.data() + static_cast<std::size_t>(j) * width * 4;
        for (int i = 0; i < width; ++i) {
            const double d0 = densities[static_cast<std::size_t>(x0s[static_cast<std::size_t>(i)])];
            const double d1 = densities[static_cast<std::size_t>(x1s[static_cast<std::size_t>(i)])];
            const double d = d0 + (d1 - d0) * txs[static_cast<std::size_t>(i)];
            int index = 0;
            if (d >= 1) {
                index = 255;
            } else if (d > 0) {
                // Rounds to the nearest entry: 0.5 gives 127.5 + 0.5, entry 128.
                index = static_cast<int>(std::floor(d * 255 + 0.5));  // the integer part, as d > 0
            } else if (std::isnan(d)) {
                // Infinite densities can pass the check above, yet two neighbouring ones subtract
                // to something that is not a number here.
                throw std::domain_error("heat-map density is not a number");
            }
            const std::uint32_t c = ramp[static_cast<std::size_t>(index)];
            std::uint8_t* pixel = row + static_cast<std::size_t>(i) * 4;
            // Taking the bytes by shifts gives R, G, B, A in memory whatever the machine's byte
            // order.
            pixel[0] = static_cast<std::uint8_t>(c & 0xFF);
            pixel[1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
            pixel[2] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
            pixel[3] = static_cast<std::uint8_t>(c >> 24);
        }
    }
    return bytes;
}

// Components are clamped before the multiplication, so no colour byte exceeds the alpha byte. For
// example (1, 0.5, 0, 0.5) gives bytes 128, 64, 0 and 128.
std::uint32_t HeatmapGrid::packRgba(double r, double g, double b, double a) {
    auto unit = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    r = unit(r);
    g = unit(g);
    b = unit(b);
    a = unit(a);
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::floor(v * 255 + 0.5)); };
    return byte(r * a) | byte(g * a) << 8 | byte(b * a) << 16 | byte(a) << 24;
}

std::optional<HeatmapResult> renderHeatmap(const HeatmapJob& job) {
    std::vector<PointBuffer> buckets;
    std::unordered_map<long, std::size_t> byKey;
    // Taken from the radii asked for, not the buckets' radii, and after the upper limit is
    // applied.
    double smallest = INFINITY;
    PointBuffer* last = nullptr;
    // Finds or opens the bucket for a radius, which must be above zero because its logarithm is
    // taken. The returned pointer holds only until another bucket is created.
    auto batchFor = [&](double r) -> PointBuffer* {
        r = std::min(r, maxRadiusWorld);
        if (last != nullptr && last->radius == r) return last;
        smallest = std::min(smallest, r);
        // Keys advance in steps of 5 percent: radii 19.8 and 20 both round to key 61, while 20.4
        // gets 62. This bounds the error of sharing one kernel and keeps varied radii from
        // producing a bucket each.
        const long key = std::lround(std::log(r) / std::log(1.05));
        auto found = byKey.find(key);
        if (found == byKey.end()) {
            found = byKey.emplace(key, buckets.size()).first;
            buckets.emplace_back(r);
        }
        // The vector may have moved its buckets: find it again by index.
        last = &buckets[found->second];
        return last;
    };

    const double width = job.width, height = job.height;
    for (const HeatmapTileInput& input : job.inputs) {
        const std::vector<std::uint8_t>* mask = input.coverageMask ? &*input.coverageMask : nullptr;
        const int n = mask != nullptr ? static_cast<int>(std::lround(std::sqrt(static_cast<double>(mask->size())))) : 0;
        // Rejects a side that was rounded up: 8 bytes give n = 3, which would need 9. Such a mask
        // is ignored and its tile's points are kept.
        const bool maskUsable = n > 0 && static_cast<std::size_t>(n) * n <= mask->size();
        PointBuffer* bucketIndex = nullptr;
        double margin = 0;
        if (!input.radii) {
            if (!(input.constantRadius > 0)) continue;
            bucketIndex = batchFor(input.constantRadius);
            // Matches the kernel's half window of 1.5 radii, so a point farther outside the area
            // than this is dropped.
            margin = 1.5 * std::min(input.constantRadius, maxRadiusWorld);
        }
        // A bucket pointer may be stale once another bucket is created, so
        // the constant radius's bucket is remembered by its radius.
        const double constantRadius = bucketIndex != nullptr ? bucketIndex->radius : 0;
        const std::size_t points = input.coordinates.size() / 2;
        for (std::size_t j = 0; j < points; ++j) {
            double w = input.constantWeight;
            // Points beyond the end of a short weight list count as weight 0 and are skipped; a
            // short radius list works the same way.
            if (input.weights) w = j < input.weights->size() ? (*input.weights)[j] : 0.0;
            if (!(w > 0)) continue;
            PointBuffer* bucket = nullptr;
            if (input.radii) {
                const double r = j < input.radii->size() ? (*input.radii)[j] : 0.0;
                if (!(r > 0)) continue;
                bucket = batchFor(r);
                // Uses the bucket's radius because that is the one the point will be drawn with.
                margin = 1.5 * bucket->radius;
            } else {
                bucket = batchFor(constantRadius);
            }
            const double tx = input.coordinates[2 * j];
            const double ty = input.coordinates[2 * j + 1];
            const double x = tx * input.scale + input.originX;
            const double y = ty * input.scale + input.originY;
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            if (x < -margin || x > width + margin || y < -margin || y > height + margin) continue;
            if (maskUsable) {
                // Tile units become mask cells: with n = 4, tx = 100 falls in column 1. Clamping
                // sends a coordinate of 256, or one outside the tile, to the nearest edge cell.
                const int column = static_cast<int>(std::clamp(std::floor(tx * n / 256), 0.0, n - 1.0));
                const int row = static_cast<int>(std::clamp(std::floor(ty * n / 256), 0.0, n - 1.0));
                if ((*mask)[static_cast<std::size_t>(n) * static_cast<std::size_t>(row) +
                            static_cast<std::size_t>(column)] != 0) {
                    continue;
                }
            }
            bucket->add(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w));
        }
    }
    bool any = false;
    for (const PointBuffer& b : buckets) any = any || b.count > 0;
    // Leaving here also keeps the initial infinite `smallest` from reaching the cell computation.
    if (!any) return std::nullopt;

    const auto [cell, up] = HeatmapGrid::cellFor(smallest, job.pixelRatio);
    if (!(cell > 0) || !std::isfinite(cell)) throw std::domain_error("heat-map cell is not usable");
    // Snaps the grid's origin down to a multiple of the cell, so cells of one size keep their
    // place in the world as the area moves. An origin of 103 with cells of 4 starts at 100, and a
    // width of 50 then takes ceil(53 / 4) = 14 columns.
    const double gx = std::floor(job.originX / cell) * cell;
    const double gy = std::floor(job.originY / cell) * cell;
    const double columnsD = std::ceil((job.originX + width - gx) / cell);
    const double rowsD = std::ceil((job.originY + height - gy) / cell);
    // Tested in doubles before the casts to int, and phrased so that values that are not numbers
    // fail as well.
    if (!(columnsD >= 1 && rowsD >= 1 && columnsD <= maxGridSide && rowsD <= maxGridSide &&
          columnsD * rowsD <= maxGridCells)) {
        throw std::domain_error("heat-map area is not usable");
    }
    HeatmapGrid grid(static_cast<int>(columnsD), static_cast<int>(rowsD), cell);
    const auto dx = static_cast<float>(job.originX - gx);
    const auto dy = static_cast<float>(job.originY - gy);
    const auto factor = static_cast<float>(job.intensityFactor);
    for (PointBuffer& b : buckets) {
        if (b.count == 0) continue;
        for (std::size_t p = 0; p < b.count; ++p) {
            // Points were stored relative to the job's origin, but the grid expects them relative
            // to its own; in the example above they move by 3. The buffers are changed in place,
            // so this must run once per bucket.
            b.xs[p] += dx;
            b.ys[p] += dy;
            b.ws[p] *= factor;
        }
        grid.accumulate(b.xs.data(), b.ys.data(), b.ws.data(), b.count, b.radius);
    }
    // The rectangle reported is the snapped grid's, not the job's: it can start before the
    // requested area and end after it. One image pixel covers cell / up world pixels.
    HeatmapResult result;
    result.pixels = grid.colorize(job.ramp, up);
    result.pixelWidth = grid.columns() * up;
    result.pixelHeight = grid.rows() * up;
    result.left = gx;
    result.top = gy;
    result.width = grid.columns() * cell;
    result.height = grid.rows() * cell;
    return result;
}

}  // namespace cartoweave
