/*
 * Turns the point features of a tile into per-layer heatmap input: positions in tile units, plus
 * weights and radii where these vary by feature. For each heatmap layer near its zoom range, the
 * source tile is looked up, the part covered by the drawn tile is cut out, and each point inside
 * it is scaled. Values that do not read the zoom are evaluated here; for those that do, the
 * features are handed on with the tile that owns them.
 */
#include "cartoweave/src/render/heatmap_layouter.h"

#include <algorithm>

#include "cartoweave/src/render/display_tile.h"
#include "cartoweave/src/render/matched_features.h"
#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {

// The kind is checked before the static cast, so null or a layer of another kind gives null.
const HeatmapThemeLayer* asHeatmapLayer(const ThemeLayer* layer) {
    return layer != nullptr && layer->kind() == ThemeLayerKind::Heatmap ? static_cast<const HeatmapThemeLayer*>(layer)
                                                                        : nullptr;
}

bool heatmapValuePerFeature(const DoubleProp& prop) { return !prop.isConstant() && !prop.zoomOnly(); }

namespace {

// The result points at the entry in the sources map, so it holds only as long as that map does. An
// entry with a null tile counts as absent.
const PreparedTilePtr* sourceTile(const TilePaintData& data, const ThemeLayer& layer) {
    if (data.sources == nullptr || !layer.source) return nullptr;
    auto found = data.sources->find(*layer.source);
    return found == data.sources->end() || !found->second ? nullptr : &found->second;
}

}  // namespace

bool HeatmapLayouter::any(const Theme& theme) {
    return std::any_of(theme.layers().begin(), theme.layers().end(),
                       [](const auto& layer) { return asHeatmapLayer(layer.get()) != nullptr; });
}

std::vector<HeatmapPoints> HeatmapLayouter::layout(const TilePaintData& data, const Theme& theme, double zoom) {
    std::vector<HeatmapPoints> result;
    for (const auto& layer : theme.layers()) {
        if (asHeatmapLayer(layer.get()) == nullptr) continue;
        // The lower bound is a whole zoom level early: with minzoom 5, zoom 4.5 passes (5 < 5.5)
        // but 4 does not. maxzoom itself is excluded.
        if (!(layer->minzoom < zoom + 1 && zoom < layer->maxzoom)) continue;
        result.push_back(layoutLayer(layer, data, zoom));
    }
    return result;
}

// Requires a heatmap layer, since the cast result is dereferenced unchecked. Without a source tile
// or source layer the result carries only the layer.
HeatmapPoints HeatmapLayouter::layoutLayer(const std::shared_ptr<const ThemeLayer>& layerPtr, const TilePaintData& data,
                                           double zoom) {
    HeatmapPoints points;
    points.layer = layerPtr;
    const HeatmapThemeLayer& layer = *asHeatmapLayer(layerPtr.get());
    const PreparedTilePtr* tile = sourceTile(data, layer);
    if (tile == nullptr || !layer.sourceLayer) return points;
    const PreparedSourceLayer* sourceLayer = (*tile)->sourceLayer(*layer.sourceLayer);
    if (sourceLayer == nullptr) return points;

    const TileKey& dataKey = (*tile)->key;
    // The data tile may cover more than the drawn one. With extent 4096, xOffset 0.5 and size
    // 0.25, x0 is 2048, w is 1024 and toTile is 0.25, so x = 2560 lands at 128.
    const TileFraction fraction = data.key.fractionOf(dataKey);
    const double extent = static_cast<double>(sourceLayer->extent);
    const double x0 = fraction.xOffset * extent, y0 = fraction.yOffset * extent;
    const double w = fraction.size * extent;
    const double x1 = x0 + w, y1 = y0 + w;
    const double toTile = 256 / w;

    // A constant or zoom-only property sets neither of its flags and gets no per-point list.
    const bool weightPerTile = heatmapValuePerFeature(layer.weight) && !layer.weightReadsZoom;
    const bool radiusPerTile = heatmapValuePerFeature(layer.radius) && !layer.radiusReadsZoom;
    const bool weightDeferred = heatmapValuePerFeature(layer.weight) && layer.weightReadsZoom;
    const bool radiusDeferred = heatmapValuePerFeature(layer.radius) && layer.radiusReadsZoom;

    const auto matched = render::MatchedFeatures::of(layerPtr, *tile, *sourceLayer);
    std::vector<const PreparedFeature*> candidates;
    if (matched) {
        for (const PreparedFeature& feature : *matched) candidates.push_back(&feature);
    } else {
        for (const PreparedFeature& feature : sourceLayer->features) candidates.push_back(&feature);
    }

    std::vector<const PreparedFeature*> features;
    std::vector<std::shared_ptr<const FeatureGeometry>> geometries;
    std::vector<float> weights, radii;
    for (const PreparedFeature* feature : candidates) {
        if (feature->type != PreparedGeomType::point) continue;
        // Rejects by bounding box before the costlier context and filter; the edges agree with the
        // per-point test below.
        if (feature->maxX < x0 || feature->minX >= x1 || feature->maxY < y0 || feature->minY >= y1) continue;
        std::shared_ptr<const FeatureGeometry> geometry;
        if (layer.usesGeometry) {
            geometry =
                std::make_shared<const FeatureGeometry>(render::featureGeometry(dataKey, *sourceLayer, *feature));
        }
        FeatureEvalContext context(
            EvalContext(zoom, &feature->propertyMap(), geometryTypeName(feature->type), feature->id));
        context.geometry = geometry.get();
        // The layer's own filter runs only when no matched list was found.
        if (!matched && !layer.matches(context)) continue;
        // Per-tile values are the same for every point of the feature.
        const float weight = weightPerTile ? static_cast<float>(layer.weight.eval(context)) : 0.0F;
        const float radius = radiusPerTile ? static_cast<float>(layer.radius.eval(context)) : 0.0F;
        for (const auto& run : feature->geometry()) {
            for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
                const double x = run[i], y = run[i + 1];
                // Half-open on both axes, so a point on an edge shared by two tiles counts in just
                // one of them.
                if (!(x0 <= x && x < x1 && y0 <= y && y < y1)) continue;
                points.coordinates.push_back(static_cast<float>((x - x0) * toTile));
                points.coordinates.push_back(static_cast<float>((y - y0) * toTile));
                features.push_back(feature);
                // Pushed once per point, not per feature, so every list stays index-aligned with
                // the coordinate pairs.
                if (geometry) geometries.push_back(geometry);
                if (weightPerTile) weights.push_back(weight);
                if (radiusPerTile) radii.push_back(radius);
            }
        }
    }
    if (weightPerTile) points.weights = std::move(weights);
    if (radiusPerTile) points.radii = std::move(radii);
    // Copied, not moved, because the radius may need the same list.
    if (weightDeferred) points.weightFeatures = features;
    if (radiusDeferred) points.radiusFeatures = features;
    if (layer.usesGeometry && (weightDeferred || radiusDeferred)) points.geometries = std::move(geometries);
    // The deferred lists point into the prepared tile: keep it alive.
    if (weightDeferred || radiusDeferred) points.tile = *tile;
    return points;
}

// An empty list means the theme has no heatmap layer, or none near this zoom; nullopt means there
// are such layers but no source tile for any of them. One available source is enough to lay out.
std::optional<std::vector<HeatmapPoints>> layoutTileHeatmaps(const TilePaintData& data, const Theme& theme,
                                                             double zoom) {
    bool anyLayer = false, anySource = false;
    for (const auto& layer : theme.layers()) {
        if (asHeatmapLayer(layer.get()) == nullptr) continue;
        anyLayer = true;
        if (sourceTile(data, *layer) != nullptr) anySource = true;
    }
    if (!anyLayer) return std::vector<HeatmapPoints>{};
    if (!anySource) return std::nullopt;
    return HeatmapLayouter::layout(data, theme, zoom);
}

}  // namespace cartoweave
