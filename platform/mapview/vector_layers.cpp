#include "platform/mapview/vector_layers.h"

#include "platform/mapview/screen_geometry.h"

#include <QPainter>
#include <cmath>

namespace korvelan {

namespace {

// How far outside the view geometry is kept, so that clipped ends, joins and
// borders never show.
constexpr double kClipMargin = 64;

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

PolylineLayer::PolylineLayer(QList<Polyline> lines, QObject* parent) : VectorLayerBase(parent) {
    setPolylines(std::move(lines));
}

void PolylineLayer::setPolylines(QList<Polyline> lines) {
    _lines = std::move(lines);
    _projected.clear();
    _projected.reserve(_lines.size());
    for (const auto& line : _lines) {
        Projected p;
        p.world0.reserve(line.points.size());
        for (const auto& pt : line.points)
            if (pt.isFinite()) p.world0 << mercator::project(pt, 0);
        p.box = p.world0.boundingRect();
        _projected.append(p);
    }
    invalidate();
}

void PolylineLayer::paint(QPainter& painter, const MapFrame& frame) {
    if (needsGeometry(frame)) {
        const Frame f = frameOf(frame.camera);
        const double tolerance = 0.75 / std::max<qreal>(frame.devicePixelRatio, 0.1);
        _screen.clear();
        _screen.reserve(_projected.size());
        for (qsizetype i = 0; i < _projected.size(); ++i) {
            const auto& p = _projected[i];
            const double grow = (kClipMargin + _lines[i].width + 2 * _lines[i].borderWidth) / f.scale;
            if (p.world0.size() < 2 || !p.box.adjusted(-grow, -grow, grow, grow).intersects(f.view0)) {
                _screen.append(QList<QPolygonF>());
                continue;
            }
            QPolygonF screen;
            screen.reserve(p.world0.size());
            for (const auto& w : p.world0) screen << toScreen(w, f.scale, f.origin, f.cosA, f.sinA, f.half);
            _screen.append(screen::clipPolyline(screen::thin(screen, tolerance),
                                                clipRect(frame.camera, kClipMargin + _lines[i].width)));
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    // Every border first, then every line over them.
    for (qsizetype i = 0; i < _screen.size(); ++i) {
        const auto& line = _lines[i];
        if (line.borderWidth <= 0 || _screen[i].isEmpty()) continue;
        painter.setPen(roundPen(line.borderColor, line.width + 2 * line.borderWidth));
        for (const auto& run : _screen[i]) painter.drawPolyline(run);
    }
    for (qsizetype i = 0; i < _screen.size(); ++i) {
        const auto& line = _lines[i];
        if (line.width <= 0 || _screen[i].isEmpty()) continue;
        painter.setPen(roundPen(line.color, line.width));
        for (const auto& run : _screen[i]) painter.drawPolyline(run);
    }
    painter.restore();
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
    _circles = std::move(circles);
    _world0.clear();
    for (const auto& c : _circles) _world0.append(mercator::project(c.point, 0));
    invalidate();
}

void CircleLayer::paint(QPainter& painter, const MapFrame& frame) {
    needsGeometry(frame);
    const Frame f = frameOf(frame.camera);
    const QRectF view(QPointF(0, 0), frame.camera.size());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (qsizetype i = 0; i < _circles.size(); ++i) {
        const auto& c = _circles[i];
        if (!c.point.isFinite()) continue;
        const QPointF at = toScreen(_world0[i], f.scale, f.origin, f.cosA, f.sinA, f.half);
        const double reach = c.radius + c.borderWidth;
        if (!view.adjusted(-reach, -reach, reach, reach).contains(at)) continue;
        painter.setBrush(c.color);
        painter.setPen(c.borderWidth > 0 ? QPen(c.borderColor, c.borderWidth) : QPen(Qt::NoPen));
        painter.drawEllipse(at, c.radius, c.radius);
    }
    painter.restore();
}

}  // namespace korvelan
