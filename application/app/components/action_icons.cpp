/*
 * Draws the icons from plain strokes: each function passes lineIcon() a painter callback and the
 * colour.
 */
#include "application/app/components/action_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "application/app/components/line_icons.h"

namespace korvelan {

QIcon clockIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
            // The long hand points straight up and the shorter one right and down, which reads as
            // four o'clock.
            p.drawLine(QPointF(12, 7), QPointF(12, 12));
            p.drawLine(QPointF(12, 12), QPointF(15.5, 14));
        },
        colour);
}

QIcon fileMoveIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath sheet;
            // The outline stays open on its right side, where the arrow leaves the sheet.
            sheet.moveTo(13, 3.5);
            sheet.lineTo(6, 3.5);
            sheet.lineTo(6, 20.5);
            sheet.lineTo(13, 20.5);
            p.drawPath(sheet);
            p.drawLine(QPointF(13, 3.5), QPointF(17, 7.5));
            p.drawLine(QPointF(9.5, 12), QPointF(20.5, 12));
            p.drawLine(QPointF(17, 8.5), QPointF(20.5, 12));
            p.drawLine(QPointF(17, 15.5), QPointF(20.5, 12));
        },
        colour);
}

}  // namespace korvelan
