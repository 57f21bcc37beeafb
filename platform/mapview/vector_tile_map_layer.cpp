#include "platform/mapview/vector_tile_map_layer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "cartoweave/src/render/style_map_host.h"

namespace korvelan {

namespace {

// The application's state as the engine takes it; none without a GUI.
std::optional<cartoweave::AppLifecycle> currentLifecycle() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
    return engineLifecycleOf(QGuiApplication::applicationState());
}

}  // namespace

cartoweave::AppLifecycle engineLifecycleOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return cartoweave::AppLifecycle::resumed;
    case Qt::ApplicationInactive:
        return cartoweave::AppLifecycle::inactive;
    case Qt::ApplicationHidden:
        return cartoweave::AppLifecycle::hidden;
    case Qt::ApplicationSuspended:
        return cartoweave::AppLifecycle::paused;
    }
    return cartoweave::AppLifecycle::resumed;
}

VectorTileMapLayer::VectorTileMapLayer(cartoweave::VectorTileLayer config, cartoweave::StoreFactory& stores,
                                       cartoweave::LayerRenderer& renderer, cartoweave::Clock& clock,
                                       cartoweave::TimerSource& timers, QObject* parent)
    : MapLayer(parent),
      _state(std::make_unique<cartoweave::VectorTileLayerState>(std::move(config), stores, renderer, clock, timers)) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) { _state->lifecycleChanged(engineLifecycleOf(s)); });
    }
}

VectorTileMapLayer::~VectorTileMapLayer() { _state->dispose(); }

cartoweave::ViewCamera VectorTileMapLayer::viewCameraOf(const MapCamera& camera) {
    return cartoweave::ViewCamera{
        cartoweave::GridCamera{camera.zoom(), camera.center().latitude, camera.center().longitude,
                               camera.size().width(), camera.size().height()},
        camera.rotation()};
}

void VectorTileMapLayer::attached() {
    if (_state->inserted()) {
        _state->activate();
        return;
    }
    _state->insert(currentLifecycle());
}

void VectorTileMapLayer::detached() { _state->deactivate(); }

void VectorTileMapLayer::paint(QPainter& /*painter*/, const MapFrame& frame) {
    _pixelRatio = frame.devicePixelRatio > 0 ? frame.devicePixelRatio : 2.0;
    _state->build(viewCameraOf(frame.camera));
}

void VectorTileMapLayer::mapEvent(const MapEvent& event) {
    if (event.movesCamera()) _state->cameraMoved();
}

// ---------------------------------------------------------------------------

StyleMapLayer::StyleMapLayer(std::unique_ptr<cartoweave::StyleMapHost> map, QObject* parent)
    : MapLayer(parent), _map(std::move(map)) {
    _map->onRepaint = [this] { requestRepaint(); };
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) { _map->layer().lifecycleChanged(engineLifecycleOf(s)); });
    }
}

StyleMapLayer::~StyleMapLayer() { _map->onRepaint = nullptr; }

void StyleMapLayer::attached() {
    if (_inserted) {
        _map->layer().activate();
        return;
    }
    _inserted = true;
    _map->insert(currentLifecycle());
}

void StyleMapLayer::detached() { _map->layer().deactivate(); }

void StyleMapLayer::paint(QPainter& painter, const MapFrame& frame) { paintMap(*_map, painter, frame); }

void StyleMapLayer::mapEvent(const MapEvent& event) {
    if (event.movesCamera()) _map->cameraMoved();
}

void StyleMapLayer::paintMap(cartoweave::StyleMapHost& map, QPainter& painter, const MapFrame& frame) {
    const double ratio = frame.devicePixelRatio > 0 ? frame.devicePixelRatio : 1.0;
    const QSizeF size = frame.camera.size();
    if (size.isEmpty()) return;
    map.build(VectorTileMapLayer::viewCameraOf(frame.camera), ratio);
    auto buffer = cartoweave::render::PixelBuffer::create(static_cast<int>(std::ceil(size.width() * ratio)),
                                                          static_cast<int>(std::ceil(size.height() * ratio)));
    if (!buffer) return;
    map.paint(*buffer);
    const QImage image(buffer->data(), buffer->width(), buffer->height(), buffer->stride(),
                       QImage::Format_ARGB32_Premultiplied);
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
}

}  // namespace korvelan
