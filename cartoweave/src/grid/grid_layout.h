#pragma once
// The display grid of a camera: the range of 256-pixel tiles to show at the
// camera's integral zoom, with a margin of about one tile, and each tile's
// priority by its distance from the range's centre.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cartoweave/src/core/tile_key.h"

namespace cartoweave {

// What the grid needs of a camera: its zoom, centre and viewport size in
// logical pixels (not rotated).
struct GridCamera {
    double zoom = 0;
    double latitude = 0;
    double longitude = 0;
    double width = 0;
    double height = 0;
};

class GridLayout {
public:
    GridLayout(int zoom, std::int64_t minColumn, std::int64_t maxColumn, std::int64_t minRow, std::int64_t maxRow)
        : zoom(zoom), minColumn(minColumn), maxColumn(maxColumn), minRow(minRow), maxRow(maxRow) {}

    static GridLayout forCamera(const GridCamera& camera);

    // Every key of the range, nearest the centre first.
    std::vector<TileKey> keysByDistance() const;
    // 4 × the squared distance from the range's centre: smaller is more urgent.
    std::int64_t priorityOf(const TileKey& key) const;

    friend bool operator==(const GridLayout&, const GridLayout&) = default;
    std::size_t hash() const;

    int zoom;
    std::int64_t minColumn;
    std::int64_t maxColumn;  // columns are not wrapped
    std::int64_t minRow;
    std::int64_t maxRow;
};

struct TileRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The square of a key in world pixels at a fractional display zoom.
TileRect displayTileRect(const TileKey& key, double displayZoom);

}  // namespace cartoweave

template <>
struct std::hash<cartoweave::GridLayout> {
    std::size_t operator()(const cartoweave::GridLayout& g) const noexcept { return g.hash(); }
};
