#include "application/app/chat/chat_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "application/app/components/line_icons.h"

namespace korvelan::chat_icons {

QIcon bubble(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath path;
            path.addRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
            p.drawPath(path);
            p.drawLine(QPointF(8, 17), QPointF(6, 21));
            p.drawLine(QPointF(6, 21), QPointF(12, 17));
        },
        colour);
}

QIcon personAdd(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
            p.drawArc(QRectF(2, 14, 14, 12), 0, 180 * 16);
            p.drawLine(QPointF(19, 7), QPointF(19, 13));
            p.drawLine(QPointF(16, 10), QPointF(22, 10));
        },
        colour);
}

QIcon location(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath pin;
            pin.moveTo(12, 21);
            pin.cubicTo(6, 14, 5, 12, 5, 9.5);
            pin.arcTo(QRectF(5, 2.5, 14, 14), 180, -180);
            pin.cubicTo(19, 12, 18, 14, 12, 21);
            p.drawPath(pin);
            p.drawEllipse(QPointF(12, 9.5), 2.5, 2.5);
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
