#include "cartoweave/src/geometry/hit_test.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace cartoweave::geometry {

namespace {

// Positive when b lies left of o → a in a y-up frame (right of it on screen).
double cross(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

Rect boundsOf(const std::vector<Point>& points) {
    // Seeded from the first point so that a NaN there is not lost to a
    // comparison; NaN is then spread by hand, since min and max drop it.
    Rect r{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point& p : points) {
        if (std::isnan(p.x)) {
            r.left = r.right = p.x;
        } else if (!std::isnan(r.left)) {
            r.left = std::min(r.left, p.x);
            r.right = std::max(r.right, p.x);
        }
        if (std::isnan(p.y)) {
            r.top = r.bottom = p.y;
        } else if (!std::isnan(r.top)) {
            r.top = std::min(r.top, p.y);
            r.bottom = std::max(r.bottom, p.y);
        }
    }
    return r;
}

// Both orientations are accepted and the boundary counts as inside; a polygon
// whose corners are all collinear contains nothing. A NaN side test answers
// false: counted as one sign, a NaN point would lie inside every area.
template <typename Points>
bool insideConvex(const Points& polygon, Point p) {
    const std::size_t n = polygon.size();
    int sign = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double c = cross(polygon[i], polygon[i + 1 == n ? 0 : i + 1], p);
        if (c == 0) continue;
        if (std::isnan(c)) return false;
        const int s = c > 0 ? 1 : -1;
        if (sign == 0) {
            sign = s;
        } else if (s != sign) {
            return false;
        }
    }
    return sign != 0;
}

double pointSegmentDistanceSq(Point p, Point a, Point b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double l = dx * dx + dy * dy;
    double t = l != 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l : 0;
    // Not std::clamp: a NaN stays NaN.
    if (t < 0) {
        t = 0;
    } else if (t > 1) {
        t = 1;
    }
    const double ex = a.x + t * dx - p.x;
    const double ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

bool onSegment(Point a, Point b, Point p) {
    // std::min and std::max may drop a NaN operand: test for it first.
    if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(b.x) || std::isnan(b.y)) return false;
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

bool opposite(double a, double b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

bool segmentsIntersect(Point p1, Point p2, Point p3, Point p4) {
    const double d1 = cross(p3, p4, p1);
    const double d2 = cross(p3, p4, p2);
    const double d3 = cross(p1, p2, p3);
    const double d4 = cross(p1, p2, p4);
    if (opposite(d1, d2) && opposite(d3, d4)) return true;
    return (d1 == 0 && onSegment(p3, p4, p1)) || (d2 == 0 && onSegment(p3, p4, p2)) ||
           (d3 == 0 && onSegment(p1, p2, p3)) || (d4 == 0 && onSegment(p1, p2, p4));
}

double segmentDistanceSq(Point a, Point b, Point c, Point d) {
    if (segmentsIntersect(a, b, c, d)) return 0;
    const double d1 = pointSegmentDistanceSq(a, c, d);
    const double d2 = pointSegmentDistanceSq(b, c, d);
    const double d3 = pointSegmentDistanceSq(c, a, b);
    const double d4 = pointSegmentDistanceSq(d, a, b);
    if (std::isnan(d1) || std::isnan(d2) || std::isnan(d3) || std::isnan(d4)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::min(std::min(d1, d2), std::min(d3, d4));
}

// Both ends strictly beyond the same side; NaN never skips.
bool beyondSameSide(Point a, Point b, const Rect& box) {
    return (a.x < box.left && b.x < box.left) || (a.x > box.right && b.x > box.right) ||
           (a.y < box.top && b.y < box.top) || (a.y > box.bottom && b.y > box.bottom);
}

// What the edge prev → cur adds to the winding number around p: the edge
// crosses p's row upwards with p on its left, or downwards with p on its
// right. The cross product is only needed for an edge that crosses.
int windingStep(double px, double py, double cx, double cy, Point p) {
    if (py <= p.y) {
        if (cy > p.y && (cx - px) * (p.y - py) - (p.x - px) * (cy - py) > 0) return 1;
    } else if (cy <= p.y && (cx - px) * (p.y - py) - (p.x - px) * (cy - py) < 0) {
        return -1;
    }
    return 0;
}

// Non-zero inside: the sum of every ring's winding number around p.
int windingNumber(std::span<const Coordinates> rings, Point p) {
    int winding = 0;
    for (const Coordinates& ring : rings) {
        const std::size_t n = ring.size() / 2;
        if (n == 0) continue;
        double px = ring[2 * n - 2];
        double py = ring[2 * n - 1];
        for (std::size_t i = 0; i < n; ++i) {
            const double cx = ring[2 * i];
            const double cy = ring[2 * i + 1];
            winding += windingStep(px, py, cx, cy, p);
            px = cx;
            py = cy;
        }
    }
    return winding;
}

// Whether an edge of P is an axis along which P and Q do not overlap.
template <typename A, typename B>
bool separated(const A& p, const B& q) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = p[i];
        const Point b = p[i + 1 == n ? 0 : i + 1];
        const double ax = b.y - a.y;
        const double ay = a.x - b.x;
        if (ax == 0 && ay == 0) continue;
        double minP = std::numeric_limits<double>::infinity();
        double maxP = -minP;
        double minQ = minP;
        double maxQ = -minP;
        bool nan = false;
        for (const Point& v : p) {
            const double d = v.x * ax + v.y * ay;
            nan = nan || std::isnan(d);
            minP = std::min(minP, d);
            maxP = std::max(maxP, d);
        }
        for (const Point& v : q) {
            const double d = v.x * ax + v.y * ay;
            nan = nan || std::isnan(d);
            minQ = std::min(minQ, d);
            maxQ = std::max(maxQ, d);
        }
        // A NaN projection leaves the extremes unreliable: it separates nothing.
        if (!nan && (maxP < minQ || maxQ < minP)) return true;
    }
    return false;
}

Point atX(Point a, Point b, double x) { return {x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; }
Point atY(Point a, Point b, double y) { return {a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; }

// One Sutherland–Hodgman stage of the point list against a half-plane.
template <typename Inside, typename Cross>
std::vector<Point> clipStage(const std::vector<Point>& in, Inside inside, Cross crossing) {
    std::vector<Point> out;
    out.reserve(in.size() + 2);
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = in[i];
        const Point b = in[i + 1 == n ? 0 : i + 1];
        const bool ia = inside(a);
        if (ia) out.push_back(a);
        if (ia != inside(b)) out.push_back(crossing(a, b));
    }
    return out;
}

Point turned(Point p, Point about, double cosA, double sinA) {
    const double x = p.x - about.x;
    const double y = p.y - about.y;
    return {about.x + x * cosA - y * sinA, about.y + x * sinA + y * cosA};
}

}  // namespace

HitArea::HitArea(std::vector<Point> points) : _points(std::move(points)) {
    if (_points.empty()) throw std::invalid_argument("a hit area needs at least one point");
    _bounds = boundsOf(_points);
}

bool HitArea::contains(Point p) const { return _points.size() >= 3 && insideConvex(_points, p); }

double HitArea::distanceSqTo(Point p) const {
    const std::size_t n = _points.size();
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double d = pointSegmentDistanceSq(p, _points[i], _points[i + 1 == n ? 0 : i + 1]);
        if (std::isnan(d)) return d;
        best = std::min(best, d);
    }
    return best;
}

bool HitArea::hitsLine(std::span<const Coordinates> lines, bool closed, double halfWidth) const {
    const Rect box{_bounds.left - halfWidth, _bounds.top - halfWidth, _bounds.right + halfWidth,
                   _bounds.bottom + halfWidth};
    const double h2 = halfWidth * halfWidth;
    const std::size_t edges = _points.size();
    const bool polygon = edges >= 3;
    auto segmentHits = [&](Point a, Point b) {
        if (beyondSameSide(a, b, box)) return false;
        if (polygon && insideConvex(_points, a)) return true;
        for (std::size_t i = 0; i < edges; ++i) {
            if (segmentDistanceSq(a, b, _points[i], _points[i + 1 == edges ? 0 : i + 1]) <= h2) return true;
        }
        return false;
    };
    for (const Coordinates& line : lines) {
        const std::size_t n = line.size() / 2;
        if (n == 0) continue;
        if (n == 1) {
            if (distanceSqTo({line[0], line[1]}) <= h2) return true;
            continue;
        }
        for (std::size_t j = 0; j + 1 < n; ++j) {
            if (segmentHits({line[2 * j], line[2 * j + 1]}, {line[2 * j + 2], line[2 * j + 3]})) return true;
        }
        if (closed && segmentHits({line[2 * n - 2], line[2 * n - 1]}, {line[0], line[1]})) return true;
    }
    return false;
}

bool HitArea::hitsPolygon(std::span<const Coordinates> rings) const {
    const std::size_t edges = _points.size();
    if (edges < 3) {
        for (const Point& p : _points) {
            if (windingNumber(rings, p) != 0) return true;
        }
        return false;
    }
    auto edgeHits = [&](Point a, Point b) {
        if (beyondSameSide(a, b, _bounds)) return false;
        if (insideConvex(_points, a)) return true;
        for (std::size_t i = 0; i < edges; ++i) {
            if (segmentsIntersect(a, b, _points[i], _points[i + 1 == edges ? 0 : i + 1])) return true;
        }
        return false;
    };
    // The winding number around the area's first point is summed over the
    // same walk: one pass over the rings instead of two.
    const Point first = _points[0];
    int winding = 0;
    for (const Coordinates& ring : rings) {
        const std::size_t n = ring.size() / 2;
        if (n == 0) continue;
        // Every edge, the closing one (last point to first) included.
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = j + 1 == n ? 0 : j + 1;
            const Point a{ring[2 * j], ring[2 * j + 1]};
            const Point b{ring[2 * k], ring[2 * k + 1]};
            if (edgeHits(a, b)) return true;
            winding += windingStep(a.x, a.y, b.x, b.y, first);
        }
    }
    // No edge meets the area: it is wholly inside the polygon or wholly out.
    return winding != 0;
}

bool HitArea::hitsConvex(std::span<const Point> polygon) const {
    if (isPoint()) return insideConvex(polygon, _points[0]);
    return !separated(_points, polygon) && !separated(polygon, _points);
}

std::optional<HitArea> HitArea::clipTo(const Rect& r) const {
    if (isPoint()) {
        const Point p = _points[0];
        if (r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom) return *this;
        return std::nullopt;
    }
    if (_bounds.left >= r.left && _bounds.right <= r.right && _bounds.top >= r.top && _bounds.bottom <= r.bottom) {
        return *this;
    }
    std::vector<Point> pts = _points;
    pts = clipStage(
        pts, [&](Point p) { return p.x >= r.left; }, [&](Point a, Point b) { return atX(a, b, r.left); });
    if (pts.empty()) return std::nullopt;
    pts = clipStage(
        pts, [&](Point p) { return p.x <= r.right; }, [&](Point a, Point b) { return atX(a, b, r.right); });
    if (pts.empty()) return std::nullopt;
    pts = clipStage(
        pts, [&](Point p) { return p.y >= r.top; }, [&](Point a, Point b) { return atY(a, b, r.top); });
    if (pts.empty()) return std::nullopt;
    pts = clipStage(
        pts, [&](Point p) { return p.y <= r.bottom; }, [&](Point a, Point b) { return atY(a, b, r.bottom); });
    if (pts.empty()) return std::nullopt;
    return HitArea(std::move(pts));
}

std::array<Point, 4> rotatedBox(Point c, double w, double h, double angle) {
    const double cosA = std::cos(angle);
    const double sinA = std::sin(angle);
    const Point origin{0, 0};
    std::array<Point, 4> corners{Point{-w / 2, -h / 2}, Point{w / 2, -h / 2}, Point{w / 2, h / 2},
                                 Point{-w / 2, h / 2}};
    for (Point& p : corners) {
        const Point t = turned(p, origin, cosA, sinA);
        p = {c.x + t.x, c.y + t.y};
    }
    return corners;
}

std::array<Point, 4> rotatedRect(const Rect& r, Point pivot, double angle) {
    std::array<Point, 4> corners{Point{r.left, r.top}, Point{r.right, r.top}, Point{r.right, r.bottom},
                                 Point{r.left, r.bottom}};
    if (angle == 0) return corners;
    const double cosA = std::cos(angle);
    const double sinA = std::sin(angle);
    for (Point& p : corners) p = turned(p, pivot, cosA, sinA);
    return corners;
}

}  // namespace cartoweave::geometry
