/*
 * Supplies the planner's icons and a helper that recolours a widget's text. Each icon function
 * passes a name, a colour and a drawing function to cached, which draws on the first request for
 * that pair and returns the stored icon afterwards. The shapes drawn here use coordinates between
 * 2 and 22 on both axes, while the magnifier and the delete icon come from the shared line icons.
 */
#include "application/app/trips/planner/planner_icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <functional>

#include "application/components/line_icons.h"

namespace korvelan::planner {

namespace {

// Each icon is drawn once per colour: a form of 30 stops shows each many times.
QIcon cached(const char* name, const QColor& colour, const std::function<QIcon()>& draw) {
    // The map lives as long as the program and is never emptied, so it grows with each new pair of
    // name and colour. It has no lock and belongs to the GUI thread.
    static QHash<QString, QIcon> icons;
    // The name must differ for each icon, or one function would get another's drawing. The colour
    // includes its alpha, as in "plusIcon#ff000000", so two opacities of one colour stay apart.
    const QString key = QString::fromLatin1(name) + colour.name(QColor::HexArgb);
    auto found = icons.find(key);
    if (found == icons.end()) found = icons.insert(key, draw());
    return *found;
}

}  // namespace

QIcon searchIcon(const QColor& colour) {
    return cached("searchIcon", colour, [&] { return magnifierIcon(colour); });
}

QIcon plusIcon(const QColor& colour) {
    return cached("plusIcon", colour, [&] {
        return lineIcon(
            [](QPainter& p) {
                p.drawLine(QPointF(12, 5), QPointF(12, 19));
                p.drawLine(QPointF(5, 12), QPointF(19, 12));
            },
            colour);
    });
}

QIcon deleteIcon(const QColor& colour) {
    // The qualification matters: a plain deleteIcon would find this function and call itself.
    return cached("deleteIcon", colour, [&] { return korvelan::deleteIcon(colour); });
}

QIcon calendarIcon(const QColor& colour) {
    return cached("calendarIcon", colour, [&] {
        return lineIcon(
            [](QPainter& p) {
                // The frame runs from y 5.5 to 20, and the two short strokes from 3.5 to 7 cross
                // its upper edge as binding rings.
                p.drawRoundedRect(QRectF(4, 5.5, 16, 14.5), 2, 2);
                p.drawLine(QPointF(4, 10), QPointF(20, 10));
                p.drawLine(QPointF(8.5, 3.5), QPointF(8.5, 7));
                p.drawLine(QPointF(15.5, 3.5), QPointF(15.5, 7));
            },
            colour);
    });
}

QIcon checkIcon(const QColor& colour) {
    return cached("checkIcon", colour, [&] {
        return lineIcon(
            [](QPainter& p) {
                // A single path lets the strokes join at the corner (10, 17.5), where two separate
                // lines would each have their own end.
                QPainterPath tick;
                tick.moveTo(5, 12.5);
                tick.lineTo(10, 17.5);
                tick.lineTo(19.5, 7);
                p.drawPath(tick);
            },
            colour);
    });
}

QIcon routeIcon(const QColor& colour) {
    return cached("routeIcon", colour, [&] {
        return lineIcon(
            [](QPainter& p) {
                p.drawEllipse(QPointF(6, 18), 2.2, 2.2);
                p.drawEllipse(QPointF(18, 6), 2.2, 2.2);
                QPainterPath road;
                // The road touches the circles without entering them: it starts at 6 + 2.2 = 8.2
                // and ends at 18 - 2.2 = 15.8.
                road.moveTo(8.2, 18);
                road.lineTo(14, 18);
                // This curve bends right while climbing from y 18 to 12; the next one mirrors it
                // to the left, from 12 to 6, which gives the S shape.
                road.cubicTo(18, 18, 18, 12, 14, 12);
                road.lineTo(10, 12);
                road.cubicTo(6, 12, 6, 6, 10, 6);
                road.lineTo(15.8, 6);
                p.drawPath(road);
            },
            colour);
    });
}

QIcon trailerIcon(const QColor& colour) {
    return cached("trailerIcon", colour, [&] {
        return lineIcon(
            [](QPainter& p) {
                p.drawRoundedRect(QRectF(2.5, 6, 16, 10), 1.5, 1.5);
                // The drawbar starts at 18.5, the right edge of the body (2.5 + 16).
                p.drawLine(QPointF(18.5, 14), QPointF(21.5, 14));
                p.drawEllipse(QPointF(8, 18.5), 2, 2);
                p.drawEllipse(QPointF(13, 18.5), 2, 2);
            },
            colour);
    });
}

QIcon storeIcon(const QColor& colour) {
    return cached("storeIcon", colour, [&] {
        return lineIcon(
            [](QPainter& p) {
                p.drawLine(QPointF(4, 9), QPointF(20, 9));
                p.drawLine(QPointF(5.5, 4.5), QPointF(18.5, 4.5));
                p.drawLine(QPointF(5.5, 4.5), QPointF(4, 9));
                p.drawLine(QPointF(18.5, 4.5), QPointF(20, 9));
                // The walls begin at y 9, where the awning ends, and the door shares their base: 9
                // + 11 and 14 + 6 are both 20.
                p.drawRect(QRectF(5.5, 9, 13, 11));
                p.drawRect(QRectF(10, 14, 4, 6));
            },
            colour);
    });
}

QIcon addLocationIcon(const QColor& colour) {
    return cached("addLocationIcon", colour, [&] {
        return lineIcon(
            [](QPainter& p) {
                QPainterPath pin;
                pin.moveTo(12, 21);
                pin.cubicTo(12, 21, 5, 14, 5, 9.5);
                // The arc starts at 180 degrees, the point (5, 9.5) where the curve before it
                // ended, so no extra line is drawn. The negative sweep runs clockwise over the top
                // to (19, 9.5). The plus sign is centred on the same circle, at (12, 9.5).
                pin.arcTo(QRectF(5, 2.5, 14, 14), 180, -180);
                pin.cubicTo(19, 14, 12, 21, 12, 21);
                p.drawPath(pin);
                p.drawLine(QPointF(12, 6.5), QPointF(12, 12.5));
                p.drawLine(QPointF(9, 9.5), QPointF(15, 9.5));
            },
            colour);
    });
}

void tint(QWidget* widget, const QColor& colour) {
    // Changing a copy of the widget's own palette keeps its other colours. Labels draw with
    // WindowText and text inputs with Text, so both roles are set.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

}  // namespace korvelan::planner
