#include "application/components/incident_pulse_icon.h"

#include <QBackingStore>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/lifecycle.h"

namespace korvelan {

namespace {

// Whether a widget paints every pixel of its area, so that nothing beneath it shows.
bool paintsItsArea(const QWidget* widget) {
    if (widget->isWindow() || widget->testAttribute(Qt::WA_OpaquePaintEvent)) return true;
    return widget->autoFillBackground() && widget->palette().brush(widget->backgroundRole()).isOpaque();
}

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

}  // namespace

IncidentPulseIcon::IncidentPulseIcon(bool unseen, int size, QWidget* parent, Lifecycle* lifecycle)
    : QWidget(parent), _unseen(unseen), _size(size), _lifecycle(lifecycle ? *lifecycle : Lifecycle::instance()) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    // The breath moves on by the icon's own ticks, one a step: an animation
    // would wake the program every frame for a step in four.
    _ticks.setInterval(kHalfPeriodMs / kStepsPerHalf);
    connect(&_ticks, &QTimer::timeout, this, &IncidentPulseIcon::tick);
    _breathArea = breathArea(size);
    sync();
    UiStrings::localized(this, [this] {
        retranslate();
        return 0;
    });
    _observer = _lifecycle.addObserver([this](LifecycleState) { follow(); });
}

IncidentPulseIcon::~IncidentPulseIcon() {
    _lifecycle.removeObserver(_observer);
    dropGround();
}

bool IncidentPulseIcon::seen() const { return isVisible() && _lifecycle.isForeground(); }

void IncidentPulseIcon::follow() {
    if (!_unseen) return;
    if (!seen()) {
        halt();
    } else if (!pulsing()) {
        run();
    }
}

void IncidentPulseIcon::run() {
    _startedAt = _time;
    _clock.start();
    _ticks.start();
    keepGround();
}

void IncidentPulseIcon::halt() {
    _ticks.stop();
    dropGround();
}

void IncidentPulseIcon::tick() {
    // The step is painted within the tick's own wake: an update would wake
    // the program a second time for each step.
    if (moveTo(int((_startedAt + _clock.elapsed()) % (2 * kHalfPeriodMs)))) showStep();
}

void IncidentPulseIcon::showStep() {
    if (!paintStepIntoWindow()) repaint(_breathArea);
}

// A repaint through the widgets cost several times the step itself, a dozen
// times a second at rest: finding what lies over the icon, and a painter set
// up for a widget (its palette and font) to draw two small pictures. Over a
// kept ground the step's pixels are known: they are copied into the window's
// own and shown at once. Any other case is repainted.
bool IncidentPulseIcon::paintStepIntoWindow() {
    if (!groundKept() || !testAttribute(Qt::WA_OpaquePaintEvent) || !updatesEnabled() || !isVisible()) return false;
    // Whole device pixels per pixel only: the icon then lies on whole pixels.
    const double ratio = devicePixelRatioF();
    const int scale = int(ratio);
    if (scale < 1 || scale != ratio) return false;
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    QBackingStore* store = backingStore();
    if (store == nullptr || handle == nullptr || !handle->isExposed()) return false;
    // Whether anything lies over the breath changes only with an update of
    // the window: it is looked at again after one.
    if (!_bare || _bare->window != top || _window != top) {
        watchWindow(top);
        _bare = Bare{top, uncoveredBreath(), mapTo(top, QPoint(0, 0))};
    }
    const std::optional<QRegion>& area = _bare->area;
    if (!area) return false;
    if (area->isEmpty()) return true;
    const QImage& shown = shownStep(step());
    if (shown.size() != size() * scale || shown.format() != QImage::Format_ARGB32_Premultiplied) return false;
    store->beginPaint(*area);
    QPaintDevice* device = store->paintDevice();
    auto* pixels = device != nullptr && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    const bool copied =
        pixels != nullptr &&
        (pixels->format() == QImage::Format_RGB32 || pixels->format() == QImage::Format_ARGB32_Premultiplied) &&
        pixels->devicePixelRatio() == ratio;
    if (copied) {
        // The ground is opaque, so its pixels are the same in both formats.
        const QPoint at = _bare->at * scale;
        const QRect icon(at, shown.size());
        for (const QRect& part : *area) {
            const QRect rows = QRect(part.topLeft() * scale, part.size() * scale) & pixels->rect() & icon;
            if (rows.isEmpty()) continue;
            for (int y = rows.top(); y <= rows.bottom(); ++y) {
                std::memcpy(pixels->scanLine(y) + qsizetype(rows.left()) * 4,
                            shown.constScanLine(y - at.y()) + qsizetype(rows.left() - at.x()) * 4,
                            std::size_t(rows.width()) * 4);
            }
        }
    }
    store->endPaint();
    if (copied) store->flush(*area, handle);
    return copied;
}

const QImage& IncidentPulseIcon::shownStep(int step) {
    if (_shown.empty()) _shown.assign(std::size_t(kStepsPerHalf) + 1, QImage());
    QImage& image = _shown[std::size_t(step)];
    if (!image.isNull()) return image;
    const double ratio = devicePixelRatioF();
    image = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    drawStep(painter, step);
    return image;
}

std::optional<QRegion> IncidentPulseIcon::uncoveredBreath() const {
    for (const QObject* child : children()) {
        if (child->isWidgetType() && static_cast<const QWidget*>(child)->isVisible()) return std::nullopt;
    }
    // Walked up in rectangles: the breath's own shape is only looked at
    // where a widget comes near it.
    const QRect bounds = _breathArea.boundingRect();
    QRect area = bounds;
    QPoint offset;
    const QWidget* widget = this;
    for (;;) {
        if (widget->graphicsEffect() != nullptr || widget->testAttribute(Qt::WA_NativeWindow) ||
            !widget->mask().isEmpty())
            return std::nullopt;
        if (widget->isWindow()) {
            area &= widget->rect();
            return area.isEmpty() ? QRegion() : _breathArea.translated(offset) & area;
        }
        const QWidget* parent = widget->parentWidget();
        if (parent == nullptr) return std::nullopt;
        offset += widget->pos();
        area.translate(widget->pos());
        // Widgets later among the parent's children lie over this one.
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(widget) + 1; i < siblings.size(); ++i) {
            if (!siblings[i]->isWidgetType()) continue;
            const auto* sibling = static_cast<const QWidget*>(siblings[i]);
            if (!sibling->isVisible() || sibling->isWindow() || !area.intersects(sibling->geometry())) continue;
            if (_breathArea.translated(offset).intersects(sibling->geometry())) return std::nullopt;
        }
        area &= parent->rect();
        if (area.isEmpty()) return QRegion();
        widget = parent;
    }
}

void IncidentPulseIcon::setPulseTime(int ms) {
    if (moveTo(ms)) update(_breathArea);
}

bool IncidentPulseIcon::moveTo(int ms) {
    _time = ms % (2 * kHalfPeriodMs);
    const int step = qRound(pulseValue() * kStepsPerHalf);
    if (step == _drawnStep) return false;
    _drawnStep = step;
    // Only the triangle's pixels change: a badge over the icon's corner is
    // then left alone, and the icon is repainted by itself.
    return true;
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
    _shown.clear();
    update();
}

void IncidentPulseIcon::sync() {
    halt();
    _time = 0;
    if (_unseen && seen()) run();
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

std::vector<QWidget*> IncidentPulseIcon::beneath() const {
    std::vector<QWidget*> widgets;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        widgets.push_back(w);
        if (paintsItsArea(w)) break;
    }
    return widgets;
}

void IncidentPulseIcon::keepGround() {
    dropGround();
    for (QWidget* w : beneath()) {
        w->installEventFilter(this);
        _watched.emplace_back(w);
    }
    if (!_watched.empty()) groundChanged();
}

void IncidentPulseIcon::watchWindow(QWidget* window) {
    if (_window == window) return;
    // A window beneath the icon stays watched for its paints.
    if (_window && std::find(_watched.begin(), _watched.end(), _window) == _watched.end())
        _window->removeEventFilter(this);
    _window = window;
    if (_window) _window->installEventFilter(this);
}

void IncidentPulseIcon::dropGround() {
    for (const QPointer<QWidget>& w : _watched) {
        if (w) w->removeEventFilter(this);
    }
    _watched.clear();
    watchWindow(nullptr);
    _bare.reset();
    _ground = QImage();
    _shown.clear();
    _groundStale = true;
    // Without a ground of its own the icon is painted over what lies beneath again.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void IncidentPulseIcon::groundChanged() {
    _groundStale = true;
    if (_groundQueued) return;
    _groundQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _groundQueued = false;
            if (_groundStale && !_watched.empty()) takeGround();
        },
        Qt::QueuedConnection);
}

void IncidentPulseIcon::takeGround() {
    if (!isVisible() || size().isEmpty()) return;
    const std::vector<QWidget*> widgets = beneath();
    const double ratio = devicePixelRatioF();
    QImage ground(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    ground.setDevicePixelRatio(ratio);
    ground.fill(Qt::transparent);
    {
        _takingGround = true;
        QPainter painter(&ground);
        // From the farthest up: each paints its own part, without its children.
        for (auto w = widgets.rbegin(); w != widgets.rend(); ++w) {
            const QRect area(mapTo(*w, QPoint(0, 0)), size());
            const QWidget::RenderFlags flags =
                *w == widgets.back() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
            (*w)->render(&painter, QPoint(0, 0), QRegion(area), flags);
        }
        _takingGround = false;
    }
    _ground = std::move(ground);
    _shown.clear();
    _groundStale = false;
    // Each step now repaints the icon alone.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    update();
}

bool IncidentPulseIcon::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        _bare.reset();
        if (!_watched.empty()) groundChanged();
        break;
    case QEvent::ParentChange:
        if (pulsing()) keepGround();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool IncidentPulseIcon::eventFilter(QObject* watched, QEvent* event) {
    // Any widget shown, moved, raised or scrolled over the icon comes with an
    // update of the window.
    if (event->type() == QEvent::UpdateRequest && watched == _window) _bare.reset();
    // A paint beneath the icon, or right beside it, may have changed its ground.
    if (event->type() == QEvent::Paint && !_takingGround &&
        std::any_of(_watched.begin(), _watched.end(), [&](const QPointer<QWidget>& w) { return w == watched; })) {
        auto* widget = static_cast<QWidget*>(watched);
        const QRect area(mapTo(widget, QPoint(0, 0)), size());
        if (static_cast<QPaintEvent*>(event)->region().intersects(area.adjusted(-1, -1, 1, 1))) groundChanged();
    }
    return QWidget::eventFilter(watched, event);
}

const QImage& IncidentPulseIcon::frame(int step) {
    const double ratio = devicePixelRatioF();
    if (_frames.empty() || _frames.front().devicePixelRatio() != ratio) {
        _frames.assign(std::size_t(kStepsPerHalf) + 1, QImage());
        _shown.clear();
    }
    QImage& image = _frames[std::size_t(step)];
    if (!image.isNull()) return image;
    image = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    const double v = double(step) / kStepsPerHalf;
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
    drawStep(p, step());
}

void IncidentPulseIcon::drawStep(QPainter& p, int step) {
    if (testAttribute(Qt::WA_OpaquePaintEvent)) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRect(QPoint(0, 0), size()), _ground);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    p.drawImage(QPoint(0, 0), frame(step));
}

int IncidentPulseIcon::step() const {
    // Still, the icon is its last step: full and at its size.
    return _unseen ? qRound(pulseValue() * kStepsPerHalf) : kStepsPerHalf;
}

}  // namespace korvelan
