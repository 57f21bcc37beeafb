/*
 * Lets the combo box paint itself first, then draws a chevron over its right end, in a different
 * ink when disabled.
 */
#include "application/components/language_choice.h"

#include <QPainter>

#include "application/components/ui_theme.h"

namespace korvelan {

void LanguageChoice::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(isEnabled() ? theme::kInkMuted : theme::kInkDisabled, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // At a height of 40 the centre is at y 21, so the chevron spans 18.5 to 23.
    const QPointF centre(width() - 17, height() / 2.0 + 1);
    painter.drawPolyline(
        QPolygonF({centre + QPointF(-4.5, -2.5), centre + QPointF(0, 2), centre + QPointF(4.5, -2.5)}));
}

}  // namespace korvelan
