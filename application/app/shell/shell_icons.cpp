/*
 * Draws the shell's icons as strokes in the requested colour. Each function hands lineIcon() a
 * small painting routine whose coordinates stay within a square of 24 units centred on (12, 12),
 * so a new icon should keep to the same grid to match the others in size.
 */
#include "application/app/shell/shell_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "application/app/components/line_icons.h"

namespace korvelan::shell_icons {

QIcon globe(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawEllipse(QPointF(12, 12), 4, 9);
            p.drawLine(QPointF(3, 12), QPointF(21, 12));
        },
        colour);
}

QIcon back(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(20, 12), QPointF(4, 12));
            p.drawLine(QPointF(4, 12), QPointF(10, 6));
            p.drawLine(QPointF(4, 12), QPointF(10, 18));
        },
        colour);
}

QIcon moreVertical(const QColor& colour) {
    return lineIcon(
        [colour](QPainter& p) {
            // The colour is captured because the dots need a brush of their own to be filled; the
            // other icons set none.
            p.setBrush(colour);
            for (qreal y : {5.0, 12.0, 19.0}) p.drawEllipse(QPointF(12, y), 1, 1);
        },
        colour);
}

QIcon camera(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath body;
            body.addRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
            p.drawPath(body);
            // The hump starts and ends on the body's top edge at y = 7. The lens is centred on the
            // body: 7 + 13 / 2 = 13.5.
            p.drawLine(QPointF(8, 7), QPointF(10, 4));
            p.drawLine(QPointF(10, 4), QPointF(14, 4));
            p.drawLine(QPointF(14, 4), QPointF(16, 7));
            p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
        },
        colour);
}

QIcon tick(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(4, 13), QPointF(9, 18));
            p.drawLine(QPointF(9, 18), QPointF(20, 6));
        },
        colour);
}

QIcon warning(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath sign;
            sign.moveTo(12, 3);
            sign.lineTo(22, 20);
            sign.lineTo(2, 20);
            sign.closeSubpath();
            p.drawPath(sign);
            p.drawLine(QPointF(12, 9), QPointF(12, 14));
            p.drawPoint(QPointF(12, 17));
        },
        colour);
}

QIcon umbrella(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath canopy;
            canopy.moveTo(3, 12);
            canopy.quadTo(4, 4, 12, 4);
            canopy.quadTo(20, 4, 21, 12);
            // Closing the path draws the straight lower edge from (21, 12) back to (3, 12).
            canopy.closeSubpath();
            p.drawPath(canopy);
            p.drawLine(QPointF(12, 12), QPointF(12, 19));
            // Angles count in sixteenths of a degree, anticlockwise from three o'clock. The arc
            // starts at (12, 19), where the pole ends, and runs through the bottom to (16, 19),
            // forming the hook.
            p.drawArc(QRectF(12, 17, 4, 4), 180 * 16, 180 * 16);
            p.drawLine(QPointF(4, 21), QPointF(20, 21));
        },
        colour);
}

}  // namespace korvelan::shell_icons
