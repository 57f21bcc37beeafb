#pragma once
// One vector tile layer of a read style, hosted without a map view: its
// stores, its render pump (tiles drawn by the tile rasterizer) and its
// state. A host feeds it cameras and paints its frames into plain images;
// the application's base map and the command-line renderer both sit on it.
// Interface thread only.
#include <functional>
#include <memory>

#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/frame_clock.h"
#include "cartoweave/src/pipeline/platform_executor.h"
#include "cartoweave/src/render/heatmap_painter.h"
#include "cartoweave/src/render/label_frame.h"
#include "cartoweave/src/render/label_symbol_work.h"
#include "cartoweave/src/render/map_painter.h"
#include "cartoweave/src/render/render_pump.h"
#include "cartoweave/src/render/vector_tile_layer.h"
#include "cartoweave/src/style/style_reader.h"

namespace cartoweave {

class StyleMapHost {
public:
    struct Services {
        FrameClock* frames = nullptr;
        Clock* clock = nullptr;
        TimerSource* timers = nullptr;
        // Tile preparation, the layer's own (disposed with the host); one on
        // this thread's event loop when absent.
        std::shared_ptr<PlatformExecutor> executor;
        // None: tiles are kept in memory only.
        std::function<Task<std::shared_ptr<ByteCache>>()> diskCache;
        // The heat-map painter's worker, asked at its first pass; one on a
        // thread of its own answering on this thread's event loop when absent.
        std::function<std::unique_ptr<HeatmapWorker>()> heatmapWorker;
    };

    // The layer of the style's theme, tile providers and glyphs, with the
    // rest of the configuration as `base` has it. The style must outlive
    // the host.
    static VectorTileLayer layerOf(const std::shared_ptr<Style>& style, VectorTileLayer base = {});

    StyleMapHost(VectorTileLayer config, Services services);
    ~StyleMapHost();
    StyleMapHost(const StyleMapHost&) = delete;
    StyleMapHost& operator=(const StyleMapHost&) = delete;

    // Inserts the layer (once); the application's state as the host knows it.
    void insert(std::optional<AppLifecycle> appState = std::nullopt);
    // The view in logical pixels and its pixel ratio; then the camera.
    void build(const ViewCamera& camera, double pixelRatio);
    void cameraMoved() { _layer->cameraMoved(); }
    // The camera pans: the labels stay as last placed and move with the map
    // until the camera has kept still for kLabelsSettle, then they are placed
    // again (onRepaint asks for that frame). Placing every label on each
    // frame of a drag costs more than the frame may. Any other move of the
    // camera places them again at once.
    void panned();
    void labelsSettled();
    // True while frames draw the held labels instead of placing them.
    bool labelsHeld() const;
    static constexpr Duration kLabelsSettle{150};
    // Every tile of the view has its final image and nothing is queued.
    bool fullyDrawn() const;
    // One frame of the last camera into a buffer of its size × ratio.
    void paint(render::PixelBuffer& buffer) const { paint(buffer, _pixelRatio); }
    // The part of the frame whose top left device pixel is `offset`, into a
    // buffer of that part's size.
    void paint(render::PixelBuffer& buffer, render::Point offset) const;
    // The same frame at another pixel ratio (a thumbnail).
    void paint(render::PixelBuffer& buffer, double pixelRatio) const;
    void paint(render::Canvas& canvas) const;

    // Fires whenever the pump has something new to show.
    std::function<void()> onRepaint;
    // Fires instead of onRepaint when only `area` (logical pixels of the last
    // camera's view) shows something new: a tile arrived while the labels are
    // held, so nothing beyond its square changes.
    std::function<void(const render::Rect& area)> onRepaintArea;
    // True when a frame of the same camera draws the same pixels until one of
    // the two callbacks fires: the map is whole, or it is still being drawn
    // under held labels, each new tile reported with its area.
    bool drawsStill() const;
    // True when drawsStill() holds once the camera pans from the next frame
    // of an unturned camera: the pan holds the labels placed in that frame.
    bool drawsStillPanned() const;

    VectorTileLayerState& layer() { return *_layer; }
    LabelPainter& labels() { return *_labels; }
    RenderPump& pump() { return *_pump; }
    HeatmapPainter& heatmaps() { return *_heatmaps; }
    const std::optional<ViewCamera>& camera() const { return _camera; }
    double pixelRatio() const { return _pixelRatio; }

private:
    std::shared_ptr<PlatformExecutor> _executor;
    // The labels: texts laid out and warmed by the pump, placed and drawn by
    // the painter over every frame.
    std::shared_ptr<LabelTextLayout> _labelText;
    std::unique_ptr<LabelSymbolWork> _labelWork;
    std::unique_ptr<LabelPainter> _labels;
    std::unique_ptr<StoreFactory> _stores;
    class Renderer;

    std::unique_ptr<RenderPump> _pump;
    std::unique_ptr<HeatmapPainter> _heatmaps;
    std::unique_ptr<Renderer> _renderer;
    std::unique_ptr<VectorTileLayerState> _layer;
    std::optional<ViewCamera> _camera;
    double _pixelRatio = 1;
    TimerSource* _timers = nullptr;
    bool _holding = false;
    std::unique_ptr<Timer> _settle;
    // The camera and ratio of the frame that last placed the labels.
    mutable std::optional<std::pair<ViewCamera, double>> _placed;
    // How far the held labels move for the last camera, if they are held.
    std::optional<render::Point> heldShift(double pixelRatio) const;
    // A tile of the view cross-fades from what it showed before.
    bool fading() const;
    // The area a tile's change shows in, when nothing else changes with it.
    std::optional<render::Rect> areaOf(const DisplayTile& tile) const;
    void paintWith(VectorMapPainter& painter, double pixelRatio) const;
};

}  // namespace cartoweave
