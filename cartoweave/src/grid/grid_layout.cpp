/*
 * Turns a camera into a rectangle of tile columns and rows, then orders, ranks and hashes that
 * rectangle. The camera centre is projected to world pixels at a whole zoom, and half the viewport
 * on either side gives the bounds. Sorting and ranking use the same scaled distance, so a tile's
 * priority agrees with its place in the sorted list. Placing a tile on screen is separate and
 * needs only its key and a zoom.
 */
#include "cartoweave/src/grid/grid_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cartoweave {

namespace {
// Web Mercator ends here; beyond it the row would be infinite.
constexpr double kMaxLatitude = 85.0511287798066;
}  // namespace

GridLayout GridLayout::forCamera(const GridCamera& camera) {
    const int zoom = static_cast<int>(std::clamp(std::floor(camera.zoom), 0.0, 30.0));
    // Whatever the whole zoom leaves over becomes magnification. Zoom 3.5 gives level 3 and scale
    // 1.414, so a 1000-pixel viewport covers about 707 world pixels.
    const double scale = std::exp2(camera.zoom - zoom);
    const double world = 256.0 * std::exp2(zoom);
    const double lat = std::clamp(camera.latitude, -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180.0;
    const double cx = (camera.longitude + 180.0) / 360.0 * world;
    const double cy = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0 * world;
    const double hw = camera.width / (2.0 * scale), hh = camera.height / (2.0 * scale);
    const auto lastRow = (std::int64_t{1} << zoom) - 1;
    // With cx 512 and hw 400 the columns run from -1 to 4. Only rows are held to the world's edge.
    return GridLayout(zoom, static_cast<std::int64_t>(std::floor((cx - hw) / 256.0)) - 1,
                      static_cast<std::int64_t>(std::ceil((cx + hw) / 256.0)),
                      std::max<std::int64_t>(static_cast<std::int64_t>(std::floor((cy - hh) / 256.0)) - 1, 0),
                      std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil((cy + hh) / 256.0)), lastRow));
}

std::vector<TileKey> GridLayout::keysByDistance() const {
    std::vector<TileKey> keys;
    if (maxRow >= minRow && maxColumn >= minColumn) {
        // The check above matters here: an inverted range would give a negative product, which
        // becomes a huge size once cast.
        keys.reserve(static_cast<std::size_t>((maxRow - minRow + 1) * (maxColumn - minColumn + 1)));
    }
    for (std::int64_t row = minRow; row <= maxRow; ++row) {
        for (std::int64_t column = minColumn; column <= maxColumn; ++column) keys.emplace_back(zoom, column, row);
    }
    // Twice the centre, so distances stay whole numbers.
    const std::int64_t mx2 = minColumn + maxColumn, my2 = minRow + maxRow;
    auto distance = [&](const TileKey& k) {
        const std::int64_t dx = 2 * k.x - mx2, dy = 2 * k.y - my2;
        return dx * dx + dy * dy;
    };
    // Stable, so tiles at equal distance keep their row-by-row order.
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const TileKey& a, const TileKey& b) { return distance(a) < distance(b); });
    return keys;
}

std::int64_t GridLayout::priorityOf(const TileKey& key) const {
    const double mx = (static_cast<double>(minColumn) + static_cast<double>(maxColumn)) / 2.0;
    const double my = (static_cast<double>(minRow) + static_cast<double>(maxRow)) / 2.0;
    const double dx = static_cast<double>(key.x) - mx, dy = static_cast<double>(key.y) - my;
    // The factor 4 keeps half-tile offsets whole: columns 0 to 3 centre on 1.5, so column 1
    // contributes 4 × 0.25 = 1.
    return std::llround(4.0 * (dx * dx + dy * dy));
}

std::size_t GridLayout::hash() const {
    std::size_t h = std::hash<int>()(zoom);
    for (const std::int64_t v : {minColumn, maxColumn, minRow, maxRow}) {
        // The shifts make the result depend on the order of the bounds. The fields mixed are those
        // that equality compares.
        h ^= std::hash<std::int64_t>()(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    }
    return h;
}

TileRect displayTileRect(const TileKey& key, double displayZoom) {
    // A tile of another level is stretched or shrunk: level 3 shown at zoom 4 has a side of 512.
    const double side = 256.0 * std::exp2(displayZoom - static_cast<double>(key.z));
    const double left = static_cast<double>(key.x) * side, top = static_cast<double>(key.y) * side;
    return {left, top, left + side, top + side};
}

}  // namespace cartoweave
