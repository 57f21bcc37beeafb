#pragma once
// Preparation of one vector data tile: un-gzip, decode, keep the source
// layers and properties the style reads, give every feature the id the style
// expects, resolve the feature-only filters, estimate the memory cost. Pure:
// it touches no shared state, so every worker prepares its own tile.
#include "cartoweave/src/pipeline/prepared_tile.h"
#include "cartoweave/src/pipeline/tile_filters.h"

namespace cartoweave {

// Raises the decoder's FormatException, a GzipException, or an error of a
// compiled filter; callers turn any failure into the absence of a tile.
// Without filters no filter is resolved.
PreparedTilePtr prepareTileSync(const PrepareInput& input, const CompiledFilters* filters = nullptr);

}  // namespace cartoweave
