#pragma once
// The tile rasterizer: paints the style layers of one display tile into the
// tile's image, in slices the render pump can spread over frames.
//
// Use, for one display tile:
//
//   TileRasterizer r;
//   r.beginTile(data, theme, pixelRatio, styleZoom);   // a transparent image
//   while (!r.finished()) {                             // one slice per frame
//       r.paintSlice([&] { return budgetSpent(); });
//       ...                                             // yield to the frame
//   }
//   DecodedImage image = r.takeImage();                 // null: nothing drawn
//
// A slice paints whole style layers straight into the image: it always paints
// the first layer in range, then asks `outOfTime` before every further layer
// in range and stops when it answers true. Symbol and heat-map layers and
// layers out of their zoom range are passed over without asking. A tile whose
// pixel ratio changes between slices must be begun again.
//
// Units: a display tile is 256 display units square (origin top-left, y
// down); its image is ceil(256 · pixel ratio) pixels square. Fill, line,
// circle, fill-extrusion, raster, background and hill-shade layers are drawn;
// patterns are drawn with their colour only (the rasterizer has no sprites).
//
// Interface thread only: the sort memo and the raster and slope caches are
// process-wide and unlocked.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartoweave/src/core/decoded_image.h"
#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/geometry/geometry_clipper.h"
#include "cartoweave/src/provider/vector_tile_provider.h"
#include "cartoweave/src/render/canvas.h"
#include "cartoweave/src/render/tile_loading.h"
#include "cartoweave/src/style/feature_states.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave::render {

// What one display tile is drawn from; everything is borrowed and must
// outlive the tile's slices.
struct TileData {
    TileKey key{0, 0, 0};
    // Prepared and raster tiles (and their replacements and DEM neighbours)
    // as tile loading hands them to a raster job.
    const RasterJobRequest* content = nullptr;
    const FeatureStates* featureStates = nullptr;
    // Encodings of the raster-dem sources by source id.
    const std::map<std::string, DemEncoding>* demEncodings = nullptr;
};

// Maps a source tile's units to display units: x · scale + dx, y · scale + dy.
struct TileTransform {
    double scale = 1;
    double dx = 0;
    double dy = 0;

    double mapX(double x) const { return x * scale + dx; }
    double mapY(double y) const { return y * scale + dy; }
    TileTransform translated(Point offset) const {
        if (offset.x == 0 && offset.y == 0) return *this;
        return {scale, dx + offset.x, dy + offset.y};
    }
    // Where the source tile `source` of `extent` units lands in the display
    // tile `display`; columns wrap around the world, rows do not.
    static TileTransform forDisplay(const TileKey& display, const TileKey& source, double extent);
};

// The result of one slice.
struct SliceResult {
    std::size_t nextLayer = 0;  // the number of layers once the tile is done
    bool drew = false;          // some layer of this slice drew something
};

class TileRasterizer {
public:
    // ceil(256 · ratio) / 256: the image's pixels per display unit.
    static double pixelScaleFor(double pixelRatio);
    static int imageSizeFor(double pixelRatio);
    // Where features of a source tile are drawn (the queries use it).
    static TileTransform displayTransform(const TileKey& display, const TileKey& source, double extent) {
        return TileTransform::forDisplay(display, source, extent);
    }
    // A translation property evaluated layer-wide at `zoom`: zero when absent
    // or not exactly two numbers.
    static Point translateOf(const std::optional<NumListProp>& translate, double zoom);
    // The colour with its alpha times the opacity (unchanged from 1 on).
    static Color withOpacity(const Color& color, double opacity);

    // Starts a tile at layer 0 with a transparent image. A ratio giving no
    // image (not a finite positive size) leaves the tile finished, empty.
    void beginTile(const TileData& data, std::shared_ptr<const Theme> theme, double pixelRatio, double zoom);
    SliceResult paintSlice(const std::function<bool()>& outOfTime);
    bool finished() const { return !_theme || _next >= _theme->layers().size(); }
    std::size_t nextLayer() const { return _next; }
    double pixelRatio() const { return _pixelRatio; }
    // The finished tile's image, handed over once; null when nothing was drawn.
    DecodedImage takeImage();
    // The pixels painted so far (tests probe them).
    const PixelBuffer* pixels() const { return _buffer ? _buffer.get() : nullptr; }

private:
    TileData _data;
    std::shared_ptr<const Theme> _theme;
    double _pixelRatio = 1;
    double _zoom = 0;
    std::size_t _next = 0;
    bool _drew = false;
    std::shared_ptr<PixelBuffer> _buffer;
    std::unique_ptr<Canvas> _canvas;
};

}  // namespace cartoweave::render
