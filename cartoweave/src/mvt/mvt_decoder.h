#pragma once
// The reader of vector tiles (protocol-buffer encoded, already un-gzipped).
// It knows the fields of the tile, layer, feature and value messages, skips
// every other field by its wire type, and fails the whole tile with a
// FormatException carrying a fixed message at the first malformed byte. It
// never reads outside the given bytes and sizes every allocation from data it
// has already checked against them.
#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/format_error.h"
#include "cartoweave/src/mvt/mvt_tile.h"

namespace cartoweave {

// A layer whose extent is not positive or above this is skipped (the rest of
// the tile is kept): coordinates are kept as 32-bit reals and drawing divides
// by the extent.
inline constexpr std::int64_t kMaxMvtExtent = std::int64_t{1} << 30;

MvtTile decodeMvt(ByteView bytes);

}  // namespace cartoweave
