/*
 * Draws two icons as plain strokes and hands them to lineIcon with the wanted colour, so the
 * shapes themselves name none.
 */
#include "application/app/chat/chat_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "application/components/line_icons.h"

namespace korvelan::chat_icons {

QIcon personAdd(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
            // Qt counts arc angles in sixteenths of a degree: this is the upper half of the
            // ellipse, from y 20 up to 14.
            p.drawArc(QRectF(2, 14, 14, 12), 0, 180 * 16);
            p.drawLine(QPointF(19, 7), QPointF(19, 13));
            p.drawLine(QPointF(16, 10), QPointF(22, 10));
        },
        colour);
}

QIcon arrowDown(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(12, 4), QPointF(12, 20));
            p.drawLine(QPointF(6, 14), QPointF(12, 20));
            p.drawLine(QPointF(18, 14), QPointF(12, 20));
        },
        colour);
}

}  // namespace korvelan::chat_icons
