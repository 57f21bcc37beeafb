/*
 * Maps coordinates to view positions and back by way of world pixels at the camera's zoom, turned
 * about the view's centre. Cameras are values: each change answers a modified copy, and every
 * centre set passes through normalised. CameraFit works in the same turned pixel space to derive a
 * zoom and a centre for a box.
 */
#include "platform/mapview/map_camera.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvelan {

namespace {

// As y grows downwards, a positive angle turns clockwise on the screen: (1, 0) by 90 degrees
// becomes (0, 1).
QPointF rotate(const QPointF& p, double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {p.x() * c - p.y() * s, p.x() * s + p.y() * c};
}

LatLng normalised(LatLng c) {
    c.latitude = mercator::clampLatitude(c.latitude);
    c.longitude = mercator::wrapLongitude(c.longitude);
    return c;
}

}  // namespace

MapCamera::MapCamera(LatLng center, double zoom, double rotationDegrees, QSizeF size)
    : _center(normalised(center)), _zoom(zoom), _rotation(rotationDegrees), _size(size) {}

double MapCamera::rotationRadians() const { return _rotation * M_PI / 180.0; }

MapCamera MapCamera::withCenter(LatLng center) const {
    MapCamera c = *this;
    c._center = normalised(center);
    return c;
}

MapCamera MapCamera::withZoom(double zoom) const {
    MapCamera c = *this;
    c._zoom = zoom;
    return c;
}

MapCamera MapCamera::withRotation(double degrees) const {
    MapCamera c = *this;
    c._rotation = degrees;
    return c;
}

MapCamera MapCamera::withSize(QSizeF size) const {
    MapCamera c = *this;
    c._size = size;
    return c;
}

QPointF MapCamera::origin() const { return mercator::project(_center, _zoom); }

QPointF MapCamera::worldToScreen(const QPointF& world) const {
    const QPointF half(_size.width() / 2, _size.height() / 2);
    return half + rotate(world - origin(), rotationRadians());
}

QPointF MapCamera::screenToWorld(const QPointF& screen) const {
    const QPointF half(_size.width() / 2, _size.height() / 2);
    return origin() + rotate(screen - half, -rotationRadians());
}

QTransform MapCamera::worldToScreenTransform() const {
    const QPointF o = origin();
    // QTransform applies the last call first: a point is moved relative to the centre, then
    // turned, then shifted to the middle of the view. This must give the same result as
    // worldToScreen.
    QTransform t;
    t.translate(_size.width() / 2, _size.height() / 2);
    if (_rotation != 0) t.rotateRadians(rotationRadians());
    t.translate(-o.x(), -o.y());
    return t;
}

QPointF MapCamera::project(const LatLng& p) const { return worldToScreen(mercator::project(p, _zoom)); }

LatLng MapCamera::unproject(const QPointF& screen) const { return mercator::unproject(screenToWorld(screen), _zoom); }

QPolygonF MapCamera::worldViewport() const {
    const double w = _size.width(), h = _size.height();
    return QPolygonF({screenToWorld({0, 0}), screenToWorld({w, 0}), screenToWorld({w, h}), screenToWorld({0, h})});
}

QRectF MapCamera::pixelBounds() const { return worldViewport().boundingRect(); }

// World y grows south, so the rectangle's top left is the north-west corner. Longitudes are not
// wrapped: a view across the antimeridian can reach east of 180 or west of -180.
LatLngBounds MapCamera::visibleBounds() const {
    const QRectF r = pixelBounds();
    const LatLng nw = mercator::unproject(r.topLeft(), _zoom);
    const LatLng se = mercator::unproject(r.bottomRight(), _zoom);
    return LatLngBounds{{se.latitude, nw.longitude}, {nw.latitude, se.longitude}};
}

MapCamera MapCamera::zoomedAbout(double zoom, const QPointF& screen) const {
    const LatLng anchor = unproject(screen);
    MapCamera next = withZoom(zoom);
    // Keep the anchor under the same screen point: shift the centre by the
    // anchor's offset from the view centre, in world pixels at the new zoom.
    const QPointF half(_size.width() / 2, _size.height() / 2);
    // In an unrotated 800 by 600 view, the point (600, 300) gives the offset (200, 0), so the new
    // centre lies 200 pixels west of the anchor at the new zoom.
    const QPointF offset = rotate(screen - half, -rotationRadians());
    const QPointF anchorWorld = mercator::project(anchor, zoom);
    next._center = normalised(mercator::unproject(anchorWorld - offset, zoom));
    return next;
}

MapCamera MapCamera::panned(const QPointF& delta) const {
    // The centre moves against the content: dragging it 10 pixels right in an unrotated view takes
    // the centre 10 world pixels west. The turn is undone first, as delta is in screen directions.
    const QPointF world = origin() - rotate(delta, -rotationRadians());
    return withCenter(mercator::unproject(world, _zoom));
}

MapCamera CameraFit::fit(const MapCamera& camera) const {
    const double a = camera.rotationRadians();
    // The box's corners at zoom 0, turned as the view is turned.
    const LatLng corners[4] = {
        bounds.southWest, {bounds.north(), bounds.west()}, bounds.northEast, {bounds.south(), bounds.east()}};
    QPolygonF turned;
    // Zoom 0 serves as the unit, since world pixels, turned or not, simply double with each zoom
    // level.
    for (const auto& c : corners) turned << rotate(mercator::project(c, 0), a);
    const QRectF box = turned.boundingRect();

    const double availableWidth = camera.size().width() - padding.left() - padding.right();
    const double availableHeight = camera.size().height() - padding.top() - padding.bottom();
    // Infinity stands for no limit yet; a single point, with neither width nor height, leaves it
    // so until maxZoom applies.
    double zoom = std::numeric_limits<double>::infinity();
    if (availableWidth <= 0 || availableHeight <= 0) {
        zoom = minZoom.value_or(0);
    } else {
        // The tighter side wins: a box 1 pixel wide at zoom 0 fits 512 pixels at zoom 9, but if
        // its height only allows 8, the zoom is 8.
        if (box.width() > 0) zoom = std::min(zoom, std::log2(availableWidth / box.width()));
        if (box.height() > 0) zoom = std::min(zoom, std::log2(availableHeight / box.height()));
    }
    if (maxZoom) zoom = std::min(zoom, *maxZoom);
    // Applied after maxZoom, so minZoom wins if the two conflict, even when the box then overflows
    // the view.
    if (minZoom) zoom = std::max(zoom, *minZoom);
    // Reached by a single point without a maxZoom: the camera is centred on it at its present
    // zoom.
    if (!std::isfinite(zoom)) zoom = camera.zoom();

    // The box's centre goes to the centre of the padded area.
    const double scale = std::exp2(zoom);
    const QPointF boxCenter = box.center() * scale;
    // With 100 pixels of padding on the left only, the padded area's centre is 50 right of the
    // view's, so the camera centre must lie 50 left of the box's. The subtraction happens in the
    // turned space, before rotating back to world axes.
    const QPointF shift((padding.left() - padding.right()) / 2, (padding.top() - padding.bottom()) / 2);
    const QPointF world = rotate(boxCenter - shift, -a);
    return camera.withZoom(zoom).withCenter(mercator::unproject(world, zoom));
}

}  // namespace korvelan
