#include "platform/mapview/vector_layers.h"

#include "platform/mapview/device_grid.h"
#include "platform/mapview/painted_parts.h"
#include "platform/mapview/screen_geometry.h"

#include <QFutureWatcher>
#include <QMultiHash>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvelan {

namespace {

// How far outside the view geometry is kept, so that clipped ends, joins and
// borders never show.
constexpr double kClipMargin = 64;

// The blocks, in device pixels, in which the lines' image is looked at for
// paint. Smaller blocks blend less around thin lines but cost a draw call per
// run of blocks.
const QSize kPaintBlock(32, 16);

struct Frame {
    double scale;
    QPointF origin;
    double cosA, sinA;
    QPointF half;
    QRectF view0;  // the view's bounding box in zoom-0 world pixels
};

Frame frameOf(const MapCamera& c) {
    Frame f;
    f.scale = std::exp2(c.zoom());
    f.origin = c.origin();
    f.cosA = std::cos(c.rotationRadians());
    f.sinA = std::sin(c.rotationRadians());
    f.half = QPointF(c.size().width() / 2, c.size().height() / 2);
    const QRectF pb = c.pixelBounds();
    f.view0 = QRectF(pb.topLeft() / f.scale, pb.size() / f.scale);
    return f;
}

QPen roundPen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

}  // namespace

bool VectorLayerBase::needsGeometry(const MapFrame& frame) {
    if (_camera && *_camera == frame.camera && _ratio == frame.devicePixelRatio) return false;
    _camera = frame.camera;
    _ratio = frame.devicePixelRatio;
    ++_builds;
    return true;
}

void VectorLayerBase::invalidate() {
    _camera.reset();
    requestRepaint();
}

QRectF VectorLayerBase::clipRect(const MapCamera& camera, double margin) {
    return QRectF(QPointF(0, 0), camera.size()).adjusted(-margin, -margin, margin, margin);
}

QPointF VectorLayerBase::toScreen(const QPointF& w, double scale, const QPointF& origin, double cosA, double sinA,
                                  const QPointF& half) {
    const double x = w.x() * scale - origin.x(), y = w.y() * scale - origin.y();
    return {half.x() + x * cosA - y * sinA, half.y() + x * sinA + y * cosA};
}

// ---------------------------------------------------------------- polylines

struct PolylineLayer::Data {
    struct Projected {
        QPolygonF world0;
        QRectF box;
    };
    QList<Polyline> lines;
    QList<Projected> projected;
};

PolylineLayer::PolylineLayer(QList<Polyline> lines, QObject* parent) : VectorLayerBase(parent) {
    _rest.setSingleShot(true);
    _rest.setInterval(kRestMs);
    connect(&_rest, &QTimer::timeout, this, &PolylineLayer::rested);
    setPolylines(std::move(lines));
}

PolylineLayer::~PolylineLayer() { *_alive = false; }

const QList<Polyline>& PolylineLayer::polylines() const { return _data->lines; }

namespace {

// A line's drawing, for finding the lines that one list has and another not.
std::size_t lineHash(const Polyline& line) {
    std::size_t h = qHashMulti(0, line.color.rgba(), line.width, line.borderWidth, line.borderColor.rgba());
    for (const LatLng& p : line.points) h = qHashMulti(h, p.latitude, p.longitude);
    return h;
}

bool sameLine(const Polyline& a, const Polyline& b) {
    return a.color == b.color && a.width == b.width && a.borderWidth == b.borderWidth &&
           a.borderColor == b.borderColor && a.points == b.points;
}

// More changed lines (or ends of lines) than this repaint the whole view.
constexpr qsizetype kMaxChangedLines = 256;

// Points closer than this many device pixels to the last one drawn are left
// out of a line on the view.
constexpr double kThinning = 0.75;

bool sameDrawing(const Polyline& a, const Polyline& b) {
    return a.color == b.color && a.width == b.width && a.borderWidth == b.borderWidth && a.borderColor == b.borderColor;
}

// When `after` is `before` moved on along its way (points dropped from its
// start, its newest points replaced and added at its end, at least one
// segment kept between): the segments that went and those that came, in
// world pixels at zoom 0. A trail that records its newest points and loses
// its oldest changes no pixel along the rest of its length.
std::optional<QList<QRectF>> movedOn(const QPolygonF& before, const QPolygonF& after) {
    if (before.size() < 2 || after.size() < 2) return std::nullopt;
    for (qsizetype dropped = 0; dropped + 2 <= before.size(); ++dropped) {
        qsizetype kept = 0;
        while (dropped + kept < before.size() && kept < after.size() && before[dropped + kept] == after[kept]) ++kept;
        if (kept < 2) continue;
        QList<QRectF> segments;
        const auto add = [&](const QPolygonF& line, qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) segments << QRectF(line[i], line[i + 1]).normalized();
        };
        add(before, 0, dropped);
        add(before, dropped + kept - 1, before.size() - 1);
        add(after, kept - 1, after.size() - 1);
        return segments;
    }
    return std::nullopt;
}

// The shortest step between two points of a line, in world pixels at zoom 0.
double shortestStep(const QPolygonF& line) {
    double shortest = std::numeric_limits<double>::infinity();
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QPointF d = line[i] - line[i - 1];
        shortest = std::min(shortest, std::hypot(d.x(), d.y()));
    }
    return shortest;
}

}  // namespace

void PolylineLayer::setPolylines(QList<Polyline> lines) {
    // The same lines again (a page drawn anew from unchanged data) change no pixel.
    if (_data && std::equal(lines.cbegin(), lines.cend(), _data->lines.cbegin(), _data->lines.cend(), sameLine)) return;
    auto data = std::make_shared<Data>();
    data->lines = std::move(lines);
    data->projected.reserve(data->lines.size());
    for (const auto& line : data->lines) {
        Data::Projected p;
        p.world0.reserve(line.points.size());
        for (const auto& pt : line.points)
            if (pt.isFinite()) p.world0 << mercator::project(pt, 0);
        p.box = p.world0.boundingRect();
        data->projected.append(p);
    }
    const std::shared_ptr<const Data> old = std::move(_data);
    _data = std::move(data);
    ++_version;
    // While an image stands, the frame changes only when the new lines'
    // image arrives, and then only where lines came or went.
    const MapLayerHost* view = host();
    if (!old || !_raster || !view || view->camera().size().isEmpty() || !isVisible()) {
        _changed.reset();
        invalidate();
        return;
    }
    if (_changed) accumulateChanges(*old, *_data);
    // At the pixel ratio of the frames that showed the image.
    schedule(view->camera(), _raster->ratio);
}

void PolylineLayer::accumulateChanges(const Data& before, const Data& after) {
    // Lines in one list and not in the other, matched by their drawing.
    QMultiHash<std::size_t, qsizetype> kept;
    for (qsizetype i = 0; i < before.lines.size(); ++i) kept.insert(lineHash(before.lines[i]), i);
    QList<bool> matched(before.lines.size(), false);
    QList<qsizetype> came;
    // How many kept lines lie under each line of either list.
    QList<qsizetype> keptUnderAfter(after.lines.size() + 1, 0);
    qsizetype previous = -1;
    for (qsizetype i = 0; i < after.lines.size(); ++i) {
        const std::size_t hash = lineHash(after.lines[i]);
        qsizetype match = -1;
        for (auto it = kept.constFind(hash); it != kept.cend() && it.key() == hash; ++it) {
            if (!matched[it.value()] && (match < 0 || it.value() < match) &&
                sameLine(before.lines[it.value()], after.lines[i]))
                match = it.value();
        }
        keptUnderAfter[i + 1] = keptUnderAfter[i] + (match < 0 ? 0 : 1);
        if (match < 0) {
            came.append(i);
            continue;
        }
        matched[match] = true;
        // Kept lines in another order stack otherwise where they cross:
        // the image is drawn whole again.
        if (match < previous) {
            _changed.reset();
            return;
        }
        previous = match;
    }
    QList<qsizetype> keptUnderBefore(before.lines.size() + 1, 0);
    for (qsizetype j = 0; j < before.lines.size(); ++j) keptUnderBefore[j + 1] = keptUnderBefore[j] + matched[j];
    const auto add = [&](Change change) {
        _changed->append(change);
        if (_changed->size() > kMaxChangedLines) _changed.reset();
        return _changed.has_value();
    };
    const auto reachOf = [](const Polyline& line) { return line.width / 2 + line.borderWidth + 2; };
    // A line that came and is a line that went moved on along its way, in
    // the same place of the stack, changes only at its ends.
    qsizetype lastGone = -1;
    for (qsizetype i : std::as_const(came)) {
        const Polyline& line = after.lines[i];
        const Data::Projected& now = after.projected[i];
        std::optional<QList<QRectF>> ends;
        qsizetype gone = -1;
        for (qsizetype j = lastGone + 1; j < before.lines.size() && !ends; ++j) {
            if (matched[j] || keptUnderBefore[j] != keptUnderAfter[i] || !sameDrawing(before.lines[j], line)) continue;
            ends = movedOn(before.projected[j].world0, now.world0);
            gone = j;
        }
        if (!ends) {
            if (!add({now.box, reachOf(line)})) return;
            continue;
        }
        matched[gone] = true;
        lastGone = gone;
        // Where points lie closer than a device pixel, the points left out
        // of the rest of the line depend on its start: it is drawn whole.
        const Data::Projected& was = before.projected[gone];
        const double step = std::min(shortestStep(was.world0), shortestStep(now.world0));
        for (const QRectF& segment : std::as_const(*ends)) {
            if (!add({segment, reachOf(line), step, was.box | now.box})) return;
        }
    }
    for (qsizetype j = 0; j < before.lines.size(); ++j) {
        if (!matched[j] && !add({before.projected[j].box, reachOf(before.lines[j])})) return;
    }
}

std::optional<QList<QRectF>> PolylineLayer::changedReach(const MapCamera& camera, qreal ratio) const {
    if (!_changed) return std::nullopt;
    QList<QRectF> reach;
    const double scale = std::exp2(camera.zoom());
    for (const Change& change : *_changed) {
        const QRectF& box = change.step * scale * ratio < kThinning ? change.whole : change.box;
        // The world box's corners on the view, turned with the camera.
        QPolygonF corners;
        for (const QPointF& c : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
            corners << camera.worldToScreen(c * scale);
        reach << corners.boundingRect().adjusted(-change.margin, -change.margin, change.margin, change.margin);
    }
    return reach;
}

namespace {

// How far a line's paint reaches from its points, in logical pixels.
double strokeReach(const Polyline& line) {
    double reach = line.width > 0 ? line.width / 2 : 0;
    if (line.borderWidth > 0) reach = std::max(reach, line.width / 2 + line.borderWidth);
    return reach;
}

// Antialiased edges paint a little beyond the stroke, in device pixels.
constexpr double kEdgeReach = 2;

// A view position on the worker's image, in its device pixels.
QPointF onImage(const QPointF& view, qreal ratio) {
    return (view + QPointF(PolylineLayer::kRasterMargin, PolylineLayer::kRasterMargin)) * ratio;
}

// Calls `reached` with rectangles (image pixels) that together hold every
// pixel one run's stroke paints: a long segment is cut into short pieces so
// that a diagonal does not claim the whole box it spans.
template <typename Reached>
void forEachReach(const QPolygonF& run, qreal ratio, double reach, Reached reached) {
    const double step = kPaintBlock.height();
    QPointF a = onImage(run.first(), ratio);
    reached(QRectF(a, a).adjusted(-reach, -reach, reach, reach));
    for (qsizetype k = 1; k < run.size(); ++k) {
        const QPointF b = onImage(run[k], ratio);
        const QPointF d = b - a;
        const int pieces = std::max(1, int(std::ceil(std::hypot(d.x(), d.y()) / step)));
        QPointF from = a;
        for (int j = 1; j <= pieces; ++j) {
            const QPointF to = j == pieces ? b : a + d * (double(j) / pieces);
            reached(QRectF(from, to).normalized().adjusted(-reach, -reach, reach, reach));
            from = to;
        }
        a = b;
    }
}

double deviceReach(const Polyline& line, qreal ratio) { return strokeReach(line) * ratio + kEdgeReach; }

bool isDrawn(const Polyline& line) { return line.width > 0 || line.borderWidth > 0; }

// The blocks of the worker's image that the lines' strokes reach into.
QList<QRect> strokeParts(const PolylineLayer::Data& data, const QList<QList<QPolygonF>>& screen, QSize pixels,
                         qreal ratio);

// Premultiplied: a transparent pixel is all zero bits.
void clearRect(QImage& image, const QRect& rect) {
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty()) return;
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memset(bits + y * stride + qsizetype(r.left()) * 4, 0, std::size_t(r.width()) * 4);
}

void copyRect(QImage& to, const QImage& from, const QRect& rect) {
    const QRect r = rect.intersected(to.rect()).intersected(from.rect());
    if (r.isEmpty()) return;
    uchar* out = to.bits();
    const uchar* in = from.constBits();
    const qsizetype outStride = to.bytesPerLine(), inStride = from.bytesPerLine();
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(out + y * outStride + qsizetype(r.left()) * 4, in + y * inStride + qsizetype(r.left()) * 4,
                    std::size_t(r.width()) * 4);
}

qint64 areaOf(const QRect& r) { return qint64(r.width()) * r.height(); }

}  // namespace

PolylineLayer::ScreenLines PolylineLayer::screenLines(const Data& data, const MapCamera& camera, qreal ratio) {
    const Frame f = frameOf(camera);
    const double tolerance = kThinning / std::max<qreal>(ratio, 0.1);
    ScreenLines screen;
    screen.reserve(data.projected.size());
    for (qsizetype i = 0; i < data.projected.size(); ++i) {
        const auto& p = data.projected[i];
        const auto& line = data.lines[i];
        const double reach = kClipMargin + kRasterMargin + line.width + 2 * line.borderWidth;
        const double grow = reach / f.scale;
        if (p.world0.size() < 2 || !p.box.adjusted(-grow, -grow, grow, grow).intersects(f.view0)) {
            screen.append(QList<QPolygonF>());
            continue;
        }
        QPolygonF points;
        points.reserve(p.world0.size());
        for (const auto& w : p.world0) points << toScreen(w, f.scale, f.origin, f.cosA, f.sinA, f.half);
        screen.append(screen::clipPolyline(screen::thin(points, tolerance), clipRect(camera, reach)));
    }
    return screen;
}

void PolylineLayer::stroke(QPainter& painter, const Data& data, const ScreenLines& screen) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    for (qsizetype i = 0; i < screen.size(); ++i) {
        const auto& line = data.lines[i];
        if (line.borderWidth <= 0 || screen[i].isEmpty()) continue;
        painter.setPen(roundPen(line.borderColor, line.width + 2 * line.borderWidth));
        for (const auto& run : screen[i]) painter.drawPolyline(run);
    }
    for (qsizetype i = 0; i < screen.size(); ++i) {
        const auto& line = data.lines[i];
        if (line.width <= 0 || screen[i].isEmpty()) continue;
        painter.setPen(roundPen(line.color, line.width));
        for (const auto& run : screen[i]) painter.drawPolyline(run);
    }
    painter.restore();
}

void PolylineLayer::draw(QPainter& painter, const Data& data, const MapCamera& camera, qreal ratio) {
    stroke(painter, data, screenLines(data, camera, ratio));
}

namespace {

QList<QRect> strokeParts(const PolylineLayer::Data& data, const QList<QList<QPolygonF>>& screen, QSize pixels,
                         qreal ratio) {
    PaintedBlocks blocks(pixels, kPaintBlock);
    for (qsizetype i = 0; i < screen.size(); ++i) {
        const Polyline& line = data.lines[i];
        if (!isDrawn(line)) continue;
        const double reach = deviceReach(line, ratio);
        for (const QPolygonF& run : screen[i])
            if (!run.isEmpty()) forEachReach(run, ratio, reach, [&](const QRectF& r) { blocks.mark(r); });
    }
    QList<QRect> parts = blocks.parts();
    // Dense lines leave few blocks out, and a draw per run then costs more
    // than it saves: blend such an image in one draw.
    qint64 area = 0;
    for (const QRect& part : parts) area += areaOf(part);
    if (area > qint64(pixels.width()) * pixels.height() / 2) parts = {QRect(QPoint(0, 0), pixels)};
    return parts;
}

// Only the lines that reach into `area` (image pixels).
QList<QList<QPolygonF>> linesWithin(const PolylineLayer::Data& data, const QList<QList<QPolygonF>>& screen,
                                    const QRegion& area, qreal ratio) {
    QList<QList<QPolygonF>> within(screen.size());
    for (qsizetype i = 0; i < screen.size(); ++i) {
        const Polyline& line = data.lines[i];
        if (!isDrawn(line) || screen[i].isEmpty()) continue;
        QRectF box;
        for (const QPolygonF& run : screen[i]) box |= run.boundingRect();
        const double reach = deviceReach(line, ratio);
        const QRectF reached =
            QRectF(onImage(box.topLeft(), ratio), box.size() * ratio).adjusted(-reach, -reach, reach, reach);
        if (area.intersects(reached.toAlignedRect())) within[i] = screen[i];
    }
    return within;
}

}  // namespace

bool PolylineLayer::isRasterCurrent(const MapCamera& camera, qreal ratio) const {
    return _raster && _raster->version == _version && _raster->camera == camera && _raster->ratio == ratio;
}

bool PolylineLayer::paintsInBands(const MapFrame& frame) const {
    return _raster && !frame.capturing && !_data->lines.isEmpty();
}

void PolylineLayer::paint(QPainter& painter, const MapFrame& frame) {
    const qreal ratio = frame.devicePixelRatio > 0 ? frame.devicePixelRatio : 1;
    if (frame.capturing || _data->lines.isEmpty() || (!_raster && !_rendering)) {
        // Captures are exact; the very first frame has nothing to show yet.
        draw(painter, *_data, frame.camera, ratio);
        if (!frame.capturing && !_data->lines.isEmpty()) schedule(frame.camera, ratio);
        return;
    }
    refresh(frame.camera, ratio);
    if (!_raster) return;
    const MapCamera& from = _raster->camera;
    // The image's view position -> world pixels -> the current view.
    QTransform map = from.worldToScreenTransform().inverted();
    map *= QTransform::fromScale(std::exp2(frame.camera.zoom() - from.zoom()),
                                 std::exp2(frame.camera.zoom() - from.zoom()));
    map *= frame.camera.worldToScreenTransform();
    painter.save();
    const bool moved = !(from == frame.camera);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, moved && !map.isTranslating());
    const std::optional<DeviceGrid> grid = DeviceGrid::of(painter);
    if ((map.isTranslating() || map.type() == QTransform::TxNone) && grid && grid->scale() == _raster->ratio) {
        // Only moved, and made for this device: copy the part over the view
        // one to one (through the painter's scaling it is filtered again).
        const QPoint corner = grid->snap(QPointF(map.dx() - kRasterMargin, map.dy() - kRasterMargin));
        const QRect view(grid->snap(QPointF(0, 0)),
                         grid->snap(QPointF(frame.camera.size().width(), frame.camera.size().height())));
        QRect shown = view.adjusted(0, 0, -1, -1);
        if (frame.band) shown = shown.intersected(grid->snap(*frame.band));
        if (frame.area) shown = shown.intersected(grid->snap(QRectF(frame.area->boundingRect())));
        DeviceGrid::Scope scope(painter, *grid);
        // Only where the image holds lines: elsewhere it is transparent.
        for (const QRect& part : _raster->parts) {
            const QRect on = part.translated(corner).intersected(shown);
            if (!on.isEmpty()) scope.copy(on.topLeft(), _raster->image, on.translated(-corner));
        }
    } else if (map.isTranslating() || map.type() == QTransform::TxNone) {
        // Only moved: copy the image, snapped to the device pixel grid.
        const QPointF d(map.dx(), map.dy());
        const QPointF at(std::round((d.x() - kRasterMargin) * ratio) / ratio,
                         std::round((d.y() - kRasterMargin) * ratio) / ratio);
        // Only the part over the view is blended.
        const QRectF view(QPointF(0, 0), frame.camera.size());
        const QRectF shown = QRectF(at, _raster->image.deviceIndependentSize()).intersected(view);
        if (!shown.isEmpty()) {
            // In the image's own pixels: until the image for a new pixel
            // ratio arrives, the old one is drawn at its own scale.
            const qreal own = _raster->ratio;
            const QRectF source((shown.topLeft() - at) * own, shown.size() * own);
            painter.drawImage(shown, _raster->image, source);
        }
    } else {
        painter.setTransform(map, true);
        painter.drawImage(QPointF(-kRasterMargin, -kRasterMargin), _raster->image);
    }
    painter.restore();
}

void PolylineLayer::refresh(const MapCamera& camera, qreal ratio) {
    if (isRasterCurrent(camera, ratio)) return;
    if (coversPanned(camera, ratio)) {
        // The wait starts again with each move, not with each paint of the
        // same camera (the trucks repaint the view many times a second).
        if (!_panned || !(_panned->first == camera) || _panned->second != ratio) {
            _panned = std::make_pair(camera, ratio);
            _rest.start();
        }
        return;
    }
    schedule(camera, ratio);
}

bool PolylineLayer::coversPanned(const MapCamera& camera, qreal ratio) const {
    if (!_raster || _raster->version != _version || _raster->ratio != ratio) return false;
    const MapCamera& from = _raster->camera;
    if (from.size() != camera.size() || from.zoom() != camera.zoom() || from.rotation() != camera.rotation())
        return false;
    // Where the image's view corner lies on this camera's view; half the
    // margin is kept for the moves made while the next image is drawn.
    const QPointF d = camera.worldToScreen(from.screenToWorld(QPointF(0, 0)));
    constexpr double kReach = kRasterMargin / 2;
    return std::abs(d.x()) <= kReach && std::abs(d.y()) <= kReach;
}

void PolylineLayer::rested() {
    if (!_panned) return;
    const auto [camera, ratio] = *std::exchange(_panned, std::nullopt);
    if (!host() || !isVisible() || _data->lines.isEmpty() || isRasterCurrent(camera, ratio)) return;
    schedule(camera, ratio);
}

void PolylineLayer::schedule(const MapCamera& camera, qreal ratio) {
    if (_rendering) {
        _wanted = std::make_pair(camera, ratio);
        return;
    }
    _wanted.reset();
    _panned.reset();
    _rest.stop();
    const QSizeF full = camera.size().grownBy(QMarginsF(kRasterMargin, kRasterMargin, kRasterMargin, kRasterMargin));
    const QSize pixels(int(std::ceil(full.width() * ratio)), int(std::ceil(full.height() * ratio)));
    // Only some lines changed since the image shown for this very camera:
    // that image is copied where it holds lines and drawn again only where
    // the changed lines were or are now.
    struct Base {
        QImage image;
        QList<QRect> parts;
        QRegion dirty;
    };
    std::optional<Base> base;
    if (_raster && _raster->camera == camera && _raster->ratio == ratio && _raster->image.size() == pixels) {
        if (const std::optional<QList<QRectF>> reach = changedReach(camera, ratio)) {
            QRegion dirty;
            for (const QRectF& r : *reach) {
                const QRectF on(onImage(r.topLeft(), ratio), r.size() * ratio);
                dirty += on.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect(QPoint(0, 0), pixels));
            }
            if (dirty.isEmpty()) {
                // The changed lines lie off the image: it stands for the new
                // ones as it is.
                _raster->version = _version;
                _changed.emplace();
                return;
            }
            qint64 area = 0;
            for (const QRect& r : dirty) area += areaOf(r);
            if (area <= qint64(pixels.width()) * pixels.height() / 2)
                base = Base{_raster->image, _raster->parts, dirty};
        }
    }
    _rendering = true;
    auto data = _data;
    const quint64 version = _version;
    auto alive = _alive;
    QPointer<PolylineLayer> self(this);
    auto* watcher = new QFutureWatcher<Raster>();
    QObject::connect(watcher, &QFutureWatcher<Raster>::finished, watcher, [watcher, self, alive] {
        watcher->deleteLater();
        if (!*alive || !self) return;
        self->rasterReady(watcher->result());
    });
    // The image the one shown before replaced, drawn into again: a new image
    // of this size for every change of the lines would leave the workers'
    // memory ever more scattered.
    Spare spare = std::exchange(_spare, Spare());
    watcher->setFuture(QtConcurrent::run(
        [data, camera, ratio, pixels, version, spare = std::move(spare), base = std::move(base)]() mutable {
            const ScreenLines screen = screenLines(*data, camera, ratio);
            QList<QRect> parts = strokeParts(*data, screen, pixels, ratio);
            const bool allocated = spare.image.size() != pixels;
            QImage image = allocated ? QImage(pixels, QImage::Format_ARGB32_Premultiplied) : std::move(spare.image);
            // Drawn in device pixels, whatever ratio it was last shown at.
            image.setDevicePixelRatio(1);
            if (allocated || !spare.parts) {
                image.fill(Qt::transparent);
            } else {
                for (const QRect& part : *spare.parts) clearRect(image, part);
            }
            if (base) {
                for (const QRect& part : base->parts) copyRect(image, base->image, part);
                base->image = QImage();
                for (const QRect& r : base->dirty) clearRect(image, r);
            }
            {
                QPainter p(&image);
                if (base) p.setClipRegion(base->dirty);
                p.scale(ratio, ratio);
                p.translate(kRasterMargin, kRasterMargin);
                stroke(p, *data, base ? linesWithin(*data, screen, base->dirty, ratio) : screen);
            }
            image.setDevicePixelRatio(ratio);
            return Raster{image, std::move(parts), camera, ratio, version, allocated, base.has_value()};
        }));
}

void PolylineLayer::rasterReady(Raster raster) {
    _rendering = false;
    ++_rasterRenders;
    if (raster.partial) ++_rasterPartialRenders;
    if (raster.allocated) ++_rasterAllocations;
    // The same camera and device as the image shown: only the changed lines
    // look different.
    const bool comparable = _raster && _raster->camera == raster.camera && _raster->ratio == raster.ratio;
    std::optional<QRegion> area;
    if (comparable && raster.version == _version) {
        if (const std::optional<QList<QRectF>> reach = changedReach(raster.camera, raster.ratio)) {
            area.emplace();
            const QRect view(QPoint(0, 0), raster.camera.size().toSize());
            for (const QRectF& r : *reach) *area += r.toAlignedRect().intersected(view);
        }
    }
    if (raster.version == _version) _changed.emplace();
    if (_raster && _raster->image.isDetached()) _spare = Spare{std::move(_raster->image), _raster->parts};
    _raster = std::move(raster);
    if (!area) requestRepaint();
    else if (!area->isEmpty()) requestRepaint(*area);
    if (_wanted) {
        const auto [camera, ratio] = *_wanted;
        _wanted.reset();
        refresh(camera, ratio);
    } else if (auto c = this->camera(); c && host()) {
        refresh(*c, _raster->ratio);
    }
}

// ---------------------------------------------------------------- polygons

PolygonLayer::PolygonLayer(QList<Polygon> polygons, QObject* parent) : VectorLayerBase(parent) {
    setPolygons(std::move(polygons));
}

void PolygonLayer::setPolygons(QList<Polygon> polygons) {
    _polygons = std::move(polygons);
    _world0.clear();
    for (const auto& polygon : _polygons) {
        QPolygonF w;
        for (const auto& pt : polygon.points)
            if (pt.isFinite()) w << mercator::project(pt, 0);
        _world0.append(w);
    }
    invalidate();
}

void PolygonLayer::paint(QPainter& painter, const MapFrame& frame) {
    if (needsGeometry(frame)) {
        const Frame f = frameOf(frame.camera);
        const double tolerance = 0.75 / std::max<qreal>(frame.devicePixelRatio, 0.1);
        _screen.clear();
        for (qsizetype i = 0; i < _world0.size(); ++i) {
            const auto& w = _world0[i];
            const double grow = (kClipMargin + _polygons[i].borderWidth) / f.scale;
            if (w.size() < 3 || !w.boundingRect().adjusted(-grow, -grow, grow, grow).intersects(f.view0)) {
                _screen.append(QPolygonF());
                continue;
            }
            QPolygonF screen;
            screen.reserve(w.size());
            for (const auto& p : w) screen << toScreen(p, f.scale, f.origin, f.cosA, f.sinA, f.half);
            _screen.append(screen::clipPolygon(screen::thin(screen, tolerance),
                                               clipRect(frame.camera, kClipMargin + _polygons[i].borderWidth)));
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (qsizetype i = 0; i < _screen.size(); ++i) {
        if (_screen[i].size() < 3) continue;
        const auto& polygon = _polygons[i];
        painter.setBrush(polygon.fillColor.alpha() > 0 ? QBrush(polygon.fillColor) : QBrush(Qt::NoBrush));
        if (polygon.borderWidth > 0) {
            QPen pen(polygon.borderColor, polygon.borderWidth);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.setPen(pen);
        } else {
            painter.setPen(Qt::NoPen);
        }
        painter.drawPolygon(_screen[i], Qt::OddEvenFill);
    }
    painter.restore();
}

// ---------------------------------------------------------------- circles

CircleLayer::CircleLayer(QList<CircleMarker> circles, QObject* parent) : VectorLayerBase(parent) {
    setCircles(std::move(circles));
}

void CircleLayer::setCircles(QList<CircleMarker> circles) {
    // The same circles again (a page drawn anew from unchanged data) change
    // no pixel.
    if (circles == _circles) return;
    // Circles that changed repaint only their own squares, however many
    // stayed; many changes spread over the view repaint all of it.
    constexpr qsizetype kManyParts = 64;
    std::optional<QRegion> area;
    const std::optional<MapCamera> shown = camera();
    if (shown && !shown->size().isEmpty()) area = changedArea(_circles, circles, *shown);
    if (area && area->rectCount() > kManyParts) area.reset();
    _circles = std::move(circles);
    _world0.clear();
    for (const auto& c : _circles) _world0.append(mercator::project(c.point, 0));
    if (!area) {
        invalidate();
        return;
    }
    if (!area->isEmpty()) requestRepaint(*area);
}

QRegion CircleLayer::changedArea(const QList<CircleMarker>& was, const QList<CircleMarker>& now,
                                 const MapCamera& camera) {
    QRegion area;
    const auto add = [&](const CircleMarker& c) {
        if (!c.point.isFinite()) return;
        const QPointF at = camera.worldToScreen(mercator::project(c.point, 0) * std::exp2(camera.zoom()));
        const double reach = c.radius + c.borderWidth + 2;
        area += QRectF(at.x() - reach, at.y() - reach, 2 * reach, 2 * reach).toAlignedRect();
    };
    const auto keyOf = [](const CircleMarker& c) {
        return qHashMulti(0, c.point.latitude, c.point.longitude, c.radius, c.color.rgba(), c.borderWidth,
                          c.borderColor.rgba());
    };
    QMultiHash<std::size_t, qsizetype> places;
    places.reserve(now.size());
    for (qsizetype i = 0; i < now.size(); ++i) places.insert(keyOf(now[i]), i);
    QList<bool> kept(now.size(), false);
    qsizetype last = -1;
    for (const CircleMarker& c : was) {
        qsizetype found = -1;
        const std::size_t key = keyOf(c);
        for (auto it = places.constFind(key); it != places.cend() && it.key() == key; ++it) {
            if (!kept[*it] && now[*it] == c) {
                found = *it;
                break;
            }
        }
        if (found < 0) {
            add(c);
            continue;
        }
        kept[found] = true;
        // Moved below a circle it lay on: where they meet changes.
        if (found < last) add(c);
        else last = found;
    }
    for (qsizetype i = 0; i < now.size(); ++i)
        if (!kept[i]) add(now[i]);
    return area;
}

void CircleLayer::paint(QPainter& painter, const MapFrame& frame) {
    needsGeometry(frame);
    const Frame f = frameOf(frame.camera);
    // A frame of a part of the view (a marker that moved) leaves out the
    // circles elsewhere: the painter's clip would only drop their pixels.
    QRectF shown(QPointF(0, 0), frame.camera.size());
    if (frame.area) shown &= QRectF(frame.area->boundingRect());
    if (frame.band) shown &= *frame.band;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (qsizetype i = 0; i < _circles.size(); ++i) {
        const auto& c = _circles[i];
        if (!c.point.isFinite()) continue;
        const QPointF at = toScreen(_world0[i], f.scale, f.origin, f.cosA, f.sinA, f.half);
        // A pixel more for the antialiased edge.
        const double reach = c.radius + c.borderWidth + 1;
        if (!shown.adjusted(-reach, -reach, reach, reach).contains(at)) continue;
        painter.setBrush(c.color);
        painter.setPen(c.borderWidth > 0 ? QPen(c.borderColor, c.borderWidth) : QPen(Qt::NoPen));
        painter.drawEllipse(at, c.radius, c.radius);
    }
    painter.restore();
}

}  // namespace korvelan
