#pragma once
// The render pump's view of the tile rasterizer: record some of a tile's
// style layers into a picture (a slice), stopping between layers once out of
// time; join the slices; turn the joined picture into the tile's image. Kept
// this narrow so that any rasterizer plugs in with a small adapter.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cartoweave/src/core/decoded_image.h"
#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/pipeline/tile_store.h"
#include "cartoweave/src/provider/vector_tile_provider.h"
#include "cartoweave/src/render/display_tile.h"
#include "cartoweave/src/style/feature_states.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {

// What one raster step reads of a display tile; borrowed for the step.
struct TilePaintData {
    TileKey key{0, 0, 0};
    // The display tile painted. A retained tile and its replacement share a
    // key, so work spread over slices is told apart by the tile itself.
    std::weak_ptr<const DisplayTile> tile;
    const PreparedSources* sources = nullptr;
    const std::map<std::string, RasterTile>* rasters = nullptr;
    const std::map<std::string, std::vector<PreparedTilePtr>>* descendantSources = nullptr;
    const std::map<std::string, std::vector<RasterTile>>* descendantRasters = nullptr;
    const FeatureStates* featureStates = nullptr;
    // Elevation tiles beside each DEM source's tile and the sources' encodings,
    // for hill shading.
    const std::map<std::string, std::vector<RasterTile>>* neighbourRasters = nullptr;
    const std::map<std::string, DemEncoding>* demEncodings = nullptr;
};

// A recorded slice or a joined picture; destroying it releases it.
class TilePicture {
public:
    virtual ~TilePicture() = default;
};

class TilePainter {
public:
    virtual ~TilePainter() = default;

    struct Slice {
        // Index of the first style layer not recorded yet.
        std::size_t next = 0;
        // None when the layers drew nothing.
        std::unique_ptr<TilePicture> picture;
    };

    // Records layers from `firstLayer` on; always at least one, then stops
    // between layers once `outOfTime` says so.
    virtual Slice recordSlice(const TilePaintData& tile, std::size_t firstLayer, const std::function<bool()>& outOfTime,
                              const Theme& theme, double pixelRatio, double styleZoom) = 0;
    // One picture of all slices in order; none when every slice was empty.
    virtual std::unique_ptr<TilePicture> compose(std::vector<std::unique_ptr<TilePicture>> slices) = 0;
    // The tile image, ceil(256 × pixelRatio) pixels square.
    virtual DecodedImage toImage(const TilePicture& picture, double pixelRatio) = 0;
};

}  // namespace cartoweave
