/*
 * Draws the trailer outline and the parking "P", both straight into widgets and as ready-made
 * icons. The two paint functions serve both uses: a widget passes its own rectangle, an icon
 * builder a transparent pixmap for each of six sizes. The outlined parking icon is the exception
 * and draws itself. Both paint functions save and restore the painter, so the caller's pen, brush
 * and font survive the call.
 */
#include "application/app/trailers/trailer_icon.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "application/components/line_icons.h"
#include "application/components/ui_theme.h"

namespace korvelan {

void paintTrailer(QPainter& painter, const QRectF& target, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintLineIcon(
        painter, target,
        [](QPainter& p) {
            // The body spans x 3 to 22 of the 24 unit grid. The wheels, centred at x 15 and 20
            // with radius 2, just clear each other (13 to 17, 18 to 22) and reach down to y 21.
            p.drawRoundedRect(QRectF(QPointF(3, 5), QPointF(22, 16)), 1.5, 1.5);
            p.drawLine(QPointF(1, 17), QPointF(22, 17));
            p.drawLine(QPointF(5, 16), QPointF(5, 19));
            p.drawEllipse(QPointF(15, 19), 2, 2);
            p.drawEllipse(QPointF(20, 19), 2, 2);
        },
        colour, 1.6);
    painter.restore();
}

QIcon trailerIcon(const QColor& colour) {
    QIcon icon;
    // QIcon scales a pixmap down but not up, so 48 is the largest picture this icon can give.
    for (int size : {16, 19, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintTrailer(painter, QRectF(0, 0, size, size), colour);
        // Painting must end before the icon takes the pixmap, as the painter is still active on it
        // until then.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

TrailerIcon::TrailerIcon(int size, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("trailer-icon"));
    setFixedSize(size, size);
}

void TrailerIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Keeps the colour just used: changeEvent compares the new palette with it to decide on a
    // repaint.
    _painted = palette().color(QPalette::WindowText);
    ++_paints;
    paintTrailer(painter, QRectF(rect()), _painted);
}

void TrailerIcon::changeEvent(QEvent* event) {
    // Only a new colour needs a new painting.
    if (event->type() == QEvent::PaletteChange && palette().color(QPalette::WindowText) != _painted) update();
    QWidget::changeEvent(event);
}

ParkingIcon::ParkingIcon(int size, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("parking-icon"));
    setFixedSize(size, size);
}

void paintParking(QPainter& painter, const QRectF& target) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // No outline, so the disc stays within the target instead of spilling over by half a pen
    // width.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ParkingIcon::kFill);
    painter.drawEllipse(target);
    painter.setFont(theme::font(target.width() * 0.65, QFont::ExtraBold));
    // The letter needs a pen again, since text drawn with NoPen would not appear.
    painter.setPen(theme::kOnAccent);
    painter.drawText(target, Qt::AlignCenter, QStringLiteral("P"));
    painter.restore();
}

QIcon parkingIcon() {
    QIcon icon;
    for (int size : {16, 19, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintParking(painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon parkingOutlineIcon() {
    QIcon icon;
    for (int size : {16, 19, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Grows with the size but not below 1.5: 16 would give 1.44 and gets 1.5, 48 gets 4.32.
        const qreal stroke = std::max(1.5, size * 0.09);
        // A pen straddles its path, so the ring moves in by half the stroke to avoid being cut at
        // the pixmap's edge: by 2.16 at size 48.
        const QRectF ring = QRectF(0, 0, size, size).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
        painter.setPen(QPen(theme::kOnAccent, stroke));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        painter.setFont(theme::font(size * 0.6, QFont::ExtraBold));
        painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("P"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void ParkingIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintParking(painter, QRectF(rect()));
}

}  // namespace korvelan
