#pragma once
// The features of one prepared source layer that one style layer's filter
// accepts, worked out once per pair and kept for as long as both live: the
// rasterizer, heat-map layout, symbol layout and queries all ask for the same
// pairs every frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/pipeline/prepared_tile.h"
#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave::render {

// A view of the matching features, in source order. It borrows from the
// prepared tile and the memo: keep the tile and the style layer alive while
// using it.
class MatchedFeatureList {
public:
    // Every feature: the source layer's own list.
    explicit MatchedFeatureList(const std::vector<PreparedFeature>& features) : _features(&features) {}
    // The features at the indices, which must be in range.
    MatchedFeatureList(const std::vector<PreparedFeature>& features, std::span<const std::int32_t> indices)
        : _features(&features), _indices(indices) {}

    std::size_t size() const { return _indices ? _indices->size() : _features->size(); }
    bool empty() const { return size() == 0; }
    const PreparedFeature& operator[](std::size_t i) const {
        return _indices ? (*_features)[static_cast<std::size_t>((*_indices)[i])] : (*_features)[i];
    }

    // True when every feature matched: sourceFeatures() is then the list.
    bool isWholeLayer() const { return !_indices.has_value(); }
    const std::vector<PreparedFeature>& sourceFeatures() const { return *_features; }
    // The positions in the source layer of the matching features, when not all
    // of them match.
    std::optional<std::span<const std::int32_t>> indices() const { return _indices; }

    class Iterator {
    public:
        Iterator(const MatchedFeatureList* list, std::size_t i) : _list(list), _i(i) {}
        const PreparedFeature& operator*() const { return (*_list)[_i]; }
        Iterator& operator++() {
            ++_i;
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a._i == b._i; }

    private:
        const MatchedFeatureList* _list;
        std::size_t _i;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    const std::vector<PreparedFeature>* _features;
    std::optional<std::span<const std::int32_t>> _indices;
};

class MatchedFeatures {
public:
    // The features of `sourceLayer` (a layer of `tile`) that `layer`'s filter
    // accepts, or nothing when the filter reads the zoom: the caller then
    // tests each feature at its own zoom. Uses the filter results that
    // preparation made for the tile when they hold the layer's filter id,
    // else evaluates the filter at zoom 0 without feature state.
    //
    // The memo is process-wide and keyed weakly by the tile and the style
    // layer: an entry goes with either of them, and a later object at the
    // same address never finds it. Safe to call from several threads; the
    // filter itself is evaluated by the caller's thread, so one theme must
    // still be evaluated by one thread at a time.
    static std::optional<MatchedFeatureList> of(const std::shared_ptr<const ThemeLayer>& layer,
                                                const PreparedTilePtr& tile, const PreparedSourceLayer& sourceLayer);

    // Entries held (source layers, and style layers over all of them),
    // including those whose keys died but have not been swept yet.
    struct Size {
        std::size_t sourceLayers = 0;
        std::size_t styleLayers = 0;
    };
    static Size memoSize();
};

// What geometry expressions read of a feature: the data tile's zoom, column
// and row, the layer's extent, the type text and the feature's own rings.
FeatureGeometry featureGeometry(const TileKey& key, const PreparedSourceLayer& sourceLayer,
                                const PreparedFeature& feature);

}  // namespace cartoweave::render
