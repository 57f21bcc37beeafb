/*
 * Paints a message's delivery status as one or two ticks and reports a click to the callback. The
 * static functions turn the status text into label, tick count and colour, and the constructor and
 * paintEvent() both go through them, so tooltip and drawing agree. The status is fixed at
 * construction.
 */
#include "application/app/chat/message_delivery_indicator.h"

#include <QPainter>
#include <QPainterPath>

#include "application/components/chat_colours.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"

namespace korvelan {

namespace {

// Serves as both the widget's side in pixels and the units of the drawing grid, so at the fixed
// size one unit is one pixel.
constexpr int kTickSize = 18;

}  // namespace

MessageDeliveryIndicator::MessageDeliveryIndicator(const QString& status, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), _status(status) {
    const QString label = korvelan::tr(labelFor(status));
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
}

QString MessageDeliveryIndicator::labelFor(const QString& status) {
    if (status == QStringLiteral("read")) return QStringLiteral("Leído");
    if (status == QStringLiteral("delivered")) return QStringLiteral("Entregado");
    return QStringLiteral("Enviado");
}

// Delivered and read both give two ticks; only colourFor() tells them apart.
int MessageDeliveryIndicator::ticksFor(const QString& status) {
    return status == QStringLiteral("read") || status == QStringLiteral("delivered") ? 2 : 1;
}

QColor MessageDeliveryIndicator::colourFor(const QString& status) {
    return status == QStringLiteral("read") ? theme::chat::tickRead() : theme::chat::tickPending();
}

QSize MessageDeliveryIndicator::sizeHint() const { return {kTickSize, kTickSize}; }

void MessageDeliveryIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on an 18-unit grid: a tick's short stroke down, its long one up;
    // the second tick sits a few units to the right and shares the long stroke's
    // slope, as the usual double tick does.
    const qreal s = qMin(width(), height()) / qreal(kTickSize);
    QPen pen(colourFor(_status), 1.6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const bool twice = ticksFor(_status) == 2;
    // Keeps the pair centred where a single tick would be. One tick spans 3.0 to 13.5; two span
    // 0.8 to 11.3 and 5.2 to 15.7, and both drawings have their middle at 8.25.
    const qreal shift = twice ? -2.2 : 0.0;
    auto tick = [&](qreal dx) {
        QPainterPath path;
        path.moveTo((3.0 + dx + shift) * s, 9.5 * s);
        path.lineTo((6.5 + dx + shift) * s, 13.0 * s);
        path.lineTo((13.5 + dx + shift) * s, 5.5 * s);
        painter.drawPath(path);
    };
    tick(0);
    if (twice) tick(4.4);
    if (hasFocus()) {
        painter.setPen(QPen(theme::kPrimary, 1));
        painter.setBrush(Qt::NoBrush);
        // Inset by half a pixel, so that the one-pixel outline lies within the widget's edge
        // instead of being cut in half by it.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

}  // namespace korvelan
