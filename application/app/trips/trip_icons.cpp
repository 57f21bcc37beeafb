/*
 * Draws three line icons as vector shapes: each function hands lineIcon a captureless drawing
 * routine and the colour, so only coordinates live here and no pen or brush is set.
 */
#include "application/app/trips/trip_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "application/components/line_icons.h"

namespace korvelan {

QIcon parkingIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
            QPainterPath letter;
            letter.moveTo(10, 16.5);
            letter.lineTo(10, 7.5);
            letter.lineTo(13, 7.5);
            // Angles run counter-clockwise from three o'clock: the arc starts at the top (13, 7.5)
            // and sweeps 180 degrees clockwise to (13, 12.5), which forms the bowl of the letter.
            letter.arcTo(QRectF(10.5, 7.5, 5, 5), 90, -180);
            letter.lineTo(10, 12.5);
            p.drawPath(letter);
        },
        colour);
}

QIcon chainLinkIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.save();
            // The origin moves to (12, 12) before the rotation so that the links turn about that
            // point; both capsules share the strip from -0.5 to 0.5.
            p.translate(12, 12);
            p.rotate(-45);
            p.drawRoundedRect(QRectF(-9.5, -3.5, 10, 7), 3.5, 3.5);
            p.drawRoundedRect(QRectF(-0.5, -3.5, 10, 7), 3.5, 3.5);
            p.restore();
        },
        colour);
}

QIcon swapVerticalIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(8, 19), QPointF(8, 5));
            p.drawLine(QPointF(4.5, 8.5), QPointF(8, 5));
            p.drawLine(QPointF(11.5, 8.5), QPointF(8, 5));
            p.drawLine(QPointF(16, 5), QPointF(16, 19));
            p.drawLine(QPointF(12.5, 15.5), QPointF(16, 19));
            p.drawLine(QPointF(19.5, 15.5), QPointF(16, 19));
        },
        colour);
}

}  // namespace korvelan
