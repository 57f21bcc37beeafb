#pragma once
// ParkingMapPin: the marker of a parking place, a blue drop with a white "P",
// or with the place's photo cut to a circle and a small "P" badge beside it.
// The box is s wide and 7s/6 high; the drop's tip stands on the place.
#include <QImage>
#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

#include "platform/mapview/marker_layer.h"

namespace korvelan::fleet {

struct ParkingMapPin {
    // The fleet map and the pin position page use 48, the recorded-route map 34.
    static constexpr double kFleetSize = 48;
    static constexpr double kRouteSize = 34;

    double size = kFleetSize;
    std::optional<QImage> photo;

    QSizeF boxSize() const { return {size, size * 7 / 6}; }
    // Announced to assistive technology, in the current UI language.
    static QString accessibleName();
    // The drop's outline in a canvas of this size.
    static QPainterPath dropPath(const QSizeF& canvas);
    void paint(QPainter& painter, const QRectF& box) const;
    // Painted content for a map marker; keep it to keep its cached image.
    std::shared_ptr<const MarkerContent> content() const;
    // A marker standing on `point` (bottom centre of the box on it).
    Marker marker(const LatLng& point, const QString& key) const;
};

}  // namespace korvelan::fleet
