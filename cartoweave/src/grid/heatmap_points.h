#pragma once
// The heat-map points of one heat-map layer in one display tile, as the map
// layer's heat-map layout step builds them. The result cache reads nothing of
// them but their size.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cartoweave {

class ThemeLayer;
struct PreparedFeature;
struct FeatureGeometry;

struct HeatmapPoints {
    std::shared_ptr<const ThemeLayer> layer;
    std::vector<float> coordinates;  // x, y pairs
    std::optional<std::vector<float>> weights;
    std::optional<std::vector<float>> radii;
    // The prepared tile the feature lists below point into, held so that the
    // tile cache's eviction cannot free features these points still read.
    std::shared_ptr<const void> tile;
    // Per point, the features whose weight or radius is evaluated again on
    // every drawing pass.
    std::optional<std::vector<const PreparedFeature*>> weightFeatures;
    std::optional<std::vector<const PreparedFeature*>> radiusFeatures;
    // Per point, its feature's geometry (the points of one feature share
    // it), kept with the feature lists when the layer's expressions test
    // geometry.
    std::optional<std::vector<std::shared_ptr<const FeatureGeometry>>> geometries;

    // The per-pass values at the style zoom of the last pass that asked, so
    // that passes at one zoom evaluate them once. Interface thread only.
    struct PerPass {
        std::optional<double> zoom;
        std::optional<std::vector<float>> weights;
        std::optional<std::vector<float>> radii;
    };
    mutable PerPass perPass;

    // Estimated bytes: 4 per coordinate value, weight and radius, 8 per entry
    // of the per-point lists, plus 64.
    std::int64_t byteSize() const {
        std::int64_t size = 64 + 4 * static_cast<std::int64_t>(coordinates.size());
        if (weights) size += 4 * static_cast<std::int64_t>(weights->size());
        if (radii) size += 4 * static_cast<std::int64_t>(radii->size());
        if (weightFeatures) size += 8 * static_cast<std::int64_t>(weightFeatures->size());
        if (radiusFeatures) size += 8 * static_cast<std::int64_t>(radiusFeatures->size());
        if (geometries) size += 8 * static_cast<std::int64_t>(geometries->size());
        return size;
    }
};

}  // namespace cartoweave
