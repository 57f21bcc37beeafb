#pragma once
// Raster layers of the tile rasterizer: raster tiles drawn into the display
// tile through a colour matrix built from the raster paint properties. The
// filtered pixels of a raster tile are kept per tile image and matrix, so a
// tile drawn again (another display tile over it, a repaint) is not filtered
// again.
#include <cstddef>
#include <optional>

#include "cartoweave/src/render/tile_rasterizer_internal.h"

namespace cartoweave::render {

// The matrix of hue rotation, saturation, contrast and brightness in that
// order; none when the properties are neutral.
std::optional<ColorMatrix> rasterColorMatrix(const RasterThemeLayer& layer, const EvalContext& context);

bool paintRaster(const PaintTarget& target, const RasterThemeLayer& layer, const TileData& data,
                 const EvalContext& context);

// Filtered raster images kept, and the bytes they hold (tests and tuning).
struct RasterFilterCacheSize {
    std::size_t entries = 0;
    std::size_t bytes = 0;
};
RasterFilterCacheSize rasterFilterCacheSize();
void clearRasterFilterCache();

}  // namespace cartoweave::render
