/*
 * Wires one layer's stores, pump, painters and state together and turns cameras into frames.
 * build() hands view and camera to the pump and the layer, the pump reports news through the
 * repaint callbacks, and the paint() overloads draw the last camera; before the first build() they
 * draw nothing. During a pan the labels are held: panned() starts the hold, heldShift() measures
 * how far the camera has moved since the labels were placed, and paintWith() either passes that
 * shift on or lets the frame place them anew and remembers its camera.
 */
#include "cartoweave/src/render/style_map_host.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "cartoweave/src/qt/qt_event_loop.h"
#include "cartoweave/src/render/heatmap_layouter.h"
#include "cartoweave/src/render/label_hit_testing.h"

namespace cartoweave {

// The pump as the layer state sees it, with the heat maps starting over
// whenever the layer clears its tiles: answers of passes over the cleared
// tiles are dropped with the images.
class StyleMapHost::Renderer final : public LayerRenderer {
public:
    // Holds plain references, so the pump and both painters must outlive it; the host's member
    // order destroys this object before them.
    Renderer(RenderPump& pump, HeatmapPainter& heatmaps, LabelPainter& labels)
        : _pump(pump), _heatmaps(heatmaps), _labels(labels) {}

    void enqueueRaster(const DisplayTilePtr& tile, RasterJobRequest request) override {
        _pump.enqueueRaster(tile, std::move(request));
    }
    void enqueueCachedSymbols(const DisplayTilePtr& tile, std::int64_t priority,
                              std::shared_ptr<const SymbolList> symbols, bool fadeIn) override {
        _pump.enqueueCachedSymbols(tile, priority, std::move(symbols), fadeIn);
    }
    void setTileSymbols(const DisplayTilePtr& tile, std::shared_ptr<const SymbolList> symbols,
                        bool provisional) override {
        _pump.setTileSymbols(tile, std::move(symbols), provisional);
    }
    void labelCandidatesChanged() override { _pump.labelCandidatesChanged(); }
    void repaint() override { _pump.repaint(); }
    void repaintTile(const DisplayTile& tile) override { _pump.repaintTile(tile); }
    void releaseTile(DisplayTile& tile, bool parkLabels) override { _pump.releaseTile(tile, parkLabels); }
    void clearQueue() override { _pump.clearQueue(); }
    void resetLabels() override {
        _pump.resetLabels();
        _labels.reset();
        _heatmaps.reset();
    }
    std::shared_ptr<const TileResult> cachedResult(const TileKey& key) override { return _pump.cachedResult(key); }
    void removeCachedResults(const std::function<bool(const TileKey&)>& test) override {
        _pump.removeCachedResults(test);
    }
    // The glyph atlas goes along with the tile images, since the labels are drawn from it and not
    // from the tiles.
    void discardSuspectImages() override {
        _pump.discardSuspectImages();
        _labels.discardGlyphAtlas();
    }
    void releaseResultCache(const VectorTileLayer& config) override { _pump.releaseResultCache(config); }
    void glyphsChanged(const std::shared_ptr<StyleGlyphSource>& glyphs) override { _pump.glyphsChanged(glyphs); }
    void featureStatesChanged(const FeatureStates* states) override {
        _pump.featureStatesChanged(states);
        _labels.setFeatureStates(states);
    }
    void installLabelWorker(const Theme& theme) override { _pump.installLabelWorker(theme); }
    void resume() override { _pump.resume(); }
    void dispose() override { _pump.dispose(); }
    std::vector<RenderedFeature> queryRenderedFeatures(const geometry::HitArea& area,
                                                       const ViewCamera& camera) override {
        return _pump.queryRenderedFeatures(area, camera);
    }

private:
    RenderPump& _pump;
    HeatmapPainter& _heatmaps;
    LabelPainter& _labels;
};

// Replaces the theme, providers and glyphs of `base` and keeps its other fields. `style` must not
// be null, and the providers pointer shares ownership of the whole style instead of copying the
// member.
VectorTileLayer StyleMapHost::layerOf(const std::shared_ptr<Style>& style, VectorTileLayer base) {
    base.theme = style->theme;
    // The providers live in the style, which outlives the layer.
    base.tileProviders = std::shared_ptr<const TileProviders>(style, &style->tileProviders);
    base.glyphSource = style->glyphSource;
    return base;
}

// The parts are built in the order they need each other: label text before its worker and painter,
// the pump before the renderer, the renderer before the layer. `config` is moved into the layer,
// so everything read from it has to come earlier. The frame clock, clock and timers are
// dereferenced without a test and must be set; executor, disk cache and heat-map worker have
// defaults.
StyleMapHost::StyleMapHost(VectorTileLayer config, Services services) : _timers(services.timers) {
    Task<std::shared_ptr<ByteCache>> cache =
        services.diskCache ? services.diskCache() : Task<std::shared_ptr<ByteCache>>::fromValue(nullptr);
    _executor = services.executor ? std::move(services.executor) : std::make_shared<PlatformExecutor>();
    _labelText = std::make_shared<LabelTextLayout>();
    // The cast gives null when the configured glyph source is absent or of another kind.
    _labelText->setGlyphs(std::dynamic_pointer_cast<GlyphSource>(config.glyphSource));
    _labelWork = std::make_unique<LabelSymbolWork>(_labelText, qtEventLoop());
    _labels = std::make_unique<LabelPainter>(_labelText);
    _stores = makeStoreFactory(std::move(cache), _executor, *services.clock, config.logger);
    _pump = std::make_unique<RenderPump>(*services.frames, *services.clock, *services.timers, _labelWork.get());
    std::function<std::unique_ptr<HeatmapWorker>()> heatmapWorker = std::move(services.heatmapWorker);
    if (!heatmapWorker) heatmapWorker = [] { return std::make_unique<PlatformHeatmapWorker>(qtEventLoop()); };
    _heatmaps = std::make_unique<HeatmapPainter>(
        [this] {
            // Read at each call, so the owner may set or replace onRepaint after construction.
            if (onRepaint) onRepaint();
        },
        *services.clock, *services.timers, std::move(heatmapWorker));
    _renderer = std::make_unique<Renderer>(*_pump, *_heatmaps, *_labels);
    _layer = std::make_unique<VectorTileLayerState>(std::move(config), *_stores, *_renderer, *services.clock,
                                                    *services.timers);
    // Pump and layer need each other: the layer got the pump through the renderer, and the pump
    // learns of the layer only now that it exists.
    _pump->setLayer(*_layer);
    _pump->screenLabelsAt = [this](const geometry::HitArea& area) {
        // Labels held through a pan are drawn moved by the pan: asked where
        // they are drawn, not where they were placed.
        const std::optional<render::Point> shift = heldShift(_pixelRatio);
        if (!shift) return screenLabelHits(*_labels, area);
        // The area moves back by the shift. With labels drawn 30 pixels to the right of where they
        // were placed, a query at x = 130 is tested at x = 100.
        return screenLabelHits(*_labels, area.map([&](geometry::Point p) {
            return geometry::Point{p.x - shift->x, p.y - shift->y};
        }));
    };
    _pump->onRepaint = [this] {
        if (onRepaint) onRepaint();
    };
    _pump->onTileRepaint = [this](const DisplayTile& tile) {
        if (onRepaintArea) {
            // Without an area callback, or when the change may show beyond the tile's square, the
            // whole frame is asked for instead.
            if (const std::optional<render::Rect> area = areaOf(tile)) {
                onRepaintArea(*area);
                return;
            }
        }
        if (onRepaint) onRepaint();
    };
    // The theme is read at each tile, so a replaced theme lays out its own
    // heat-map layers.
    _pump->layoutHeatmap = [this](const TilePaintData& data, double styleZoom) {
        const ThemePtr& theme = _layer->config().theme;
        return theme ? layoutTileHeatmaps(data, *theme, styleZoom) : std::nullopt;
    };
}

// The pump's repaint callbacks capture this host, so they are unhooked before the parts they reach
// are disposed.
StyleMapHost::~StyleMapHost() {
    _pump->onRepaint = nullptr;
    _pump->onTileRepaint = nullptr;
    // Stops the worker and drops answers still on their way.
    _heatmaps->dispose();
    // This hook reads the layer's configuration, so it goes before the layer is disposed.
    _pump->layoutHeatmap = nullptr;
    _layer->dispose();
    _labels->dispose();
    // The stores may outlive the host in the process's registries; its
    // preparation threads must not.
    _executor->dispose();
}

void StyleMapHost::insert(std::optional<AppLifecycle> appState) { _layer->insert(appState); }

void StyleMapHost::build(const ViewCamera& camera, double pixelRatio) {
    // Compared with the previous camera, so this has to run before _camera and _pixelRatio are
    // overwritten. A camera that only moves or zooms leaves the pump's view alone.
    if (!_camera || _camera->grid.width != camera.grid.width || _camera->grid.height != camera.grid.height ||
        _pixelRatio != pixelRatio) {
        _pump->setView(camera.grid.width, camera.grid.height, pixelRatio);
    }
    _camera = camera;
    _pixelRatio = pixelRatio;
    _layer->build(camera);
}

bool StyleMapHost::fullyDrawn() const {
    if (!_camera || !_layer->inserted() || !_pump->queueEmpty()) return false;
    const auto& tiles = _layer->grid().tiles();
    // An empty grid counts as not drawn yet, since the loop below would otherwise find nothing to
    // object to.
    if (tiles.empty()) return false;
    for (const auto& [key, tile] : tiles) {
        if (tile->isLoading() || tile->imageProvisional || _pump->hasParkedJob(tile)) return false;
    }
    return true;
}

// Each pan replaces the timer, so the wait counts from the latest one. When it runs out, only the
// flag is cleared and a frame requested; that frame finds no shift and places the labels.
void StyleMapHost::panned() {
    _holding = true;
    _settle = _timers->singleShot(kLabelsSettle, [this] {
        _holding = false;
        if (onRepaint) onRepaint();
    });
}

// Ends the hold without asking for a frame; the next paint places the labels.
void StyleMapHost::labelsSettled() {
    _settle.reset();
    _holding = false;
}

bool StyleMapHost::labelsHeld() const { return heldShift(_pixelRatio).has_value(); }

bool StyleMapHost::drawsStill() const {
    // Complete tiles are not enough: while the pump's ticker runs, the next frame may still
    // differ.
    if (fullyDrawn() && !_pump->tickerRunning()) return true;
    // Placed labels move with every tile that arrives; held ones do not. A
    // tile over a kept coarser one, or fading, changes more than its square.
    return _camera && _camera->rotationDegrees == 0 && labelsHeld() && _layer->grid().retained().empty() && !fading();
}

// The tests of drawsStill() without labelsHeld(), because the pan to come is what starts the hold.
bool StyleMapHost::drawsStillPanned() const {
    if (drawsStill()) return true;
    // Before the first frame the camera is not known yet: the one asking
    // knows whether it turns.
    return (!_camera || _camera->rotationDegrees == 0) && _layer->grid().retained().empty() && !fading();
}

bool StyleMapHost::fading() const {
    const Duration fade = _layer->config().tileFadeDuration;
    // With no fade duration nothing fades, and fadeProgress is not asked to work with zero.
    if (fade.count() <= 0) return false;
    const WallTime now = _layer->clock().now();
    const auto& tiles = _layer->grid().tiles();
    return std::any_of(tiles.begin(), tiles.end(),
                       [&](const auto& entry) { return entry.second->fadeProgress(now, fade) < 1.0; });
}

// Gives an area only if nothing outside the tile's square can change: an unturned camera, held
// labels, no kept tiles, no heat map in the tile, a tile of the grid's own zoom and no fade under
// way. In every other case the caller repaints the whole frame.
std::optional<render::Rect> StyleMapHost::areaOf(const DisplayTile& tile) const {
    if (!_camera || _camera->rotationDegrees != 0 || !labelsHeld() || !_layer->grid().retained().empty() ||
        (tile.heatmaps && !tile.heatmaps->empty()) || _layer->grid().gridZoom() != int(tile.key.z) || fading())
        return std::nullopt;
    const render::Rect r = VectorMapPainter::viewRectOf(*_camera, tile.key);
    // A whole pixel more around it: the image is drawn smoothed at its edges.
    const double left = std::floor(r.x) - 1, top = std::floor(r.y) - 1;
    // Rounded outwards, then one pixel more on each side: a tile from x = 10.4 to 266.4 gives left
    // 9 and right 268, so a width of 259.
    return render::Rect{left, top, std::ceil(r.x + r.width) + 1 - left, std::ceil(r.y + r.height) + 1 - top};
}

// None means that the labels must be placed again: no hold, no camera, no frame that placed them
// yet, or a change other than a pan.
std::optional<render::Point> StyleMapHost::heldShift(double pixelRatio) const {
    if (!_holding || !_camera || !_placed) return std::nullopt;
    const ViewCamera& from = _placed->first;
    const ViewCamera& to = *_camera;
    // Only a pan moves every label alike.
    if (_placed->second != pixelRatio || from.grid.zoom != to.grid.zoom || from.rotationDegrees != to.rotationDegrees ||
        from.grid.width != to.grid.width || from.grid.height != to.grid.height)
        return std::nullopt;
    const render::Point a = VectorMapPainter::originOf(from), b = VectorMapPainter::originOf(to);
    // Old origin minus new: an origin going from 1000 to 1030 gives dx = -30, so the labels move
    // 30 to the left with the map.
    const double dx = a.x - b.x, dy = a.y - b.y;
    const double r = to.rotationDegrees * std::numbers::pi / 180.0;
    // The shift is turned by the camera's rotation into view directions: at 90 degrees (-30, 0)
    // becomes (0, -30).
    return render::Point{dx * std::cos(r) - dy * std::sin(r), dx * std::sin(r) + dy * std::cos(r)};
}

// Requires _camera; each paint() tests it first.
void StyleMapHost::paintWith(VectorMapPainter& painter, double pixelRatio) const {
    painter.paintHeatmaps = HeatmapPainter::hookFor(*_heatmaps, *_layer, *_pump);
    painter.heldLabels = heldShift(pixelRatio);
    // Recorded only by a frame that places the labels. Held frames keep the older camera, so the
    // shift is measured from the placing frame each time and does not add up errors.
    if (!painter.heldLabels) _placed = std::make_pair(*_camera, pixelRatio);
}

void StyleMapHost::paint(render::PixelBuffer& buffer, double pixelRatio) const {
    if (!_camera) return;
    VectorMapPainter painter(*_layer, *_pump, *_camera, pixelRatio, _labels.get());
    paintWith(painter, pixelRatio);
    paintFrame(painter, buffer, pixelRatio);
}

void StyleMapHost::paint(render::PixelBuffer& buffer, render::Point offset) const {
    if (!_camera) return;
    VectorMapPainter painter(*_layer, *_pump, *_camera, _pixelRatio, _labels.get());
    paintWith(painter, _pixelRatio);
    auto canvas = render::makeCanvas(buffer);
    // Moved before scaling, so the offset counts in device pixels: at ratio 2 an offset of 100
    // skips 50 logical pixels. The painter still gets the full view size and the buffer cuts out
    // its part.
    canvas->translate(-offset.x, -offset.y);
    canvas->scale(_pixelRatio, _pixelRatio);
    painter.paint(*canvas, _camera->grid.width, _camera->grid.height);
}

// Sets no scale of its own, unlike the overload with an offset, so the canvas must already work in
// logical pixels.
void StyleMapHost::paint(render::Canvas& canvas) const {
    if (!_camera) return;
    VectorMapPainter painter(*_layer, *_pump, *_camera, _pixelRatio, _labels.get());
    paintWith(painter, _pixelRatio);
    painter.paint(canvas, _camera->grid.width, _camera->grid.height);
}

}  // namespace cartoweave
