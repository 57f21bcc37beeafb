#include "application/components/incident_pulse_icon.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/straight_paint.h"

namespace korvelan {

namespace {

// The icon at `v` of its breath (0 faded and smaller, 1 full), on a
// transparent image of its size.
void drawTriangle(QPainter& p, qreal side, double v) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.35 + 0.65 * v);
    const qreal scale = 0.9 + 0.1 * v;
    p.translate(side / 2, side / 2);
    p.scale(scale * side / 24.0, scale * side / 24.0);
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

// What a step of the breath may change: every pixel the full icon touches
// (each smaller step lies within it), grown by a pixel for the antialiasing
// of finer pixel ratios.
QRegion breathArea(int size) {
    QImage full(size, size, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::transparent);
    {
        QPainter p(&full);
        drawTriangle(p, size, 1);
    }
    QRegion touched;
    for (int y = 0; y < size; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(full.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            if (qAlpha(line[x]) != 0) touched += QRect(x - 1, y - 1, 3, 3);
        }
    }
    return touched & QRect(0, 0, size, size);
}

int stepsPerHalfAt(double framesPerSecond) {
    return std::max(1, qRound(IncidentPulseIcon::kHalfPeriodMs * framesPerSecond / 1000));
}

// A time of the frame clock in ms.
double milliseconds(SteadyTime t) { return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count(); }

}  // namespace

IncidentPulseIcon::IncidentPulseIcon(bool unseen, int size, QWidget* parent, Lifecycle* lifecycle, FrameClock* frames)
    : QWidget(parent),
      _unseen(unseen),
      _size(size),
      _steps(stepsPerHalfAt(FrameClock::rateOf(this))),
      _paint(new StraightPaint(this)),
      _clock(frames ? *frames : FrameClock::program()),
      _lifecycle(lifecycle ? *lifecycle : Lifecycle::instance()) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    connect(_paint, &StraightPaint::placeChanged, this, &IncidentPulseIcon::follow);
    _breathArea = breathArea(size);
    sync();
    UiStrings::localized(this, [this] {
        retranslate();
        return 0;
    });
    _observer = _lifecycle.addObserver([this](LifecycleState) { follow(); });
}

IncidentPulseIcon::~IncidentPulseIcon() {
    stop();
    _lifecycle.removeObserver(_observer);
}

bool IncidentPulseIcon::groundKept() const { return _paint->groundKept(); }

bool IncidentPulseIcon::seen() const { return isVisible() && _lifecycle.isForeground(); }

void IncidentPulseIcon::follow() {
    if (!_unseen) return;
    // While shown, the icon watches its place: scrolled back into view, it breathes again.
    const bool shown = seen();
    _paint->setKept(shown);
    if (!shown || StraightPaint::inView(this).isEmpty()) {
        stop();
    } else if (!pulsing()) {
        run();
    }
}

void IncidentPulseIcon::run() {
    const double rate = FrameClock::rateOf(this);
    if (const int steps = stepsPerHalfAt(rate); steps != _steps) {
        _steps = steps;
        _frames.clear();
        _drawnStep = -1;
    }
    _beat = _clock.everyFrame([this](SteadyTime frame) { tick(milliseconds(frame)); }, rate);
    _breathing = true;
    // The breath goes on from its step nearest to where it stopped, its
    // steps set on the clock's frames: each frame, however late its wake,
    // shows the next step.
    const double stepMs = double(kHalfPeriodMs) / _steps;
    _origin = milliseconds(_clock.frameStart(_clock.now())) - std::round(_time / stepMs) * stepMs;
}

void IncidentPulseIcon::stop() {
    if (!_breathing) return;
    _breathing = false;
    _beat.reset();
}

void IncidentPulseIcon::tick(double now) {
    // The step is shown within the tick's own wake: an update would wake
    // the program a second time for each step.
    const double period = 2.0 * kHalfPeriodMs;
    if (!moveTo(std::fmod(std::fmod(now - _origin, period) + period, period))) return;
    ++_stepsShown;
    _paint->show(frame(_drawnStep), _breathArea);
}

void IncidentPulseIcon::setPulseTime(double ms) {
    if (moveTo(ms)) _paint->show(frame(_drawnStep), _breathArea);
}

bool IncidentPulseIcon::moveTo(double ms) {
    _time = std::fmod(ms, 2.0 * kHalfPeriodMs);
    const int now = step();
    if (now == _drawnStep) return false;
    _drawnStep = now;
    return true;
}

bool IncidentPulseIcon::event(QEvent* event) {
    if (event->type() != QEvent::ScreenChangeInternal) return QWidget::event(event);
    // Frames are drawn for the screen's pixels, and the breath keeps its pace.
    _frames.clear();
    const bool result = QWidget::event(event);
    if (_breathing) {
        stop();
        run();
    }
    return result;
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
    _breathArea = breathArea(_size);
    _frames.clear();
    update();
}

void IncidentPulseIcon::sync() {
    stop();
    _paint->setKept(false);
    _time = 0;
    _frames.clear();
    follow();
    // Stopped where it was, it would freeze faded: it ends full instead.
    _drawnStep = -1;
    update();
}

double IncidentPulseIcon::pulseValue() const {
    if (!_unseen) return 1.0;
    // Up over one half, down over the other.
    const double half = kHalfPeriodMs;
    return _time <= kHalfPeriodMs ? _time / half : 2 - _time / half;
}

double IncidentPulseIcon::opacity() const { return _unseen ? 0.35 + 0.65 * pulseValue() : 1.0; }

double IncidentPulseIcon::scale() const { return _unseen ? 0.9 + 0.1 * pulseValue() : 1.0; }

QSize IncidentPulseIcon::sizeHint() const { return {_size, _size}; }

void IncidentPulseIcon::retranslate() {
    const QString text = _unseen ? korvelan::tr("Incidencias nuevas sin ver") : korvelan::tr("Incidencias");
    setAccessibleName(text);
    setToolTip(text);
}

const QImage& IncidentPulseIcon::frame(int step) {
    if (_frames.size() != std::size_t(_steps) + 1) _frames.assign(std::size_t(_steps) + 1, QImage());
    QImage& image = _frames[std::size_t(step)];
    if (!image.isNull()) return image;
    const double ratio = devicePixelRatioF();
    image = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    drawTriangle(p, _size, double(step) / _steps);
    return image;
}

void IncidentPulseIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _paint->keepGround(p);
    p.drawImage(QPoint(0, 0), frame(step()));
}

int IncidentPulseIcon::step() const {
    // Still, the icon is its last step: full and at its size.
    return _unseen ? qRound(pulseValue() * _steps) : _steps;
}

}  // namespace korvelan
