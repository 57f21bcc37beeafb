/*
 * Reduces the current tiles' load flags to yes/no answers, matching them to a retained tile by
 * quadtree ancestry.
 */
#include "cartoweave/src/grid/tile_retention.h"

namespace cartoweave {

namespace {
bool overlaps(const TileKey& a, const TileKey& b) {
    if (a.z == b.z) return a.x == b.x && a.y == b.y;
    const TileKey& deep = a.z > b.z ? a : b;
    const TileKey& shallow = a.z > b.z ? b : a;
    const std::int64_t d = deep.z - shallow.z;
    if (d >= 63) return false;
    // Each level up halves x and y: x 13 at zoom 5 against zoom 3 gives 13 >> 2 = 3.
    return (deep.x >> d) == shallow.x && (deep.y >> d) == shallow.y;
}
}  // namespace

bool currentLevelReady(const std::vector<TileStatus>& statuses) {
    for (const TileStatus& s : statuses) {
        if (s.isLoading || !s.isFadedIn) return false;
    }
    return true;
}

bool retainedSymbolsNeeded(const std::vector<TileStatus>& statuses, bool retainedHasSymbols, const TileKey& retained) {
    if (!retainedHasSymbols) return false;
    bool anyOverlap = false;
    for (const TileStatus& s : statuses) {
        if (!overlaps(s.key, retained)) continue;
        anyOverlap = true;
        if (!s.hasSymbols && s.isLoading) return true;
    }
    // A covering tile that finished loading without labels also ends retention, since anyOverlap
    // is then set.
    return !anyOverlap;
}

}  // namespace cartoweave
