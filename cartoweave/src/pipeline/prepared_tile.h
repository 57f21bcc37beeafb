#pragma once
// What preparation makes of one vector data tile: the source layers the style
// uses, each feature with the properties the style reads, its id and its
// geometry, and the per-filter lists of passing features. Immutable once made,
// so one prepared tile is shared by every reader on the interface thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/expr/value.h"

namespace cartoweave {

enum class PreparedGeomType : std::uint8_t { point, line, polygon };

// "Point", "LineString", "Polygon": the names expressions see.
std::string_view geometryTypeName(PreparedGeomType type);

struct PreparedFeature {
    Value id;  // integer, real, text or null
    PreparedGeomType type = PreparedGeomType::point;
    // The decoded rings, unchanged; one object per feature, so evaluations
    // that cache per geometry see the same run list every time.
    std::shared_ptr<const FeatureRings> rings;
    Value properties;  // an object value
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;

    const ObjectValue& propertyMap() const { return properties.asObject(); }
    const std::vector<std::vector<float>>& geometry() const { return rings->runs(); }
};

// Per filter id: ascending indices of the passing features, or nothing when
// every feature passes.
using FilterResults = std::map<int, std::optional<std::vector<std::int32_t>>>;

struct PreparedSourceLayer {
    std::int64_t extent = 4096;
    std::vector<PreparedFeature> features;
    FilterResults filterResults;
};

struct PreparedTile {
    TileKey key{0, 0, 0};
    // In tile order.
    std::vector<std::pair<std::string, PreparedSourceLayer>> sourceLayers;
    std::int64_t cost = 0;

    const PreparedSourceLayer* sourceLayer(std::string_view name) const {
        for (const auto& [n, layer] : sourceLayers) {
            if (n == name) return &layer;
        }
        return nullptr;
    }

    // The tile a store caches for a tile the source reports missing.
    static std::shared_ptr<const PreparedTile> empty(const TileKey& key) {
        auto tile = std::make_shared<PreparedTile>();
        tile->key = key;
        tile->cost = 64;
        return tile;
    }
};

using PreparedTilePtr = std::shared_ptr<const PreparedTile>;

// Per source layer, the ids of the filters to resolve.
using FilterIdLists = std::map<std::string, std::vector<std::int32_t>>;

// One preparation job. Plain data only: it is handed to a worker thread (the
// bytes' buffer is immutable, so sharing it with this thread is safe).
struct PrepareInput {
    std::int64_t zoom = 0;
    std::int64_t column = 0;
    std::int64_t row = 0;
    SharedBytes bytes;  // gzip or not; shared with the store, never copied
    // The source layers to keep; for each, the keys to keep (nothing = every
    // key, an empty set = none).
    std::map<std::string, std::optional<std::set<std::string>>> propertyKeys;
    // Per source layer, the property whose value is the feature id.
    std::map<std::string, std::string> promoteIds;
    std::optional<FilterIdLists> filterIds;
};

}  // namespace cartoweave
