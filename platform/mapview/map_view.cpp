#include "platform/mapview/map_view.h"

#include <cstring>

#include "platform/mapview/device_grid.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPromise>
#include <QScopedValueRollback>
#include <QStyleHints>
#include <QThreadPool>
#include <QToolTip>
#include <QTouchEvent>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace korvelan {

namespace {

// The bytes of one band of a frame: small enough to stay in the cache with
// the layers' images read for it, large enough that the layers' own work per
// paint call (a few microseconds) stays small beside the pixels.
constexpr int kBandBytes = 1 << 20;
constexpr int kMinBandRows = 16;
// Smaller frames (a 1080p screen at a pixel ratio of 1) stay in the last
// cache level whole, and bands would only add the layers' work per band.
constexpr qint64 kBandedFrameBytes = 16 << 20;

constexpr double kFlingTimeConstant = 0.325;  // seconds
constexpr double kFlingMinSpeed = 120;        // logical pixels a second to start a fling
constexpr double kFlingStopSpeed = 20;        // ... below which it ends
constexpr Duration kVelocityWindow{100};

double easeInOut(double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }
double easeOut(double t) { return 1 - std::pow(1 - t, 3); }

double shortestAngle(double from, double to) {
    double d = std::fmod(to - from, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

QPointF rotated(const QPointF& p, double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {p.x() * c - p.y() * s, p.x() * s + p.y() * c};
}

// The camera that shows `anchor` at `screen` with the given zoom and rotation.
MapCamera placed(const MapCamera& base, double zoom, double rotation, const LatLng& anchor, const QPointF& screen) {
    MapCamera c = base.withZoom(zoom).withRotation(rotation);
    const QPointF half(c.size().width() / 2, c.size().height() / 2);
    const QPointF world = mercator::project(anchor, zoom) - rotated(screen - half, -c.rotationRadians());
    return c.withCenter(mercator::unproject(world, zoom));
}

}  // namespace

struct MapView::Animation {
    enum class Type { Camera, Fling, Zoom };
    Type type = Type::Camera;
    MapEventKind kind = MapEventKind::AnimationStep;
    MapEventSource source = MapEventSource::Controller;
    SteadyTime started;
    Duration duration{0};
    MapCamera from;
    // Camera: the target camera.
    MapCamera to;
    // Fling: start velocity in logical pixels a second.
    QPointF velocity;
    // Zoom about a screen point.
    double targetZoom = 0;
    QPointF anchorScreen;
    LatLng anchor;
};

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
    update();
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
        const QPointF offset = a.velocity * tau * (1 - decay);
        next = a.from.panned(offset);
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
    update();
}

void MapView::requestRepaint(MapLayer* layer, const QRegion& area) {
    const bool inStill = _still && [&] {
        const auto it = std::find(_layers.begin(), _layers.end(), layer);
        return it == _layers.end() || std::size_t(it - _layers.begin()) < _still->layers;
    }();
    if (inStill) {
        // Only that part of the kept picture is painted again; the rest of it
        // stays, even while the camera pans.
        const qreal ratio = _still->ratio;
        const QRect view(QPoint(0, 0), _still->image.size());
        for (const QRect& part : area)
            _still->stale += QRectF(part.x() * ratio, part.y() * ratio, part.width() * ratio, part.height() * ratio)
                                 .toAlignedRect() &
                             view;
        update(area);
        return;
    }
    ++_repaintRequests;
    if (!_changing.isEmpty()) noteChange(layer, false);
    update(area);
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

// ---------------------------------------------------------------- painting

void MapView::renderFrame(QPainter& painter, const MapFrame& frame, MapLayer* only, bool background) {
    const std::vector<QPointer<MapLayer>> layers(_layers);
    const auto painted = [&](const QPointer<MapLayer>& layer) {
        return layer && layer->isVisible() && (!only || layer == only);
    };
    // Under an opaque layer over the whole view the background never shows:
    // at a pixel ratio of 2 filling it costs as much as copying a layer.
    const bool covered = std::any_of(layers.begin(), layers.end(), [&](const QPointer<MapLayer>& layer) {
        return painted(layer) && !layer->hasClipper() && layer->coversView(frame);
    });
    // At a pixel ratio of 2 a frame's layers read and write far more than
    // the processor's cache holds: painted one after the other, each layer
    // reads the whole view back from memory. Band by band, the pixels that
    // one layer wrote are still in the cache when the next one blends.
    const std::optional<DeviceGrid> grid = frame.capturing ? std::nullopt : DeviceGrid::of(painter);
    const QRect device = grid ? grid->snap(QRectF(QPointF(0, 0), frame.camera.size())) : QRect();
    // Only a part of the view is painted when the frame says so.
    const std::optional<QRegion> area =
        grid && frame.area ? std::optional(deviceArea(*grid, *frame.area) & device) : std::nullopt;
    const QRect bounds = area ? area->boundingRect() : device;
    const QRegion drawn = area ? *area : QRegion(device);
    const bool banded = grid && !bounds.isEmpty() && 4 * qint64(bounds.width()) * bounds.height() >= kBandedFrameBytes;
    // A kept picture of the bottom layers replaces the background too. In a
    // banded frame it is copied band by band under the layers above it.
    size_t start = 0;
    if (!only && background && !frame.capturing) {
        start = drawStillLayers(painter, frame, covered, !banded);
        _lastFrame = std::make_pair(frame.camera, frame.devicePixelRatio);
    }
    bool stillToCopy = banded && start > 0;
    if (background && !covered && start == 0)
        painter.fillRect(QRectF(QPointF(0, 0), frame.camera.size()), _options.backgroundColor);
    const auto paintLayer = [&](MapLayer* layer, const MapFrame& part) {
        painter.save();
        if (layer->hasClipper()) painter.setClipPath(layer->clipPath(frame.camera), Qt::IntersectClip);
        layer->paint(painter, part);
        painter.restore();
    };
    for (size_t i = start; i < layers.size();) {
        MapLayer* layer = layers[i];
        if (!painted(layer)) {
            ++i;
            continue;
        }
        // The run of layers, skipping hidden ones, that may be painted in bands.
        std::vector<MapLayer*> run;
        size_t end = i;
        if (banded) {
            for (; end < layers.size(); ++end) {
                if (!painted(layers[end])) continue;
                if (!layers[end]->paintsInBands(frame)) break;
                run.push_back(layers[end]);
            }
        }
        // One layer over the kept picture is banded too: the picture's band
        // is then still in the cache when the layer blends onto it.
        if (run.size() < 2 && !(stillToCopy && !run.empty())) {
            if (stillToCopy) copyStill(painter, *grid, drawn);
            stillToCopy = false;
            paintLayer(layer, frame);
            ++i;
            continue;
        }
        const int rows = std::max(kMinBandRows, kBandBytes / (4 * bounds.width()));
        for (int top = bounds.top(); top <= bounds.bottom(); top += rows) {
            const QRect band(bounds.left(), top, bounds.width(), std::min(rows, bounds.bottom() + 1 - top));
            MapFrame part = frame;
            part.band = grid->fromDevice(band);
            painter.save();
            grid->clip(painter, band);
            if (stillToCopy) copyStill(painter, *grid, drawn & band);
            for (MapLayer* l : run) {
                // A layer may remove itself or others while it paints.
                if (std::find(layers.begin(), layers.end(), l) != layers.end() && painted(l)) paintLayer(l, part);
            }
            painter.restore();
        }
        stillToCopy = false;
        i = end;
    }
    if (stillToCopy) copyStill(painter, *grid, drawn);
}

namespace {

// The parts of `rect` (pixels of a view laid out from (0, 0)) in an image of
// `size` that holds the view wrapped around from `wrap`: each part as the
// view's rectangle and where it lies in the image.
template <typename Each>
void forWrappedParts(const QRect& rect, const QSize& size, const QPoint& wrap, Each each) {
    const auto spans = [](int from, int length, int offset, int extent, std::pair<int, int> out[2]) {
        // Parts of [from, from + length) that stay within one turn of the image.
        int start = (from + offset) % extent;
        if (start < 0) start += extent;
        const int first = std::min(length, extent - start);
        out[0] = {from, first};
        out[1] = {from + first, length - first};
    };
    std::pair<int, int> xs[2], ys[2];
    spans(rect.left(), rect.width(), wrap.x(), size.width(), xs);
    spans(rect.top(), rect.height(), wrap.y(), size.height(), ys);
    for (const auto& [y, h] : ys) {
        if (h <= 0) continue;
        for (const auto& [x, w] : xs) {
            if (w <= 0) continue;
            const QRect part(x, y, w, h);
            const int ix = ((x + wrap.x()) % size.width() + size.width()) % size.width();
            const int iy = ((y + wrap.y()) % size.height() + size.height()) % size.height();
            each(part, QPoint(ix, iy));
        }
    }
}

}  // namespace

namespace {

// The image a raster painter writes, and the part of it the painter may
// change (its clip and the window system's), in the image's pixels; none for
// other painters or pixels of other than 32 bits.
struct OpaqueTarget {
    QImage* image;
    QRegion allowed;
};

std::optional<OpaqueTarget> opaqueTarget(QPainter& painter) {
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || engine->paintDevice() == nullptr ||
        engine->paintDevice()->devType() != QInternal::Image || painter.opacity() != 1.0)
        return std::nullopt;
    auto* image = static_cast<QImage*>(engine->paintDevice());
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32)
        return std::nullopt;
    QRegion allowed(image->rect());
    if (!engine->systemClip().isEmpty()) allowed &= engine->systemClip();
    if (painter.hasClipping()) {
        // Only a clip of whole pixels (a band), read with the painter in
        // device pixels, is kept to exactly.
        const QTransform toImage = painter.deviceTransform();
        if (!toImage.isIdentity() || painter.clipPath().elementCount() > 5) return std::nullopt;
        allowed &= painter.clipRegion();
    }
    return OpaqueTarget{image, allowed};
}

// Rows of bytes to copy from one image into another.
struct RowCopy {
    uchar* to;
    qsizetype toStride;
    const uchar* from;
    qsizetype fromStride;
    std::size_t bytes;
    int rows;
};

// Copies the rows, sharing a large copy out to idle threads of the pool: the
// calling thread takes one piece after the other and helpers take what is
// left once they start, so on a busy machine, where they wait for a core,
// the frame never waits for them but for a piece one has begun.
void copyRows(const std::vector<RowCopy>& copies) {
    constexpr std::size_t kPieceBytes = 256 << 10;
    constexpr std::size_t kSharedBytes = 1 << 20;
    constexpr std::size_t kHelpers = 3;
    struct Piece {
        const RowCopy* copy;
        int row;
        int rows;
    };
    std::vector<Piece> pieces;
    std::size_t total = 0;
    for (const RowCopy& copy : copies) {
        if (copy.bytes == 0) continue;
        const int rows = int(std::max<std::size_t>(1, kPieceBytes / copy.bytes));
        for (int row = 0; row < copy.rows; row += rows) pieces.push_back({&copy, row, std::min(rows, copy.rows - row)});
        total += copy.bytes * std::size_t(copy.rows);
    }
    const auto copyPiece = [](const Piece& piece) {
        const RowCopy& c = *piece.copy;
        for (int row = piece.row; row < piece.row + piece.rows; ++row)
            std::memcpy(c.to + qsizetype(row) * c.toStride, c.from + qsizetype(row) * c.fromStride, c.bytes);
    };
    if (total < kSharedBytes || pieces.size() < 2) {
        for (const Piece& piece : pieces) copyPiece(piece);
        return;
    }
    struct Progress {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
    };
    // A helper may start after the copy is over: it finds no piece left and
    // touches nothing but the progress it shares.
    const auto progress = std::make_shared<Progress>();
    const std::size_t count = pieces.size();
    const auto work = [progress, count, first = pieces.data(), copyPiece] {
        std::size_t i = progress->next.fetch_add(1, std::memory_order_relaxed);
        for (; i < count; i = progress->next.fetch_add(1, std::memory_order_relaxed)) {
            copyPiece(first[i]);
            progress->done.fetch_add(1, std::memory_order_release);
        }
    };
    QThreadPool* pool = QThreadPool::globalInstance();
    for (std::size_t helper = 0; helper < kHelpers && helper + 1 < count; ++helper)
        if (!pool->tryStart(work)) break;
    work();
    while (progress->done.load(std::memory_order_acquire) < count) std::this_thread::yield();
}

}  // namespace

void MapView::copyStill(QPainter& painter, const DeviceGrid& grid, const QRegion& device) {
    if (!_still) return;
    const QRegion parts = device & _still->device;
    if (parts.isEmpty()) return;
    DeviceGrid::Scope scope(painter, grid);
    // The raster engine shares a large copy out to its thread pool, and on a
    // busy machine the frame waits for those threads. The picture is opaque
    // and replaces what lies under it, so its rows are copied straight into
    // the frame's image when the painter draws on one.
    if (std::optional<OpaqueTarget> target = opaqueTarget(painter)) {
        const QPoint topLeft = _still->device.topLeft();
        const QImage& still = _still->image;
        uchar* bits = target->image->bits();
        const qsizetype stride = target->image->bytesPerLine();
        std::vector<RowCopy> copies;
        for (const QRect& part : parts & target->allowed) {
            forWrappedParts(part.translated(-topLeft), still.size(), _still->wrap,
                            [&](const QRect& view, const QPoint& at) {
                                const QPoint to = view.topLeft() + topLeft;
                                copies.push_back({bits + qsizetype(to.y()) * stride + qsizetype(to.x()) * 4, stride,
                                                  still.constScanLine(at.y()) + qsizetype(at.x()) * 4,
                                                  still.bytesPerLine(), std::size_t(view.width()) * 4, view.height()});
                            });
        }
        copyRows(copies);
        return;
    }
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QPoint topLeft = _still->device.topLeft();
    for (const QRect& part : parts) {
        forWrappedParts(part.translated(-topLeft), _still->image.size(), _still->wrap,
                        [&](const QRect& view, const QPoint& at) {
                            scope.copy(view.topLeft() + topLeft, _still->image, QRect(at, view.size()));
                        });
    }
}

QRegion MapView::deviceArea(const DeviceGrid& grid, const QRegion& area) {
    QRegion device;
    for (const QRect& part : area) device += grid.snap(QRectF(part));
    return device;
}

std::size_t MapView::drawStillLayers(QPainter& painter, const MapFrame& frame, bool covered, bool copy) {
    // The bottom layers that draw still; hidden ones among them draw nothing.
    std::size_t count = 0;
    bool any = false;
    for (; count < _layers.size(); ++count) {
        MapLayer* layer = _layers[count];
        if (!layer) break;
        if (count > 0 && isChanging(layer)) break;
        if (!layer->isVisible()) continue;
        if (!layer->drawsStill(frame)) break;
        any = true;
    }
    // The copy replaces the pixels under it, so the picture must be opaque:
    // over the whole view, or over an opaque background.
    const QTransform toDevice = painter.deviceTransform();
    const std::optional<DeviceGrid> grid = DeviceGrid::of(painter);
    const bool opaque = covered || _options.backgroundColor.alpha() == 255;
    // A picture in device pixels fits a painter that maps the view onto whole
    // device pixels at the frame's ratio.
    const bool onGrid = grid && grid->scale() == frame.devicePixelRatio && toDevice.dx() == std::round(toDevice.dx()) &&
                        toDevice.dy() == std::round(toDevice.dy());
    const QRect device = grid ? grid->snap(QRectF(QPointF(0, 0), frame.camera.size())) : QRect();
    if (!any) {
        // Layers that draw still only once the camera pans (they hold what
        // they place then) are kept anyway while the camera stays: the first
        // frame of a pan moves their picture and draws only what it uncovers,
        // instead of drawing the whole view at the start of a drag.
        std::size_t panned = 0;
        bool anyPanned = false;
        for (; panned < _layers.size(); ++panned) {
            MapLayer* layer = _layers[panned];
            if (!layer || (panned > 0 && isChanging(layer))) break;
            if (!layer->isVisible()) continue;
            if (!layer->drawsStillPanned(frame)) break;
            anyPanned = true;
        }
        if (!anyPanned || !opaque || !onGrid || device.isEmpty() ||
            !makeProvisional(frame, toDevice, device, panned, covered)) {
            _still.reset();
            return 0;
        }
        // A layer that asked for a repaint while it painted draws something
        // else next: the picture serves this frame only.
        const bool keep = _still->provisional;
        if (copy || !keep) copyStill(painter, *grid, QRegion(device));
        if (!keep) _still.reset();
        return panned;
    }
    if (!opaque || !onGrid || device.isEmpty()) {
        _still.reset();
        return 0;
    }
    bool shifted = false;
    const bool fits =
        (_still && !_still->provisional && _still->camera == frame.camera && _still->ratio == frame.devicePixelRatio &&
         _still->toDevice == toDevice && _still->device == device && _still->layers == count) ||
        (shifted = shiftStill(frame, toDevice, device, count, covered));
    // A shift has painted this frame's share of the stale parts already.
    if (fits && !shifted && !_still->stale.isEmpty() && !repaintStale(frame, toDevice, device, count, covered)) {
        _still.reset();
        return 0;
    }
    if (!fits) {
        _still.reset();
        // Kept once the camera stays for a second frame, or pans: a panned
        // picture moves with the camera and only what it uncovers is drawn.
        // While it zooms or turns, making it would only add a copy to every
        // frame.
        if (!_lastFrame || _lastFrame->second != frame.devicePixelRatio) return 0;
        const MapCamera& last = _lastFrame->first;
        if (!(last == frame.camera) &&
            (last.zoom() != frame.camera.zoom() || last.rotation() != frame.camera.rotation() ||
             last.size() != frame.camera.size()))
            return 0;
        const quint64 requests = _repaintRequests;
        QImage image(device.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        paintStill(image, frame, toDevice, device, count, covered, nullptr);
        // A layer that asked for a repaint while it painted will draw
        // something else; the frame is drawn whole then.
        if (_repaintRequests != requests) return 0;
        _still =
            StillPicture{std::move(image), QPoint(), frame.camera, frame.devicePixelRatio, toDevice, device, count};
    }
    // What is left of the stale parts comes in the next frames, which the
    // view asks for itself when nothing else moves.
    if (!_still->stale.isEmpty()) {
        QRegion rest;
        for (const QRect& part : _still->stale)
            rest += QRectF(part.x() / _still->ratio, part.y() / _still->ratio, part.width() / _still->ratio,
                           part.height() / _still->ratio)
                        .toAlignedRect();
        update(rest);
    }
    if (!copy) return count;
    copyStill(painter, *grid, frame.area ? deviceArea(*grid, *frame.area) : QRegion(device));
    return count;
}

bool MapView::makeProvisional(const MapFrame& frame, const QTransform& toDevice, const QRect& device, std::size_t count,
                              bool covered) {
    // Only a whole frame of a camera that stays, before a drag: a part of
    // the view would cost a whole paint, while the camera zooms or turns no
    // pan follows, and during a drag the next frame pans already.
    if (frame.area || (_press && _press->dragging) || _animation) return false;
    if (_lastFrame && (_lastFrame->second != frame.devicePixelRatio || !(_lastFrame->first == frame.camera)))
        return false;
    // The image of the last such frame is drawn over: a drag starting while
    // tiles arrive sees many of them, and a fresh image faults in every page.
    QImage image;
    if (_still && _still->image.size() == device.size()) image = std::move(_still->image);
    _still.reset();
    if (image.isNull()) image = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);
    // A layer that covers the view writes every pixel.
    if (!covered) image.fill(Qt::transparent);
    const quint64 requests = _repaintRequests;
    paintStill(image, frame, toDevice, device, count, covered, nullptr);
    _still = StillPicture{std::move(image), QPoint(), frame.camera, frame.devicePixelRatio, toDevice, device, count};
    _still->provisional = _repaintRequests == requests;
    return true;
}

QRegion MapView::takeStale(QRegion& stale) {
    QRegion now;
    qint64 left = kStalePixelsPerFrame;
    QRegion rest;
    for (const QRect& part : stale) {
        if (left <= 0) {
            rest += part;
            continue;
        }
        const qint64 area = qint64(part.width()) * part.height();
        if (area <= left) {
            now += part;
            left -= area;
            continue;
        }
        // The last part is cut across: its top rows now, the rest later.
        const int rows = int(std::max<qint64>(1, left / part.width()));
        now += QRect(part.left(), part.top(), part.width(), rows);
        rest += QRect(part.left(), part.top() + rows, part.width(), part.height() - rows);
        left = 0;
    }
    stale = rest;
    return now;
}

void MapView::paintStill(QImage& image, const MapFrame& shown, const QTransform& toDevice, const QRect& device,
                         std::size_t count, bool covered, const QRegion* clip, QPoint wrap) {
    // The picture holds the whole view, whatever part the frame shows.
    MapFrame frame = shown;
    frame.area.reset();
    const QScopedValueRollback painting(_paintingStill, true);
    QPainter still(&image);
    const QTransform onImage = toDevice * QTransform::fromTranslate(-device.left(), -device.top());
    still.setWorldTransform(onImage);
    const std::optional<DeviceGrid> grid = DeviceGrid::of(still);
    if (clip && !grid) return;
    const std::vector<QPointer<MapLayer>> bottom(_layers.begin(), _layers.begin() + qsizetype(count));
    // Only the uncovered strips are painted, each as a band of the frame, so
    // that layers draw no more than the strip.
    const QRegion strips = clip ? *clip : QRegion(image.rect());
    for (const QRect& strip : strips) {
        forWrappedParts(strip, image.size(), wrap, [&](const QRect& view, const QPoint& at) {
            // The frame's own device mapping, moved by whole pixels onto the image.
            still.save();
            still.setWorldTransform(onImage * QTransform::fromTranslate(at.x() - view.x(), at.y() - view.y()));
            const std::optional<DeviceGrid> moved = DeviceGrid::of(still);
            MapFrame part = frame;
            if (clip) part.band = moved->fromDevice(QRect(at, view.size()));
            moved->clip(still, QRect(at, view.size()));
            if (clip) {
                still.setCompositionMode(QPainter::CompositionMode_Source);
                still.fillRect(part.band ? *part.band : QRectF(), Qt::transparent);
                still.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
            if (!covered) still.fillRect(QRectF(QPointF(0, 0), frame.camera.size()), _options.backgroundColor);
            for (const QPointer<MapLayer>& layer : bottom) {
                if (!layer || !layer->isVisible()) continue;
                still.save();
                if (layer->hasClipper()) still.setClipPath(layer->clipPath(frame.camera), Qt::IntersectClip);
                layer->paint(still, part);
                still.restore();
            }
            still.restore();
        });
    }
}

bool MapView::repaintStale(const MapFrame& frame, const QTransform& toDevice, const QRect& device, std::size_t count,
                           bool covered) {
    const QRegion stale = takeStale(_still->stale);
    const quint64 requests = _repaintRequests;
    paintStill(_still->image, frame, toDevice, device, count, covered, &stale, _still->wrap);
    return _repaintRequests == requests && _still;
}

bool MapView::shiftStill(const MapFrame& frame, const QTransform& toDevice, const QRect& device, std::size_t count,
                         bool covered) {
    if (!_still || _still->ratio != frame.devicePixelRatio || !(_still->toDevice == toDevice) ||
        _still->device != device || _still->layers != count)
        return false;
    const MapCamera& from = _still->camera;
    // A provisional picture serves a pan only.
    if (_still->provisional && from == frame.camera) return false;
    const MapCamera& to = frame.camera;
    if (from.zoom() != to.zoom() || from.rotation() != to.rotation() || from.size() != to.size()) return false;
    // How far the picture's content moves, in device pixels: a pan moves
    // every point of the view alike.
    const QPointF centre(to.size().width() / 2, to.size().height() / 2);
    const QPointF moved = (to.worldToScreen(from.screenToWorld(centre)) - centre) * frame.devicePixelRatio;
    const QPoint shift(qRound(moved.x()), qRound(moved.y()));
    // Only whole pixels: anything else would resample the picture.
    if (std::abs(moved.x() - shift.x()) > 1e-3 || std::abs(moved.y() - shift.y()) > 1e-3) return false;
    QImage& image = _still->image;
    const int width = image.width(), height = image.height();
    if (std::abs(shift.x()) >= width || std::abs(shift.y()) >= height) return false;
    const quint64 requests = _repaintRequests;
    // The view's content moves by `shift`: the view now starts that much
    // earlier in the image, and only the strips it uncovers are painted.
    _still->wrap = QPoint(((_still->wrap.x() - shift.x()) % width + width) % width,
                          ((_still->wrap.y() - shift.y()) % height + height) % height);
    // What was stale moves with the content; what moved out of view is gone.
    // The uncovered strips are painted whole, the stale parts within the
    // frame's share.
    QRegion uncovered;
    if (shift.x() > 0) uncovered += QRect(0, 0, shift.x(), height);
    if (shift.x() < 0) uncovered += QRect(width + shift.x(), 0, -shift.x(), height);
    if (shift.y() > 0) uncovered += QRect(0, 0, width, shift.y());
    if (shift.y() < 0) uncovered += QRect(0, height + shift.y(), width, -shift.y());
    _still->stale = (_still->stale.translated(shift) & QRect(0, 0, width, height)).subtracted(uncovered);
    uncovered += takeStale(_still->stale);
    if (!uncovered.isEmpty()) paintStill(image, frame, toDevice, device, count, covered, &uncovered, _still->wrap);
    if (_repaintRequests != requests) {
        _still.reset();
        return false;
    }
    _still->camera = to;
    _still->provisional = false;
    return true;
}

void MapView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    MapFrame frame{_camera, devicePixelRatioF(), false};
    // A part of the view: markers that moved.
    if (!QRegion(rect()).subtracted(event->region()).isEmpty()) frame.area = event->region();
    renderFrame(painter, frame);
    painter.end();
    if (!_captures.empty()) QMetaObject::invokeMethod(this, &MapView::runCaptures, Qt::QueuedConnection);
}

void MapView::resizeEvent(QResizeEvent*) {
    const MapCamera old = _camera;
    _camera = _camera.withSize(QSizeF(size()));
    const bool first = !_laidOut && !size().isEmpty();
    if (first) {
        _laidOut = true;
        if (_options.initialFit) {
            CameraFit fit = *_options.initialFit;
            fit.maxZoom = std::min(fit.maxZoom.value_or(_options.maxZoom), _options.maxZoom);
            fit.minZoom = std::max(fit.minZoom.value_or(_options.minZoom), _options.minZoom);
            _camera = clamped(fit.fit(_camera));
        }
    }
    layoutOverlays();
    if (!_laidOut) return;
    dispatch(MapEvent{MapEventKind::Resize, MapEventSource::Layout, old, _camera});
    if (first) {
        auto alive = _alive;
        QMetaObject::invokeMethod(
            this,
            [this, alive] {
                if (!*alive || _ready) return;
                _ready = true;
                emit mapReady();
            },
            Qt::QueuedConnection);
    } else if (!(old == _camera)) {
        emit cameraChanged(_camera, false);
    }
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

// ---------------------------------------------------------------- input

bool MapView::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(e);
        const auto hit = _inputOverlay ? std::nullopt : hitTest(help->pos());
        if (hit && !hit->tooltip.isEmpty()) QToolTip::showText(help->globalPos(), hit->tooltip, this);
        else QToolTip::hideText();
        return true;
    }
    case QEvent::NativeGesture: {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        const QPointF at = g->position();
        switch (g->gestureType()) {
        case Qt::BeginNativeGesture:
            _nativeScale = 1;
            _nativeRotation = 0;
            pinchBegin(at);
            break;
        case Qt::ZoomNativeGesture:
            if (!_pinch) pinchBegin(at);
            _nativeScale *= 1 + g->value();
            pinchUpdate(_nativeScale, _nativeRotation, at);
            break;
        case Qt::RotateNativeGesture:
            if (!_pinch) pinchBegin(at);
            _nativeRotation += g->value();
            pinchUpdate(_nativeScale, _nativeRotation, at);
            break;
        case Qt::EndNativeGesture:
            pinchEnd();
            break;
        default:
            return QWidget::event(e);
        }
        e->accept();
        return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return handleTouch(static_cast<QTouchEvent*>(e));
    default:
        return QWidget::event(e);
    }
}

bool MapView::handleTouch(QTouchEvent* e) {
    const auto& points = e->points();
    QList<QPointF> down;
    for (const auto& p : points)
        if (p.state() != QEventPoint::Released) down.append(p.position());
    if (e->type() == QEvent::TouchCancel) {
        pinchEnd();
        _touchPinching = false;
        pointerCancel();
        e->accept();
        return true;
    }
    if (down.size() >= 2) {
        const QPointF v = down[1] - down[0];
        const QPointF centroid = (down[0] + down[1]) / 2;
        if (!_touchPinching) {
            pointerCancel();
            _touchPinching = true;
            _touchStartVector = v;
            _touchStartDistance = std::hypot(v.x(), v.y());
            pinchBegin(centroid);
        } else if (_touchStartDistance > 0) {
            const double scale = std::hypot(v.x(), v.y()) / _touchStartDistance;
            const double angle =
                (std::atan2(v.y(), v.x()) - std::atan2(_touchStartVector.y(), _touchStartVector.x())) * 180.0 / M_PI;
            pinchUpdate(scale, angle, centroid);
        }
    } else if (_touchPinching) {
        // After a pinch the remaining finger does nothing until all are lifted.
        if (down.isEmpty()) {
            pinchEnd();
            _touchPinching = false;
        }
    } else if (!points.isEmpty()) {
        const QPointF at = points.first().position();
        const auto state = points.first().state();
        if (state == QEventPoint::Pressed) pointerPress(at);
        else if (state == QEventPoint::Released) pointerRelease(at);
        else pointerMove(at, true);
    }
    e->accept();
    return true;
}

void MapView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    pointerPress(e->position());
}

void MapView::mouseMoveEvent(QMouseEvent* e) { pointerMove(e->position(), e->buttons() & Qt::LeftButton); }

void MapView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    pointerRelease(e->position());
}

void MapView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (_inputOverlay || !_options.gestures.testFlag(MapGesture::DoubleClickZoom)) {
        // Without double-click zoom the second click is an ordinary press.
        pointerPress(e->position());
        return;
    }
    doubleClick(e->position());
}

void MapView::wheelEvent(QWheelEvent* e) {
    if (_inputOverlay || !_options.gestures.testFlag(MapGesture::WheelZoom)) {
        e->ignore();
        return;
    }
    double notches = e->angleDelta().y() / 120.0;
    if (notches == 0 && !e->pixelDelta().isNull()) notches = e->pixelDelta().y() / 120.0;
    if (notches == 0) return;
    e->accept();
    const QPointF at = e->position();
    double target = _camera.zoom();
    if (_animation && _animation->type == Animation::Type::Zoom && _animation->kind == MapEventKind::WheelZoom)
        target = _animation->targetZoom;
    target = std::clamp(target + notches * kWheelZoomPerNotch, _options.minZoom, _options.maxZoom);
    stopAnimation();
    auto a = std::make_unique<Animation>();
    a->type = Animation::Type::Zoom;
    a->kind = MapEventKind::WheelZoom;
    a->source = MapEventSource::Gesture;
    a->duration = kWheelZoomDuration;
    a->from = _camera;
    a->targetZoom = target;
    a->anchorScreen = at;
    a->anchor = _camera.unproject(at);
    startAnimation(std::move(a));
}

void MapView::leaveEvent(QEvent*) {
    if (_inputOverlay && _inputOverlay->onHover) _inputOverlay->onHover(std::nullopt);
}

void MapView::pointerPress(const QPointF& position) {
    if (!_inputOverlay && _animation &&
        (_animation->source == MapEventSource::Gesture || _options.gestures.testFlag(MapGesture::Drag)))
        stopAnimation();
    _press = Press{position, position};
    _samples.clear();
    _samples.push_back({_clock.steadyNow(), position});
    auto alive = _alive;
    _longPressTimer = _timers.singleShot(kLongPress, [this, alive, position] {
        if (!*alive || !_press || _press->dragging || _press->consumed || _inputOverlay) return;
        _press->longPressed = true;
        _pendingTap.reset();
        _tapTimer.reset();
        emit longPressed(_camera.unproject(position), position);
    });
}

void MapView::pointerMove(const QPointF& position, bool pressed) {
    if (!pressed || !_press) {
        if (_inputOverlay) {
            if (_inputOverlay->onHover) _inputOverlay->onHover(position);
        } else {
            updateHoverCursor(position);
        }
        emit hovered(_camera.unproject(position), position);
        return;
    }
    Press& p = *_press;
    if (!p.dragging) {
        const QPointF d = position - p.start;
        if (std::hypot(d.x(), d.y()) < QApplication::startDragDistance() || p.consumed) return;
        p.dragging = true;
        _longPressTimer.reset();
        if (_inputOverlay && _inputOverlay->onDragStart)
            _inputOverlay->onDragStart(p.start, _camera.unproject(p.start));
    }
    const QPointF delta = position - p.last;
    p.last = position;
    if (_inputOverlay) {
        if (_inputOverlay->onDragUpdate) _inputOverlay->onDragUpdate(position, _camera.unproject(position));
        return;
    }
    const SteadyTime now = _clock.steadyNow();
    _samples.push_back({now, position});
    while (_samples.size() > 2 && now - _samples.front().time > kVelocityWindow) _samples.erase(_samples.begin());
    if (_options.gestures.testFlag(MapGesture::Drag))
        setCamera(_camera.panned(delta), MapEventKind::Move, MapEventSource::Gesture);
}

void MapView::pointerRelease(const QPointF& position) {
    _longPressTimer.reset();
    if (!_press) return;
    const Press p = *_press;
    _press.reset();
    if (p.consumed || p.longPressed) return;
    if (p.dragging) {
        if (_inputOverlay) {
            if (_inputOverlay->onDragEnd) _inputOverlay->onDragEnd(position, _camera.unproject(position));
            return;
        }
        if (!_options.gestures.testFlag(MapGesture::Drag) || !_options.gestures.testFlag(MapGesture::Fling)) return;
        const SteadyTime now = _clock.steadyNow();
        _samples.push_back({now, position});
        const Sample* first = nullptr;
        for (const auto& s : _samples)
            if (now - s.time <= kVelocityWindow) {
                first = &s;
                break;
            }
        if (!first) return;
        const double dt = std::chrono::duration<double>(now - first->time).count();
        if (dt <= 0) return;
        const QPointF velocity = (position - first->position) / dt;
        if (std::hypot(velocity.x(), velocity.y()) < kFlingMinSpeed) return;
        auto a = std::make_unique<Animation>();
        a->type = Animation::Type::Fling;
        a->kind = MapEventKind::FlingStep;
        a->source = MapEventSource::Gesture;
        a->from = _camera;
        a->velocity = velocity;
        startAnimation(std::move(a));
        return;
    }
    if (_inputOverlay) {
        if (_inputOverlay->onTap) _inputOverlay->onTap(position, _camera.unproject(position));
        return;
    }
    if (auto hit = hitTest(position); hit && hit->onTap) {
        hit->onTap();
        return;
    }
    if (_options.gestures.testFlag(MapGesture::DoubleClickZoom)) {
        // A tap waits out the double-click time so that a double click is not
        // also a tap.
        _pendingTap = position;
        auto alive = _alive;
        const auto wait = Duration(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        _tapTimer = _timers.singleShot(wait, [this, alive] {
            if (!*alive || !_pendingTap) return;
            const QPointF at = *_pendingTap;
            _pendingTap.reset();
            deliverTap(at);
        });
        return;
    }
    deliverTap(position);
}

void MapView::pointerCancel() {
    _longPressTimer.reset();
    _press.reset();
}

void MapView::deliverTap(const QPointF& position) { emit tapped(_camera.unproject(position), position); }

void MapView::doubleClick(const QPointF& position) {
    _pendingTap.reset();
    _tapTimer.reset();
    _longPressTimer.reset();
    _press = Press{position, position};
    _press->consumed = true;
    auto a = std::make_unique<Animation>();
    a->type = Animation::Type::Zoom;
    a->kind = MapEventKind::DoubleClickZoomStep;
    a->source = MapEventSource::Gesture;
    a->duration = kDoubleClickZoomDuration;
    a->from = _camera;
    a->targetZoom = std::clamp(std::round(_camera.zoom() * 1e6) / 1e6 + 1, _options.minZoom, _options.maxZoom);
    a->anchorScreen = position;
    a->anchor = _camera.unproject(position);
    stopAnimation();
    startAnimation(std::move(a));
}

void MapView::updateHoverCursor(const QPointF& position) {
    const auto hit = hitTest(position);
    if (hit && hit->cursor) setCursor(*hit->cursor);
    else unsetCursor();
}

void MapView::pinchBegin(const QPointF& centroid) {
    if (_inputOverlay) return;
    stopAnimation();
    _pinch = Pinch{_camera, centroid, _camera.unproject(centroid)};
}

void MapView::pinchUpdate(double scale, double rotationDegrees, const QPointF& centroid) {
    if (!_pinch || scale <= 0 || !std::isfinite(scale)) return;
    const auto g = _options.gestures;
    const double zoom = g.testFlag(MapGesture::PinchZoom)
                            ? std::clamp(_pinch->start.zoom() + std::log2(scale), _options.minZoom, _options.maxZoom)
                            : _pinch->start.zoom();
    const double rotation =
        g.testFlag(MapGesture::Rotate) ? _pinch->start.rotation() + rotationDegrees : _pinch->start.rotation();
    const QPointF at = g.testFlag(MapGesture::Drag) ? centroid : _pinch->startCentroid;
    // Nothing allowed changes: keep the start exactly, free of rounding.
    const bool still =
        zoom == _pinch->start.zoom() && rotation == _pinch->start.rotation() && at == _pinch->startCentroid;
    const MapCamera next = still ? _pinch->start : placed(_pinch->start, zoom, rotation, _pinch->anchor, at);
    MapEventKind kind = MapEventKind::Move;
    if (next.zoom() != _camera.zoom()) kind = MapEventKind::PinchZoom;
    else if (next.rotation() != _camera.rotation()) kind = MapEventKind::Rotate;
    setCamera(next, kind, MapEventSource::Gesture);
}

void MapView::pinchEnd() { _pinch.reset(); }

}  // namespace korvelan
