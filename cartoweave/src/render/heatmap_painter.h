#pragma once
// Heat maps are drawn in screen space, not per tile: a point's density
// depends on its neighbours in other tiles. The painter computes one density
// image per visible heat-map layer for the rotated viewport plus a 64-pixel
// margin on the heat-map worker, keeps the images and draws them every
// frame, scaled for the current camera, until a newer pass replaces them.
// At most one pass is in flight; while the view stays inside the last pass's
// area, a new pass for a zoom or content change waits until 100 ms after the
// last one started.
//
// Runs on the interface thread; answers arrive through its event loop.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/grid/heatmap_grid.h"
#include "cartoweave/src/grid/heatmap_points.h"
#include "cartoweave/src/grid/heatmap_worker.h"
#include "cartoweave/src/render/canvas.h"
#include "cartoweave/src/render/display_grid.h"

namespace cartoweave {

class Theme;
class ThemeLayer;
class HeatmapThemeLayer;

// The heat-map points of one display tile as a pass reads them.
struct HeatmapTileRecord {
    const std::vector<HeatmapPoints>* heatmaps = nullptr;
    TileKey key;
    // n × n, row-major: 1 where a tile of the current grid supplies the part.
    std::optional<std::vector<std::uint8_t>> skip;
};

// The records of the current grid's tiles, then of the retained tiles of the
// zoom closest to the grid's that still show something the grid lacks.
std::vector<HeatmapTileRecord> heatmapTilesOf(const DisplayGrid::TileMap& tiles, const DisplayGrid::TileMap& retained,
                                              std::optional<int> gridZoom);

class VectorTileLayerState;
class RenderPump;

class HeatmapPainter {
public:
    // `makeWorker` is asked at the first job.
    HeatmapPainter(std::function<void()> repaint, Clock& clock, TimerSource& timers,
                   std::function<std::unique_ptr<HeatmapWorker>()> makeWorker);
    ~HeatmapPainter();
    HeatmapPainter(const HeatmapPainter&) = delete;
    HeatmapPainter& operator=(const HeatmapPainter&) = delete;

    struct Frame {
        std::uint64_t tilesRevision = 0;
        double width = 0;  // viewport, logical pixels
        double height = 0;
        double zoom = 0;  // camera zoom
        double pixelRatio = 1;
        double rotation = 0;  // radians
        double styleZoom = 0;
        render::Point centre;  // world pixels at the camera zoom
    };

    // Whether the theme has any heat-map layer.
    static bool any(const Theme& theme);

    // The canvas is translated to the viewport's centre and rotated by the
    // camera. `tiles` is read only when a pass starts.
    void paint(render::Canvas& canvas, const Theme& theme, const std::function<std::vector<HeatmapTileRecord>()>& tiles,
               const Frame& frame);
    void reset();
    void dispose();

    struct Area {
        double left, top, right, bottom;
    };
    // For tests.
    std::uint64_t passNumber() const { return _passNumber; }
    int pending() const { return _pending; }
    std::size_t imageCount() const { return _images.size(); }
    const std::optional<Area>& passArea() const { return _passArea; }

    // What the map painter calls once per frame after the tile images (its
    // paintHeatmaps): the layer's theme and tiles, and the pump's tiles
    // revision (which, unlike the label revision, stays put while the camera
    // moves), with the frame's camera. All must outlive the function.
    static std::function<void(render::Canvas&, const ViewCamera&, double pixelRatio, render::Point origin)> hookFor(
        HeatmapPainter& painter, const VectorTileLayerState& state, const RenderPump& pump);

    // The half extents of the rotated viewport's bounding box.
    static std::pair<double, double> halfExtents(double width, double height, double rotation);

private:
    struct Key {
        double pixelRatio;
        std::uint64_t tilesRevision;
        double width, height, zoom;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Image {
        std::vector<std::uint8_t> argb;  // premultiplied ARGB32, as the canvas draws
        int pixelWidth, pixelHeight;
        double zoom, left, top, width, height;
    };
    using LayerPtr = std::shared_ptr<const ThemeLayer>;

    void maybePass(const std::vector<LayerPtr>& layers, const std::function<std::vector<HeatmapTileRecord>()>& tiles,
                   const Frame& frame);
    void pass(const std::vector<LayerPtr>& layers, const std::vector<HeatmapTileRecord>& tiles, const Frame& frame);
    std::vector<HeatmapTileInput> inputs(const HeatmapThemeLayer& layer, const std::vector<HeatmapTileRecord>& tiles,
                                         double zoom, double styleZoom) const;
    const std::array<std::uint32_t, 256>& rampOf(const LayerPtr& layer, double styleZoom);
    void completed(std::uint64_t pass, const LayerPtr& layer, double zoom, std::optional<HeatmapResult> answer);

    std::function<void()> _repaint;
    Clock& _clock;
    TimerSource& _timers;
    std::function<std::unique_ptr<HeatmapWorker>()> _makeWorker;
    std::unique_ptr<HeatmapWorker> _worker;
    std::map<LayerPtr, Image> _images;
    std::map<std::weak_ptr<const ThemeLayer>, std::array<std::uint32_t, 256>, std::owner_less<>> _ramps;
    std::optional<Key> _lastKey;
    std::optional<Area> _passArea;
    std::optional<WallTime> _passStarted;
    std::uint64_t _passNumber = 0;
    int _pending = 0;
    std::unique_ptr<Timer> _throttle;
    bool _disposed = false;
    // Tells answers still on their way that the painter is gone.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace cartoweave
