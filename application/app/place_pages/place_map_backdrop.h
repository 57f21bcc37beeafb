#pragma once
// The bottom of every place map: the pale base map (when the page is given
// one), the satellite imagery while the switch is on, and the imagery credits
// over the map's bottom edge. Lives as long as its map.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "application/app/fleet/satellite_view.h"

namespace korvelan {
class MapLayer;
class MapView;
}  // namespace korvelan

namespace korvelan::places {

class PlaceMapBackdrop : public QObject {
    Q_OBJECT
public:
    // `baseMap` makes the bottom layer; none leaves the plain background.
    PlaceMapBackdrop(MapView& view, const std::function<MapLayer*()>& baseMap);
    ~PlaceMapBackdrop() override;
    MapImageryAttribution* credits() const { return _credit; }
    bool showsImagery() const { return _imagery != nullptr; }

private:
    void show();

    QPointer<MapView> _view;
    int _imageryIndex = 0;
    QPointer<MapImageryAttribution> _credit;
    SatelliteViewState _state;
    std::unique_ptr<SatelliteMapLayer> _imagery;
};

}  // namespace korvelan::places
