/*
 * Turns truck samples into map markers and trail lines that change only when needed. setSamples()
 * feeds the tracks through synchronize(), which plans a wake if a track moves. Each wake runs
 * tick(), which reveals trails, moves the markers and plans the next wake. All places are read for
 * one shared time, _clock, which runs only while _wake exists, so code outside tick() must call
 * catchUp() before reading it. Losing the foreground or the right to animate ends in settle() and
 * then redraw().
 */
#include "application/app/fleet/smooth_truck_layer.h"

#include "application/components/map_colours.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/mapview/vector_layers.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/reduced_motion.h"

#include <algorithm>
#include <cmath>

namespace korvelan::fleet {

namespace {

// Wall time goes only to the tracks, along with a fix. The glide itself is timed with steadyNow(),
// so setting the system clock does not make markers jump.
ServiceTime wallNow(const Clock& clock) { return std::chrono::time_point_cast<std::chrono::microseconds>(clock.now()); }

}  // namespace

SmoothTruckLayer::SmoothTruckLayer(MapView& view, Clock& clock, TimerSource& timers, Lifecycle& lifecycle,
                                   QObject* parent)
    : QObject(parent),
      _view(&view),
      _clockSource(clock),
      _lifecycle(lifecycle),
      _frames(FrameClock::on(clock, timers)) {
    _roadLayer = new PolylineLayer;
    _truckLayer = new MarkerLayer;
    view.addLayer(_roadLayer);
    view.addLayer(_truckLayer);
    _resumed = lifecycle.isForeground();
    // Every state other than Resumed counts as not in the foreground and settles the layer.
    _lifecycleObserver =
        lifecycle.addObserver([this](LifecycleState state) { lifecycleChanged(state == LifecycleState::Resumed); });
    // Marker keys depend on how much of the world the view shows, and how
    // soon a marker reaches its next pixel on how large it is shown.
    connect(&view, &MapView::cameraChanged, this, [this] {
        // The clock is brought up to now first, so that the markers are placed for this moment. A
        // running glide is planned again because its pixel borders have moved; a layer at rest has
        // no wake and stays asleep.
        catchUp();
        redraw();
        if (_wake) planWake();
    });
    synchronize();
    // The desktop's wish for less motion holds from the start; the page adds
    // its own conditions later.
    _reduceMotion = desktopReducesMotion();
    _animate = !_reduceMotion;
}

SmoothTruckLayer::~SmoothTruckLayer() {
    _lifecycle.removeObserver(_lifecycleObserver);
    // The planned frame calls back into this object, so it is dropped before the layers go. The
    // pointers to view and layers are QPointers: they turn null if someone else deleted the object
    // first, and such entries are skipped.
    _wake.reset();
    if (!_view) return;
    QList<MapLayer*> own{_roadLayer, _truckLayer};
    for (const auto& child : _children) own.append(child);
    for (MapLayer* layer : own) {
        if (!layer) continue;
        _view->removeLayer(layer);
        delete layer;
    }
}

void SmoothTruckLayer::setSamples(QList<TruckMarkerSample> samples) {
    _samples = std::move(samples);
    synchronize();
}

void SmoothTruckLayer::setChildren(QList<MapLayer*> children) {
    if (!_view) return;
    for (const auto& old : _children) {
        if (!old || children.contains(old.data())) continue;
        _view->removeLayer(old);
        delete old.data();
    }
    _children.clear();
    for (MapLayer* child : children) {
        if (!child) continue;
        // Each goes right under the trucks, so they keep their order.
        _view->insertLayer(int(_view->layers().indexOf(_truckLayer)), child);
        _children.append(child);
    }
}

void SmoothTruckLayer::setShowRoadLayer(bool show) {
    _showRoadLayer = show;
    if (_roadLayer) _roadLayer->setVisible(show);
}

void SmoothTruckLayer::followRoute(Navigator& navigator, QWidget* page) {
    disconnect(_routeWatch);
    // Navigator and page may be deleted while the connection lives. A deleted page counts as not
    // current and stops the animation; without the navigator the last setting stays.
    const QPointer<Navigator> watched(&navigator);
    const QPointer<QWidget> shown(page);
    const auto update = [this, watched, shown] {
        if (!watched) return;
        const bool current = shown && watched->isOnTop(shown.data());
        // Only a change is passed on, since a setting that forbids animation settles and redraws
        // each time.
        if (current != _routeCurrent) setAnimationSettings(_tickersEnabled, _reduceMotion, current);
    };
    _routeWatch = connect(&navigator, &Navigator::changed, this, update);
    update();
}

// Switching animation on starts nothing here: movements ended by settle() stay ended, and the next
// accepted fix may glide again. A glide already running under settings that still allow it is left
// alone.
void SmoothTruckLayer::setAnimationSettings(bool tickersEnabled, bool reduceMotion, bool routeCurrent) {
    _tickersEnabled = tickersEnabled;
    _reduceMotion = reduceMotion;
    _routeCurrent = routeCurrent;
    _animate = tickersEnabled && !reduceMotion && routeCurrent;
    if (!_resumed || !_animate) {
        settle();
        redraw();
    }
}

void SmoothTruckLayer::lifecycleChanged(bool resumed) {
    _resumed = resumed;
    // Coming back changes nothing by itself: the next samples move again.
    if (!resumed) {
        settle();
        redraw();
    }
}

// The pointer is owned by the layer and stays valid until a synchronize() whose samples lack this
// key.
const TruckMotionTrack* SmoothTruckLayer::track(const QString& key) const {
    const auto it = _tracks.find(key);
    return it == _tracks.end() ? nullptr : it->second.get();
}

// Brings tracks, trails and trail ends in line with _samples. The constructor calls it with no
// samples, which gives the layers their empty first state.
void SmoothTruckLayer::synchronize() {
    // A movement starts from where the marker is now, not where it was drawn.
    catchUp();
    const ServiceTime now = wallNow(_clockSource);
    const bool animate = _resumed && _animate;
    QSet<QString> seen;
    for (const TruckMarkerSample& sample : std::as_const(_samples)) {
        const QString& key = sample.fix.key;
        seen.insert(key);
        auto it = _tracks.find(key);
        if (it != _tracks.end()) {
            const TruckTime& current = it->second->fix().time;
            // A fix older than the track's is passed over with its trail: with the track at
            // 10:00:10, one from 10:00:05 changes neither. Equal times, or a missing one, are
            // accepted. The key is already in `seen`, so the track itself survives.
            if (current && sample.fix.time && *sample.fix.time < *current) continue;
            it->second->accept(sample.fix, _clock, now, animate);
        } else {
            it = _tracks.emplace(key, std::make_unique<TruckMotionTrack>(sample.fix)).first;
        }
        // The new trail only waits here; until roadReady() agrees, the truck keeps the trail it
        // showed before.
        _pendingRoads.insert(key, sample.lines ? sample.lines : noTrailLines());
        _trailEnds.insert(key, sample.fix.trailEndAt ? sample.fix.trailEndAt : sample.fix.time);
        if (roadReady(key, *it->second)) _shownRoads.insert(key, _pendingRoads.value(key));
    }
    for (auto it = _tracks.begin(); it != _tracks.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        // The hashes are cleared before the track, because the key used for them lives in the map
        // entry that erase() destroys.
        _shownRoads.remove(it->first);
        _pendingRoads.remove(it->first);
        _trailEnds.remove(it->first);
        it = _tracks.erase(it);
    }
    refreshRoadLayer();
    updateTicker();
    redraw();
}

void SmoothTruckLayer::updateTicker() {
    bool anyMoving = false;
    for (const auto& [key, track] : _tracks) {
        if (track->moving(_clock)) {
            anyMoving = true;
            break;
        }
    }
    if (_resumed && _animate && anyMoving) startTicker();
    else _wake.reset();
}

void SmoothTruckLayer::startTicker() {
    // The origin is taken only when no wake is pending. With _clock at 2,000,000 when a glide
    // starts, catchUp() gives 2,300,000 after 300 ms, and time spent at rest is not counted. A fix
    // arriving mid-glide keeps the origin, so the other trucks do not jump.
    if (!_wake) {
        _clockBase = _clock;
        _tickerStart = _clockSource.steadyNow();
    }
    planWake();
}

void SmoothTruckLayer::catchUp() {
    if (_wake) _clock = _clockBase + std::chrono::duration_cast<AnimationTime>(_clockSource.steadyNow() - _tickerStart);
}

// Replaces any wake planned before, so at most one is pending for all trucks.
void SmoothTruckLayer::planWake() {
    const std::optional<AnimationTime> next = nextWake();
    if (!next) {
        _wake.reset();
        return;
    }
    // At the display's frame, with whatever else moves: not before the
    // marker's pixel changes.
    const SteadyTime when = _clockSource.steadyNow() + std::chrono::ceil<std::chrono::nanoseconds>(*next);
    _wake = _frames->frameAt(
        when,
        [this](SteadyTime) {
            _wake.reset();
            ++_wakes;
            // The time is read again here and measured from the start of the glide, so a late
            // frame places the markers further along and does not slow them.
            tick(std::chrono::duration_cast<AnimationTime>(_clockSource.steadyNow() - _tickerStart));
        },
        FrameClock::rateOf(_view));
}

// Works out how long this truck can be left undrawn, in the layer's clock. It walks the rest of
// the path as projected by the current camera, so the answer holds only until the camera changes.
SmoothTruckLayer::Pace SmoothTruckLayer::paceOf(const TruckMarkerSample& sample, const TruckMotionTrack& track) const {
    const TruckMotionPath& path = track.path();
    const double progress = track.progress(_clock);
    // Turns a share of the path into clock time: a track started at 1,000,000 that lasts 4,000,000
    // reaches 0.25 at 2,000,000.
    const auto clockAt = [&track](double at) {
        return track.startedAt() +
               AnimationTime(std::llround(std::clamp(at, 0.0, 1.0) * double(track.duration().count())));
    };
    // The end of the movement, unless the marker reaches another device
    // pixel before.
    Pace pace{clockAt(1), AnimationTime::max()};
    AnimationTime pixelTime{0};
    const MapLayerHost* host = _truckLayer ? _truckLayer->host() : nullptr;
    if (host && !host->camera().size().isEmpty()) {
        const MapCamera camera = host->camera();
        const qreal ratio = host->devicePixelRatio();
        const auto place = [&](const LatLng& point) {
            return MarkerLayer::deviceCorner(sample.marker, point, camera, ratio);
        };
        const QPointF corner = place(track.positionAt(_clock));
        // The square holds the places that round to the same pixel. A corner at x 100.3 rounds to
        // 100, so its square runs from 99.5 up to 100.5, and the marker looks the same until it
        // leaves that.
        const QRectF pixel(std::round(corner.x()) - 0.5, std::round(corner.y()) - 0.5, 1, 1);
        if (const std::optional<double> step = path.leaves(progress, place, pixel)) pace.step = clockAt(*step);
        const double pixels = path.placedLength(progress, place);
        // The average time per pixel over what is left: 2,000,000 for 50 pixels gives 40,000. The
        // step may then lag by 5,000 and a trail by 40,000. Without a host or a sized view it
        // stays 0 and nothing lags.
        if (pixels > 0) pixelTime = AnimationTime(std::llround(double((clockAt(1) - _clock).count()) / pixels));
    }
    // A step may wait a little for the others' steps, an eighth of the time
    // the marker takes over a pixel, so that its pace stays even.
    pace.step += std::min(kMostLag, pixelTime / 8);
    // A trail held back until the marker reaches its end may wait up to a
    // pixel's travel more: its end lies under the marker's tip.
    const TrailLines pending = _pendingRoads.value(sample.fix.key);
    const TruckTime end = _trailEnds.value(sample.fix.key);
    if (pending && !pending->empty() && _shownRoads.value(sample.fix.key) != pending) {
        // The search starts at 0, not at the present progress. From the present progress, a moment
        // already passed would come back as now, the lag would be added anew at every wake, and
        // the trail would not fall due while the marker moves. An end the path cannot place waits
        // for the end of the movement.
        const std::optional<double> reached = end ? path.reaches(*end, 0) : std::nullopt;
        pace.reveal = clockAt(reached.value_or(1)) + std::min(kMostTrailLag, pixelTime);
    }
    return pace;
}

std::optional<AnimationTime> SmoothTruckLayer::nextWake() const {
    std::optional<AnimationTime> wake;
    for (const TruckMarkerSample& sample : std::as_const(_samples)) {
        const auto it = _tracks.find(sample.fix.key);
        if (it == _tracks.end() || !it->second->moving(_clock)) continue;
        const Pace pace = paceOf(sample, *it->second);
        const AnimationTime due = std::min(pace.step, pace.reveal);
        if (!wake || due < *wake) wake = due;
    }
    if (!wake) return std::nullopt;
    // A step due in 3,000 still waits the 16,000 of kFrame, so very fast markers cost at most one
    // wake per frame.
    return std::max(kFrame, *wake - _clock);
}

// Places everything for the given time since the glide started. The movement state is taken at
// this clock, so the wake that finds all trucks at rest still puts them at their final places
// before the ticker stops.
void SmoothTruckLayer::tick(AnimationTime elapsed) {
    _clock = _clockBase + elapsed;
    if (!_resumed || !_animate) {
        settle();
        redraw();
        return;
    }
    // Trails whose markers have reached their ends are shown together, once
    // one of them may wait no longer: the trails' layer is drawn again once.
    QStringList ready;
    bool due = false;
    bool anyMoving = false;
    for (const TruckMarkerSample& sample : std::as_const(_samples)) {
        const QString& key = sample.fix.key;
        const auto it = _tracks.find(key);
        if (it == _tracks.end()) continue;
        const TruckMotionTrack& track = *it->second;
        const bool moving = track.moving(_clock);
        anyMoving = anyMoving || moving;
        if (!roadReady(key, track)) continue;
        const TrailLines pending = _pendingRoads.value(key, noTrailLines());
        const auto shown = _shownRoads.constFind(key);
        if (shown != _shownRoads.cend() && *shown == pending) continue;
        ready.append(key);
        // A trail is due when its marker stands still, when it is empty, or when its latest moment
        // is no more than 1000 away, which spares a further wake for so short a rest. One due
        // trail brings out all ready ones.
        due = due || !moving || !pending || pending->empty() ||
              paceOf(sample, track).reveal <= _clock + AnimationTime(1000);
    }
    if (due) {
        for (const QString& key : std::as_const(ready))
            _shownRoads.insert(key, _pendingRoads.value(key, noTrailLines()));
        refreshRoadLayer();
    }
    movePoints();
    if (anyMoving) planWake();
    else _wake.reset();
}

// An empty trail is ready at once, which clears the old one without waiting. For a moving marker
// the time it shows decides: a trail ending at 10:00:30 stays back while the marker shows
// 10:00:24. If either time is unknown, it waits until the marker stops.
bool SmoothTruckLayer::roadReady(const QString& key, const TruckMotionTrack& track) const {
    const TrailLines pending = _pendingRoads.value(key);
    if (!pending || pending->empty()) return true;
    if (!track.moving(_clock)) return true;
    const TruckTime end = _trailEnds.value(key);
    const TruckTime shown = track.renderedAt(_clock);
    if (!end || !shown) return false;
    return *shown >= *end;
}

// Leaves the markers where they were drawn, so callers follow it with redraw().
void SmoothTruckLayer::settle() {
    _wake.reset();
    for (auto& [key, track] : _tracks) track->snap();
    for (auto it = _pendingRoads.cbegin(); it != _pendingRoads.cend(); ++it) _shownRoads.insert(it.key(), it.value());
    refreshRoadLayer();
}

void SmoothTruckLayer::refreshRoadLayer() {
    QList<TrailLine> others, slowed, congested;
    QSet<QString> done;
    for (const TruckMarkerSample& sample : std::as_const(_samples)) {
        const QString& key = sample.fix.key;
        // A key counts once, so a repeated sample does not draw its trail twice.
        if (done.contains(key)) continue;
        done.insert(key);
        const TrailLines lines = _shownRoads.value(key);
        if (!lines) continue;
        for (const TrailLine& line : *lines) {
            if (line->color == theme::map::kCongested) congested.append(line);
            else if (line->color == theme::map::kSlowed) slowed.append(line);
            else others.append(line);
        }
    }
    // Red on top of amber on top of the trucks' own colours.
    QList<TrailLine> joined = others + slowed + congested;
    if (joined == _roadLines) return;  // the same line objects, in the same order
    _roadLines = std::move(joined);
    ++_roadBuilds;
    if (!_roadLayer) return;
    QList<Polyline> lines;
    lines.reserve(_roadLines.size());
    for (const TrailLine& line : std::as_const(_roadLines)) lines.append(*line);
    _roadLayer->setPolylines(std::move(lines));
}

QString SmoothTruckLayer::markerKey(const TruckMarkerSample& sample, const MapCamera& camera) const {
    const double world = camera.worldSize();
    // With the world shown more than once a key would be given twice.
    if (world > 0 && world <= camera.size().width() + sample.marker.size.width()) return {};
    if (!sample.marker.key.isEmpty()) return sample.marker.key;
    return QStringLiteral("live-truck:") + sample.fix.key;
}

void SmoothTruckLayer::redraw() {
    if (!_truckLayer || !_view) return;
    const MapCamera camera = _view->camera();
    QList<Marker> markers;
    markers.reserve(_samples.size());
    for (const TruckMarkerSample& sample : std::as_const(_samples)) {
        const auto it = _tracks.find(sample.fix.key);
        if (it == _tracks.end()) continue;
        Marker marker = sample.marker;
        marker.point = it->second->positionAt(_clock);
        marker.key = markerKey(sample, camera);
        markers.append(std::move(marker));
    }
    // Remembered for movePoints(), which sends bare points without keys. That works only if the
    // markers last set match the samples one for one and in order; a sample without a track breaks
    // the match and forces full redraws.
    _drawnAll = markers.size() == _samples.size();
    _truckLayer->setMarkers(std::move(markers));
}

void SmoothTruckLayer::movePoints() {
    if (!_truckLayer || !_view) return;
    if (!_drawnAll) {
        redraw();
        return;
    }
    QList<LatLng> points;
    points.reserve(_samples.size());
    for (const TruckMarkerSample& sample : std::as_const(_samples)) {
        const auto it = _tracks.find(sample.fix.key);
        if (it == _tracks.end()) {
            redraw();
            return;
        }
        points.append(it->second->positionAt(_clock));
    }
    _truckLayer->setPoints(points);
}

}  // namespace korvelan::fleet
