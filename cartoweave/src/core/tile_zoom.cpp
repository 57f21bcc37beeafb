/*
 * Picks a source's tile for a display tile by shifting the zoom, clamping it and taking the
 * wrapped ancestor there.
 */
#include "cartoweave/src/core/tile_zoom.h"

namespace cartoweave {

std::optional<TileKey> dataKeyForDisplay(const TileKey& display, std::int64_t zoomOffset, std::int64_t maxZoom,
                                         std::int64_t minZoom, bool capAtDisplayZoom) {
    if (minZoom > maxZoom) return std::nullopt;
    std::int64_t dataZoom = display.z + zoomOffset;
    if (capAtDisplayZoom && dataZoom > display.z) dataZoom = display.z;
    if (dataZoom < minZoom) dataZoom = minZoom;
    if (dataZoom > maxZoom) dataZoom = maxZoom;
    // Raising to the minimum can pass the display zoom: display 3 with minimum 5 gives nothing.
    if (dataZoom > display.z) return std::nullopt;
    const TileKey ancestor = display.ancestorAt(dataZoom);
    return TileKey::wrapped(dataZoom, ancestor.x, ancestor.y);
}

}  // namespace cartoweave
