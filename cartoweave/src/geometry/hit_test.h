#pragma once
// The geometry of hit testing: the area a query asks about (one point, or a
// convex polygon given by its corners) and the tests that decide whether a
// point, a line, a polygon or a convex shape meets it. Everything works in
// double precision, allocates only what it returns, and keeps no state behind
// the caller's back, so any thread may use it.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace cartoweave::geometry {

struct Point {
    double x = 0;
    double y = 0;

    friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// A line or ring is x0, y0, x1, y1, … (a ring closes from its last point back
// to its first); a feature's geometry is a list of them.
using Coordinates = std::vector<float>;

class HitArea {
public:
    // At least one point: raises std::invalid_argument for none. With more
    // than one, the corners of a polygon that the tests treat as convex.
    explicit HitArea(std::vector<Point> points);

    const std::vector<Point>& points() const { return _points; }
    bool isPoint() const { return _points.size() == 1; }
    // Least and greatest x and y; a NaN coordinate makes that side NaN. Worked
    // out once, when the area is made: it is a handful of points, and a value
    // filled in lazily would make a shared area a data race.
    const Rect& bounds() const { return _bounds; }

    // Inside or on the boundary; never for an area of fewer than 3 points.
    bool contains(Point p) const;
    // Squared distance from p to the nearest edge (for one point, to it).
    double distanceSqTo(Point p) const;

    // Whether some line, widened by halfWidth on each side, meets the area.
    bool hitsLine(std::span<const Coordinates> lines, bool closed, double halfWidth) const;
    // Whether the polygon (rings wound so that holes cancel their outer ring)
    // meets the area.
    bool hitsPolygon(std::span<const Coordinates> rings) const;
    // Whether a convex polygon meets the area (touching counts).
    bool hitsConvex(std::span<const Point> polygon) const;

    // The part of the area inside r, or nothing when none of it is.
    std::optional<HitArea> clipTo(const Rect& r) const;

    // A new area of the mapped points, in order.
    template <typename F>
    HitArea map(F&& f) const {
        std::vector<Point> mapped;
        mapped.reserve(_points.size());
        for (const Point& p : _points) mapped.push_back(f(p));
        return HitArea(std::move(mapped));
    }

private:
    std::vector<Point> _points;
    Rect _bounds;
};

// The corners of a w × h box centred on c and turned by angle (radians):
// (-w/2, -h/2), (w/2, -h/2), (w/2, h/2), (-w/2, h/2) in that order.
std::array<Point, 4> rotatedBox(Point c, double w, double h, double angle);
// The corners of r (top-left, top-right, bottom-right, bottom-left) turned by
// angle about pivot; an angle of exactly 0 gives them unchanged.
std::array<Point, 4> rotatedRect(const Rect& r, Point pivot, double angle);

}  // namespace cartoweave::geometry
