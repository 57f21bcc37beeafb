/*
 * Draws a warning triangle that pulses while its unseen flag holds and otherwise stands full and
 * still. One looping animation supplies a value from 0 to 1, from which opacity and scale are
 * worked out at paint time. Changes to the flag go through sync(), which resets the animation,
 * while show, hide and lifecycle changes go through follow(), which only starts, pauses or resumes
 * it.
 */
#include "application/app/components/incident_pulse_icon.h"

#include <QPainter>
#include <QPainterPath>

#include "application/app/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/lifecycle.h"

namespace korvelan {

IncidentPulseIcon::IncidentPulseIcon(bool unseen, int size, QWidget* parent, Lifecycle* lifecycle)
    : QWidget(parent), _unseen(unseen), _size(size), _lifecycle(lifecycle ? *lifecycle : Lifecycle::instance()) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    // Up over one half, down over the other: one loop is a whole breath.
    _pulse.setDuration(2 * kHalfPeriodMs);
    _pulse.setStartValue(0.0);
    _pulse.setKeyValueAt(0.5, 1.0);
    _pulse.setEndValue(0.0);
    _pulse.setLoopCount(-1);
    connect(&_pulse, &QVariantAnimation::valueChanged, this, [this] {
        // Repaints happen only when the rounded step changes: a value of 0.50 and one of 0.51 both
        // give step 12, so the second draws nothing.
        const int step = qRound(pulseValue() * kStepsPerHalf);
        if (step == _drawnStep) return;
        _drawnStep = step;
        update();
    });
    // The widget is not visible yet, so sync() leaves the pulse stopped here and the first
    // showEvent() starts it.
    sync();
    UiStrings::localized(this, [this] {
        retranslate();
        return 0;
    });
    _observer = _lifecycle.addObserver([this](LifecycleState) { follow(); });
}

// The observer's callback captures this icon, so it must be removed before the icon goes. The
// lifecycle is held by reference and has to outlive the icon.
IncidentPulseIcon::~IncidentPulseIcon() { _lifecycle.removeObserver(_observer); }

bool IncidentPulseIcon::seen() const { return isVisible() && _lifecycle.isForeground(); }

void IncidentPulseIcon::follow() {
    if (!_unseen) return;
    // Pausing keeps the position, so the breath goes on from where it was when the icon is seen
    // again.
    if (!seen()) {
        if (_pulse.state() == QAbstractAnimation::Running) _pulse.pause();
    } else if (_pulse.state() == QAbstractAnimation::Paused) {
        _pulse.resume();
    } else if (_pulse.state() == QAbstractAnimation::Stopped) {
        _pulse.start();
    }
}

void IncidentPulseIcon::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follow();
}

void IncidentPulseIcon::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    follow();
}

void IncidentPulseIcon::setUnseen(bool unseen) {
    if (unseen == _unseen) return;
    _unseen = unseen;
    sync();
    retranslate();
}

void IncidentPulseIcon::setIconSize(int size) {
    if (size == _size) return;
    _size = size;
    setFixedSize(sizeHint());
    update();
}

void IncidentPulseIcon::sync() {
    if (_unseen) {
        _pulse.stop();
        _pulse.setCurrentTime(0);
        if (seen()) _pulse.start();
    } else {
        // Stopped where it was, it would freeze faded: it ends full instead.
        _pulse.stop();
    }
    // No real step is -1, so the next value of the pulse is sure to be drawn.
    _drawnStep = -1;
    update();
}

double IncidentPulseIcon::pulseValue() const {
    if (!_unseen) return 1.0;
    return _pulse.currentValue().toDouble();
}

// A pulse value of 0 gives opacity 0.35 and scale 0.9; 0.5 gives 0.675 and 0.95; 1 gives the full
// icon.
double IncidentPulseIcon::opacity() const { return _unseen ? 0.35 + 0.65 * pulseValue() : 1.0; }

double IncidentPulseIcon::scale() const { return _unseen ? 0.9 + 0.1 * pulseValue() : 1.0; }

QSize IncidentPulseIcon::sizeHint() const { return {_size, _size}; }

void IncidentPulseIcon::retranslate() {
    const QString text = _unseen ? korvelan::tr("Incidencias nuevas sin ver") : korvelan::tr("Incidencias");
    setAccessibleName(text);
    setToolTip(text);
}

void IncidentPulseIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity());
    const qreal side = _size;
    p.translate(side / 2, side / 2);
    p.scale(scale() * side / 24.0, scale() * side / 24.0);
    // The grid's centre (12, 12) lands on the widget's centre, so the icon shrinks towards its
    // middle. At size 48 and scale 0.9, one grid unit is 1.8 pixels.
    p.translate(-12, -12);
    // A rounded warning triangle with its exclamation mark cut in white.
    QPainterPath triangle;
    triangle.moveTo(12, 2.5);
    triangle.lineTo(22.5, 20.5);
    triangle.lineTo(1.5, 20.5);
    triangle.closeSubpath();
    p.setPen(QPen(theme::kIncidentAmber, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(theme::kIncidentAmber);
    p.drawPath(triangle);
    p.setPen(QPen(theme::kOnAccent, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 9), QPointF(12, 14));
    p.drawPoint(QPointF(12, 17.3));
}

}  // namespace korvelan
