#include "platform/mapview/vector_tile_map_layer.h"

#include <QGuiApplication>

namespace korvelan {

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
    std::optional<cartoweave::AppLifecycle> appState;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        appState = engineLifecycleOf(QGuiApplication::applicationState());
    }
    _state->insert(appState);
}

void VectorTileMapLayer::detached() { _state->deactivate(); }

void VectorTileMapLayer::paint(QPainter& /*painter*/, const MapFrame& frame) {
    _pixelRatio = frame.devicePixelRatio > 0 ? frame.devicePixelRatio : 2.0;
    _state->build(viewCameraOf(frame.camera));
}

void VectorTileMapLayer::mapEvent(const MapEvent& event) {
    if (event.movesCamera()) _state->cameraMoved();
}

}  // namespace korvelan
