#pragma once
// RecordedRouteMap: what a trip's truck actually did, on the pale base map
// (under satellite imagery while the switch is on, unless the map is still):
// the route matched to the roads as coloured segments, the recorded stops
// with their minutes, a start label and the truck at its last recorded
// position. It loads nothing itself; callers hand it the points and learn of
// the base map through onReady and onError.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/fleet/base_map_layer.h"
#include "application/app/fleet/route_segments.h"
#include "application/core/json_value.h"
#include "platform/mapview/marker_layer.h"

class QLabel;

namespace korvelan {
class MapImageryAttribution;
class MapLayer;
class MapView;
class PolylineLayer;
class SatelliteMapLayer;
class SatelliteViewState;
}  // namespace korvelan

namespace korvelan::fleet {

// Makes the bottom layer of a route map, handed the map's callbacks; none
// gives the application's pale base map.
using RouteBaseMapFactory = std::function<MapLayer*(PaleMapLayer::Callbacks)>;

struct RecordedRouteMapOptions {
    std::optional<LatLng> parkingPosition;
    QString parkingName;
    Json recordedPoints = Json::array();
    Json blackStops = Json::array();
    Json roadPoints = Json::array();
    std::function<void()> onReady;
    std::function<void(const QString&)> onError;
    // No gestures, no satellite imagery, and the credits printed in full (so
    // they are part of any image of it).
    bool isStatic = false;
    // What the pale base map runs on; its readiness is checked only while
    // `pageIsCurrent` holds, so a covered route map does not poll.
    PaleMapLayer::Environment baseMap;
    QString driverName;
    QString plate;
    QString trailerPlate;
};

// A recorded stop as route maps draw it: a dot on the point and
// "Parada · {0} min" on a white label below, in a 170 × 80 box.
Marker routeStopMarker(LatLng point, double minutes);

class RecordedRouteMap : public QWidget {
    Q_OBJECT
public:
    static constexpr double kOpenZoom = 17;
    static constexpr double kFitMaxZoom = 18;

    explicit RecordedRouteMap(RecordedRouteMapOptions options, RouteBaseMapFactory baseMap = {},
                              QWidget* parent = nullptr);
    ~RecordedRouteMap() override;

    const std::vector<RouteSample>& samples() const { return _samples; }
    // None when there are no samples (only the notice is shown).
    MapView* map() const { return _map; }
    PolylineLayer* segmentLayer() const { return _segments; }
    MarkerLayer* markerLayer() const { return _markers; }
    // The imagery layers while the satellite view is shown; none otherwise.
    SatelliteMapLayer* imagery() const { return _imagery.get(); }
    QLabel* notice() const { return _notice; }

    // A widget over the top centre of the map, kept `rightClear` pixels clear
    // of the right edge; part of every capture of the map.
    void setBanner(QWidget* banner, int rightClear);
    // New matched road points: only the segments are drawn again.
    void setRoadPoints(const Json& roadPoints);
    // More recorded points of the same route: the markers move and the map,
    // its base map and camera stay. False, changing nothing, when this map
    // has no samples or the points have none (a new map is needed).
    bool setRecordedPoints(const Json& points);

private:
    void buildMarkers();
    // Puts the imagery above the base map, or takes it away, as the switch says.
    void showSatellite();

    RecordedRouteMapOptions _options;
    std::vector<RouteSample> _samples;
    MapView* _map = nullptr;
    PolylineLayer* _segments = nullptr;
    MarkerLayer* _markers = nullptr;
    QLabel* _notice = nullptr;
    QPointer<QWidget> _banner;
    QPointer<MapImageryAttribution> _credit;
    std::unique_ptr<SatelliteViewState> _satellite;
    std::unique_ptr<SatelliteMapLayer> _imagery;
    int _imageryIndex = 0;
};

}  // namespace korvelan::fleet
