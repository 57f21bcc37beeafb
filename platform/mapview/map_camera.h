#pragma once
// What a map shows: centre, fractional zoom, rotation and the size of the view,
// with the projection between coordinates and positions on the screen.
#include "platform/mapview/geo.h"

#include <QMarginsF>
#include <QPolygonF>
#include <QSizeF>
#include <QTransform>
#include <optional>

namespace korvelan {

class MapCamera {
public:
    MapCamera() = default;
    MapCamera(LatLng center, double zoom, double rotationDegrees, QSizeF size);

    LatLng center() const { return _center; }
    double zoom() const { return _zoom; }
    // Degrees, clockwise on the screen.
    double rotation() const { return _rotation; }
    double rotationRadians() const;
    // The view's own size (before rotation), in logical pixels.
    QSizeF size() const { return _size; }

    MapCamera withCenter(LatLng center) const;
    MapCamera withZoom(double zoom) const;
    MapCamera withRotation(double degrees) const;
    MapCamera withSize(QSizeF size) const;

    double worldSize() const { return mercator::worldSize(_zoom); }
    // The centre in world pixels at the camera's zoom.
    QPointF origin() const;

    // Coordinate <-> position in the view, in logical pixels.
    QPointF project(const LatLng& p) const;
    LatLng unproject(const QPointF& screen) const;
    // World pixels at the camera's zoom <-> view positions.
    QPointF worldToScreen(const QPointF& world) const;
    QPointF screenToWorld(const QPointF& screen) const;
    // The transform from world pixels at the camera's zoom to view positions.
    QTransform worldToScreenTransform() const;

    // The rotated view's corners in world pixels and their bounding box.
    QPolygonF worldViewport() const;
    QRectF pixelBounds() const;
    // The geographic box around the rotated view.
    LatLngBounds visibleBounds() const;

    // The camera with `geo` (a coordinate) kept under `screen` after a change of zoom.
    MapCamera zoomedAbout(double zoom, const QPointF& screen) const;
    // The camera moved so that the content shifts by `delta` on the screen.
    MapCamera panned(const QPointF& delta) const;

    friend bool operator==(const MapCamera&, const MapCamera&) = default;

private:
    LatLng _center;
    double _zoom = 0;
    double _rotation = 0;
    QSizeF _size;
};

// Fitting a box into the view: padding on each side, a highest zoom.
struct CameraFit {
    LatLngBounds bounds;
    QMarginsF padding;
    std::optional<double> maxZoom;
    std::optional<double> minZoom;

    // The camera (centre and zoom; rotation and size kept) that shows the box
    // inside the padded area. A single point gets the highest zoom allowed.
    MapCamera fit(const MapCamera& camera) const;
};

}  // namespace korvelan
