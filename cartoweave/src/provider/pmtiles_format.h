#pragma once
// The PMTiles version 3 archive format: header, directories and tile ids.
// Every reader here is bounded by the bytes actually given to it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/error_text.h"
#include "cartoweave/src/core/format_error.h"

namespace cartoweave {

class PmTilesException : public FormatException, public NamedError {
public:
    explicit PmTilesException(const std::string& message) : FormatException(message) {}
    std::string toString() const override { return std::string("PmTilesException: ") + what(); }
};

enum class PmTilesCompression : std::uint8_t { none = 1, gzip = 2 };

struct PmTilesHeader {
    static constexpr std::size_t size = 127;

    std::uint64_t rootDirectoryOffset = 0;
    std::uint64_t rootDirectoryLength = 0;
    std::uint64_t leafDirectoriesOffset = 0;
    std::uint64_t tileDataOffset = 0;
    PmTilesCompression internalCompression = PmTilesCompression::none;
    PmTilesCompression tileCompression = PmTilesCompression::none;
    std::uint8_t minZoom = 0;
    std::uint8_t maxZoom = 0;

    // Raises PmTilesException for a short buffer, a wrong magic or version,
    // or a compression other than none and gzip.
    static PmTilesHeader parse(ByteView bytes);
};

// A run length above 0 covers the tile ids tileId .. tileId + runLength - 1,
// all with the same bytes; 0 points at a leaf directory.
struct PmTilesEntry {
    std::uint64_t tileId = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t runLength = 0;

    friend bool operator==(const PmTilesEntry&, const PmTilesEntry&) = default;
};

class PmTilesDirectory {
public:
    PmTilesDirectory() = default;
    explicit PmTilesDirectory(std::vector<PmTilesEntry> entries) : _entries(std::move(entries)) {}

    // Raises PmTilesException on a malformed or truncated directory; entry
    // counts are checked against the bytes present before anything is
    // allocated.
    static PmTilesDirectory decode(ByteView bytes);

    // The entry holding the tile id, or the leaf pointer to follow; nothing
    // when neither exists.
    std::optional<PmTilesEntry> find(std::uint64_t tileId) const;

    const std::vector<PmTilesEntry>& entries() const { return _entries; }
    std::size_t size() const { return _entries.size(); }

private:
    std::vector<PmTilesEntry> _entries;
};

// The tile's position on the Hilbert curves of all zooms; zoom 0..26 only.
std::uint64_t zxyToTileId(std::int64_t zoom, std::int64_t column, std::int64_t row);

}  // namespace cartoweave
