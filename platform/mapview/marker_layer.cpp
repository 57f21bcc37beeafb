#include "platform/mapview/marker_layer.h"

#include "platform/mapview/device_grid.h"

#include <QPaintEngine>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace korvelan {

namespace {

class FunctionContent final : public MarkerContent {
public:
    FunctionContent(std::function<void(QPainter&, const QRectF&)> paint, QMarginsF overflow)
        : _paint(std::move(paint)), _overflow(overflow) {}
    void paint(QPainter& painter, const QRectF& box) const override {
        if (_paint) _paint(painter, box);
    }
    QMarginsF overflow() const override { return _overflow; }

private:
    std::function<void(QPainter&, const QRectF&)> _paint;
    QMarginsF _overflow;
};

}  // namespace

std::shared_ptr<const MarkerContent> paintedContent(std::function<void(QPainter&, const QRectF&)> paint,
                                                    QMarginsF overflow) {
    return std::make_shared<FunctionContent>(std::move(paint), overflow);
}

QRectF Marker::boxAt(const QPointF& p) const {
    const double w = size.width(), h = size.height();
    return QRectF(p.x() - w * (1 - alignment.x()) / 2, p.y() - h * (1 - alignment.y()) / 2, w, h);
}

MarkerLayer::MarkerLayer(QList<Marker> markers, QObject* parent) : MapLayer(parent) { setMarkers(std::move(markers)); }

MarkerLayer::~MarkerLayer() {
    for (auto& w : _widgets)
        if (w) delete w.data();
}

QString MarkerLayer::identityOf(int index) const {
    const QString& key = _markers[index].key;
    return key.isEmpty() ? QStringLiteral("#%1").arg(index) : QStringLiteral("k:") + key;
}

void MarkerLayer::setMarkers(QList<Marker> markers) {
    _markers = std::move(markers);
    _world0.clear();
    _world0.reserve(_markers.size());
    for (const auto& m : _markers) _world0.append(mercator::project(m.point, 0));
    // Cached images live as long as some marker still holds their content.
    QHash<const MarkerContent*, Cached> kept;
    for (const auto& m : _markers) {
        if (!m.content || kept.contains(m.content.get())) continue;
        auto it = _cache.find(m.content.get());
        // Moved, not copied: the markers of a glide are set every frame.
        if (it != _cache.end() && it->content == m.content) kept.emplace(m.content.get(), std::move(*it));
    }
    _cache = std::move(kept);
    _boxesCamera.reset();
    syncWidgets();
    if (const std::optional<QRegion> changed = changedArea()) requestRepaint(*changed);
    else requestRepaint();
}

void MarkerLayer::setPoints(const QList<LatLng>& points) {
    if (points.size() != _markers.size()) return;
    bool any = false;
    for (int i = 0; i < _markers.size(); ++i) {
        if (_markers[i].point == points[i]) continue;
        _markers[i].point = points[i];
        _world0[i] = mercator::project(points[i], 0);
        any = true;
    }
    if (!any) return;
    _boxesCamera.reset();
    placeWidgets();
    if (const std::optional<QRegion> changed = changedArea(true)) requestRepaint(*changed);
    else requestRepaint();
}

QPointF MarkerLayer::deviceCorner(const Marker& marker, const LatLng& point, const MapCamera& camera, qreal ratio) {
    return deviceCornerAt(marker, camera.worldToScreen(mercator::project(point, 0) * std::exp2(camera.zoom())), ratio);
}

QPointF MarkerLayer::deviceCornerAt(const Marker& marker, const QPointF& position, qreal ratio) {
    const QMarginsF over = marker.content ? marker.content->overflow() : QMarginsF();
    return (marker.boxAt(position).topLeft() - QPointF(over.left(), over.top())) * ratio;
}

QRect MarkerLayer::deviceRect(int index, const MapCamera& camera, qreal ratio) const {
    const Marker& m = _markers[index];
    if (!m.content || !m.point.isFinite()) return {};
    // As painted: the image's corner on the nearest device pixel.
    const QPointF corner = deviceCornerAt(m, positionOf(index, camera), ratio);
    const QSizeF full = m.size.grownBy(m.content->overflow()) * ratio;
    return {QPoint(int(std::lround(corner.x())), int(std::lround(corner.y()))),
            QSize(int(std::ceil(full.width())), int(std::ceil(full.height())))};
}

QList<MarkerLayer::Placed> MarkerLayer::placedFor(const MapCamera& camera, qreal ratio) const {
    QList<Placed> placed;
    placed.reserve(_markers.size());
    for (int i = 0; i < _markers.size(); ++i)
        placed.append(Placed{identityOf(i), _markers[i].content.get(), deviceRect(i, camera, ratio)});
    return placed;
}

std::optional<QRegion> MarkerLayer::changedArea(bool moved) {
    const MapLayerHost* view = host();
    if (!view || view->camera().size().isEmpty()) {
        _placedFor.reset();
        return std::nullopt;
    }
    const MapCamera camera = view->camera();
    const qreal ratio = view->devicePixelRatio();
    const bool comparable = _placedFor && _placedFor->first == camera && _placedFor->second == ratio &&
                            (moved ? _placed.size() == _markers.size() : true);
    QRegion device;
    if (moved && comparable) {
        // The same markers: only their places are new.
        for (int i = 0; i < _placed.size(); ++i) {
            const QRect now = deviceRect(i, camera, ratio);
            if (now == _placed[i].device) continue;
            device += _placed[i].device | now;
            _placed[i].device = now;
        }
        return device.rectCount() > 64 ? std::nullopt : std::optional(toLogical(device, ratio));
    }
    QList<Placed> placed = placedFor(camera, ratio);
    bool whole = !comparable || placed.size() != _placed.size();
    for (int i = 0; !whole && i < placed.size(); ++i) {
        const Placed& was = _placed[i];
        const Placed& now = placed[i];
        // Another marker at this place in the order may change what lies on top.
        if (was.identity != now.identity) whole = true;
        else if (was.device != now.device || was.content != now.content) device += was.device | now.device;
    }
    _placed = std::move(placed);
    _placedFor = std::make_pair(camera, ratio);
    // Many small parts cost more to paint one by one than the whole view.
    if (whole || device.rectCount() > 64) return std::nullopt;
    return toLogical(device, ratio);
}

QRegion MarkerLayer::toLogical(const QRegion& device, qreal ratio) {
    QRegion area;
    for (const QRect& part : device) {
        // Outward to whole logical pixels, with a pixel to spare.
        const QPoint a(int(std::floor(part.left() / ratio)) - 1, int(std::floor(part.top() / ratio)) - 1);
        const QPoint b(int(std::ceil((part.right() + 1) / ratio)) + 1, int(std::ceil((part.bottom() + 1) / ratio)) + 1);
        area += QRect(a, b - QPoint(1, 1));
    }
    return area;
}

void MarkerLayer::attached() {
    syncWidgets();
    // Where the markers lie now, so that the first change repaints only its part.
    changedArea();
}

void MarkerLayer::detached() {
    for (auto& w : _widgets)
        if (w) delete w.data();
    _widgets.clear();
}

void MarkerLayer::syncWidgets() {
    QWidget* parent = host() ? host()->hostWidget() : nullptr;
    QHash<QString, QPointer<QWidget>> next;
    for (int i = 0; i < _markers.size(); ++i) {
        const Marker& m = _markers[i];
        if (!m.makeWidget || !parent) continue;
        const QString id = identityOf(i);
        QPointer<QWidget> w = _widgets.take(id);
        if (w) {
            if (m.updateWidget) m.updateWidget(w);
        } else {
            w = m.makeWidget();
            if (!w) continue;
            w->setParent(parent);
        }
        next.insert(id, w);
    }
    for (auto& gone : _widgets)
        if (gone) delete gone.data();
    _widgets = std::move(next);
    // Stacked in marker order: later markers above.
    for (int i = 0; i < _markers.size(); ++i)
        if (auto w = _widgets.value(identityOf(i))) w->raise();
    placeWidgets();
    if (parent) {
        if (auto* h = host()) h->layerWidgetsChanged();
    }
}

QPointF MarkerLayer::positionOf(int index, const MapCamera& camera) const {
    return camera.worldToScreen(_world0[index] * std::exp2(camera.zoom()));
}

void MarkerLayer::placeWidgets() {
    const auto cam = camera();
    if (!cam || cam->size().isEmpty()) return;
    const QRectF view(QPointF(0, 0), cam->size());
    for (int i = 0; i < _markers.size(); ++i) {
        QWidget* w = _widgets.value(identityOf(i));
        if (!w) continue;
        const Marker& m = _markers[i];
        const QRectF area = m.boxAt(positionOf(i, *cam)).marginsAdded(m.widgetOverflow);
        const bool shown = isVisible() && m.point.isFinite() && area.intersects(view);
        if (shown)
            w->setGeometry(QRect(qRound(area.left()), qRound(area.top()), qRound(area.width()), qRound(area.height())));
        w->setVisible(shown);
    }
}

void MarkerLayer::mapEvent(const MapEvent&) { placeWidgets(); }

qsizetype MarkerLayer::cachedBytes() const {
    qsizetype total = 0;
    for (const auto& c : _cache) total += c.image.sizeInBytes();
    return total;
}

qsizetype MarkerLayer::spanBytes() const {
    qsizetype total = 0;
    for (const auto& c : _cache) total += c.spans.bytes();
    return total;
}

QWidget* MarkerLayer::widgetFor(const QString& key) const { return _widgets.value(QStringLiteral("k:") + key); }

QList<QWidget*> MarkerLayer::layerWidgets() const {
    QList<QWidget*> out;
    for (int i = 0; i < _markers.size(); ++i)
        if (auto w = _widgets.value(identityOf(i))) out.append(w);
    return out;
}

namespace {

// The part of an image that is not fully transparent.
QRect paintedPart(const QImage& image) {
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = y;
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

const MarkerLayer::Cached& MarkerLayer::imageOf(const Marker& marker, qreal ratio) {
    Cached& cached = _cache[marker.content.get()];
    if (cached.content != marker.content || cached.ratio != ratio || cached.size != marker.size) {
        const QMarginsF over = marker.content->overflow();
        const QSizeF full = marker.size.grownBy(over);
        QImage image(QSize(int(std::ceil(full.width() * ratio)), int(std::ceil(full.height() * ratio))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            marker.content->paint(p, QRectF(QPointF(over.left(), over.top()), marker.size));
        }
        cached = Cached{marker.content, ratio, marker.size, image, paintedPart(image), MarkerSpans(image)};
        ++_renders;
    }
    return cached;
}

const QList<QRectF>& MarkerLayer::boxesFor(const MapCamera& camera) {
    if (_boxesCamera && *_boxesCamera == camera) return _boxes;
    const double scale = std::exp2(camera.zoom());
    _boxes.resize(_markers.size());
    for (int i = 0; i < _markers.size(); ++i) {
        const Marker& m = _markers[i];
        _boxes[i] = m.point.isFinite() ? m.boxAt(camera.worldToScreen(_world0[i] * scale)) : QRectF();
    }
    _boxesCamera = camera;
    return _boxes;
}

namespace {

// The image a painter writes to and the part of it that it may touch, when
// marker images can be written into it directly: a raster painter on an
// image (a widget's backing store too), drawing in whole device pixels with
// plain source-over and no clip other than rectangles.
struct DirectTarget {
    QImage* image = nullptr;
    QPoint offset;  // the painter's device pixel (0, 0) in the image
    QRegion clip;   // in the image's pixels
};

std::optional<DirectTarget> directTarget(QPainter& painter) {
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return std::nullopt;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return std::nullopt;
    auto* image = static_cast<QImage*>(engine->paintDevice());
    if (!MarkerSpans::drawsOn(*image)) return std::nullopt;
    const QTransform toImage = painter.deviceTransform();
    if (toImage.type() > QTransform::TxTranslate || toImage.dx() != std::round(toImage.dx()) ||
        toImage.dy() != std::round(toImage.dy()))
        return std::nullopt;
    DirectTarget target{image, QPoint(int(toImage.dx()), int(toImage.dy())), QRegion(image->rect())};
    if (!engine->systemClip().isEmpty()) target.clip &= engine->systemClip();
    if (painter.hasClipping()) {
        // A path clip (a rounded or turned one) cuts pixels in part: the
        // painter draws those.
        const QRegion clip = painter.clipRegion();
        if (clip.rectCount() != 1 || painter.clipPath().elementCount() > 5) return std::nullopt;
        target.clip &= clip.translated(target.offset);
    }
    return target;
}

}  // namespace

void MarkerLayer::paint(QPainter& painter, const MapFrame& frame) {
    const MapCamera& cam = frame.camera;
    const QRectF view(QPointF(0, 0), cam.size());
    const QList<QRectF>& boxes = boxesFor(cam);
    const std::optional<DeviceGrid> grid = DeviceGrid::of(painter);
    // The images are made for the device's own pixels, so they are copied
    // one to one; a painter that turns or shears draws them at the frame's ratio.
    const qreal ratio = grid ? grid->scale() : frame.devicePixelRatio > 0 ? frame.devicePixelRatio : 1;
    // Markers are drawn only where they meet this frame's band (an image
    // reaches at most a device pixel past its box, hence the margin).
    const std::optional<QRectF> band =
        frame.band ? std::optional(frame.band->adjusted(-1, -1, 1, 1).intersected(view)) : std::nullopt;
    const std::optional<QRect> deviceBand = frame.band && grid ? std::optional(grid->snap(*frame.band)) : std::nullopt;
    std::optional<DeviceGrid::Scope> scope;
    if (grid) scope.emplace(painter, *grid);
    // Written straight into the frame's image: only the painted runs of each
    // marker, with no per-draw set-up of the painter.
    std::optional<DirectTarget> direct;
    if (scope && !frame.capturing && !hasClipper()) direct = directTarget(painter);
    if (direct && deviceBand) direct->clip &= deviceBand->translated(direct->offset);
    for (int i = 0; i < _markers.size(); ++i) {
        const Marker& m = _markers[i];
        if (!m.content || !m.point.isFinite()) continue;
        const QRectF& box = boxes[i];
        const QMarginsF over = m.content->overflow();
        if (!box.marginsAdded(over).intersects(band ? *band : view)) continue;
        const Cached& cached = imageOf(m, ratio);
        const QPointF corner = box.topLeft() - QPointF(over.left(), over.top());
        if (direct) {
            const QPoint at = grid->snap(corner) + direct->offset;
            const QRect reach = cached.spans.bounds().translated(at);
            for (const QRect& part : direct->clip)
                if (part.intersects(reach)) cached.spans.draw(*direct->image, at, part);
        } else if (scope) {
            // Only the painted part: the clear margins of a round marker
            // would cost as much to blend as its face.
            const QPoint at = grid->snap(corner) + cached.painted.topLeft();
            QRect on(at, cached.painted.size());
            if (deviceBand) on = on.intersected(*deviceBand);
            if (!on.isEmpty()) scope->copy(on.topLeft(), cached.image, on.translated(cached.painted.topLeft() - at));
        } else {
            painter.drawImage(corner, cached.image);
        }
    }
}

bool MarkerLayer::drawnAt(const Marker& marker, const QRectF& box, const QPointF& position) const {
    // A marker not drawn yet is taken as its whole box.
    if (!marker.content) return true;
    const auto it = _cache.constFind(marker.content.get());
    if (it == _cache.constEnd() || it->content != marker.content || it->size != marker.size) return true;
    const QMarginsF over = marker.content->overflow();
    const QPointF inImage = (position - box.topLeft() + QPointF(over.left(), over.top())) * it->ratio;
    const QPoint pixel(int(std::floor(inImage.x())), int(std::floor(inImage.y())));
    // The clear corners of a round marker let the map or the marker under it take the pointer.
    return it->image.valid(pixel) && qAlpha(it->image.pixel(pixel)) > 0;
}

std::optional<MapHit> MarkerLayer::hitTest(const QPointF& position) const {
    const auto cam = camera();
    if (!cam) return std::nullopt;
    for (int i = int(_markers.size()) - 1; i >= 0; --i) {
        const Marker& m = _markers[i];
        if (m.makeWidget || !m.point.isFinite()) continue;  // widgets take their own input
        if (m.tooltip.isEmpty() && !m.cursor && !m.onTap) continue;
        const QRectF box = m.boxAt(positionOf(i, *cam));
        if (!box.contains(position) || !drawnAt(m, box, position)) continue;
        return MapHit{m.tooltip, m.cursor, m.onTap};
    }
    return std::nullopt;
}

}  // namespace korvelan
