#pragma once
// Which style features are drawn under a screen area: labels first, then the
// fill, line and circle layers of every display tile under it, topmost
// first, one result per style layer and feature. Results keep the feature's
// properties by the engine's shared value, so they stay valid after the tile
// that held them is evicted. Also the feature-state tests that keep tiles
// out of the result cache. Interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cartoweave/src/geometry/hit_test.h"
#include "cartoweave/src/grid/grid_layout.h"
#include "cartoweave/src/render/display_grid.h"
#include "cartoweave/src/render/display_tile.h"
#include "cartoweave/src/style/feature_states.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {

class VectorSource;

struct RenderedFeature {
    std::string layerId;
    std::string source;
    std::string sourceLayer;
    Value id;  // as the prepared feature holds it: not normalised
    // The feature's own property map, shared (never copied, never a pointer
    // into the tile).
    Value properties;
    std::string geometryType;
    // Copied at query time: later changes of the state do not show here.
    Value state;

    const ObjectValue& propertyMap() const;
    const ObjectValue& stateMap() const;
    std::string toString() const;
};

// Where a prepared tile lies in a display tile: display x = dx + x · scale.
struct DisplayTransform {
    double dx = 0, dy = 0, scale = 1;
};
DisplayTransform displayTransformOf(const TileKey& display, const TileKey& prepared, std::int64_t extent);

// The hit shape of one label drawn into a tile image: quads of 8 numbers,
// the corners in the display tile's 0..256 units.
struct LabelHit {
    std::vector<double> quads;
    std::size_t layerIndex = 0;
    std::string layer;
    Value featureId;
    Value properties;
    std::string geometryType;

    bool hits(const geometry::HitArea& area) const;
};

struct LabelHitShapes {
    std::vector<LabelHit> hits;
};

// One geometry hit: the feature, the style layer that draws it and that
// layer's index in the theme.
struct FeatureHit {
    const PreparedFeature* feature = nullptr;
    std::shared_ptr<const ThemeLayer> layer;
    std::size_t layerIndex = 0;
    PreparedTilePtr tile;  // keeps the feature alive while the hit is used
};

// What a query reads of one display tile.
struct QueryTileData {
    TileKey key{0, 0, 0};
    PreparedSources sources;
    std::map<std::string, std::vector<PreparedTilePtr>> descendantSources;
    const FeatureStates* featureStates = nullptr;
};

class FeatureQuery {
public:
    // Hits of the area (display-tile units) in theme order.
    static std::vector<FeatureHit> hitTile(const geometry::HitArea& area, const QueryTileData& data, const Theme& theme,
                                           double zoom);
    // Whether a feature with one of the ids reaches into the display tile,
    // widened by 64 units and the slack.
    static bool drawsAny(const TileKey& display, const PreparedTilePtr& tile, const std::string& sourceLayer,
                         const std::vector<Value>& normalisedIds, double slack);
    // The largest translation of the state-reading layers of a source layer.
    static double stateSlackPx(const std::shared_ptr<const Theme>& theme, const std::string& source,
                               const std::string& sourceLayer, double zoom);
};

// A label the label painter drew on screen, as queries report it.
struct ScreenLabelHit {
    std::shared_ptr<const ThemeLayer> layer;
    Value featureId;
    Value properties;
    std::string geometryType;
};

// What a rendered-feature query reads of the layer.
struct QueryScene {
    std::shared_ptr<const Theme> theme;
    const FeatureStates* featureStates = nullptr;
    ViewCamera camera;
    // Current display tiles in the map's order.
    std::vector<DisplayTilePtr> tiles;
    std::vector<std::pair<std::string, std::shared_ptr<VectorSource>>> stores;
    // Screen labels under the area, topmost first; none without a label painter.
    std::function<std::vector<ScreenLabelHit>(const geometry::HitArea&)> screenLabels;
};

std::vector<RenderedFeature> queryRenderedFeatures(const QueryScene& scene, const geometry::HitArea& area);

}  // namespace cartoweave
