/*
 * A padded white card with a rounded border that holds one child widget at a time. The constructor
 * sets up the layout and shadow, then hands over to setChild(), which can also swap the content
 * later.
 */
#include "application/app/components/soft_card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "application/app/components/ui_theme.h"
#include "application/app/components/widget_shadow.h"

namespace korvelan {

SoftCard::SoftCard(QWidget* child, QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
    _layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    _layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    castShadow(this, kCornerRadius, theme::kCardShadow, kShadowBlur);
    setChild(child);
}

void SoftCard::setChild(QWidget* child) {
    // Setting the same child again must stop here, or the code below would schedule the widget for
    // deletion while still showing it.
    if (_child == child) return;
    if (_child) {
        _layout->removeWidget(_child);
        _child->deleteLater();
    }
    _child = child;
    if (child) _layout->addWidget(child);
}

void SoftCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1-pixel border lies inside the card so that it stays crisp; the
    // shadow is the parent's to paint (see castShadow).
    const QRectF border = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    // The path runs along the middle of the 1-pixel pen, half a pixel inside the edge, so its
    // radius is half a pixel smaller to give the outer edge the full corner radius.
    shape.addRoundedRect(border, kCornerRadius - 0.5, kCornerRadius - 0.5);
    painter.setPen(QPen(theme::kCardBorder, 1));
    painter.setBrush(theme::kSurface);
    painter.drawPath(shape);
}

}  // namespace korvelan
