/*
 * Keeps the places shown on a map in step with its view. Camera moves reach bounds(), which turns
 * the view into a padded box on a grid of 0.001 degrees and a query; a short timer or the periodic
 * one then runs refresh(). One request runs at a time. _generation counts the questions, so a
 * reply to an older question is dropped, and _rerun makes refresh() ask once more afterwards.
 * dispose() stops the timers and turns later calls into no-ops.
 */
#include "application/app/fleet/pin_feed.h"

#include <algorithm>
#include <cmath>

#include "application/api/korvelan_api.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"

namespace korvelan::fleet {

namespace {

// Keeps a value that lies on a grid line within rounding error on that line.
constexpr double kGridSlack = 1e-7;

// Rounds outwards together with snapUp: 52.1234 becomes 52.123 here and 52.124 there, so the
// snapped box does not cut into the padded view.
double snapDown(double value) { return std::floor(value * 1000 + kGridSlack) / 1000; }
double snapUp(double value) { return std::ceil(value * 1000 - kGridSlack) / 1000; }
double clampLatitude(double value) { return std::clamp(value, -85.0, 85.0); }
double clampLongitude(double value) { return std::clamp(value, -180.0, 180.0); }

QString degrees(double value) {
    // Adding 0 turns a negative zero into "0.000".
    return QString::number(value + 0.0, 'f', 3);
}

}  // namespace

ViewportPins::ViewportPins(KorvelanApi& api, std::function<bool()> isActive, PinsHandler onPins, ErrorHandler onError,
                           TimerSource& timers, QObject* parent)
    : QObject(parent),
      _api(api),
      _isActive(std::move(isActive)),
      _onPins(std::move(onPins)),
      _onError(std::move(onError)),
      _timers(timers) {}

ViewportPins::~ViewportPins() { dispose(); }

PinBox ViewportPins::boxFor(const LatLngBounds& visible) {
    const double north = visible.north();
    const double south = visible.south();
    const double east = visible.east();
    const double west = visible.west();
    const double latPad = std::abs(north - south) * kPadding;
    const double lngPad = std::abs(east - west) * kPadding;
    PinBox box;
    // Padding is added before snapping, and clamping comes last for longitudes, so a view near the
    // edge of the world still gives coordinates in range.
    box.minLat = clampLongitude(snapDown(clampLatitude(south - latPad)));
    box.maxLat = clampLongitude(snapUp(clampLatitude(north + latPad)));
    box.minLng = clampLongitude(snapDown(west - lngPad));
    box.maxLng = clampLongitude(snapUp(east + lngPad));
    return box;
}

QString ViewportPins::queryFor(const PinBox& box) {
    return QStringLiteral("min_lat=") + degrees(box.minLat) + QStringLiteral("&max_lat=") + degrees(box.maxLat) +
           QStringLiteral("&min_lng=") + degrees(box.minLng) + QStringLiteral("&max_lng=") + degrees(box.maxLng);
}

void ViewportPins::bounds(const LatLngBounds& visible) {
    if (_disposed) return;
    const double north = visible.north();
    const double south = visible.south();
    const double east = visible.east();
    const double west = visible.west();
    if (_lastBox && south >= _lastBox->minLat && north <= _lastBox->maxLat && west >= _lastBox->minLng &&
        east <= _lastBox->maxLng) {
        const double area = std::abs(north - south) * std::abs(east - west);
        const double boxArea = (_lastBox->maxLat - _lastBox->minLat) * (_lastBox->maxLng - _lastBox->minLng);
        // Inside the box and not zoomed in past a quarter of it: the places
        // already asked for cover this view.
        if (area >= boxArea / 4) return;
    }
    const PinBox box = boxFor(visible);
    const QString query = queryFor(box);
    // Small moves often snap to the same grid lines and so to the same text, which needs no new
    // request.
    if (query == _query) return;
    _lastBox = box;
    _query = query;
    // Raised at once, not when the timer fires, so a reply still under way for the old box is
    // already out of date.
    ++_generation;
    schedule();
}

void ViewportPins::schedule() {
    // A new timer takes the place of the waiting one, so a moving camera leads to one request
    // after it settles.
    _debounce = _timers.singleShot(kDebounce, [this] {
        _debounce.reset();
        launch(refresh());
    });
}

void ViewportPins::start() {
    if (_disposed) return;
    // The immediate refresh below covers the waiting question, so its timer is dropped. The
    // periodic timer is made once, which lets start() be called again.
    _debounce.reset();
    if (!_periodic) _periodic = _timers.periodic(kRefreshPeriod, [this] { launch(refresh()); });
    launch(refresh());
}

QCoro::Task<> ViewportPins::refresh() {
    if (_disposed || !_isActive()) co_return;
    if (_loading) {
        // A refresh of the question already asked is answered by the running
        // request; a new question runs once after it.
        if (_generation != _requestGeneration) _rerun = true;
        co_return;
    }
    const std::int64_t generation = _generation;
    _requestGeneration = generation;
    _loading = true;
    const QString path = QStringLiteral("/pins?") + _query;
    std::optional<Json> pins;
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> request = _scope(_api.getList(path));
        Json reply = co_await std::move(request);
        pins.emplace(std::move(reply));
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Only a living feed gets here: the scope ends the coroutine otherwise.
    const bool current = !_disposed && _isActive() && _generation == generation;
    if (current && pins) {
        _onPins(*pins);
    } else if (current && failure && _onError) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            _onError(error);
        }
    }
    // Cleared after the handlers: an invalidate() made inside one still sees a running request,
    // sets _rerun and is served just below.
    _loading = false;
    _requestGeneration = -1;
    if (_rerun && !_disposed) {
        _rerun = false;
        QCoro::Task<> again = refresh();
        co_await std::move(again);
    }
}

// Makes a running reply obsolete and has the request repeated. With none running it sends nothing
// itself; the next start() or periodic refresh does.
void ViewportPins::invalidate() {
    if (_disposed) return;
    ++_generation;
    _debounce.reset();
    if (_loading) _rerun = true;
}

void ViewportPins::dispose() {
    _disposed = true;
    _debounce.reset();
    _periodic.reset();
}

void ViewportPins::follow(MapView& view) {
    connect(&view, &MapView::cameraChanged, this,
            [this](const MapCamera& camera, bool) { bounds(camera.visibleBounds()); });
    // The order matters: bounds() fills in the query and sets the timer, then start() drops that
    // timer and asks at once, giving one request instead of two.
    connect(&view, &MapView::mapReady, this, [this, &view] {
        bounds(view.camera().visibleBounds());
        start();
    });
    // A view that was ready before this call may not signal it again, so the same steps are run
    // here.
    if (view.isReady()) {
        bounds(view.camera().visibleBounds());
        start();
    }
}

}  // namespace korvelan::fleet
