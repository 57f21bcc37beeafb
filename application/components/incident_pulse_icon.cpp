#include "application/components/incident_pulse_icon.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>

#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/straight_paint.h"

namespace korvelan {

namespace {

// What a step of the breath may change: the triangle at its full size,
// grown about its centre by more than its pen and the antialiasing reach.
QRegion breathArea(int size) {
    const QPointF centre(12, 14.5);
    const qreal grow = 1.3;
    const qreal unit = size / 24.0;
    QPolygonF triangle;
    for (const QPointF& corner : {QPointF(12, 2.5), QPointF(22.5, 20.5), QPointF(1.5, 20.5)})
        triangle << (centre + (corner - centre) * grow) * unit;
    return QRegion(triangle.toPolygon()) & QRect(0, 0, size, size);
}

// The display's frames a second, 60 when the screen does not say.
double framesPerSecond(const QWidget* widget) {
    const QScreen* screen = widget->screen();
    const double rate = screen != nullptr ? screen->refreshRate() : 0;
    return rate >= 1 ? rate : 60;
}

int stepsPerHalfAt(double framesPerSecond) {
    return std::max(1, qRound(IncidentPulseIcon::kHalfPeriodMs * framesPerSecond / 1000));
}

}  // namespace

IncidentPulseIcon::IncidentPulseIcon(bool unseen, int size, QWidget* parent, Lifecycle* lifecycle)
    : QWidget(parent),
      _unseen(unseen),
      _size(size),
      _steps(stepsPerHalfAt(framesPerSecond(this))),
      _paint(new StraightPaint(this)),
      _lifecycle(lifecycle ? *lifecycle : Lifecycle::instance()) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    // One tick a display frame, each showing the next step of the breath.
    _ticks.setTimerType(Qt::PreciseTimer);
    connect(&_ticks, &QTimer::timeout, this, &IncidentPulseIcon::tick);
    connect(_paint, &StraightPaint::placeChanged, this, &IncidentPulseIcon::follow);
    _breathArea = breathArea(size);
    sync();
    UiStrings::localized(this, [this] {
        retranslate();
        return 0;
    });
    _observer = _lifecycle.addObserver([this](LifecycleState) { follow(); });
}

IncidentPulseIcon::~IncidentPulseIcon() { _lifecycle.removeObserver(_observer); }

bool IncidentPulseIcon::groundKept() const { return _paint->groundKept(); }

bool IncidentPulseIcon::seen() const { return isVisible() && _lifecycle.isForeground(); }

void IncidentPulseIcon::follow() {
    if (!_unseen) return;
    // While shown, the icon watches its place: scrolled back into view, it breathes again.
    const bool shown = seen();
    _paint->setKept(shown);
    if (!shown || StraightPaint::inView(this).isEmpty()) {
        _ticks.stop();
    } else if (!pulsing()) {
        run();
    }
}

void IncidentPulseIcon::run() {
    const double rate = framesPerSecond(this);
    if (const int steps = stepsPerHalfAt(rate); steps != _steps) {
        _steps = steps;
        _frames.clear();
        _drawnStep = -1;
    }
    _startedAt = _time;
    _clock.start();
    _ticks.start(std::max(1, int(1000 / rate)));
}

void IncidentPulseIcon::tick() {
    // The step is shown within the tick's own wake: an update would wake
    // the program a second time for each step.
    if (!moveTo(int((_startedAt + _clock.elapsed()) % (2 * kHalfPeriodMs)))) return;
    ++_stepsShown;
    _paint->show(frame(_drawnStep), _breathArea);
}

void IncidentPulseIcon::setPulseTime(int ms) {
    if (moveTo(ms)) update(_breathArea);
}

bool IncidentPulseIcon::moveTo(int ms) {
    _time = ms % (2 * kHalfPeriodMs);
    const int now = step();
    if (now == _drawnStep) return false;
    _drawnStep = now;
    return true;
}

bool IncidentPulseIcon::event(QEvent* event) {
    // Frames are drawn for the screen's pixels.
    if (event->type() == QEvent::ScreenChangeInternal) _frames.clear();
    return QWidget::event(event);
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
    _ticks.stop();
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
    const double v = double(step) / _steps;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.35 + 0.65 * v);
    const qreal side = _size;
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
    return image;
}

void IncidentPulseIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _paint->paintGround(p);
    p.drawImage(QPoint(0, 0), frame(step()));
}

int IncidentPulseIcon::step() const {
    // Still, the icon is its last step: full and at its size.
    return _unseen ? qRound(pulseValue() * _steps) : _steps;
}

}  // namespace korvelan
