#pragma once
// The map engine's vector tile layer in a map view: each paint is a build
// with the view's camera, camera events restart the layer's camera clock,
// and the application's state reaches its suspension handling. Drawing the
// tiles is the engine renderer's.
#include <memory>

#include "cartoweave/src/render/vector_tile_layer.h"
#include "platform/mapview/map_layer.h"

namespace korvelan {

// The application's state as the engine's layers take it.
cartoweave::AppLifecycle engineLifecycleOf(Qt::ApplicationState state);

class VectorTileMapLayer final : public MapLayer {
    Q_OBJECT
public:
    VectorTileMapLayer(cartoweave::VectorTileLayer config, cartoweave::StoreFactory& stores,
                       cartoweave::LayerRenderer& renderer, cartoweave::Clock& clock, cartoweave::TimerSource& timers,
                       QObject* parent = nullptr);
    ~VectorTileMapLayer() override;

    void paint(QPainter& painter, const MapFrame& frame) override;
    void mapEvent(const MapEvent& event) override;

    cartoweave::VectorTileLayerState& state() { return *_state; }
    // The ratio of the last frame, 2 before the first.
    double devicePixelRatio() const { return _pixelRatio; }

    static cartoweave::ViewCamera viewCameraOf(const MapCamera& camera);

protected:
    void attached() override;
    void detached() override;

private:
    std::unique_ptr<cartoweave::VectorTileLayerState> _state;
    double _pixelRatio = cartoweave::VectorTileLayerState::devicePixelRatioOf(std::nullopt);
};

}  // namespace korvelan
