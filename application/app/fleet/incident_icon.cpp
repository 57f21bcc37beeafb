/*
 * Hands lineIcon a drawing routine for a triangle with an exclamation mark, together with the
 * requested colour.
 */
#include "application/app/fleet/incident_icon.h"

#include <QPainter>
#include <QPainterPath>

#include "application/app/components/line_icons.h"

namespace korvelan::fleet {

QIcon incidentIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath triangle;
            triangle.moveTo(12, 3);
            triangle.lineTo(22, 20);
            triangle.lineTo(2, 20);
            triangle.closeSubpath();
            p.drawPath(triangle);
            // The bar ends at 14 and the dot sits at 17, both clear of the base at 20.
            p.drawLine(QPointF(12, 9), QPointF(12, 14));
            p.drawPoint(QPointF(12, 17));
        },
        colour);
}

}  // namespace korvelan::fleet
