/*
 * Turns requests to move, rotate or fit into a target camera and hands it to the attached view's
 * moveCamera. Each request starts from the view's current camera, so whatever it does not name is
 * kept, and non-finite input is refused before anything changes.
 */
#include "platform/mapview/map_controller.h"

#include "platform/mapview/map_view.h"

#include <algorithm>
#include <cmath>

namespace korvelan {

MapController::MapController(QObject* parent) : QObject(parent) {}

// The QPointer is null if the view was destroyed first, so only a living view is told.
MapController::~MapController() {
    if (_view) _view->controllerDestroyed(this);
}

std::optional<MapCamera> MapController::camera() const {
    if (!_view || !_view->isLaidOut()) return std::nullopt;
    return _view->camera();
}

bool MapController::move(LatLng center, double zoom, bool animated) {
    if (!_view || !_view->isLaidOut() || !center.isFinite() || !std::isfinite(zoom)) return false;
    const MapCamera now = _view->camera();
    _view->moveCamera(now.withCenter(center).withZoom(zoom), animated, MapEventKind::Move);
    return true;
}

bool MapController::rotate(double degrees, bool animated) {
    if (!_view || !_view->isLaidOut() || !std::isfinite(degrees)) return false;
    _view->moveCamera(_view->camera().withRotation(degrees), animated, MapEventKind::Rotate);
    return true;
}

bool MapController::fitCamera(const CameraFit& fit, bool animated) {
    if (!_view || !_view->isLaidOut() || !fit.bounds.southWest.isFinite() || !fit.bounds.northEast.isFinite())
        return false;
    CameraFit limited = fit;
    const double maxZoom = _view->maxZoom();
    // The caller can only narrow the view's zoom range: with a view limited to 2 to 18, a maxZoom
    // of 20 becomes 18 and one of 15 stays, while a minZoom of 0 becomes 2.
    limited.maxZoom = std::min(fit.maxZoom.value_or(maxZoom), maxZoom);
    limited.minZoom = std::max(fit.minZoom.value_or(_view->minZoom()), _view->minZoom());
    _view->moveCamera(limited.fit(_view->camera()), animated, MapEventKind::Fit);
    return true;
}

}  // namespace korvelan
