#pragma once
// A PMTiles version 3 writer for fixtures: Hilbert tile ids, run lengths for
// repeated contents, leaf directories (any number of levels), gzip for
// directories and tiles; and archives broken on purpose.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/provider/pmtiles_format.h"

namespace cartoweave::testing {

struct PmTilesTileSpec {
    std::int64_t z;
    std::int64_t x;
    std::int64_t y;
    Bytes bytes;
};

struct PmTilesWriterOptions {
    PmTilesCompression internalCompression = PmTilesCompression::gzip;
    // With gzip the writer compresses every tile.
    PmTilesCompression tileCompression = PmTilesCompression::none;
    // Automatic leaves: more root entries than this move into leaves.
    std::size_t maxRootEntries = 256;
    std::size_t leafSize = 256;
    // Exactly this many levels of leaf directories; negative means automatic.
    int leafLevels = -1;
    // Bytes between the header and the root directory (to move the root out
    // of the first read).
    std::size_t paddingBeforeRoot = 0;
    std::optional<std::uint8_t> minZoom;
    std::optional<std::uint8_t> maxZoom;
};

// Where the writer put things.
struct PmTilesLayout {
    std::uint64_t rootOffset = 0;
    std::uint64_t rootLength = 0;
    std::uint64_t leafOffset = 0;
    std::uint64_t leafLength = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;
    std::size_t leafDirectories = 0;
    std::size_t tileEntries = 0;
};

struct PmTilesHeaderFields {
    std::string magic = "PMTiles";
    std::uint8_t version = 3;
    std::uint64_t rootOffset = 0;
    std::uint64_t rootLength = 0;
    std::uint64_t metadataOffset = 0;
    std::uint64_t metadataLength = 0;
    std::uint64_t leafOffset = 0;
    std::uint64_t leafLength = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t addressedTiles = 0;
    std::uint64_t tileEntries = 0;
    std::uint64_t tileContents = 0;
    std::uint8_t internalCompression = 1;
    std::uint8_t tileCompression = 1;
    std::uint8_t tileType = 1;
    std::uint8_t minZoom = 0;
    std::uint8_t maxZoom = 0;
};

void appendVarint(Bytes& out, std::uint64_t value);
// Offsets are stored as 0 when an entry follows the previous one directly.
Bytes encodeDirectory(const std::vector<PmTilesEntry>& entries);
Bytes encodeHeader(const PmTilesHeaderFields& fields);

// The tile entries of an archive of these tiles (ids ascending), with offsets
// into the returned tile data.
std::vector<PmTilesEntry> tileEntriesOf(std::vector<PmTilesTileSpec> tiles, PmTilesCompression tileCompression,
                                        Bytes& tileData);

Bytes writePmTiles(std::vector<PmTilesTileSpec> tiles, const PmTilesWriterOptions& options = {},
                   PmTilesLayout* layout = nullptr);

// Header, root, leaves and tile data laid out one after the other; the
// header's offsets and lengths are filled in.
Bytes assembleArchive(PmTilesHeaderFields header, const Bytes& root, const Bytes& leaves, const Bytes& data);

enum class BrokenArchive {
    shortHeader,
    badMagic,
    version2,
    badInternalCompression,
    badTileCompression,
    rootVarintOverrun,
    rootVarintTooLong,
    entryCountTooLarge,
    leafCycle,
    entryOffsetOverflow,
    inflateBomb,
};

// An archive whose one tile (0/0/0 where it has one) cannot be served.
Bytes brokenArchive(BrokenArchive kind);

// A directory of n tile entries with ids spread like a real pyramid's.
std::vector<PmTilesEntry> syntheticEntries(std::size_t n);

}  // namespace cartoweave::testing
