#pragma once
// Trucks that glide between their reported positions. The layer keeps one
// motion track per truck across the page's rebuilds, hands each new fix to
// it, and runs a frame ticker only while a marker moves, the application is
// in the foreground and animation is allowed here. It draws, bottom up, the
// trucks' trail lines (each truck's newest trail held back until its marker
// has caught up with the trail's end), the page's own layers, and the truck
// markers, each at the place its track shows for the layer's clock.
//
// The layer is a group of map layers in one map view: it adds its trail and
// marker layers when made and puts the page's layers between them.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "application/app/fleet/live_road_trail_cache.h"
#include "application/app/fleet/truck_motion_track.h"
#include "platform/mapview/frame_ticker.h"
#include "platform/time/clock.h"
#endif
#include "platform/mapview/marker_layer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>

namespace korvelan {
class Lifecycle;
class MapView;
class Navigator;
class PolylineLayer;
}  // namespace korvelan

namespace korvelan::fleet {

// One truck as the page hands it over.
struct TruckMarkerSample {
    TruckMapFix fix;
    // What to draw; its own point is ignored.
    Marker marker;
    TrailLines lines = noTrailLines();
};

class SmoothTruckLayer : public QObject {
    Q_OBJECT
public:
    SmoothTruckLayer(MapView& view, Clock& clock, TimerSource& timers, Lifecycle& lifecycle, QObject* parent = nullptr);
    ~SmoothTruckLayer() override;

    // The page's rebuild: the trucks to show, each once.
    void setSamples(QList<TruckMarkerSample> samples);
    const QList<TruckMarkerSample>& samples() const { return _samples; }
    // The page's own layers, drawn above the trails and below the trucks; the
    // map view owns them from now on, and layers no longer named are removed
    // from it and deleted.
    void setChildren(QList<MapLayer*> children);
    void setShowRoadLayer(bool show);

    // Whether animation is allowed here: tickers enabled in this part of the
    // interface, no request to reduce motion, and the page's route current.
    void setAnimationSettings(bool tickersEnabled, bool reduceMotion, bool routeCurrent);
    // Follows whether `page`'s route is the top one of `navigator`: another
    // page or a dialog over the map stops the animation.
    void followRoute(Navigator& navigator, QWidget* page);
    bool animates() const { return _animate; }
    bool resumed() const { return _resumed; }

    // Ends every movement at once and shows every received trail.
    void settle();

    const TruckMotionTrack* track(const QString& key) const;
    std::size_t trackCount() const { return _tracks.size(); }
    AnimationTime clock() const { return _clock; }
    bool tickerRunning() const { return _ticker->isActive(); }
    PolylineLayer* roadLayer() const { return _roadLayer; }
    MarkerLayer* truckLayer() const { return _truckLayer; }
    // Times the trail layer's lines were replaced (for tests of identity).
    int roadLayerBuilds() const { return _roadBuilds; }
    // The trail lines shown for a truck now.
    TrailLines shownRoad(const QString& key) const { return _shownRoads.value(key); }

    // One frame, with the time since the ticker started; public so that
    // benchmarks can drive frames without a timer.
    void tick(AnimationTime elapsed);

private:
    void synchronize();
    bool roadReady(const QString& key, const TruckMotionTrack& track) const;
    void refreshRoadLayer();
    void redraw();
    void updateTicker();
    void startTicker();
    void lifecycleChanged(bool resumed);
    QString markerKey(const TruckMarkerSample& sample, const MapCamera& camera) const;

    QPointer<MapView> _view;
    Clock& _clockSource;
    Lifecycle& _lifecycle;
    int _lifecycleObserver = 0;
    QList<TruckMarkerSample> _samples;
    QList<QPointer<MapLayer>> _children;
    bool _showRoadLayer = true;

    std::map<QString, std::unique_ptr<TruckMotionTrack>> _tracks;
    QHash<QString, TrailLines> _pendingRoads;
    QHash<QString, TrailLines> _shownRoads;
    QHash<QString, TruckTime> _trailEnds;
    QList<TrailLine> _roadLines;
    int _roadBuilds = 0;

    QPointer<PolylineLayer> _roadLayer;
    QPointer<MarkerLayer> _truckLayer;
    std::unique_ptr<FrameTicker> _ticker;
    SteadyTime _tickerStart;
    AnimationTime _clock{0};
    AnimationTime _clockBase{0};
    bool _resumed = true;
    bool _animate = false;
    bool _tickersEnabled = true;
    bool _reduceMotion = false;
    bool _routeCurrent = true;
    QMetaObject::Connection _routeWatch;
};

}  // namespace korvelan::fleet
