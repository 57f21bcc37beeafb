#include "cartoweave/src/render/matched_features.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace cartoweave::render {

namespace {

// Dead entries are swept once a table has doubled since its last sweep, so
// each table stays within twice its live entries (plus a small floor).
constexpr std::size_t kMinSweep = 64;

template <typename A, typename B>
bool sameOwner(const A& a, const B& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

struct StyleEntry {
    std::weak_ptr<const ThemeLayer> layer;
    bool whole = false;
    // The matching positions when not all match: the tile's own filter result
    // in `resolved`, or `own` when the filter was evaluated here.
    bool evaluated = false;
    std::span<const std::int32_t> resolved;
    std::vector<std::int32_t> own;
};

struct SourceEntry {
    // Holding the tile's control block keeps its address from being reused
    // while the entry exists; the owner test catches a tile at an address that
    // an earlier tile's (separately allocated) object had.
    std::weak_ptr<const PreparedTile> tile;
    std::unordered_map<const ThemeLayer*, StyleEntry> byLayer;
    std::size_t sweepAt = kMinSweep;
};

struct Memo {
    std::mutex mutex;
    std::unordered_map<const PreparedSourceLayer*, SourceEntry> bySource;
    std::size_t sweepAt = kMinSweep;
};

Memo& memo() {
    static Memo instance;
    return instance;
}

void sweepStyles(SourceEntry& entry) {
    std::erase_if(entry.byLayer, [](const auto& item) { return item.second.layer.expired(); });
    entry.sweepAt = std::max(kMinSweep, 2 * entry.byLayer.size());
}

void sweep(Memo& m) {
    std::erase_if(m.bySource, [](const auto& item) { return item.second.tile.expired(); });
    for (auto& [source, entry] : m.bySource) sweepStyles(entry);
    m.sweepAt = std::max(kMinSweep, 2 * m.bySource.size());
}

MatchedFeatureList listOf(const StyleEntry& entry, const PreparedSourceLayer& sourceLayer) {
    if (entry.whole) return MatchedFeatureList(sourceLayer.features);
    return {sourceLayer.features, entry.evaluated ? std::span<const std::int32_t>(entry.own) : entry.resolved};
}

// The tile's filter result for the layer, when preparation made one that
// fits this source layer. A list with an index out of range is not trusted.
bool resolve(const ThemeLayer& layer, const PreparedSourceLayer& sourceLayer, StyleEntry& entry) {
    if (!layer.filterId) return false;
    const auto it = sourceLayer.filterResults.find(*layer.filterId);
    if (it == sourceLayer.filterResults.end()) return false;
    if (!it->second) {
        entry.whole = true;
        return true;
    }
    const std::vector<std::int32_t>& indices = *it->second;
    const auto count = static_cast<std::int64_t>(sourceLayer.features.size());
    const bool inRange = std::all_of(indices.begin(), indices.end(), [count](std::int32_t i) {
        return i >= 0 && static_cast<std::int64_t>(i) < count;
    });
    if (!inRange) return false;
    entry.resolved = indices;
    return true;
}

void match(const ThemeLayer& layer, const TileKey& key, const PreparedSourceLayer& sourceLayer, StyleEntry& entry) {
    const std::vector<PreparedFeature>& features = sourceLayer.features;
    std::vector<std::int32_t> passing;
    for (std::size_t i = 0; i < features.size(); ++i) {
        const PreparedFeature& f = features[i];
        const EvalContext base(0.0, &f.propertyMap(), geometryTypeName(f.type), f.id);
        bool accepted = false;
        if (layer.usesGeometry) {
            const FeatureGeometry geometry = featureGeometry(key, sourceLayer, f);
            FeatureEvalContext context(base);
            context.geometry = &geometry;
            accepted = layer.matches(context);
        } else {
            accepted = layer.matches(base);
        }
        if (accepted) passing.push_back(static_cast<std::int32_t>(i));
    }
    if (passing.size() == features.size()) {
        entry.whole = true;
        return;
    }
    passing.shrink_to_fit();
    entry.own = std::move(passing);
    entry.evaluated = true;
}

bool ownedBy(const PreparedTile& tile, const PreparedSourceLayer& sourceLayer) {
    return std::any_of(tile.sourceLayers.begin(), tile.sourceLayers.end(),
                       [&](const auto& item) { return &item.second == &sourceLayer; });
}

int saturated(std::int64_t v) {
    return static_cast<int>(
        std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

std::optional<MatchedFeatureList> MatchedFeatures::of(const std::shared_ptr<const ThemeLayer>& layer,
                                                      const PreparedTilePtr& tile,
                                                      const PreparedSourceLayer& sourceLayer) {
    if (!layer || !tile) throw std::invalid_argument("matched features need a style layer and a tile");
    if (layer->filterReadsZoom) return std::nullopt;

    Memo& m = memo();
    {
        const std::lock_guard lock(m.mutex);
        const auto source = m.bySource.find(&sourceLayer);
        if (source != m.bySource.end() && sameOwner(source->second.tile, tile)) {
            const auto style = source->second.byLayer.find(layer.get());
            if (style != source->second.byLayer.end() && sameOwner(style->second.layer, layer)) {
                return listOf(style->second, sourceLayer);
            }
        }
    }

    // Worked out without the lock: a filter may take a while, and other
    // threads' lookups need not wait for it.
    if (!ownedBy(*tile, sourceLayer)) throw std::invalid_argument("the source layer is not one of the tile's");
    StyleEntry fresh;
    fresh.layer = layer;
    if (!resolve(*layer, sourceLayer, fresh)) match(*layer, tile->key, sourceLayer, fresh);

    const std::lock_guard lock(m.mutex);
    auto source = m.bySource.find(&sourceLayer);
    if (source == m.bySource.end() || !sameOwner(source->second.tile, tile)) {
        if (source != m.bySource.end()) m.bySource.erase(source);
        if (m.bySource.size() >= m.sweepAt) sweep(m);
        source = m.bySource.emplace(&sourceLayer, SourceEntry{}).first;
        source->second.tile = tile;
    }
    SourceEntry& entry = source->second;
    auto style = entry.byLayer.find(layer.get());
    if (style != entry.byLayer.end() && sameOwner(style->second.layer, layer)) {
        // Another thread got here first: keep its answer, which callers may
        // already hold.
        return listOf(style->second, sourceLayer);
    }
    if (style != entry.byLayer.end()) entry.byLayer.erase(style);
    if (entry.byLayer.size() >= entry.sweepAt) sweepStyles(entry);
    // Map nodes do not move: views of `own` stay valid until the entry goes.
    return listOf(entry.byLayer.emplace(layer.get(), std::move(fresh)).first->second, sourceLayer);
}

MatchedFeatures::Size MatchedFeatures::memoSize() {
    Memo& m = memo();
    const std::lock_guard lock(m.mutex);
    Size size;
    size.sourceLayers = m.bySource.size();
    for (const auto& [source, entry] : m.bySource) size.styleLayers += entry.byLayer.size();
    return size;
}

FeatureGeometry featureGeometry(const TileKey& key, const PreparedSourceLayer& sourceLayer,
                                const PreparedFeature& feature) {
    FeatureGeometry geometry;
    geometry.zoom = saturated(key.z);
    geometry.x = saturated(key.x);
    geometry.y = saturated(key.y);
    geometry.extent = saturated(sourceLayer.extent);
    geometry.type = std::string(geometryTypeName(feature.type));
    geometry.rings = feature.rings;
    return geometry;
}

}  // namespace cartoweave::render
