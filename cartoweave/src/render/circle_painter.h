#pragma once
// Circle layers of the tile rasterizer: point features as filled and stroked
// discs, or, with "circle-blur", discs filled with a radial ramp that fades
// the rim and blends the fill into the stroke.
#include <memory>
#include <optional>
#include <vector>

#include "cartoweave/src/render/tile_rasterizer_internal.h"

namespace cartoweave::render {

// The ramp of a blurred circle of radius r and stroke width sw: stops as
// fractions of the outer radius r + sw, ascending, at most 20.
std::vector<GradientStop> blurredCircleStops(Color fill, std::optional<Color> stroke, double radius, double strokeWidth,
                                             double blur, double pixelScale);

bool paintCircle(const PaintTarget& target, const std::shared_ptr<const ThemeLayer>& layer, const TileData& data,
                 double zoom);

}  // namespace cartoweave::render
