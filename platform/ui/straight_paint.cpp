#include "platform/ui/straight_paint.h"

#include <QBackingStore>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace korvelan {

namespace {

// Whether a widget paints every pixel of its area, so that nothing beneath it shows.
bool paintsItsArea(const QWidget* widget) {
    if (widget->isWindow() || widget->testAttribute(Qt::WA_OpaquePaintEvent)) return true;
    return widget->autoFillBackground() && widget->palette().brush(widget->backgroundRole()).isOpaque();
}

// `pixel` (premultiplied) over an opaque one.
inline QRgb over(QRgb pixel, QRgb ground) {
    const quint32 rest = 255 - qAlpha(pixel);
    if (rest == 0) return pixel;
    // Two channels at a time, each times rest / 255 rounded as the painter does.
    quint32 rb = (ground & 0xff00ff) * rest;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    quint32 ag = ((ground >> 8) & 0xff00ff) * rest;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return pixel + (rb | ag);
}

bool isPixelImage(const QImage* image) {
    return image != nullptr &&
           (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

StraightPaint::StraightPaint(QWidget* widget) : QObject(widget), _widget(widget) {}

StraightPaint::~StraightPaint() { unwatch(); }

void StraightPaint::setKept(bool kept) {
    if (kept == _kept) return;
    _kept = kept;
    if (kept) {
        watch();
        groundChanged();
        return;
    }
    unwatch();
    _ground = QImage();
    _groundStale = true;
    // Without a ground of its own the widget is painted over what lies beneath again.
    _widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void StraightPaint::paintGround(QPainter& painter) const {
    if (!_kept || _ground.isNull() || !_widget->testAttribute(Qt::WA_OpaquePaintEvent)) return;
    const QPainter::CompositionMode mode = painter.compositionMode();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(QPoint(0, 0), _widget->size()), _ground);
    painter.setCompositionMode(mode);
}

QRect StraightPaint::inView(const QWidget* widget) {
    QRect area = widget->rect();
    QPoint offset;
    for (const QWidget* w = widget; !w->isWindow(); w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        if (parent == nullptr) break;
        offset += w->pos();
        area = area.translated(w->pos()) & parent->rect();
        if (area.isEmpty()) return {};
    }
    return area.translated(-offset);
}

std::vector<QWidget*> StraightPaint::beneath() const {
    std::vector<QWidget*> widgets;
    for (QWidget* w = _widget->parentWidget(); w; w = w->parentWidget()) {
        widgets.push_back(w);
        if (paintsItsArea(w)) break;
    }
    return widgets;
}

void StraightPaint::watch() {
    unwatch();
    _widget->installEventFilter(this);
    for (QWidget* w = _widget->parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        _ancestors.emplace_back(w);
    }
    _beneath = beneath().size();
}

void StraightPaint::unwatch() {
    _widget->removeEventFilter(this);
    for (const QPointer<QWidget>& w : _ancestors) {
        if (w) w->removeEventFilter(this);
    }
    _ancestors.clear();
    _beneath = 0;
    _place.reset();
}

void StraightPaint::forgetPlace() { _place.reset(); }

void StraightPaint::groundChanged() {
    _groundStale = true;
    if (_groundQueued) return;
    _groundQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _groundQueued = false;
            if (_groundStale && _kept) takeGround();
        },
        Qt::QueuedConnection);
}

void StraightPaint::takeGround() {
    if (!_widget->isVisible() || _widget->size().isEmpty()) return;
    const std::vector<QWidget*> widgets = beneath();
    if (widgets.empty()) return;
    const double ratio = _widget->devicePixelRatioF();
    QImage ground(_widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    ground.setDevicePixelRatio(ratio);
    ground.fill(Qt::transparent);
    {
        _takingGround = true;
        QPainter painter(&ground);
        // From the farthest up: each paints its own part, without its children.
        for (auto w = widgets.rbegin(); w != widgets.rend(); ++w) {
            const QRect area(_widget->mapTo(*w, QPoint(0, 0)), _widget->size());
            const QWidget::RenderFlags flags =
                *w == widgets.back() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
            (*w)->render(&painter, QPoint(0, 0), QRegion(area), flags);
        }
        _takingGround = false;
    }
    _ground = std::move(ground);
    _groundStale = false;
    // Each change now repaints the widget alone.
    _widget->setAttribute(Qt::WA_OpaquePaintEvent, true);
    _widget->update();
}

bool StraightPaint::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        forgetPlace();
        // The ground moves with the widget's own place; what lies beneath
        // repaints itself when an ancestor moves.
        if (watched == _widget) groundChanged();
        emit placeChanged();
        break;
    case QEvent::ParentChange:
        // Put elsewhere: other ancestors, and another ground.
        watch();
        groundChanged();
        emit placeChanged();
        break;
    case QEvent::ScreenChangeInternal:
        forgetPlace();
        break;
    case QEvent::UpdateRequest:
        // Any widget shown, moved, raised or scrolled over this one comes
        // with an update of the window.
        if (!_ancestors.empty() && watched == _ancestors.back()) forgetPlace();
        break;
    case QEvent::Paint: {
        // A paint beneath the widget, or right beside it, may have changed its ground.
        if (_takingGround || watched == _widget) break;
        const auto end = _ancestors.begin() + qsizetype(std::min(_beneath, _ancestors.size()));
        if (std::find(_ancestors.begin(), end, watched) == end) break;
        auto* widget = static_cast<QWidget*>(watched);
        const QRect area(_widget->mapTo(widget, QPoint(0, 0)), _widget->size());
        if (static_cast<QPaintEvent*>(event)->region().intersects(area.adjusted(-1, -1, 1, 1))) groundChanged();
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool StraightPaint::show(const QImage& image, const QRegion& area) {
    if (copyIntoWindow(image, area)) return true;
    _widget->repaint(area);
    return false;
}

bool StraightPaint::supported(QWindow* window) {
    if (window == _unsupported) return false;
    // Whole device pixels per pixel only: the widget then lies on whole pixels.
    const double ratio = window->devicePixelRatio();
    if (window->surfaceType() == QSurface::RasterSurface && ratio >= 1 && int(ratio) == ratio) return true;
    remember(window);
    return false;
}

void StraightPaint::remember(QWindow* window) {
    disconnect(_screenWatch);
    _unsupported = window;
    _screenWatch = connect(window, &QWindow::screenChanged, this, [this] {
        _unsupported = nullptr;
        disconnect(_screenWatch);
        forgetPlace();
    });
}

// A repaint through the widgets costs several times the change itself:
// finding what lies over the widget, and a painter set up for a widget (its
// palette and font) to draw a small picture. Over a kept ground the widget's
// pixels are known: they are copied into the window's own and shown at once.
bool StraightPaint::copyIntoWindow(const QImage& image, const QRegion& area) {
    if (!groundKept() || !_widget->testAttribute(Qt::WA_OpaquePaintEvent) || !_widget->updatesEnabled() ||
        !_widget->isVisible())
        return false;
    // Whether anything lies over the area changes only with an update of the
    // window or a move: it is looked at again after one.
    if (!_place || _place->asked != area || !_place->handle) {
        QWidget* top = _widget->window();
        QWindow* handle = top->windowHandle();
        _place = Place{area,
                       uncovered(area),
                       _widget->mapTo(top, QPoint(0, 0)),
                       top,
                       handle,
                       int(_widget->devicePixelRatioF()),
                       handle != nullptr && supported(handle)};
    }
    const Place& place = *_place;
    QBackingStore* store = place.top->backingStore();
    if (!place.uncovered || !place.supported || place.handle == _unsupported || store == nullptr ||
        !place.handle->isExposed())
        return false;
    const int scale = place.scale;
    const QSize pixels = _widget->size() * scale;
    if (_ground.size() != pixels || image.size() != pixels || image.format() != QImage::Format_ARGB32_Premultiplied ||
        _ground.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QRegion& shown = *place.uncovered;
    if (shown.isEmpty()) return true;

    store->beginPaint(shown);
    QPaintDevice* device = store->paintDevice();
    auto* window = device != nullptr && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    const bool copied = isPixelImage(window) && window->devicePixelRatio() == scale;
    if (copied) {
        // The ground is opaque, and so is the widget over it: its pixels are
        // the same in both formats of the window.
        const QPoint at = place.at * scale;
        const QRect widget(at, pixels);
        for (const QRect& part : shown) {
            const QRect rows = QRect(part.topLeft() * scale, part.size() * scale) & window->rect() & widget;
            for (int y = rows.top(); y <= rows.bottom(); ++y) {
                auto* out = reinterpret_cast<QRgb*>(window->scanLine(y)) + rows.left();
                const auto* own =
                    reinterpret_cast<const QRgb*>(image.constScanLine(y - at.y())) + (rows.left() - at.x());
                const auto* ground =
                    reinterpret_cast<const QRgb*>(_ground.constScanLine(y - at.y())) + (rows.left() - at.x());
                for (int x = 0; x < rows.width(); ++x) out[x] = over(own[x], ground[x]);
            }
        }
    }
    store->endPaint();
    if (!copied) {
        // Painted by other means: it stays so while in this window and screen.
        remember(place.handle);
        return false;
    }
    store->flush(shown, place.handle);
    return true;
}

std::optional<QRegion> StraightPaint::uncovered(const QRegion& area) const {
    for (const QObject* child : _widget->children()) {
        if (child->isWidgetType() && static_cast<const QWidget*>(child)->isVisible()) return std::nullopt;
    }
    // Walked up in rectangles: the area's own shape is only looked at where
    // a widget comes near it.
    QRect clip = area.boundingRect();
    QPoint offset;
    const QWidget* widget = _widget;
    for (;;) {
        if (widget->graphicsEffect() != nullptr || widget->testAttribute(Qt::WA_NativeWindow) ||
            !widget->mask().isEmpty())
            return std::nullopt;
        if (widget->isWindow()) {
            clip &= widget->rect();
            return clip.isEmpty() ? QRegion() : area.translated(offset) & clip;
        }
        const QWidget* parent = widget->parentWidget();
        if (parent == nullptr) return std::nullopt;
        offset += widget->pos();
        clip.translate(widget->pos());
        // Widgets later among the parent's children lie over this one.
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(widget) + 1; i < siblings.size(); ++i) {
            if (!siblings[i]->isWidgetType()) continue;
            const auto* sibling = static_cast<const QWidget*>(siblings[i]);
            if (!sibling->isVisible() || sibling->isWindow() || !clip.intersects(sibling->geometry())) continue;
            if (area.translated(offset).intersects(sibling->geometry())) return std::nullopt;
        }
        clip &= parent->rect();
        if (clip.isEmpty()) return QRegion();
        widget = parent;
    }
}

}  // namespace korvelan
