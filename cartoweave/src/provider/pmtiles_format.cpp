/*
 * Reads the binary parts of an archive and maps tile coordinates to the ids its directories are
 * sorted by. The header tells where the directories lie and how they are compressed; decode
 * expects bytes that are already decompressed. find depends on ids in ascending order, which
 * decode produces by summing unsigned deltas. Malformed input ends in a PmTilesException.
 */
#include "cartoweave/src/provider/pmtiles_format.h"

#include <cstring>

namespace cartoweave {

namespace {

// Little-endian: the loop starts at the highest byte and shifts it up. Bytes 01 02 followed by six
// zeros give 513. The caller must have checked that eight bytes exist from at onward.
std::uint64_t readU64(ByteView b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

PmTilesCompression compressionOf(std::uint8_t code) {
    // Only codes with a matching enumerator pass, so the cast below cannot yield an unnamed value.
    if (code != 1 && code != 2) {
        throw PmTilesException("unsupported compression " + std::to_string(code) + " (only none and gzip)");
    }
    return static_cast<PmTilesCompression>(code);
}

// Reads integers stored seven bits a byte, lowest group first, where a set high bit means another
// byte follows. The bytes AC 02 give 44 + 2 * 128 = 300.
class VarintReader {
public:
    explicit VarintReader(ByteView bytes) : _bytes(bytes) {}

    std::uint64_t next() {
        std::uint64_t value = 0;
        for (int i = 0;; ++i) {
            if (_pos >= _bytes.size()) throw PmTilesException("truncated directory (varint overrun)");
            const std::uint8_t b = _bytes[_pos++];
            value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) return value;
            // The ninth byte is shifted by 56 and fills bits 56 to 62; a continuation beyond it is
            // refused, which keeps values within 63 bits.
            if (i == 8) throw PmTilesException("malformed directory (varint too long)");
        }
    }

    std::size_t remaining() const { return _bytes.size() - _pos; }

private:
    ByteView _bytes;
    std::size_t _pos = 0;
};

}  // namespace

PmTilesHeader PmTilesHeader::parse(ByteView bytes) {
    // This one check covers all the fixed positions read below.
    if (bytes.size() < size) throw PmTilesException("archive shorter than the 127-byte header");
    if (std::memcmp(bytes.data(), "PMTiles", 7) != 0) throw PmTilesException("not a PMTiles archive (bad magic)");
    if (bytes[7] != 3) throw PmTilesException("unsupported PMTiles version " + std::to_string(bytes[7]));
    PmTilesHeader h;
    h.rootDirectoryOffset = readU64(bytes, 8);
    h.rootDirectoryLength = readU64(bytes, 16);
    h.leafDirectoriesOffset = readU64(bytes, 40);
    h.tileDataOffset = readU64(bytes, 56);
    h.internalCompression = compressionOf(bytes[97]);
    h.tileCompression = compressionOf(bytes[98]);
    h.minZoom = bytes[100];
    h.maxZoom = bytes[101];
    return h;
}

PmTilesDirectory PmTilesDirectory::decode(ByteView bytes) {
    VarintReader reader(bytes);
    const std::uint64_t count = reader.next();
    // Each entry takes four varints of at least one byte: a count the bytes
    // cannot hold is refused before the entries are allocated.
    if (count > reader.remaining() / 4) throw PmTilesException("malformed directory (entry count exceeds the data)");
    std::vector<PmTilesEntry> entries(static_cast<std::size_t>(count));
    std::uint64_t lastId = 0;
    for (auto& e : entries) {
        const std::uint64_t delta = reader.next();
        // Comparing against the room left detects overflow without wrapping. Deltas 5, 0 and 3
        // give the ids 5, 5 and 8.
        if (delta > UINT64_MAX - lastId) throw PmTilesException("malformed directory (tile id overflow)");
        lastId += delta;
        e.tileId = lastId;
    }
    // Varints hold at most 63 bits, so every value below fits a signed 64-bit
    // integer.
    for (auto& e : entries) e.runLength = static_cast<std::int64_t>(reader.next());
    for (auto& e : entries) e.length = static_cast<std::int64_t>(reader.next());
    // Offsets come last because they can depend on lengths. A stored 0 means directly after the
    // previous entry; any other value is the offset plus one. Stored 1 with length 100, followed
    // by 0, gives offsets 0 and 100.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t v = reader.next();
        if (v == 0 && i > 0) {
            const auto& prev = entries[i - 1];
            if (prev.offset > INT64_MAX - prev.length) throw PmTilesException("malformed directory (offset overflow)");
            entries[i].offset = prev.offset + prev.length;
        } else {
            entries[i].offset = static_cast<std::int64_t>(v) - 1;
        }
    }
    return PmTilesDirectory(std::move(entries));
}

std::optional<PmTilesEntry> PmTilesDirectory::find(std::uint64_t tileId) const {
    std::int64_t lo = 0;
    std::int64_t hi = static_cast<std::int64_t>(_entries.size()) - 1;
    while (lo <= hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        const std::uint64_t id = _entries[static_cast<std::size_t>(mid)].tileId;
        if (id == tileId) return _entries[static_cast<std::size_t>(mid)];
        if (id < tileId) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // hi now marks the last entry whose id is below tileId, or -1. An entry at 10 with run length
    // 5 covers 12 but not 15. A leaf pointer has no upper bound here, so the leaf itself decides.
    if (hi >= 0) {
        const auto& e = _entries[static_cast<std::size_t>(hi)];
        if (e.runLength == 0 || tileId - e.tileId < static_cast<std::uint64_t>(e.runLength)) return e;
    }
    return std::nullopt;
}

std::uint64_t zxyToTileId(std::int64_t zoom, std::int64_t column, std::int64_t row) {
    if (zoom < 0 || zoom > 26)
        throw PmTilesException("zoom " + std::to_string(zoom) + " outside the addressable range");
    // The tiles of all lower zooms: the sum of 4^i for i < zoom.
    const std::uint64_t lowerZooms = ((std::uint64_t{1} << (2 * zoom)) - 1) / 3;
    // Column and row must lie in 0 to n - 1; they are not checked here, so callers do it.
    const std::uint64_t n = std::uint64_t{1} << zoom;
    std::uint64_t x = static_cast<std::uint64_t>(column);
    std::uint64_t y = static_cast<std::uint64_t>(row);
    std::uint64_t d = 0;
    for (std::uint64_t s = n / 2; s > 0; s /= 2) {
        const std::uint64_t rx = (x & s) != 0 ? 1 : 0;
        const std::uint64_t ry = (y & s) != 0 ? 1 : 0;
        // Each quadrant holds s * s tiles, and the expression numbers them along the curve: (0,0)
        // is 0, (0,1) is 1, (1,1) is 2 and (1,0) is 3.
        d += s * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                // The subtraction may wrap when higher bits are still set, which does no harm
                // because later rounds test only bits below s.
                x = s - 1 - x;
                y = s - 1 - y;
            }
            std::swap(x, y);
        }
    }
    // Zoom 1, column 1, row 0 gives 1 + 3 = 4, the last id of that zoom.
    return lowerZooms + d;
}

}  // namespace cartoweave
