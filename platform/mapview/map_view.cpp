#include "platform/mapview/map_view.h"

#include "platform/mapview/map_view_motion.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPromise>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace korvelan {

namespace {

using map_motion::kFlingStopSpeed;
using map_motion::kFlingTimeConstant;
using map_motion::placed;

double easeInOut(double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }
double easeOut(double t) { return 1 - std::pow(1 - t, 3); }

double shortestAngle(double from, double to) {
    double d = std::fmod(to - from, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

}  // namespace

struct MapView::Pending {
    qreal ratio = 1;
    QPointer<MapLayer> layer;
    bool wantsLayer = false;
    QPromise<MapImage> promise;
};

MapView::MapView(MapOptions options, QWidget* parent, Clock& clock, TimerSource& timers)
    : QWidget(parent), _options(options), _clock(clock), _timers(timers), _ticker(clock, timers, [this](Duration) {
          tick();
      }) {
    _camera = MapCamera(_options.initialCenter, std::clamp(_options.initialZoom, _options.minZoom, _options.maxZoom),
                        _options.initialRotation, QSizeF());
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    _ownController = new MapController(this);
    setController(_ownController);
    setMaximumSize(mostShownSize(nullptr));
}

QSize MapView::mostShownSize(const QScreen* screen) {
    // The view's pictures (the kept frame, the layers' rasters) are as large
    // as the view itself, and a page made wide by something else must not
    // take the program's memory with them: the view is never larger than
    // its screens together show, nor kept smaller than a large screen.
    QSize most = kLeastMostSide;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) most = most.expandedTo(screen->virtualSize());
    return most;
}

MapView::~MapView() {
    *_alive = false;
    _ticker.stop();
    for (auto& pending : _captures) {
        pending->promise.setException(std::make_exception_ptr(std::runtime_error("map view closed")));
        pending->promise.finish();
    }
    _captures.clear();
    // Layers go first, while the view they may call is still whole.
    auto layers = std::move(_layers);
    _layers.clear();
    for (auto& layer : layers) {
        if (!layer) continue;
        layer->setHost(nullptr);
        if (layer->parent() == this) delete layer.data();
    }
    if (_controller) _controller->_view = nullptr;
    _ownController->_view = nullptr;
    delete _ownController;
}

void MapView::setZoomLimits(double minZoom, double maxZoom) {
    _options.minZoom = minZoom;
    _options.maxZoom = std::max(minZoom, maxZoom);
    if (_laidOut) setCamera(_camera, MapEventKind::Move, MapEventSource::Controller);
    else _camera = clamped(_camera);
}

void MapView::setBackgroundColor(const QColor& color) {
    _options.backgroundColor = color;
    update();
}

void MapView::setGestures(MapGestures gestures) {
    _options.gestures = gestures;
    if (!gestures.testFlag(MapGesture::Fling) || !gestures.testFlag(MapGesture::Drag))
        if (_animation && _animation->type == Animation::Type::Fling) stopAnimation();
}

void MapView::setInputOverlay(std::optional<MapInputOverlay> overlay) {
    _inputOverlay = std::move(overlay);
    _press.reset();
    _pendingTap.reset();
    _tapTimer.reset();
    if (_inputOverlay) {
        stopAnimation();
        setCursor(_inputOverlay->cursor);
    } else {
        unsetCursor();
    }
}

void MapView::setController(MapController* controller) {
    if (!controller) controller = _ownController;
    if (_controller == controller) return;
    if (_controller) _controller->_view = nullptr;
    _controller = controller;
    if (controller->_view && controller->_view != this) controller->_view->setController(nullptr);
    controller->_view = this;
}

void MapView::controllerDestroyed(MapController* controller) {
    if (_controller == controller) {
        _controller = nullptr;
        if (controller != _ownController) setController(_ownController);
    }
}

void MapView::addLayer(MapLayer* layer) { insertLayer(int(_layers.size()), layer); }

void MapView::insertLayer(int index, MapLayer* layer) {
    if (!layer) return;
    removeLayer(layer);
    _layers.erase(std::remove_if(_layers.begin(), _layers.end(), [](const auto& l) { return l.isNull(); }),
                  _layers.end());
    index = std::clamp(index, 0, int(_layers.size()));
    layer->setParent(this);
    _layers.insert(_layers.begin() + index, layer);
    _still.reset();
    layer->setHost(this);
    if (_laidOut) {
        const MapEvent e{MapEventKind::Resize, MapEventSource::Layout, _camera, _camera};
        layer->mapEvent(e);
    }
    update();
}

void MapView::removeLayer(MapLayer* layer) {
    auto it = std::find(_layers.begin(), _layers.end(), layer);
    if (it == _layers.end()) return;
    _layers.erase(it);
    _still.reset();
    _changing.remove(layer);
    _changedInStill.remove(layer);
    layer->setHost(nullptr);
    layer->setParent(nullptr);
    update();
}

QList<MapLayer*> MapView::layers() const {
    QList<MapLayer*> out;
    for (const auto& l : _layers)
        if (l) out.append(l.data());
    return out;
}

namespace {

// Raises the overlays of `view` above its other widgets, in their order.
// Raising a widget repaints it whole, even one already on top: only those
// from the first one out of place on are raised.
template <typename Overlays>
void raiseOverlays(QWidget& view, const Overlays& overlays) {
    std::vector<QWidget*> wanted;
    for (const auto& o : overlays)
        if (o.widget) wanted.push_back(o.widget);
    std::vector<QWidget*> top;
    const QObjectList& all = view.children();
    for (auto it = all.rbegin(); it != all.rend() && top.size() < wanted.size(); ++it)
        if ((*it)->isWidgetType()) top.push_back(static_cast<QWidget*>(*it));
    std::reverse(top.begin(), top.end());
    const auto out = std::mismatch(wanted.begin(), wanted.end(), top.begin(), top.end());
    auto from = out.first;
    // Another widget above the overlays that stay would remain above them.
    if (std::any_of(out.second, top.end(),
                    [&](QWidget* w) { return std::find(from, wanted.end(), w) == wanted.end(); }))
        from = wanted.begin();
    std::for_each(from, wanted.end(), [](QWidget* overlay) { overlay->raise(); });
}

}  // namespace

void MapView::addOverlay(QWidget* overlay, OverlayPlacement placement) {
    if (!overlay) return;
    removeOverlay(overlay);
    overlay->setParent(this);
    _overlays.push_back({overlay, std::move(placement)});
    overlay->show();
    layoutOverlays();
}

void MapView::removeOverlay(QWidget* overlay) {
    _overlays.erase(std::remove_if(_overlays.begin(), _overlays.end(),
                                   [overlay](const Overlay& o) { return o.widget == overlay || o.widget.isNull(); }),
                    _overlays.end());
}

OverlayPlacement MapView::anchored(std::optional<int> left, std::optional<int> top, std::optional<int> right,
                                   std::optional<int> bottom, std::optional<int> maxWidth) {
    return [=](const QSize& map, const QSize& hint) {
        int width = hint.width();
        if (left && right) width = map.width() - *left - *right;
        if (maxWidth) width = std::min(width, *maxWidth);
        width = std::max(width, 1);
        int height = hint.height();
        if (top && bottom) height = map.height() - *top - *bottom;
        height = std::max(height, 1);
        const int x = left ? *left : right ? map.width() - *right - width : (map.width() - width) / 2;
        const int y = top ? *top : bottom ? map.height() - *bottom - height : (map.height() - height) / 2;
        return QRect(x, y, width, height);
    };
}

void MapView::layoutOverlays() {
    for (auto& o : _overlays) {
        if (!o.widget) continue;
        QSize hint = o.widget->sizeHint();
        if (o.widget->hasHeightForWidth()) {
            // Let wrapped text find its height for the width it gets.
            const QRect first = o.placement(size(), hint);
            hint.setHeight(o.widget->heightForWidth(first.width()));
        }
        o.widget->setGeometry(o.placement(size(), hint));
    }
    raiseOverlays(*this, _overlays);
}

bool MapView::isAnimating() const { return _animation != nullptr; }

MapCamera MapView::clamped(MapCamera camera) const {
    const double z = std::clamp(camera.zoom(), _options.minZoom, _options.maxZoom);
    if (z != camera.zoom()) camera = camera.withZoom(z);
    double r = std::fmod(camera.rotation(), 360.0);
    if (r < 0) r += 360.0;
    if (r != camera.rotation()) camera = camera.withRotation(r);
    return camera;
}

void MapView::setCamera(const MapCamera& wanted, MapEventKind kind, MapEventSource source) {
    const MapCamera next = clamped(wanted.withSize(_camera.size()));
    if (next == _camera) return;
    const MapEvent e{kind, source, _camera, next};
    _camera = next;
    dispatch(e);
    emit cameraChanged(_camera, source == MapEventSource::Gesture);
    // The new frame paints all of the view, with whatever layers asked for.
    _held.reset();
    _heldWhole = false;
    _heldTimer.reset();
    update();
}

bool MapView::cameraMoving() const {
    return (_press && _press->dragging) || _animation != nullptr || _pinch.has_value();
}

void MapView::repaintSoon(const std::optional<QRegion>& area) {
    if (!cameraMoving()) {
        if (area) update(*area);
        else update();
        return;
    }
    if (area) _held = _held ? *_held + *area : *area;
    else _heldWhole = true;
    if (_heldTimer) return;
    auto alive = _alive;
    // At the next frame of the clock the moving camera runs on: no wake of its own.
    _heldTimer = _ticker.clock().nextFrame(
        [this, alive](SteadyTime) {
            if (!*alive) return;
            _heldTimer.reset();
            if (_heldWhole) update();
            else if (_held) update(*_held);
            _held.reset();
            _heldWhole = false;
        },
        FrameClock::rateOf(this));
}

void MapView::dispatch(const MapEvent& e) {
    auto alive = _alive;
    for (const auto& layer : std::vector<QPointer<MapLayer>>(_layers)) {
        if (layer) layer->mapEvent(e);
        if (!*alive) return;
    }
    if (_controller) emit _controller->mapEvent(e);
    if (!*alive) return;
    emit mapEvent(e);
}

void MapView::moveCamera(const MapCamera& target, bool animated, MapEventKind kind) {
    stopAnimation();
    const MapCamera to = clamped(target.withSize(_camera.size()));
    if (!animated || !_laidOut) {
        if (_laidOut) setCamera(to, kind, MapEventSource::Controller);
        else _camera = to;
        return;
    }
    auto a = std::make_unique<Animation>();
    a->type = Animation::Type::Camera;
    a->kind = MapEventKind::AnimationStep;
    a->source = MapEventSource::Controller;
    a->duration = MapController::kAnimationDuration;
    a->from = _camera;
    a->to = to;
    startAnimation(std::move(a));
}

void MapView::startAnimation(std::unique_ptr<Animation> animation) {
    animation->started = _clock.steadyNow();
    _animation = std::move(animation);
    _ticker.setRate(FrameClock::rateOf(this));
    _ticker.start();
}

void MapView::stopAnimation() {
    _animation.reset();
    _ticker.stop();
}

void MapView::tick() {
    if (!_animation) {
        _ticker.stop();
        return;
    }
    Animation& a = *_animation;
    const double t = std::chrono::duration<double>(_clock.steadyNow() - a.started).count();
    const double total = std::chrono::duration<double>(a.duration).count();
    const double f = total > 0 ? std::clamp(t / total, 0.0, 1.0) : 1.0;
    MapCamera next = _camera;
    bool done = f >= 1.0;
    switch (a.type) {
    case Animation::Type::Camera: {
        const double e = easeInOut(f);
        const QPointF p0 = mercator::project(a.from.center(), 0);
        QPointF p1 = mercator::project(a.to.center(), 0);
        // Go the short way round the world.
        const double w = mercator::worldSize(0);
        if (p1.x() - p0.x() > w / 2) p1.rx() -= w;
        if (p0.x() - p1.x() > w / 2) p1.rx() += w;
        const QPointF p = p0 + (p1 - p0) * e;
        next = _camera.withCenter(mercator::unproject(p, 0))
                   .withZoom(a.from.zoom() + (a.to.zoom() - a.from.zoom()) * e)
                   .withRotation(a.from.rotation() + shortestAngle(a.from.rotation(), a.to.rotation()) * e);
        if (done) next = a.to;
        break;
    }
    case Animation::Type::Zoom: {
        const double z = a.from.zoom() + (a.targetZoom - a.from.zoom()) * easeOut(f);
        next = placed(_camera, z, _camera.rotation(), a.anchor, a.anchorScreen);
        break;
    }
    case Animation::Type::Fling: {
        const double tau = kFlingTimeConstant;
        const double decay = std::exp(-t / tau);
        // Whole device pixels from where it started: each step then moves the
        // kept picture of the map as it is and draws only what it uncovers,
        // as a drag does, instead of drawing the whole view again.
        const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
        const QPointF offset = a.velocity * tau * (1 - decay) * ratio;
        next = a.from.panned(QPointF(std::round(offset.x()), std::round(offset.y())) / ratio);
        const double speed = std::hypot(a.velocity.x(), a.velocity.y()) * decay;
        done = speed < kFlingStopSpeed;
        break;
    }
    }
    const MapEventKind kind = a.kind;
    const MapEventSource source = a.source;
    if (done) stopAnimation();
    setCamera(next, kind, source);
}

void MapView::noteChange(const MapLayer* layer, bool inStill) {
    const SteadyTime now = _clock.steadyNow();
    if (const auto it = _changing.find(layer); it != _changing.end()) {
        *it = now;
        return;
    }
    if (!inStill) return;
    // A layer above the bottom one that changes again soon after it joined
    // the picture would make it again each time: the picture keeps to the
    // layers under it while that one goes on changing, and it is drawn with
    // the frame. One change alone (an image that arrived) only remakes it.
    const auto last = _changedInStill.find(layer);
    if (last != _changedInStill.end() && now - *last < kSettleTime) _changing.insert(layer, now);
    _changedInStill.insert(layer, now);
}

bool MapView::isChanging(const MapLayer* layer) {
    const auto it = _changing.find(layer);
    if (it == _changing.end()) return false;
    if (_clock.steadyNow() - *it < kSettleTime) return true;
    // Quiet again: it joins the picture when it is made next.
    _changing.erase(it);
    return false;
}

void MapView::requestRepaint(MapLayer* layer) {
    ++_repaintRequests;
    const auto it = std::find(_layers.begin(), _layers.end(), layer);
    const std::size_t index = std::size_t(it - _layers.begin());
    const bool inStill = _still && (it == _layers.end() || index < _still->layers);
    if (it != _layers.end() && index > 0) noteChange(layer, inStill);
    // A picture being painted is dropped once its painter is done.
    if (inStill && !_paintingStill) _still.reset();
    repaintSoon(std::nullopt);
}

void MapView::requestRepaint(MapLayer* layer, const QRegion& area) {
    const auto it = std::find(_layers.begin(), _layers.end(), layer);
    const bool inStill = _still && (it == _layers.end() || std::size_t(it - _layers.begin()) < _still->layers);
    if (inStill) {
        // Parts that change again soon (a live trail) leave the picture as
        // a whole layer's change does: drawn over it, they no longer paint
        // the map under them again each time.
        if (it != _layers.end() && it != _layers.begin()) noteChange(layer, true);
        // Only that part of the kept picture is painted again; the rest of it
        // stays, even while the camera pans.
        const qreal ratio = _still->ratio;
        const QRect view(QPoint(0, 0), _still->image.size());
        for (const QRect& part : area)
            _still->stale += QRectF(part.x() * ratio, part.y() * ratio, part.width() * ratio, part.height() * ratio)
                                 .toAlignedRect() &
                             view;
        repaintSoon(area);
        return;
    }
    ++_repaintRequests;
    if (!_changing.isEmpty()) noteChange(layer, false);
    repaintSoon(area);
}

void MapView::layerWidgetsChanged() {
    // Overlays stay above every layer's widgets.
    raiseOverlays(*this, _overlays);
}

std::optional<MapHit> MapView::hitTest(const QPointF& position) const {
    for (auto it = _layers.rbegin(); it != _layers.rend(); ++it) {
        const MapLayer* layer = *it;
        if (!layer || !layer->isVisible()) continue;
        if (auto hit = layer->hitTest(position)) return hit;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- capture

QFuture<MapImage> MapView::capture(qreal pixelRatio, MapLayer* layer) {
    auto pending = std::make_shared<Pending>();
    pending->ratio = pixelRatio;
    pending->layer = layer;
    pending->wantsLayer = layer != nullptr;
    pending->promise.start();
    QFuture<MapImage> future = pending->promise.future();
    if (!std::isfinite(pixelRatio) || pixelRatio < kMinCaptureRatio || pixelRatio > kMaxCaptureRatio) {
        pending->promise.setException(std::make_exception_ptr(std::invalid_argument("pixel ratio out of range")));
        pending->promise.finish();
        return future;
    }
    _captures.push_back(pending);
    if (isVisible()) {
        // Taken once the frame that is due now has been painted; the fallback
        // covers a window that the system does not paint (minimised, covered).
        update();
        auto alive = _alive;
        _captureFallback = _timers.singleShot(Duration(100), [this, alive] {
            if (*alive) runCaptures();
        });
    } else {
        QMetaObject::invokeMethod(this, &MapView::runCaptures, Qt::QueuedConnection);
    }
    return future;
}

void MapView::runCaptures() {
    _captureFallback.reset();
    auto pending = std::move(_captures);
    _captures.clear();
    for (auto& p : pending) {
        if (p->wantsLayer && (!p->layer || p->layer->host() != this)) {
            p->promise.setException(std::make_exception_ptr(std::runtime_error("layer not in this map")));
        } else if (!_laidOut || _camera.size().isEmpty()) {
            p->promise.setException(std::make_exception_ptr(std::runtime_error("map not laid out")));
        } else {
            p->promise.addResult(renderCapture(p->ratio, p->layer));
        }
        p->promise.finish();
    }
}

MapImage MapView::renderCapture(qreal ratio, MapLayer* layer) {
    const QSize pixels(std::max(1, int(std::ceil(width() * ratio))), std::max(1, int(std::ceil(height() * ratio))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The painter scales by hand: QPainter does not honour device pixel
    // ratios below 1 on images.
    painter.scale(ratio, ratio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderFrame(painter, MapFrame{_camera, ratio, true}, layer, layer == nullptr);
    // Child widgets: those of the layer alone, or every one (markers, overlays).
    QList<QWidget*> widgets;
    if (layer) {
        widgets = layer->layerWidgets();
    } else {
        for (QObject* child : children())
            if (auto* w = qobject_cast<QWidget*>(child)) widgets.append(w);
    }
    for (QWidget* w : widgets) {
        if (!w || !w->isVisible() || w->parentWidget() != this) continue;
        w->render(&painter, w->pos(), QRegion(), QWidget::DrawChildren);
    }
    painter.end();
    image.setDevicePixelRatio(ratio);
    return MapImage{image, ratio};
}

}  // namespace korvelan
