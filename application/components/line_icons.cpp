/*
 * Turns small stroke drawings into icons. Each drawing works on a grid of 24 by 24 units with y
 * pointing down; paintLineIcon maps that grid onto a target area and supplies the pen. drawnAt
 * runs a drawing once per pixel size into a transparent pixmap and gathers the results in one
 * QIcon. The icon functions reach it through lineIcon, except eyeIcon, which calls it directly.
 * Shapes are outlines unless a drawing sets a brush, so overlapping parts do not hide one another.
 * QPixmap needs a QGuiApplication, so no icon can be built before that exists.
 */
#include "application/components/line_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace korvelan {

void paintLineIcon(QPainter& painter, const QRectF& area, const std::function<void(QPainter&)>& draw,
                   const QColor& colour, qreal penWidth) {
    // Drawings may change the brush or turn the painter, as moreVerticalIcon and paperclipIcon do;
    // save and restore keep that from reaching the caller.
    painter.save();
    // The move comes before the scaling, so the offset is in the caller's units; the other way
    // round it would be scaled as well.
    painter.translate(area.topLeft());
    // The pen is scaled along with the shape: a width of 2 becomes 4 pixels in an area of 48 and
    // about 1.3 in one of 16. An area that is not square stretches the drawing.
    painter.scale(area.width() / 24.0, area.height() / 24.0);
    painter.setPen(QPen(colour, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter);
    painter.restore();
}

namespace {

QIcon drawnAt(std::initializer_list<int> sizes, const std::function<void(QPainter&)>& draw, const QColor& colour,
              qreal penWidth) {
    QIcon icon;
    // Each size is drawn afresh instead of being scaled from one pixmap, which keeps the strokes
    // sharp.
    for (int size : sizes) {
        QPixmap pixmap(size, size);
        // A new pixmap's contents are undefined until filled, and the drawing covers only its
        // strokes.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paintLineIcon(painter, QRectF(0, 0, size, size), draw, colour, penWidth);
        // The painter must let go of the pixmap before it is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon lineIcon(const std::function<void(QPainter&)>& draw, const QColor& colour) {
    return drawnAt({16, 22, 24, 32, 44, 48, 64}, draw, colour, 2);
}

QIcon signInIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            // The frame is left open on its left side, where the arrow comes in; its tip at x 15
            // lies just inside the frame's ends at x 14. The two quadTo calls round the right
            // corners by one unit.
            QPainterPath door;
            door.moveTo(14, 4);
            door.lineTo(19, 4);
            door.quadTo(20, 4, 20, 5);
            door.lineTo(20, 19);
            door.quadTo(20, 20, 19, 20);
            door.lineTo(14, 20);
            p.drawPath(door);
            p.drawLine(QPointF(4, 12), QPointF(15, 12));
            p.drawLine(QPointF(11, 8), QPointF(15, 12));
            p.drawLine(QPointF(11, 16), QPointF(15, 12));
        },
        colour);
}

QIcon businessIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            // The two blocks share the wall at x 14 and the ground at y 20. The short mast below
            // runs from y 4 down to the taller block's roof at y 8.
            p.drawRect(QRectF(4, 8, 10, 12));
            p.drawRect(QRectF(14, 12, 6, 8));
            p.drawLine(QPointF(7, 11.5), QPointF(11, 11.5));
            p.drawLine(QPointF(7, 15), QPointF(11, 15));
            p.drawLine(QPointF(8, 4), QPointF(10, 4));
            p.drawLine(QPointF(9, 4), QPointF(9, 8));
        },
        colour);
}

QIcon bookIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath left;
            // Both pages start at the top of the spine (12, 7) and end at its foot (12, 19.5). The
            // right one mirrors the left about x 12, so 3.5 pairs with 20.5 and 8 with 16; move a
            // point on one side and its partner must follow.
            left.moveTo(12, 7);
            left.quadTo(8, 4.5, 3.5, 5.5);
            left.lineTo(3.5, 18);
            left.quadTo(8, 17, 12, 19.5);
            QPainterPath right;
            right.moveTo(12, 7);
            right.quadTo(16, 4.5, 20.5, 5.5);
            right.lineTo(20.5, 18);
            right.quadTo(16, 17, 12, 19.5);
            p.drawPath(left);
            p.drawPath(right);
            p.drawLine(QPointF(12, 7), QPointF(12, 19.5));
        },
        colour);
}

QIcon eyeIcon(bool crossed) {
    // Its own sizes and a finer pen than lineIcon's: it sits inside a field.
    return drawnAt(
        {16, 20, 24, 32, 40, 48}, [crossed](QPainter& p) { drawEye(p, crossed); }, theme::kInkMuted, 1.8);
}

void drawEye(QPainter& p, bool crossed) {
    QPainterPath eye;
    eye.moveTo(2, 12);
    // A quadratic curve reaches only halfway to its control point here: with ends at y 12 and the
    // control at y 2 the lid peaks at y 7, and the lower one at y 17. The iris, 8.8 to 15.2, fits
    // between them.
    eye.quadTo(12, 2, 22, 12);
    eye.quadTo(12, 22, 2, 12);
    p.drawPath(eye);
    p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
    if (crossed) p.drawLine(QPointF(4, 20), QPointF(20, 4));
}

void drawTruck(QPainter& p) {
    p.drawRect(QRectF(2.5, 6, 11, 10));
    QPainterPath cab;
    // The cab has no left edge of its own; the load box's right side at x 13.5 serves for both.
    cab.moveTo(13.5, 9);
    cab.lineTo(18, 9);
    cab.lineTo(21.5, 12.5);
    cab.lineTo(21.5, 16);
    cab.lineTo(13.5, 16);
    p.drawPath(cab);
    // With centres at y 18 and a radius of 2, the wheels touch the underside of the body at y 16.
    p.drawEllipse(QPointF(7, 18), 2, 2);
    p.drawEllipse(QPointF(17.5, 18), 2, 2);
}

QIcon truckIcon(const QColor& colour) { return lineIcon(drawTruck, colour); }

QIcon refreshIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath arc;
            // Without this move, arcTo would first draw a line from the path's origin to the start
            // of the arc.
            arc.arcMoveTo(QRectF(4, 4, 16, 16), 60);
            // Path angles are in degrees, anticlockwise from three o'clock. The arc starts at 60,
            // near (16, 5.1), and sweeps 300 round to three o'clock, which leaves a gap at the
            // upper right. The arrowhead below sits at the start of the arc.
            arc.arcTo(QRectF(4, 4, 16, 16), 60, 300);
            p.drawPath(arc);
            p.drawLine(QPointF(16, 3.5), QPointF(16.2, 7.8));
            p.drawLine(QPointF(16.2, 7.8), QPointF(11.8, 7.6));
        },
        colour);
}

QIcon copyIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawRoundedRect(QRectF(8.5, 8.5, 11, 12), 1.5, 1.5);
            QPainterPath back;
            // Only the edges of the rear sheet that show are traced. Nothing is filled, so a full
            // rectangle would be seen through the front sheet.
            back.moveTo(5.5, 16);
            back.lineTo(4.5, 16);
            back.lineTo(4.5, 3.5);
            back.lineTo(15, 3.5);
            back.lineTo(15, 5);
            p.drawPath(back);
        },
        colour);
}

QIcon deleteIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(4.5, 7), QPointF(19.5, 7));
            p.drawLine(QPointF(10, 4), QPointF(14, 4));
            QPainterPath bin;
            // The sides taper from 11 units apart at the top to 9 at the bottom. The path is left
            // open because the lid line at y 7 closes it.
            bin.moveTo(6.5, 7);
            bin.lineTo(7.5, 20);
            bin.lineTo(16.5, 20);
            bin.lineTo(17.5, 7);
            p.drawPath(bin);
            p.drawLine(QPointF(10.5, 10.5), QPointF(10.5, 16.5));
            p.drawLine(QPointF(13.5, 10.5), QPointF(13.5, 16.5));
        },
        colour);
}

QIcon magnifierIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
            // The rim crosses the diagonal at 10.5 + 6 × 0.707, about 14.7, so the handle starting
            // at 15 meets it without entering the lens.
            p.drawLine(QPointF(15, 15), QPointF(20, 20));
        },
        colour);
}

QIcon openChevronIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(15, 12), QPointF(9, 18)}));
        },
        colour);
}

QIcon checkCircleIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9)}));
        },
        colour);
}

QIcon fileDownloadIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(12, 4), QPointF(12, 16));
            p.drawPolyline(QPolygonF({QPointF(7, 11), QPointF(12, 16), QPointF(17, 11)}));
            // The tray is open at the top, and the arrow's tip at y 16 stops 4 units above its
            // floor.
            p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
        },
        colour);
}

QIcon offlineIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QRectF(3, 3, 18, 18));
            p.drawLine(QPointF(12, 7), QPointF(12, 15));
            p.drawPolyline(QPolygonF({QPointF(8.5, 11.5), QPointF(12, 15), QPointF(15.5, 11.5)}));
            // The bar lies 2.5 units below the arrow's tip and, at 8 units long, stays well within
            // the circle.
            p.drawLine(QPointF(8, 17.5), QPointF(16, 17.5));
        },
        colour);
}

QIcon pageTurnIcon(bool previous, const QColor& colour) {
    return lineIcon(
        [previous](QPainter& p) {
            // The two chevrons mirror each other about x 12: the tip is at 8 for the previous page
            // and at 16 for the next.
            if (previous) p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
            else p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
        },
        colour);
}

QIcon photoIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
            p.drawEllipse(QPointF(8.5, 9.5), 1.5, 1.5);
            // The ridge starts and ends half a unit inside the frame, whose sides are at x 3 and
            // 21.
            p.drawPolyline(
                QPolygonF({QPointF(3.5, 17), QPointF(9, 12), QPointF(13, 15.5), QPointF(16, 13), QPointF(20.5, 17)}));
        },
        colour);
}

QIcon brokenImageIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            // The frame is two open halves with gaps at x 11 to 14 along the top and 9 to 12 along
            // the bottom. The zigzag passes through both, at about 11.8 and 11.4, and sticks out 2
            // units at each end.
            p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(3, 5), QPointF(3, 19), QPointF(9, 19)}));
            p.drawPolyline(QPolygonF({QPointF(14, 5), QPointF(21, 5), QPointF(21, 19), QPointF(12, 19)}));
            p.drawPolyline(QPolygonF({QPointF(12.5, 3), QPointF(10, 10), QPointF(14, 13), QPointF(10.5, 21)}));
        },
        colour);
}

QIcon pdfFileIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            // One stroke does both jobs: it goes round the sheet back to (14, 3), then on through
            // (14, 8) to (19, 8) to draw the folded corner.
            p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(5, 3), QPointF(5, 21), QPointF(19, 21), QPointF(19, 8),
                                      QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
            p.drawLine(QPointF(8.5, 13), QPointF(15.5, 13));
            p.drawLine(QPointF(8.5, 17), QPointF(13.5, 17));
        },
        colour);
}

QIcon openFullIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            // Four corner brackets, each with arms 5 units long, on a square from 4 to 20; the
            // sides between them stay open.
            p.drawPolyline(QPolygonF({QPointF(4, 9), QPointF(4, 4), QPointF(9, 4)}));
            p.drawPolyline(QPolygonF({QPointF(15, 4), QPointF(20, 4), QPointF(20, 9)}));
            p.drawPolyline(QPolygonF({QPointF(20, 15), QPointF(20, 20), QPointF(15, 20)}));
            p.drawPolyline(QPolygonF({QPointF(9, 20), QPointF(4, 20), QPointF(4, 15)}));
        },
        colour);
}

QIcon chatBubbleIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
            // The tail hangs from the bubble's lower edge at y 17. That edge remains visible
            // across the tail.
            p.drawLine(QPointF(8, 17), QPointF(7, 21));
            p.drawLine(QPointF(7, 21), QPointF(12, 17));
        },
        colour);
}

QIcon groupIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 8), 3, 3);
            // drawArc counts in sixteenths of a degree, unlike a path's arcTo, hence the factor
            // 16. From 0 over 180 degrees it draws the upper half of the ellipse.
            p.drawArc(QRectF(6.5, 13, 11, 9), 0, 180 * 16);
            p.drawEllipse(QPointF(5, 10), 2.2, 2.2);
            // The side figures' shoulders stop 30 degrees short on the side facing the middle
            // figure: this one covers 30 to 180, and the one on the right 0 to 150.
            p.drawArc(QRectF(1.5, 14, 7, 7), 30 * 16, 150 * 16);
            p.drawEllipse(QPointF(19, 10), 2.2, 2.2);
            p.drawArc(QRectF(15.5, 14, 7, 7), 0, 150 * 16);
        },
        colour);
}

QIcon bellIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath body;
            // The outline starts at the rim's left end, runs up the right side and down the left,
            // and ends on its starting point, so it needs no closing call.
            body.moveTo(5, 17);
            body.lineTo(19, 17);
            body.quadTo(17, 15, 17, 11);
            body.quadTo(17, 5, 12, 5);
            body.quadTo(7, 5, 7, 11);
            body.quadTo(7, 15, 5, 17);
            p.drawPath(body);
            p.drawLine(QPointF(12, 3), QPointF(12, 5));
            // Starting at 180 degrees and sweeping 180 gives the lower half, so the clapper hangs
            // below the rim.
            p.drawArc(QRectF(10, 18, 4, 3), 180 * 16, 180 * 16);
        },
        colour);
}

QIcon personIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 8), 4, 4);
            // The rectangle reaches down to y 28, outside the grid, but only its upper half is
            // drawn, and that ends at y 21.
            p.drawArc(QRectF(4, 14, 16, 14), 0, 180 * 16);
        },
        colour);
}

QIcon phoneIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath handset;
            handset.moveTo(6, 3);
            handset.lineTo(9, 3);
            handset.lineTo(10.5, 7.5);
            handset.lineTo(8.5, 9);
            // This curve is the inner side of the handset; the one from (18, 21) to (3, 6) is its
            // back. The curves with controls at (21, 21) and (3, 3) round the two outer corners.
            handset.quadTo(10.5, 13.5, 15, 15.5);
            handset.lineTo(16.5, 13.5);
            handset.lineTo(21, 15);
            handset.lineTo(21, 18);
            handset.quadTo(21, 21, 18, 21);
            handset.quadTo(3, 20, 3, 6);
            handset.quadTo(3, 3, 6, 3);
            p.drawPath(handset);
        },
        colour);
}

QIcon documentIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            // drawPolygon joins the last point to the first. The slanted edge from (14, 3) to (19,
            // 8) cuts the corner, and the polyline below completes the fold.
            p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
            p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
            p.drawLine(QPointF(9, 13), QPointF(16, 13));
            p.drawLine(QPointF(9, 17), QPointF(16, 17));
        },
        colour);
}

QIcon locationPinIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath pin;
            pin.moveTo(12, 21);
            pin.cubicTo(12, 21, 5, 14, 5, 9.5);
            // The arc's box is centred on (12, 9.5), so 180 degrees is (5, 9.5), just where the
            // first curve ended. The negative sweep runs clockwise over the top to (19, 9.5); a
            // positive one would pass underneath.
            pin.arcTo(QRectF(5, 2.5, 14, 14), 180, -180);
            pin.cubicTo(19, 14, 12, 21, 12, 21);
            p.drawPath(pin);
            p.drawEllipse(QPointF(12, 9.5), 2.5, 2.5);
        },
        colour);
}

QIcon pencilIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawPolygon(QPolygonF({{4, 20}, {5, 15}, {16, 4}, {20, 8}, {9, 19}}));
            // Both ends lie on the long edges of the pencil: x + y is 20 along one and 28 along
            // the other.
            p.drawLine(QPointF(13.5, 6.5), QPointF(17.5, 10.5));
        },
        colour);
}

QIcon closeIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(7, 7), QPointF(17, 17));
            p.drawLine(QPointF(17, 7), QPointF(7, 17));
        },
        colour);
}

QIcon clockIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
            p.drawLine(QPointF(12, 7), QPointF(12, 12));
            p.drawLine(QPointF(12, 12), QPointF(15.5, 14));
        },
        colour);
}

QIcon fileMoveIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath sheet;
            sheet.moveTo(13, 3.5);
            sheet.lineTo(6, 3.5);
            sheet.lineTo(6, 20.5);
            // The sheet's right side is left open so that the arrow can pass out through it.
            sheet.lineTo(13, 20.5);
            p.drawPath(sheet);
            p.drawLine(QPointF(13, 3.5), QPointF(17, 7.5));
            p.drawLine(QPointF(9.5, 12), QPointF(20.5, 12));
            p.drawLine(QPointF(17, 8.5), QPointF(20.5, 12));
            p.drawLine(QPointF(17, 15.5), QPointF(20.5, 12));
        },
        colour);
}

QIcon globeIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 12), 9, 9);
            // The narrow ellipse has the same vertical radius as the outer circle, so the two
            // touch at the poles.
            p.drawEllipse(QPointF(12, 12), 4, 9);
            p.drawLine(QPointF(3, 12), QPointF(21, 12));
        },
        colour);
}

QIcon backArrowIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(20, 12), QPointF(4, 12));
            p.drawLine(QPointF(4, 12), QPointF(10, 6));
            p.drawLine(QPointF(4, 12), QPointF(10, 18));
        },
        colour);
}

QIcon moreVerticalIcon(const QColor& colour) {
    return lineIcon(
        [colour](QPainter& p) {
            // paintLineIcon sets no brush, so without this the dots would be rings. The pen adds
            // to them: a radius of 1 plus half the pen width of 2 gives dots 4 units across.
            p.setBrush(colour);
            for (qreal y : {5.0, 12.0, 19.0}) p.drawEllipse(QPointF(12, y), 1, 1);
        },
        colour);
}

QIcon cameraIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath body;
            body.addRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
            p.drawPath(body);
            // The three lines form a hump standing on the body's top edge at y 7, which stays
            // drawn beneath it.
            p.drawLine(QPointF(8, 7), QPointF(10, 4));
            p.drawLine(QPointF(10, 4), QPointF(14, 4));
            p.drawLine(QPointF(14, 4), QPointF(16, 7));
            p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
        },
        colour);
}

QIcon tickIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(4, 13), QPointF(9, 18));
            p.drawLine(QPointF(9, 18), QPointF(20, 6));
        },
        colour);
}

QIcon warningIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath sign;
            sign.moveTo(12, 3);
            sign.lineTo(22, 20);
            sign.lineTo(2, 20);
            sign.closeSubpath();
            p.drawPath(sign);
            p.drawLine(QPointF(12, 9), QPointF(12, 14));
            // A point takes its size from the pen, so the dot is 2 units wide.
            p.drawPoint(QPointF(12, 17));
        },
        colour);
}

QIcon umbrellaIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath canopy;
            canopy.moveTo(3, 12);
            canopy.quadTo(4, 4, 12, 4);
            canopy.quadTo(20, 4, 21, 12);
            // Closing the path draws the canopy's straight lower edge from (21, 12) back to (3,
            // 12).
            canopy.closeSubpath();
            p.drawPath(canopy);
            p.drawLine(QPointF(12, 12), QPointF(12, 19));
            // The hook's box is centred on (14, 19), so its lower half starts at (12, 19), where
            // the shaft ends. Its lowest point, y 21, rests on the ground line.
            p.drawArc(QRectF(12, 17, 4, 4), 180 * 16, 180 * 16);
            p.drawLine(QPointF(4, 21), QPointF(20, 21));
        },
        colour);
}

QIcon paperclipIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            // A clip on its slant: the outer loop and the inner wire.
            p.translate(12, 12);
            // The origin was moved to the grid's middle first, so the turn is about that point and
            // the coordinates that follow are measured from it. The loop reaches 9.5 units from
            // the middle plus half the pen, 10.5, and so stays within the grid at any angle.
            p.rotate(40);
            p.drawRoundedRect(QRectF(-4, -9.5, 8, 19), 4, 4);
            p.drawLine(QPointF(0, -5.5), QPointF(0, 5));
        },
        colour);
}

QIcon atSignIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 12), 3.5, 3.5);
            QPainterPath path;
            path.moveTo(15.5, 9);
            path.lineTo(15.5, 13.5);
            path.cubicTo(15.5, 16.5, 20, 16.5, 20, 12.5);
            // The arc begins at (20, 12), and a short line joins it to the curve's end at (20,
            // 12.5). Sweeping 300 of 360 degrees leaves the ring open at the lower right.
            path.arcTo(QRectF(4, 4, 16, 16), 0, 300);
            p.drawPath(path);
        },
        colour);
}

QIcon sendIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath path;
            path.moveTo(4, 5);
            path.lineTo(20, 12);
            path.lineTo(4, 19);
            // This point lies inside the left edge at x 4 and makes the notch in the tail; the
            // fold line below starts from it.
            path.lineTo(6.5, 12);
            path.closeSubpath();
            p.drawPath(path);
            p.drawLine(QPointF(6.5, 12), QPointF(12, 12));
        },
        colour);
}

QIcon windingRouteIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(6, 18), 2.5, 2.5);
            p.drawEllipse(QPointF(18, 6), 2.5, 2.5);
            QPainterPath way;
            // The way starts and ends on the rims of the circles: 6 + 2.5 is 8.5, and 18 - 2.5 is
            // 15.5. If a circle moves, the matching end must move too.
            way.moveTo(8.5, 18);
            way.lineTo(15, 18);
            way.quadTo(19, 18, 19, 14.5);
            way.quadTo(19, 11.5, 15, 11.5);
            way.lineTo(9, 11.5);
            way.quadTo(5, 11.5, 5, 8.5);
            way.quadTo(5, 6, 9, 6);
            way.lineTo(15.5, 6);
            p.drawPath(way);
        },
        colour);
}

QIcon warehouseIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath roof;
            roof.moveTo(3, 20);
            roof.lineTo(3, 9);
            roof.lineTo(12, 4);
            roof.lineTo(21, 9);
            roof.lineTo(21, 20);
            p.drawPath(roof);
            // The door stands on the same ground line, y 20, as the open ends of the walls, and
            // the line at y 16 divides it in half.
            p.drawRect(QRectF(7, 12, 10, 8));
            p.drawLine(QPointF(7, 16), QPointF(17, 16));
        },
        colour);
}

QIcon envelopeIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawRoundedRect(QRectF(3.5, 6, 17, 12.5), 1.5, 1.5);
            QPainterPath flap;
            // The flap is left open, as the rectangle's top edge at y 6 already lies just above
            // its ends.
            flap.moveTo(4, 7);
            flap.lineTo(12, 13);
            flap.lineTo(20, 7);
            p.drawPath(flap);
        },
        colour);
}

QIcon keyIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(8, 12), 4, 4);
            // The shaft starts at x 12, the right edge of the bow (8 + 4). The two teeth differ in
            // length, 3.5 and 3 units.
            p.drawLine(QPointF(12, 12), QPointF(21, 12));
            p.drawLine(QPointF(18, 12), QPointF(18, 15.5));
            p.drawLine(QPointF(21, 12), QPointF(21, 15));
        },
        colour);
}

}  // namespace korvelan
