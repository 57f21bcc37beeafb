#pragma once
// The key that names one tile of the Web Mercator pyramid.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace cartoweave {

// The latitude where the square Web Mercator world ends.
inline constexpr double kMercatorMaxLatitude = 85.05112877980659;

// Where a tile's square lies inside a coarser ancestor, as fractions of the
// ancestor's side.
struct TileFraction {
    double xOffset = 0;
    double yOffset = 0;
    double size = 1;
};

class TileKey {
public:
    // Stores the numbers unchanged: a column may lie outside 0..2^z-1 while the
    // camera crosses the antimeridian.
    constexpr TileKey(std::int64_t zoom, std::int64_t column, std::int64_t row) : z(zoom), x(column), y(row) {}

    // The column taken modulo 2^zoom (non-negative); the row unchanged. Raises
    // std::invalid_argument for a zoom outside 0..63.
    static TileKey wrapped(std::int64_t zoom, std::int64_t column, std::int64_t row);

    // The key at a coarser zoom that contains this tile (arithmetic shifts, so
    // negative coordinates go towards minus infinity). Raises
    // std::invalid_argument for a zoom above this key's zoom.
    TileKey ancestorAt(std::int64_t zoom) const;

    // Offsets and size of this key inside the given ancestor; columns wrap
    // around the world, rows do not.
    TileFraction fractionOf(const TileKey& ancestor) const;

    std::string toString() const;

    friend constexpr bool operator==(const TileKey&, const TileKey&) = default;

    std::int64_t z;
    std::int64_t x;
    std::int64_t y;
};

struct TileKeyHash {
    std::size_t operator()(const TileKey& k) const noexcept {
        // Packs the three numbers through a 64-bit mix; keys of one zoom differ
        // in x and y, which land in separate bit ranges before mixing.
        std::uint64_t h = static_cast<std::uint64_t>(k.z) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(k.x) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(k.y) * 0xBF58476D1CE4E5B9ull + (h << 6) + (h >> 2);
        h ^= h >> 31;
        h *= 0x94D049BB133111EBull;
        h ^= h >> 29;
        return static_cast<std::size_t>(h);
    }
};

}  // namespace cartoweave

template <>
struct std::hash<cartoweave::TileKey> : cartoweave::TileKeyHash {};
