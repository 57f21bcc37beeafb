#pragma once
// Screen-space helpers for vector layers: thinning points closer than a
// device pixel and clipping lines and polygons to a rectangle, so that QPainter
// never sees coordinates far outside the view.
#include <QList>
#include <QPolygonF>
#include <QRectF>

namespace korvelan::screen {

// Drops points closer than `tolerance` to the last kept one; keeps the ends.
QPolygonF thin(const QPolygonF& points, double tolerance);

// The parts of a polyline inside the rectangle, each with at least two points.
QList<QPolygonF> clipPolyline(const QPolygonF& line, const QRectF& clip);

// The polygon cut to the rectangle (Sutherland–Hodgman); empty when outside.
QPolygonF clipPolygon(const QPolygonF& polygon, const QRectF& clip);

}  // namespace korvelan::screen
