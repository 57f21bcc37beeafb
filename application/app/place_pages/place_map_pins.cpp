/*
 * Builds a map marker whose content is a location pin painted in code, scaled from a 24-unit grid
 * to the wanted size.
 */
#include "application/app/place_pages/place_map_pins.h"

#include <QPainter>
#include <QPainterPath>

namespace korvelan::places {

Marker locationPinMarker(const LatLng& point, double size, const QColor& colour, const QSizeF& box,
                         const QString& key) {
    Marker marker;
    marker.point = point;
    marker.size = box;
    marker.key = key;
    marker.content = paintedContent([size, colour](QPainter& p, const QRectF& area) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // The drop on a 24-unit grid, as the icon font draws it.
        const double u = size / 24;
        // Puts grid point (12, 12) on the centre of the box: with size 38 in a 42 by 45 box, u is
        // about 1.58 and the grid starts at (2, 3.5) from the box's corner.
        p.translate(area.center() - QPointF(12 * u, 12 * u));
        p.scale(u, u);
        QPainterPath drop;
        drop.moveTo(12, 22);
        drop.cubicTo(12, 22, 4.5, 14.2, 4.5, 9.5);
        drop.arcTo(QRectF(4.5, 2, 15, 15), 180, -180);
        drop.cubicTo(19.5, 14.2, 12, 22, 12, 22);
        drop.closeSubpath();
        QPainterPath hole;
        hole.addEllipse(QPointF(12, 9.5), 2.7, 2.7);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // Subtracting the circle leaves a real opening, so the map shows through it.
        p.drawPath(drop.subtracted(hole));
        p.restore();
    });
    return marker;
}

}  // namespace korvelan::places
