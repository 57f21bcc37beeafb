#pragma once
// Moving between zoom levels: coarser substitutes for a missing tile, finer
// tiles that cover it, and the data tile that serves a display tile.
#include <cstdint>
#include <optional>
#include <vector>

#include "cartoweave/src/core/tile_key.h"

namespace cartoweave {

// Looks the key up, then up to five ancestors one level at a time, never past
// zoom 0 or the minimum zoom. The lookup answers something testable as a
// boolean (a pointer, an optional); the first hit is returned, else an empty
// value.
template <typename Lookup>
auto findWithAncestors(const TileKey& key, std::int64_t minZoom, Lookup&& lookup) -> decltype(lookup(key)) {
    TileKey current = key;
    for (int tries = 0; tries < 6; ++tries) {
        auto found = lookup(current);
        if (found) return found;
        if (current.z == 0 || current.z <= minZoom) break;
        current = current.ancestorAt(current.z - 1);
    }
    return {};
}

namespace detail {
template <typename Lookup, typename R>
void collectDescendants(const TileKey& key, std::int64_t maxZoom, int level, Lookup& lookup, std::vector<R>& out) {
    if (key.z >= maxZoom) return;
    const TileKey children[4] = {{key.z + 1, 2 * key.x, 2 * key.y},
                                 {key.z + 1, 2 * key.x + 1, 2 * key.y},
                                 {key.z + 1, 2 * key.x, 2 * key.y + 1},
                                 {key.z + 1, 2 * key.x + 1, 2 * key.y + 1}};
    for (const TileKey& child : children) {
        auto found = lookup(child);
        if (found) {
            out.push_back(std::move(found));
        } else if (level < 2) {
            collectDescendants(child, maxZoom, level + 1, lookup, out);
        }
    }
}
}  // namespace detail

// The finer tiles found up to two levels below the key, depth first: a found
// child is collected, a missing one is replaced by its own children.
template <typename Lookup>
auto findDescendants(const TileKey& key, std::int64_t maxZoom, Lookup&& lookup) {
    using R = decltype(lookup(key));
    std::vector<R> out;
    detail::collectDescendants(key, maxZoom, 1, lookup, out);
    return out;
}

// The data tile that serves a display tile, or nothing when no data tile at or
// above the display zoom can. A source whose minimum zoom exceeds its maximum
// zoom serves nothing.
std::optional<TileKey> dataKeyForDisplay(const TileKey& display, std::int64_t zoomOffset, std::int64_t maxZoom,
                                         std::int64_t minZoom, bool capAtDisplayZoom = false);

}  // namespace cartoweave
