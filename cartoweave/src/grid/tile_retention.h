#pragma once
// Rules for keeping tiles of other zoom levels on screen while the current
// level loads.
#include <vector>

#include "cartoweave/src/core/tile_key.h"

namespace cartoweave {

struct TileStatus {
    bool hasSymbols = false;
    bool isFadedIn = false;
    bool isLoading = false;
    TileKey key{0, 0, 0};
};

// Every current tile has loaded and faded in (true for none).
bool currentLevelReady(const std::vector<TileStatus>& statuses);

// Whether a retained tile must go on drawing its labels: it has some, and a
// current tile over the same ground is still loading without labels, or no
// current tile covers its ground at all.
bool retainedSymbolsNeeded(const std::vector<TileStatus>& statuses, bool retainedHasSymbols, const TileKey& retained);

}  // namespace cartoweave
