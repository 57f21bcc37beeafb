/*
 * Draws a fixed track with an arc over it, whose angle comes from an endless animation that
 * showing and hiding the widget resume and pause.
 */
#include "application/components/progress_ring.h"

#include <QPainter>

#include "application/components/ui_theme.h"

namespace korvelan {

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent) {
    _spin.setStartValue(0.0);
    _spin.setEndValue(360.0);
    _spin.setDuration(1100);
    _spin.setLoopCount(-1);
    connect(&_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ProgressRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first show starts the animation; later ones resume it from the angle where hideEvent
    // paused it.
    if (_spin.state() == QAbstractAnimation::Paused) _spin.resume();
    else if (_spin.state() == QAbstractAnimation::Stopped) _spin.start();
}

void ProgressRing::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (_spin.state() == QAbstractAnimation::Running) _spin.pause();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal size = 40;
    const QRectF ring(width() / 2.0 - size / 2, height() / 2.0 - size / 2, size, size);
    painter.setPen(QPen(theme::kProgressTrack, 4));
    painter.drawEllipse(ring);
    painter.setPen(QPen(theme::kGradientStart, 4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the minus sign turns the
    // ring clockwise: 90 degrees gives -1440. The arc spans 100 degrees.
    const int start = static_cast<int>(-_spin.currentValue().toDouble() * 16);
    painter.drawArc(ring, start, 100 * 16);
}

}  // namespace korvelan
