/*
 * Reduces lines and polygons in view coordinates to what is worth drawing. The functions keep no
 * state and leave their input as it is, so they can be combined in whatever order a caller needs.
 * A polyline can fall into several pieces, while a polygon stays a single one, cut by one edge of
 * the rectangle after another.
 */
#include "platform/mapview/screen_geometry.h"

#include <cmath>

namespace korvelan::screen {

QPolygonF thin(const QPolygonF& points, double tolerance) {
    if (points.size() <= 2 || tolerance <= 0) return points;
    QPolygonF out;
    out.reserve(points.size());
    out << points.first();
    const double t2 = tolerance * tolerance;
    for (qsizetype i = 1; i + 1 < points.size(); ++i) {
        // Measured from the last kept point, not the previous one, so small steps add up. With a
        // tolerance of 1, x values 0, 0.4, 0.8, 1.2 and 1.6 keep 0 and 1.2, and then 1.6 as the
        // end, however close it is.
        const QPointF d = points[i] - out.last();
        if (d.x() * d.x() + d.y() * d.y() >= t2) out << points[i];
    }
    out << points.last();
    return out;
}

namespace {

// Liang–Barsky: the part of segment a-b inside the rectangle.
bool clipSegment(QPointF& a, QPointF& b, const QRectF& r) {
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge: the segment lies wholly on one side of it, and dividing by p
        // would fail.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        // A negative p enters across this edge and raises t0, a positive one leaves and lowers t1.
        // From (-10, 5) to (30, 5) in a rectangle 20 wide and 10 high at the origin, t0 becomes
        // 10/40 = 0.25 and t1 30/40 = 0.75, giving (0, 5) to (20, 5).
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1) return false;
            if (t > t0) t0 = t;
        } else {
            if (t < t0) return false;
            if (t < t1) t1 = t;
        }
    }
    const QPointF a0 = a;
    // An end that was not cut keeps its exact value, which clipPolyline relies on when it compares
    // ends to see whether the line goes on.
    if (t1 < 1) b = QPointF(a0.x() + t1 * dx, a0.y() + t1 * dy);
    if (t0 > 0) a = QPointF(a0.x() + t0 * dx, a0.y() + t0 * dy);
    return true;
}

}  // namespace

QList<QPolygonF> clipPolyline(const QPolygonF& line, const QRectF& clip) {
    QList<QPolygonF> out;
    if (line.size() < 2) return out;
    if (clip.contains(line.boundingRect())) {
        out.append(line);
        return out;
    }
    QPolygonF run;
    for (qsizetype i = 0; i + 1 < line.size(); ++i) {
        QPointF a = line[i], b = line[i + 1];
        const bool aInside = clip.contains(a);
        if (!clipSegment(a, b, clip)) {
            if (run.size() >= 2) out.append(run);
            run.clear();
            continue;
        }
        // A segment continues the piece only if it starts inside, where the last one ended. A line
        // that leaves and comes back gives two pieces, without a false join along the border.
        if (run.isEmpty() || !aInside || run.last() != a) {
            if (run.size() >= 2) out.append(run);
            run.clear();
            run << a;
        }
        run << b;
        if (b != line[i + 1]) {  // left the rectangle
            if (run.size() >= 2) out.append(run);
            run.clear();
        }
    }
    if (run.size() >= 2) out.append(run);
    return out;
}

QPolygonF clipPolygon(const QPolygonF& polygon, const QRectF& clip) {
    if (polygon.size() < 3) return {};
    const QRectF box = polygon.boundingRect();
    if (clip.contains(box)) return polygon;
    if (!clip.intersects(box)) return {};
    QPolygonF current = polygon;
    for (int edge = 0; edge < 4 && !current.isEmpty(); ++edge) {
        auto inside = [&](const QPointF& p) {
            switch (edge) {
            case 0:
                return p.x() >= clip.left();
            case 1:
                return p.x() <= clip.right();
            case 2:
                return p.y() >= clip.top();
            default:
                return p.y() <= clip.bottom();
            }
        };
        auto cross = [&](const QPointF& a, const QPointF& b) {
            // Called only when one end is inside and the other is not, so the two differ along
            // this axis and the divisor is not zero.
            double t = 0;
            switch (edge) {
            case 0:
                t = (clip.left() - a.x()) / (b.x() - a.x());
                break;
            case 1:
                t = (clip.right() - a.x()) / (b.x() - a.x());
                break;
            case 2:
                t = (clip.top() - a.y()) / (b.y() - a.y());
                break;
            default:
                t = (clip.bottom() - a.y()) / (b.y() - a.y());
                break;
            }
            return a + (b - a) * t;
        };
        QPolygonF next;
        next.reserve(current.size() + 4);
        for (qsizetype i = 0; i < current.size(); ++i) {
            const QPointF& a = current[i];
            // Wraps to the first point, so the polygon is closed whether or not its first point is
            // repeated at the end.
            const QPointF& b = current[(i + 1) % current.size()];
            const bool ia = inside(a), ib = inside(b);
            if (ia) next << a;
            if (ia != ib) next << cross(a, b);
        }
        current = next;
    }
    return current.size() >= 3 ? current : QPolygonF();
}

}  // namespace korvelan::screen
