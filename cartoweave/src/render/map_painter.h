#pragma once
// Paints one frame of the map layer: the style's background, the images of
// the retained display tiles (coarser first), the current tiles' images, the
// heat maps, and then hands every tile's labels to the label painter, which
// places and draws them in screen space. It only draws what the render pump
// has finished; it never renders a tile. Interface thread only.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cartoweave/src/render/canvas.h"
#include "cartoweave/src/render/display_grid.h"
#include "cartoweave/src/render/render_pump.h"
#include "cartoweave/src/render/vector_tile_layer.h"

namespace cartoweave {

// From a tile's 0..256 units to screen pixels, turned with the map.
struct TileTransform {
    render::Point origin;
    double scale = 1;
    double rotation = 0;
    double cos = 1;
    double sin = 0;

    render::Point apply(render::Point p) const {
        const double x = p.x * scale, y = p.y * scale;
        return {origin.x + x * cos - y * sin, origin.y + x * sin + y * cos};
    }
};

// One tile's labels as the label painter receives them.
struct TileLabelRecord {
    TileKey key{0, 0, 0};
    bool ghostOnly = false;
    std::shared_ptr<const LabelIds> ids;
    // Placed symbols collected before this tile.
    std::size_t order = 0;
    bool retained = false;
    std::shared_ptr<const SymbolList> symbols;
    TileTransform transform;
};

// Places and draws the labels of a frame, on the unrotated canvas.
class LabelPainting {
public:
    virtual ~LabelPainting() = default;
    virtual std::size_t symbolCount(const SymbolList& symbols) const = 0;
    virtual void paint(render::Canvas& canvas, const std::vector<TileLabelRecord>& records, std::size_t placedCount,
                       WallTime now, std::uint64_t labelRevision, double width, double height, double pixelRatio,
                       double styleZoom, bool foreground) = 0;
    // Draws the labels of the last placement again, moved by `shift` screen
    // pixels, without placing them; false when there are none to draw so.
    virtual bool paintHeld(render::Canvas& /*canvas*/, render::Point /*shift*/, double /*width*/, double /*height*/,
                           double /*pixelRatio*/, bool /*foreground*/) {
        return false;
    }
    virtual void reset() = 0;
};

class VectorMapPainter {
public:
    VectorMapPainter(VectorTileLayerState& state, RenderPump& pump, ViewCamera camera, double pixelRatio,
                     LabelPainting* labels = nullptr);

    // One frame in logical pixels; the canvas maps them to its device pixels.
    void paint(render::Canvas& canvas, double width, double height);
    bool shouldRepaint(const VectorMapPainter& old) const;

    // Draws the heat maps of the frame, when the style has any.
    std::function<void(render::Canvas& canvas, const ViewCamera& camera, double pixelRatio, render::Point origin)>
        paintHeatmaps;
    // Set: the labels of the last placement, moved by this many screen
    // pixels, instead of a new placement.
    std::optional<render::Point> heldLabels;

    // The frame's style zoom: max(0, zoom − 1); NaN stays NaN.
    static double frameStyleZoom(double zoom) { return VectorTileLayerState::styleZoomOf(zoom); }
    // The camera's centre in world pixels at its zoom.
    static render::Point originOf(const ViewCamera& camera);
    // Where a tile of `key` lies in the view (logical pixels) of an unrotated
    // camera.
    static render::Rect viewRectOf(const ViewCamera& camera, const TileKey& key);

private:
    void drawTileImage(render::Canvas& canvas, const DisplayTile& tile, render::Point origin, double progress) const;
    void paintLabels(render::Canvas& canvas, double width, double height, render::Point centre, render::Point origin,
                     double styleZoom);

    VectorTileLayerState* _state;
    RenderPump* _pump;
    ViewCamera _camera;
    double _pixelRatio;
    LabelPainting* _labels;
};

// A frame into a plain image: the canvas over `buffer` (of the view's size
// times the pixel ratio) painted with `painter`.
void paintFrame(VectorMapPainter& painter, render::PixelBuffer& buffer, double pixelRatio);

}  // namespace cartoweave
