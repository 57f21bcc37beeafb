#pragma once
// Fill-extrusion layers of the tile rasterizer, drawn flat as their
// footprints (no height, no lighting). With one colour for the whole layer
// every footprint goes into one path filled once; with colours per feature
// the footprints are filled opaque into an offscreen layer composited at the
// layer's opacity, so overlapping footprints do not darken each other.
#include <memory>

#include "cartoweave/src/render/tile_rasterizer_internal.h"

namespace cartoweave::render {

bool paintExtrusion(const PaintTarget& target, const std::shared_ptr<const ThemeLayer>& layer, const TileData& data,
                    double zoom);

}  // namespace cartoweave::render
