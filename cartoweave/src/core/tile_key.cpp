/*
 * Integer arithmetic on tile coordinates: wrapping columns around the world, finding coarser
 * ancestors and measuring a tile's place inside one. The helpers reject or special-case exponents
 * and shift counts that a 64-bit integer cannot take, and the key's methods rely on those checks.
 */
#include "cartoweave/src/core/tile_key.h"

#include <stdexcept>

namespace cartoweave {

namespace {

std::int64_t powerOfTwo(std::int64_t exponent) {
    if (exponent < 0) throw std::invalid_argument("negative power of two");
    if (exponent > 62) throw std::invalid_argument("power of two out of range");
    return std::int64_t{1} << exponent;
}

std::int64_t shiftRight(std::int64_t value, std::int64_t count) {
    if (count < 0) throw std::invalid_argument("negative shift count");
    // Shifting a 64-bit value by 64 or more is undefined, so the result that repeated halving
    // would reach is returned directly.
    if (count > 63) return value < 0 ? -1 : 0;
    return value >> count;  // arithmetic: towards minus infinity
}

// The modulus must be positive. The % operator truncates towards zero, so a negative remainder is
// lifted by the modulus: -1 modulo 8 gives 7.
std::int64_t floorMod(std::int64_t value, std::int64_t modulus) {
    const std::int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

}  // namespace

TileKey TileKey::wrapped(std::int64_t zoom, std::int64_t column, std::int64_t row) {
    if (zoom < 0) throw std::invalid_argument("negative zoom");
    if (zoom >= 64) throw std::invalid_argument("zoom without a modulus");
    if (zoom == 63) {
        // 2^63 does not fit; the column modulo 2^63 is its low 63 bits.
        return TileKey(zoom, static_cast<std::int64_t>(static_cast<std::uint64_t>(column) & 0x7FFFFFFFFFFFFFFFull),
                       row);
    }
    return TileKey(zoom, floorMod(column, std::int64_t{1} << zoom), row);
}

TileKey TileKey::ancestorAt(std::int64_t zoom) const {
    const std::int64_t d = z - zoom;
    if (d < 0) throw std::invalid_argument("ancestor zoom above the key's zoom");
    return TileKey(zoom, shiftRight(x, d), shiftRight(y, d));
}

TileFraction TileKey::fractionOf(const TileKey& ancestor) const {
    // Throws when the ancestor is finer than this key. Key 3/5/2 in ancestor 1/1/0 has s = 4, dx =
    // 1 and dy = 2, giving offsets 0.25 and 0.5 and size 0.25.
    const std::int64_t s = powerOfTwo(z - ancestor.z);
    const std::int64_t world = powerOfTwo(z);
    // Wrapping arithmetic keeps far-off columns defined; the modulo brings the
    // result back into the world.
    const auto dx = static_cast<std::int64_t>(static_cast<std::uint64_t>(x) -
                                              static_cast<std::uint64_t>(ancestor.x) * static_cast<std::uint64_t>(s));
    const auto dy = static_cast<std::int64_t>(static_cast<std::uint64_t>(y) -
                                              static_cast<std::uint64_t>(ancestor.y) * static_cast<std::uint64_t>(s));
    const double side = static_cast<double>(s);
    return TileFraction{static_cast<double>(floorMod(dx, world)) / side, static_cast<double>(dy) / side, 1.0 / side};
}

std::string TileKey::toString() const {
    return "TileKey(" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ")";
}

}  // namespace cartoweave
