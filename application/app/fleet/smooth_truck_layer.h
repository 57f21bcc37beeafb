#pragma once
// Trucks that glide between their reported positions. The layer keeps one
// motion track per truck across the page's rebuilds, hands each new fix to
// it, and wakes only while a marker moves, the application is in the
// foreground and animation is allowed here: not every frame, but when a
// marker's picture reaches another device pixel or a held-back trail is due
// (waiting a little, so that one wake serves several trucks). It draws, bottom up, the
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
#include "platform/time/clock.h"
#include "platform/ui/frame_clock.h"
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
    // Whether a wake is planned: some marker still moves.
    bool tickerRunning() const { return _wake != nullptr; }
    // Wakes so far (for tests of how often a glide wakes).
    int wakes() const { return _wakes; }
    PolylineLayer* roadLayer() const { return _roadLayer; }
    MarkerLayer* truckLayer() const { return _truckLayer; }
    // Times the trail layer's lines were replaced (for tests of identity).
    int roadLayerBuilds() const { return _roadBuilds; }
    // The trail lines shown for a truck now.
    TrailLines shownRoad(const QString& key) const { return _shownRoads.value(key); }

    // One frame, with the time since the glide started; public so that
    // benchmarks can drive frames without a timer.
    void tick(AnimationTime elapsed);

    // The shortest wait between two wakes: a display frame.
    static constexpr AnimationTime kFrame{16'000};
    // The longest a marker's step to its next pixel, or a trail, waits for
    // other trucks' to be drawn with them; and the longest a held-back
    // trail waits.
    static constexpr AnimationTime kMostLag{40'000};
    static constexpr AnimationTime kMostTrailLag{500'000};

private:
    void synchronize();
    bool roadReady(const QString& key, const TruckMotionTrack& track) const;
    void refreshRoadLayer();
    void redraw();
    void updateTicker();
    void startTicker();
    // The animation clock now, while the glide runs.
    void catchUp();
    // Plans the next wake, or none when nothing moves.
    void planWake();
    std::optional<AnimationTime> nextWake() const;
    // When a moving truck must be drawn again at the latest: its marker's
    // next step, and its held-back trail (never when it has none).
    struct Pace {
        AnimationTime step;
        AnimationTime reveal;
    };
    Pace paceOf(const TruckMarkerSample& sample, const TruckMotionTrack& track) const;
    // Draws the markers at their places for the layer's clock: all of them
    // anew, or only moved when nothing else changed since.
    void movePoints();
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
    std::shared_ptr<FrameClock> _frames;
    std::unique_ptr<FrameClock::Subscription> _wake;
    int _wakes = 0;
    // The markers drawn last are those of the samples, in their order.
    bool _drawnAll = false;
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
