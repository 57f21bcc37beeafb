#pragma once
// What the layer painters of the tile rasterizer share: the canvas they draw
// on, the walk over a layer's features, path building and offscreen layers.
// Internal to the rasterizer's files.
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "cartoweave/src/geometry/geometry_clipper.h"
#include "cartoweave/src/pipeline/prepared_tile.h"
#include "cartoweave/src/render/canvas.h"
#include "cartoweave/src/render/pixel_ops.h"
#include "cartoweave/src/render/tile_rasterizer.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave::render {

using geometry::ClipRect;

// The tile's canvas, in display units, and the pixels under it.
struct PaintTarget {
    Canvas& canvas;
    PixelBuffer& buffer;
    double pixelScale = 1;
};

inline Color canvasColor(const cartoweave::Color& c) { return {c.r, c.g, c.b, c.a}; }

inline double clampUnit(double v) { return v > 1 ? 1.0 : (v > 0 ? v : 0.0); }

// Called for every feature of a layer to be drawn, in drawing order, with its
// evaluation context, its tile's transform (translation included) and the
// rectangle to clip it to in its tile's units (null: no clipping).
using FeaturePainter =
    std::function<void(const PreparedFeature&, const EvalContext&, const TileTransform&, const ClipRect*)>;

void eachFeature(const std::shared_ptr<const ThemeLayer>& layer, const TileData& data,
                 std::optional<PreparedGeomType> kind, const FeaturePainter& painter, Point translate, double zoom);

// Moves to the first mapped point and draws lines through the rest; fewer than
// two points add nothing.
void addRun(Path& path, std::span<const float> points, const TileTransform& transform, bool closed);
// Adds every ring of a polygon feature (clipped when a clip is given); false
// when no ring was added.
bool addPolygon(Path& path, const PreparedFeature& feature, const TileTransform& transform, const ClipRect* clip);

// A transparent layer over part of the tile with a canvas of its own in
// display units; composited onto the tile at an opacity. Pixels beyond the
// tile image are never allocated.
class OffscreenLayer {
public:
    // `bounds` in display units; none: the whole tile. The layer may reach
    // `margin` device pixels beyond the tile (a blur then gets what lies just
    // outside it, so no seam shows at the tile's edge).
    OffscreenLayer(const PaintTarget& target, std::optional<Rect> bounds, int margin = 0);
    bool valid() const { return _buffer.has_value(); }
    Canvas& canvas() { return *_canvas; }
    PixelBuffer& buffer() { return *_buffer; }
    PaintTarget target() { return {*_canvas, *_buffer, _pixelScale}; }
    // A transparent buffer the size of this layer, with a canvas over it.
    std::optional<PixelBuffer> sameSizeBuffer() const { return PixelBuffer::create(_area.width, _area.height); }
    std::unique_ptr<Canvas> canvasOn(PixelBuffer& buffer) const;
    void compositeOnto(PixelBuffer& tile, double opacity);

private:
    double _pixelScale;
    PixelRect _area;
    std::optional<PixelBuffer> _buffer;
    std::unique_ptr<Canvas> _canvas;
};

// Bounds of a path's points (circles included), none for an empty path.
std::optional<Rect> pathBounds(const Path& path);

}  // namespace cartoweave::render
