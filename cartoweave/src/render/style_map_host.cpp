#include "cartoweave/src/render/style_map_host.h"

#include <utility>

namespace cartoweave {

VectorTileLayer StyleMapHost::layerOf(const std::shared_ptr<Style>& style, VectorTileLayer base) {
    base.theme = style->theme;
    // The providers live in the style, which outlives the layer.
    base.tileProviders = std::shared_ptr<const TileProviders>(style, &style->tileProviders);
    base.glyphSource = style->glyphSource;
    return base;
}

StyleMapHost::StyleMapHost(VectorTileLayer config, Services services) {
    Task<std::shared_ptr<ByteCache>> cache =
        services.diskCache ? services.diskCache() : Task<std::shared_ptr<ByteCache>>::fromValue(nullptr);
    std::shared_ptr<PlatformExecutor> executor =
        services.executor ? std::move(services.executor) : std::make_shared<PlatformExecutor>();
    _labelText = std::make_shared<LabelTextLayout>();
    _labelText->setGlyphs(std::dynamic_pointer_cast<GlyphSource>(config.glyphSource));
    _labelWork = std::make_unique<LabelSymbolWork>(_labelText);
    _labels = std::make_unique<LabelPainter>(_labelText);
    _stores = makeStoreFactory(std::move(cache), std::move(executor), *services.clock, config.logger);
    _pump = std::make_unique<RenderPump>(*services.frames, *services.clock, *services.timers, _labelWork.get());
    _layer =
        std::make_unique<VectorTileLayerState>(std::move(config), *_stores, *_pump, *services.clock, *services.timers);
    _pump->setLayer(*_layer);
    _pump->onRepaint = [this] {
        if (onRepaint) onRepaint();
    };
}

StyleMapHost::~StyleMapHost() {
    _pump->onRepaint = nullptr;
    _layer->dispose();
    _labels->dispose();
}

void StyleMapHost::insert(std::optional<AppLifecycle> appState) { _layer->insert(appState); }

void StyleMapHost::build(const ViewCamera& camera, double pixelRatio) {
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
    if (tiles.empty()) return false;
    for (const auto& [key, tile] : tiles) {
        if (tile->isLoading() || tile->imageProvisional || _pump->hasParkedJob(tile)) return false;
    }
    return true;
}

void StyleMapHost::paint(render::PixelBuffer& buffer, double pixelRatio) const {
    if (!_camera) return;
    VectorMapPainter painter(*_layer, *_pump, *_camera, pixelRatio, _labels.get());
    paintFrame(painter, buffer, pixelRatio);
}

void StyleMapHost::paint(render::Canvas& canvas) const {
    if (!_camera) return;
    VectorMapPainter painter(*_layer, *_pump, *_camera, _pixelRatio, _labels.get());
    painter.paint(canvas, _camera->grid.width, _camera->grid.height);
}

}  // namespace cartoweave
