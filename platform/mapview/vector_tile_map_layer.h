#pragma once
// The map engine's vector tile layer in a map view: each paint is a build
// with the view's camera, camera events restart the layer's camera clock,
// and the application's state reaches its suspension handling. Drawing the
// tiles is the engine renderer's; a style's hosted map (StyleMapLayer) draws
// its own frames into the view.
#include <memory>

#include "cartoweave/src/render/canvas.h"
#include "cartoweave/src/render/vector_tile_layer.h"
#include "platform/mapview/map_layer.h"

namespace cartoweave {
class StyleMapHost;
}  // namespace cartoweave

namespace korvelan {

// The application's state as the engine's layers take it.
cartoweave::AppLifecycle engineLifecycleOf(Qt::ApplicationState state);

// Drops the engine's shared tile caches and rendered results that no live map layer uses any
// more (after the last map page went, e.g. on signing out).
void releaseUnusedMapCaches();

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

// The frames of a style's hosted engine map in a map view: each paint builds
// the map with the view's camera at the frame's pixel ratio (2 when the frame
// names none) and draws it. Where the map's background is opaque and the
// frame maps the view onto whole pixels of an image with nothing clipped but
// to the frame's band, the map is drawn straight into the frame's pixels
// (the band's only); otherwise into one buffer kept from frame to frame and
// drawn over the view.
class HostedMapFrames {
public:
    void paint(cartoweave::StyleMapHost& map, QPainter& painter, const MapFrame& frame);
    // The map's background covers the view with opaque pixels at the frame's zoom.
    static bool opaque(cartoweave::StyleMapHost& map, const MapFrame& frame);
    // As a layer over it says: the picture stays until the map asks for a repaint.
    static bool drawsStill(cartoweave::StyleMapHost& map);
    static bool drawsStillPanned(cartoweave::StyleMapHost& map);
    // The map's repaints reach `layer`: the whole layer, or only the area of
    // a tile that arrived.
    static void repaintOnChange(cartoweave::StyleMapHost& map, MapLayer& layer);
    static void stopRepaints(cartoweave::StyleMapHost& map);
    // A camera event for the map. A pan holds its labels, so that the view
    // may move its kept picture and draw only what the move uncovers; any
    // other move places them again. True when the map must be drawn again.
    static bool cameraMoved(cartoweave::StyleMapHost& map, const MapEvent& event);

    // The bytes of the kept buffer (none after direct paints only).
    qsizetype bufferBytes() const;
    int directPaints() const { return _direct; }

private:
    std::optional<cartoweave::render::PixelBuffer> _buffer;
    int _direct = 0;
};

// A style's hosted engine map in a map view: drawn by HostedMapFrames;
// camera events restart its camera clock; the application's state reaches
// its layer. The layer inserts the map when it first enters a view.
class StyleMapLayer final : public MapLayer {
    Q_OBJECT
public:
    explicit StyleMapLayer(std::unique_ptr<cartoweave::StyleMapHost> map, QObject* parent = nullptr);
    ~StyleMapLayer() override;

    void paint(QPainter& painter, const MapFrame& frame) override;
    void mapEvent(const MapEvent& event) override;
    bool coversView(const MapFrame& frame) const override;
    bool drawsStill(const MapFrame& frame) const override;
    bool drawsStillPanned(const MapFrame& frame) const override;

    cartoweave::StyleMapHost& map() const { return *_map; }
    const HostedMapFrames& frames() const { return _frames; }

protected:
    void attached() override;
    void detached() override;

private:
    std::unique_ptr<cartoweave::StyleMapHost> _map;
    HostedMapFrames _frames;
    bool _inserted = false;
};

}  // namespace korvelan
