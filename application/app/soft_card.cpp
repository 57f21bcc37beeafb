/*
 * Frames one child widget in a rounded surface with a soft shadow, and keeps margins wide enough
 * that the child never lies over the shadow or the border.
 */
#include "application/app/soft_card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "application/app/ui_theme.h"

namespace korvelan {

SoftCard::SoftCard(QWidget* child, QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
    const int inset = kShadowRoom + kPadding;
    _layout->setContentsMargins(inset, inset, inset, inset);
    _layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setChild(child);
}

// The card deletes the child it replaces, so callers must not keep the old pointer. Null empties
// the card, and passing the current child again does nothing.
void SoftCard::setChild(QWidget* child) {
    if (_child == child) return;
    if (_child) {
        _layout->removeWidget(_child);
        _child->deleteLater();
    }
    _child = child;
    if (child) _layout->addWidget(child);
}

QRectF SoftCard::faceRect() const {
    return QRectF(rect()).adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom);
}

void SoftCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = faceRect();
    if (face.isEmpty()) return;
    theme::paintSoftShadow(painter, face, kCornerRadius, QColor(0, 0, 0, 8), kShadowBlur);
    // The 1-pixel border lies inside the face so that it stays crisp.
    const QRectF border = face.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    // The border runs half a pixel inside the face, so its radius is half a pixel smaller to keep
    // both curves concentric.
    shape.addRoundedRect(border, kCornerRadius - 0.5, kCornerRadius - 0.5);
    painter.setPen(QPen(theme::kCardBorder, 1));
    painter.setBrush(theme::kSurface);
    painter.drawPath(shape);
}

}  // namespace korvelan
