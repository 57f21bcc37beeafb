#pragma once
// The map engine's vector tile layer in a map view: each paint is a build
// with the view's camera, camera events restart the layer's camera clock,
// and the application's state reaches its suspension handling. Drawing the
// tiles is the engine renderer's; a style's hosted map (StyleMapLayer) draws
// its own frames into the view.
#include <memory>

#include "cartoweave/src/render/vector_tile_layer.h"
#include "platform/mapview/map_layer.h"

namespace cartoweave {
class StyleMapHost;
}  // namespace cartoweave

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

// A style's hosted engine map in a map view: each paint builds it with the
// view's camera at the frame's pixel ratio and draws its frame over the
// view; camera events restart its camera clock; the application's state
// reaches its layer. The layer inserts the map when it first enters a view.
class StyleMapLayer final : public MapLayer {
    Q_OBJECT
public:
    explicit StyleMapLayer(std::unique_ptr<cartoweave::StyleMapHost> map, QObject* parent = nullptr);
    ~StyleMapLayer() override;

    void paint(QPainter& painter, const MapFrame& frame) override;
    void mapEvent(const MapEvent& event) override;

    cartoweave::StyleMapHost& map() const { return *_map; }

    // The same paint for a map this layer does not own.
    static void paintMap(cartoweave::StyleMapHost& map, QPainter& painter, const MapFrame& frame);

protected:
    void attached() override;
    void detached() override;

private:
    std::unique_ptr<cartoweave::StyleMapHost> _map;
    bool _inserted = false;
};

}  // namespace korvelan
