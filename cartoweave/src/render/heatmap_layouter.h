#pragma once
// The heat-map points of one display tile: for every heat-map layer of the
// theme, the point vertices inside the tile's square in its own 256-unit
// square, with whatever weight and radius can be settled once per tile.
// Made when the tile is rasterised; the heat-map painter reads them.
#include <memory>
#include <optional>
#include <vector>

#include "cartoweave/src/grid/heatmap_points.h"
#include "cartoweave/src/render/tile_painter.h"

namespace cartoweave {

class DoubleProp;
class HeatmapThemeLayer;
class Theme;
class ThemeLayer;

// The layer as a heat map, or nullptr for a layer of any other kind.
const HeatmapThemeLayer* asHeatmapLayer(const ThemeLayer* layer);
// A weight or radius that differs from feature to feature.
bool heatmapValuePerFeature(const DoubleProp& prop);

class HeatmapLayouter {
public:
    static bool any(const Theme& theme);
    // One record per heat-map layer with minzoom < zoom + 1 and zoom <
    // maxzoom, in theme order; `zoom` is the display tile's style zoom.
    static std::vector<HeatmapPoints> layout(const TilePaintData& data, const Theme& theme, double zoom);
    static HeatmapPoints layoutLayer(const std::shared_ptr<const ThemeLayer>& layer, const TilePaintData& data,
                                     double zoom);
};

// What a display tile keeps: an empty list when the theme has no heat-map
// layer, nothing when none of their sources is in the tile, else the layout.
std::optional<std::vector<HeatmapPoints>> layoutTileHeatmaps(const TilePaintData& data, const Theme& theme,
                                                             double zoom);

}  // namespace cartoweave
