#pragma once
// The satellite view: one switch for the whole program between the pale base
// map and aerial imagery, the button that flips it, the imagery layers (the
// global mosaic and, from zoom 8, the national source clipped to its
// country), the credits over the map and the sources dialog.
#include "application/app/fleet/aerial_sources.h"
#include "platform/mapview/map_attribution.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/tile_layer.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QToolButton>
#include <functional>
#include <memory>

namespace korvelan {

// The process-wide switch: false at every start and never stored.
class SatelliteViewSwitch : public QObject {
    Q_OBJECT
public:
    static SatelliteViewSwitch& instance();
    bool value() const { return _value; }
    void setValue(bool value);

signals:
    void changed(bool value);

private:
    SatelliteViewSwitch() = default;
    bool _value = false;
};

inline SatelliteViewSwitch& satelliteViewEnabled() { return SatelliteViewSwitch::instance(); }

// What a map page's state shares: from set-up to disposal it follows the
// switch and rebuilds the page on each change while the page is on screen.
class SatelliteViewState {
public:
    SatelliteViewState() = default;
    ~SatelliteViewState();
    SatelliteViewState(const SatelliteViewState&) = delete;
    SatelliteViewState& operator=(const SatelliteViewState&) = delete;

    void setUpSatelliteView(std::function<void()> rebuild, std::function<bool()> onScreen = {});
    void disposeSatelliteView();
    bool satelliteView() const { return satelliteViewEnabled().value(); }

private:
    QMetaObject::Connection _connection;
};

class SatelliteViewButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kIconSize = 22;
    static constexpr int kMinSide = 40;
    explicit SatelliteViewButton(QWidget* parent = nullptr);
    // On a dark panel the layers outline is drawn in the panel's white, so
    // that the button shows without hovering.
    void setOnDarkPanel(bool dark);

private:
    void showValue(bool on);
    bool _onDarkPanel = false;
};

// The imagery layers inside a map view, from `index` in its stack upwards:
// the mosaic, then the national source while the camera has one.
class SatelliteMapLayer : public QObject {
    Q_OBJECT
public:
    // Without a network the layers share one of their own, with no disk cache.
    SatelliteMapLayer(MapView* view, int index, std::shared_ptr<TileNetwork> network = nullptr,
                      QObject* parent = nullptr);
    ~SatelliteMapLayer() override;

    TileLayer* mosaicLayer() const { return _mosaic; }
    TileLayer* nationalLayer() const { return _national; }
    const AerialSource* source() const { return _source; }

    // The options of either layer: 256-pixel tiles, no fading, one ring kept.
    static TileLayerOptions layerOptions(QString identity, TileSource source, int maxNativeZoom);
    static QByteArray userAgent();

private:
    void update(const MapCamera& camera);

    QPointer<MapView> _view;
    std::shared_ptr<TileNetwork> _network;
    QPointer<TileLayer> _mosaic;
    QPointer<TileLayer> _national;
    const AerialSource* _source = nullptr;
};

// The credits of the imagery over a map view and the sources dialog.
class MapImageryAttribution : public MapAttribution {
    Q_OBJECT
public:
    static constexpr const char* kBaseMapCredit = "© OpenMapTiles · © OpenStreetMap contributors · OpenFreeMap";
    static constexpr int kFleetMapBottomOffset = 142;
    static constexpr int kBottomOffset = 4;

    MapImageryAttribution(bool satellite, bool textOnly, int bottomOffset, QWidget* parent = nullptr);

    // Shows the credits over `view` and follows its camera.
    void attachTo(MapView* view);
    void setSatellite(bool satellite);
    bool satellite() const { return _satellite; }
    const AerialSource* source() const { return _source; }

    // What the view at this camera credits.
    static AttributionOptions optionsFor(bool satellite, bool textOnly, const AerialSource* source);
    static QString creditText(bool satellite, const AerialSource* source);

private:
    void refresh();

    bool _satellite;
    bool _textOnly;
    int _bottomOffset;
    QPointer<MapView> _view;
    const AerialSource* _source = nullptr;
};

}  // namespace korvelan
