/*
 * Draws the parking marker and packs it for the map's marker layer. paint() lays a shadow, the
 * gradient drop and then either a large letter or a round photo with a small lettered badge;
 * content() wraps that painting and marker() adds the position and the pointer behaviour. The drop
 * follows the box it is given while the letter, photo and badge follow `size`, so the parts only
 * line up in a box of boxSize().
 */
#include "application/app/fleet/parking_pin.h"

#include "application/components/map_colours.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

#include "application/i18n/tr.h"

namespace korvelan::fleet {

namespace {

using namespace theme::map::parking;
// The shadow's drop for an elevation of 3.
constexpr double kElevation = 3;

// Leaves its font and pen set on the painter, so it has to run between the caller's save and
// restore. The lower bound is there because Qt refuses a pixel size of 0.
void drawP(QPainter& painter, const QRectF& square, double pixelSize) {
    QFont font = painter.font();
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    font.setWeight(QFont::ExtraBold);
    painter.setFont(font);
    painter.setPen(kWhite);
    painter.drawText(square, Qt::AlignCenter, QStringLiteral("P"));
}

}  // namespace

QString ParkingMapPin::accessibleName() { return korvelan::tr("Parking"); }

// Runs from the tip up the left side, over the top and down the right, with mirrored control
// points. In a canvas of 48 by 56 the tip is at (24, 52), the top at y 3 and the widest part spans
// x 4 to 44 at about y 22. The gap to the edges holds the outline.
QPainterPath ParkingMapPin::dropPath(const QSizeF& canvas) {
    const double w = canvas.width();
    const double h = canvas.height();
    QPainterPath path(QPointF(w / 2, h - 4));
    path.cubicTo(QPointF(w / 2 - 3, h - 10), QPointF(4, 0.57 * h), QPointF(4, 0.39 * h));
    path.cubicTo(QPointF(4, 0.19 * h), QPointF(0.27 * w, 3), QPointF(w / 2, 3));
    path.cubicTo(QPointF(0.73 * w, 3), QPointF(w - 4, 0.19 * h), QPointF(w - 4, 0.39 * h));
    path.cubicTo(QPointF(w - 4, 0.57 * h), QPointF(w / 2 + 3, h - 10), QPointF(w / 2, h - 4));
    path.closeSubpath();
    return path;
}

void ParkingMapPin::paint(QPainter& painter, const QRectF& box) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    const QSizeF canvas = box.size();
    const QPainterPath drop = dropPath(canvas);
    // A soft shadow: the outline laid a few times under the drop, each wider
    // and fainter.
    for (int step = 3; step >= 1; --step) {
        QColor shade = kShadow;
        // Widths of 4.5, 3 and 1.5 px get a quarter, a third and half of the shadow's alpha, so
        // the shade thickens towards the drop.
        shade.setAlphaF(kShadow.alphaF() / (step + 1));
        painter.setPen(QPen(shade, step * 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(shade);
        painter.drawPath(drop.translated(0, kElevation / 2));
    }
    QLinearGradient fill(QPointF(0, 0), QPointF(canvas.width(), canvas.height()));
    fill.setColorAt(0, kGradientTop);
    fill.setColorAt(1, kGradientBottom);
    painter.setBrush(fill);
    painter.setPen(QPen(kWhite, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(drop);

    const double s = size;
    // Centred across the width and high up in the drop's round part: at size 48 it starts at
    // (5.76, 3.84) and its side is 36.48.
    const QRectF square(0.12 * s, 0.08 * s, 0.76 * s, 0.76 * s);
    if (!photo || photo->isNull()) {
        drawP(painter, square, 0.5 * s);
    } else {
        QPainterPath circle;
        circle.addEllipse(square);
        painter.save();
        painter.setClipPath(circle);
        // Scaled until the shorter side fills the square, at twice its size to keep detail on
        // dense screens. At size 48 a photo of 400 by 200 becomes 144 by 72, and the source
        // rectangle takes the middle of it.
        const QImage scaled =
            photo->scaled(square.size().toSize() * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QRectF source((scaled.width() - square.width() * 2) / 2, (scaled.height() - square.height() * 2) / 2,
                            square.width() * 2, square.height() * 2);
        painter.drawImage(square, scaled, source);
        painter.restore();
        const double badge = 0.38 * s;
        const QRectF badgeBox(canvas.width() - badge, 0.51 * s, badge, badge);
        painter.setBrush(kBadge);
        painter.setPen(QPen(kWhite, 1.6));
        painter.drawEllipse(badgeBox);
        drawP(painter, badgeBox, 0.25 * s);
    }
    painter.restore();
}

std::shared_ptr<const MarkerContent> ParkingMapPin::content() const {
    const ParkingMapPin pin = *this;
    // The pin is copied into the lambda, as painting happens after this call. The bottom margin is
    // larger because the shadow falls downwards.
    return paintedContent([pin](QPainter& painter, const QRectF& box) { pin.paint(painter, box); },
                          QMarginsF(2, 2, 2, 2 + kElevation));
}

Marker ParkingMapPin::marker(const LatLng& point, const QString& key) const {
    Marker out;
    out.point = point;
    out.size = boxSize();
    out.alignment = QPointF(0, -1);
    out.key = key;
    out.tooltip = accessibleName();
    out.cursor = Qt::PointingHandCursor;
    out.content = content();
    return out;
}

}  // namespace korvelan::fleet
