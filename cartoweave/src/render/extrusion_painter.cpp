/*
 * Paints the polygons of one layer and returns whether it filled something. It leaves early when
 * the layer is invisible, then picks between two routes by whether the colour can differ from
 * feature to feature. Both routes take their polygons from eachFeature with the same translation
 * and skip those for which addPolygon adds nothing.
 */
#include "cartoweave/src/render/extrusion_painter.h"

#include "cartoweave/src/render/line_painter.h"

namespace cartoweave::render {

bool paintExtrusion(const PaintTarget& target, const std::shared_ptr<const ThemeLayer>& layerPtr, const TileData& data,
                    double zoom) {
    const auto& layer = static_cast<const FillThemeLayer&>(*layerPtr);
    const EvalContext layerWide(zoom);
    const double opacity = clampUnit(layer.opacity.eval(layerWide));
    // Negated so that a NaN opacity is refused along with zero.
    if (!(opacity > 0)) return false;
    const Point translate = TileRasterizer::translateOf(layer.translate, zoom);
    if (!layer.pattern && (layer.color.isConstant() || layer.color.zoomOnly())) {
        Path footprints;
        bool added = false;
        eachFeature(
            layerPtr, data, PreparedGeomType::polygon,
            [&](const PreparedFeature& f, const EvalContext&, const TileTransform& t, const ClipRect* clip) {
                // addPolygon stands first: with the operands swapped, short-circuiting would skip
                // every polygon after the first one added.
                added = addPolygon(footprints, f, t, clip) || added;
            },
            translate, zoom);
        if (!added) return false;
        Color color = canvasColor(layer.color.eval(layerWide));
        color.a = opacity;
        // One path for every footprint: the coverage fill draws it in one
        // pass over the tile (see the extrusion benchmarks).
        if (layer.antialias) fillWithCoverage(target.canvas, target.buffer, footprints, color);
        else target.canvas.fillPath(footprints, color, false);
        return true;
    }
    std::optional<OffscreenLayer> group;
    // At full opacity the opaque fills go straight to the target, so no group is needed.
    if (opacity < 1) group.emplace(target, std::nullopt);
    if (group && !group->valid()) return false;
    Canvas& canvas = group ? group->canvas() : target.canvas;
    bool drew = false;
    Path path;
    eachFeature(
        layerPtr, data, PreparedGeomType::polygon,
        [&](const PreparedFeature& f, const EvalContext& context, const TileTransform& t, const ClipRect* clip) {
            path = Path();
            if (!addPolygon(path, f, t, clip)) return;
            Color color = canvasColor(layer.color.eval(context));
            // Replaces the colour's own alpha. Opacity comes once, from compositeOnto: two
            // overlapping footprints at 0.5 stay at 0.5, where direct blending would reach 0.75.
            color.a = 1;
            canvas.fillPath(path, color, layer.antialias);
            drew = true;
        },
        translate, zoom);
    if (group) group->compositeOnto(target.buffer, opacity);
    return drew;
}

}  // namespace cartoweave::render
