/*
 * Reads GeoJSON into points, lines and polygons stored as flat x, y runs, and tests a tile feature
 * against them. Parsing walks nested collections into one set of shapes and refuses the whole
 * document if a part is malformed. The containment test brings the polygons onto the feature's
 * world-wide tile grid, whereas the distance test turns both sides into longitude and latitude and
 * then projects them onto one flat plane around the feature. Both tests rest on the same
 * orientation, segment and point-in-polygon helpers, which treat rings as closed whether or not
 * the first vertex is repeated.
 */
#include "cartoweave/src/style/expr/geo_shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cartoweave {

namespace {

constexpr double kPi = 3.141592653589793;
// Collections inside collections are legal GeoJSON; deeper nesting than this
// is refused instead of recursing on.
constexpr int kMaxGeoJsonDepth = 16;

using Run = std::vector<double>;

// Both numbers are checked before either is appended, so a run always holds whole pairs. Further
// entries are ignored: [10, 20, 5] adds 10 and 20.
bool readPosition(const Json& v, Run& out) {
    if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number()) return false;
    out.push_back(v[0].get<double>());
    out.push_back(v[1].get<double>());
    return true;
}

// An empty array succeeds and adds nothing. On failure the positions read so far stay in out,
// which does no harm because GeoShapes::parse then drops everything.
bool readRun(const Json& v, Run& out) {
    if (!v.is_array()) return false;
    for (const auto& p : v)
        if (!readPosition(p, out)) return false;
    return true;
}

bool readRings(const Json& v, std::vector<Run>& out) {
    // Refusing an empty list guarantees that each polygon has a first ring, which featureWithin
    // takes with rings.front().
    if (!v.is_array() || v.empty()) return false;
    for (const auto& r : v) {
        Run ring;
        if (!readRun(r, ring)) return false;
        out.push_back(std::move(ring));
    }
    return true;
}

// Adds the shapes found in v and its nested members. A single unusable member makes the whole call
// fail, leaving shapes partly filled; the caller must discard them.
bool collect(const Json& v, GeoShapes& shapes, int depth) {
    if (!v.is_object() || depth > kMaxGeoJsonDepth) return false;
    const auto typeIt = v.find("type");
    if (typeIt == v.end() || !typeIt->is_string()) return false;
    const std::string& type = typeIt->get_ref<const std::string&>();
    const auto member = [&](const char* key) -> const Json* {
        const auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    };
    // Stands in for missing coordinates, so the readers below see a value that is not an array and
    // refuse it without a separate test.
    static const Json kNull;
    const Json* coords = member("coordinates");
    const Json& c = coords ? *coords : kNull;
    if (type == "FeatureCollection") {
        const Json* features = member("features");
        if (!features || !features->is_array()) return false;
        for (const auto& f : *features)
            if (!collect(f, shapes, depth + 1)) return false;
        return true;
    }
    if (type == "Feature") {
        const Json* geometry = member("geometry");
        return geometry && collect(*geometry, shapes, depth + 1);
    }
    if (type == "GeometryCollection") {
        const Json* geometries = member("geometries");
        if (!geometries || !geometries->is_array()) return false;
        for (const auto& g : *geometries)
            if (!collect(g, shapes, depth + 1)) return false;
        return true;
    }
    // Single and multiple points go into one shared run, as neither test needs to know which
    // geometry a point came from.
    if (type == "Point") return readPosition(c, shapes.points);
    if (type == "MultiPoint") return readRun(c, shapes.points);
    if (type == "LineString") {
        Run run;
        if (!readRun(c, run)) return false;
        shapes.lines.push_back(std::move(run));
        return true;
    }
    if (type == "MultiLineString") {
        if (!c.is_array()) return false;
        for (const auto& r : c) {
            Run run;
            if (!readRun(r, run)) return false;
            shapes.lines.push_back(std::move(run));
        }
        return true;
    }
    if (type == "Polygon") {
        std::vector<Run> rings;
        if (!readRings(c, rings)) return false;
        shapes.polygons.push_back(std::move(rings));
        return true;
    }
    if (type == "MultiPolygon") {
        if (!c.is_array()) return false;
        for (const auto& p : c) {
            std::vector<Run> rings;
            if (!readRings(p, rings)) return false;
            shapes.polygons.push_back(std::move(rings));
        }
        return true;
    }
    return false;
}

// --- Plane geometry shared by both tests -------------------------------------

struct Pt {
    double x;
    double y;
};

// Twice the signed area of the triangle p, q, r: zero when the three are in line, with opposite
// signs for r on opposite sides of p to q. For (0,0), (2,0), (0,1) it is 2.
double orient(Pt p, Pt q, Pt r) { return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x); }

// Edges included. On its own this is only a box test; together with a zero orient it means that p
// lies on the segment from a to b.
bool withinBox(Pt p, Pt a, Pt b) {
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
           p.y <= std::max(a.y, b.y);
}

int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// True for a proper crossing and also for mere contact or overlap. For (0,0)-(2,2) and
// (0,2)-(2,0), d1 to d4 are -4, 4, 4, -4: each segment has its ends on both sides of the other, so
// they cross.
bool segmentsIntersect(Pt a, Pt b, Pt c, Pt d) {
    const double d1 = orient(c, d, a);
    const double d2 = orient(c, d, b);
    const double d3 = orient(a, b, c);
    const double d4 = orient(a, b, d);
    if (sign(d1) * sign(d2) < 0 && sign(d3) * sign(d4) < 0) return true;
    // These four tests catch an endpoint lying on the other segment. They also cover the
    // zero-length segments that segmentsOf makes for points, where the box shrinks to that one
    // point.
    if (d1 == 0 && withinBox(a, c, d)) return true;
    if (d2 == 0 && withinBox(b, c, d)) return true;
    if (d3 == 0 && withinBox(c, a, b)) return true;
    if (d4 == 0 && withinBox(d, a, b)) return true;
    return false;
}

// The index counts positions, not doubles: position 2 is at entries 4 and 5.
Pt at(const Run& run, std::size_t i) { return {run[2 * i], run[2 * i + 1]}; }
std::size_t count(const Run& run) { return run.size() / 2; }

// Even-odd over all rings together; a point on an edge is decided by
// `boundaryCounts`.
bool pointInPolygon(const std::vector<Run>& rings, bool boundaryCounts, Pt p) {
    bool inside = false;
    for (const Run& ring : rings) {
        const std::size_t n = count(ring);
        for (std::size_t i = 0; i < n; ++i) {
            const Pt a = at(ring, i);
            // Pairing the first vertex with the last closes the ring. If the ring already repeats
            // its first vertex, this edge has zero length and cannot toggle the result below.
            const Pt b = at(ring, i == 0 ? n - 1 : i - 1);
            // Settled before the crossing count, whose outcome for a point exactly on an edge
            // would depend on the side.
            if (orient(a, b, p) == 0 && withinBox(p, a, b)) return boundaryCounts;
            // Counts edges crossed by a ray from p towards larger x. Comparing with > on both ends
            // assigns a vertex level with p to one side, so it is not counted twice, and the two y
            // values differ whenever the division is reached. For p (1,1) and the edge (4,0)-(4,2)
            // the crossing is at x 4, so inside flips.
            if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
        }
    }
    // A point in a hole has crossed both the outer ring and the hole, an even number of times, and
    // comes out as outside.
    return inside;
}

// --- within ------------------------------------------------------------------

struct Box {
    double minX, minY, maxX, maxY;
};

// A cheap rejection ahead of pointInPolygon. Being strict agrees with that call in featureWithin,
// where a point on the boundary is outside too.
bool strictlyInside(const Box& box, Pt p) {
    return p.x > box.minX && p.x < box.maxX && p.y > box.minY && p.y < box.maxY;
}

// Needed besides the vertex test, because a line can have all its vertices inside and still leave
// through a notch or pass over a hole. Touching an edge counts as crossing.
bool lineCrossesPolygon(const Run& line, const std::vector<Run>& rings) {
    for (std::size_t i = 1; i < count(line); ++i) {
        const Pt a = at(line, i - 1);
        const Pt b = at(line, i);
        for (const Run& ring : rings) {
            const std::size_t n = count(ring);
            for (std::size_t k = 0; k < n; ++k) {
                if (segmentsIntersect(a, b, at(ring, k), at(ring, k == 0 ? n - 1 : k - 1))) return true;
            }
        }
    }
    return false;
}

// --- distance ----------------------------------------------------------------

struct Plane {
    double lon0;
    double lat0;
    double kx;
    double ky;

    Plane(double lon, double lat) : lon0(lon), lat0(lat) {
        constexpr double kE2 = 0.0066943799901413165;
        const double c = std::cos(lat * kPi / 180);
        const double w2 = 1 / (1 - kE2 * (1 - c * c));
        const double m = std::sqrt(w2) * 111319.49079327357;
        // The cosine narrows a degree of longitude towards the poles. At latitude 0 both c and w2
        // are 1, so kx is about 111319.5 and ky about 110574.3.
        kx = c * m;
        ky = m * w2 * 0.9933056200098587;
    }

    Pt project(double lon, double lat) const {
        // A remainder, not repeated subtraction: coordinates are taken without a
        // range test, and 1e19 − 360 is 1e19 again.
        double dl = std::fmod(lon - lon0, 360.0);
        // Takes the shorter way round the globe: from 179 to -179 the difference is -358, which
        // becomes 2.
        if (dl > 180) dl -= 360;
        if (dl < -180) dl += 360;
        return {dl * kx, (lat - lat0) * ky};
    }
};

struct Shape {
    Run points;
    std::vector<Run> lines;
    std::vector<std::vector<Run>> polygons;

    bool isEmpty() const { return points.empty() && lines.empty() && polygons.empty(); }
};

// Projected runs can be compared only if they went through the same plane.
Run projectRun(const Run& lonLat, const Plane& plane) {
    Run out;
    out.reserve(lonLat.size());
    for (std::size_t i = 0; i < count(lonLat); ++i) {
        const Pt p = plane.project(lonLat[2 * i], lonLat[2 * i + 1]);
        out.push_back(p.x);
        out.push_back(p.y);
    }
    return out;
}

// Visits every vertex with no way to stop early, which is why covers keeps a flag and skips the
// remaining calls.
template <class F>
void forEachVertex(const Shape& s, F&& f) {
    for (std::size_t i = 0; i < count(s.points); ++i) f(at(s.points, i));
    for (const Run& line : s.lines)
        for (std::size_t i = 0; i < count(line); ++i) f(at(line, i));
    for (const auto& polygon : s.polygons)
        for (const Run& ring : polygon)
            for (std::size_t i = 0; i < count(ring); ++i) f(at(ring, i));
}

// One vertex of b in or on a polygon of a is enough, since that already makes the distance zero.
// It does not mean that all of b lies inside.
bool covers(const Shape& a, const Shape& b) {
    if (a.polygons.empty()) return false;
    bool covered = false;
    forEachVertex(b, [&](Pt p) {
        if (covered) return;
        for (const auto& polygon : a.polygons) {
            if (pointInPolygon(polygon, true, p)) {
                covered = true;
                return;
            }
        }
    });
    return covered;
}

struct Segment {
    Pt a;
    Pt b;
};

// Turns everything into segments so that one distance routine serves all types. Points and
// single-vertex lines become segments of zero length.
std::vector<Segment> segmentsOf(const Shape& s) {
    std::vector<Segment> out;
    for (std::size_t i = 0; i < count(s.points); ++i) out.push_back({at(s.points, i), at(s.points, i)});
    for (const Run& line : s.lines) {
        const std::size_t n = count(line);
        if (n == 1) out.push_back({at(line, 0), at(line, 0)});
        for (std::size_t i = 1; i < n; ++i) out.push_back({at(line, i - 1), at(line, i)});
    }
    for (const auto& polygon : s.polygons) {
        for (const Run& ring : polygon) {
            const std::size_t n = count(ring);
            for (std::size_t i = 1; i < n; ++i) out.push_back({at(ring, i - 1), at(ring, i)});
            // Closes the ring; if its first vertex is already repeated, this adds a harmless
            // zero-length segment.
            if (n >= 2) out.push_back({at(ring, n - 1), at(ring, 0)});
        }
    }
    return out;
}

double pointSegmentDistance(Pt p, Pt a, Pt b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // A zero-length segment would divide by zero, so t stays 0 and the distance is measured to a.
    double t = len2 == 0 ? 0 : ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
    // Keeps the nearest position on the segment. For p (5,3) and the segment (0,0)-(4,0), t is
    // 20/16 = 1.25 and becomes 1, giving the distance to (4,0), about 3.16.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// When two segments do not meet, their shortest connection touches an endpoint of one of them, so
// four endpoint distances are enough.
double segmentDistance(const Segment& s, const Segment& t) {
    if (segmentsIntersect(s.a, s.b, t.a, t.b)) return 0;
    return std::min({pointSegmentDistance(s.a, t.a, t.b), pointSegmentDistance(s.b, t.a, t.b),
                     pointSegmentDistance(t.a, s.a, s.b), pointSegmentDistance(t.b, s.a, s.b)});
}

double distanceBetween(const Shape& a, const Shape& b) {
    // Containment has to be tested first: a point in the middle of a 10 by 10 square is 5 away
    // from every edge, yet its distance is 0.
    if (covers(a, b) || covers(b, a)) return 0;
    const std::vector<Segment> sa = segmentsOf(a);
    const std::vector<Segment> sb = segmentsOf(b);
    double best = std::numeric_limits<double>::infinity();
    for (const Segment& s : sa) {
        for (const Segment& t : sb) {
            best = std::min(best, segmentDistance(s, t));
            if (best == 0) return 0;
        }
    }
    return best;
}

// Twice the area, with a sign that tells the winding direction. The unit square (0,0), (1,0),
// (1,1), (0,1) gives 2, and -2 in reverse order. Rings with fewer than three vertices give 0.
double signedArea(const std::vector<float>& ring) {
    const std::size_t n = ring.size() / 2;
    double area = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t prev = i == 0 ? n - 1 : i - 1;
        area += static_cast<double>(ring[2 * prev]) * ring[2 * i + 1] -
                static_cast<double>(ring[2 * i]) * ring[2 * prev + 1];
    }
    return area;
}

}  // namespace

std::optional<GeoShapes> GeoShapes::parse(const Json& value) {
    GeoShapes shapes;
    // Well-formed input that holds no shape, such as an empty FeatureCollection, is refused as
    // well.
    if (!collect(value, shapes, 0) || shapes.isEmpty()) return std::nullopt;
    return shapes;
}

bool featureWithin(const FeatureGeometry& feature, const GeoShapes& shapes) {
    if (shapes.polygons.empty() || !feature.rings) return false;
    if (feature.type != "Point" && feature.type != "LineString") return false;
    // Width of the whole world in tile units: an extent of 4096 at zoom 2 gives 16384.
    const double world = feature.extent * std::pow(2.0, feature.zoom);
    const auto toGrid = [world](double lon, double lat) {
        // Without the clamp, a latitude of 90 would make s equal to 1 and the logarithm infinite.
        const double clamped = std::clamp(lat, -85.0511287798066, 85.0511287798066);
        const double s = std::sin(clamped * kPi / 180);
        const double x = (lon + 180) / 360 * world;
        const double y = (0.5 - std::log((1 + s) / (1 - s)) / (4 * kPi)) * world;
        // Rounding puts the polygon vertices on whole tile units.
        return Pt{std::round(x), std::round(y)};
    };
    std::vector<std::vector<Run>> polygons;
    std::vector<Box> boxes;
    double rangeMin = std::numeric_limits<double>::infinity();
    double rangeMax = -std::numeric_limits<double>::infinity();
    for (const auto& polygon : shapes.polygons) {
        std::vector<Run> rings;
        for (const Run& ring : polygon) {
            Run grid;
            grid.reserve(ring.size());
            for (std::size_t i = 0; i < count(ring); ++i) {
                const Pt p = toGrid(ring[2 * i], ring[2 * i + 1]);
                grid.push_back(p.x);
                grid.push_back(p.y);
            }
            rings.push_back(std::move(grid));
        }
        Box box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        // The first ring alone sets the box. If it is empty the box stays inverted and
        // strictlyInside rejects every point.
        for (std::size_t i = 0; i < count(rings.front()); ++i) {
            const Pt p = at(rings.front(), i);
            box = {std::min(box.minX, p.x), std::min(box.minY, p.y), std::max(box.maxX, p.x), std::max(box.maxY, p.y)};
        }
        rangeMin = std::min(rangeMin, box.minX);
        rangeMax = std::max(rangeMax, box.maxX);
        polygons.push_back(std::move(rings));
        boxes.push_back(box);
    }
    const double half = world / 2;
    // Shifts x by one world width when it lies more than half a world from the polygons' range, so
    // shapes beyond the 180 degree line still match. With a world of 16384 and a range of 16000 to
    // 16500, x 100 becomes 16484.
    const auto wrap = [&](double x) {
        if (x >= rangeMin && x <= rangeMax) return x;
        if (x - rangeMin > half) return x - world;
        if (rangeMin - x > half) return x + world;
        if (x - rangeMax > half) return x - world;
        if (rangeMax - x > half) return x + world;
        return x;
    };
    // Moves tile-local coordinates onto the world grid: tile column 3 with extent 4096 starts at
    // 12288.
    const double originX = static_cast<double>(feature.x) * feature.extent;
    const double originY = static_cast<double>(feature.y) * feature.extent;

    if (feature.type == "Point") {
        bool any = false;
        for (const auto& run : feature.rings->runs()) {
            for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
                const Pt p{wrap(run[i] + originX), run[i + 1] + originY};
                any = true;
                bool inSome = false;
                // Every point has to be inside, but different points may be inside different
                // polygons.
                for (std::size_t k = 0; k < polygons.size() && !inSome; ++k)
                    inSome = strictlyInside(boxes[k], p) && pointInPolygon(polygons[k], false, p);
                if (!inSome) return false;
            }
        }
        // Stays false for a feature without a single position, which is not within anything.
        return any;
    }

    bool any = false;
    for (const auto& run : feature.rings->runs()) {
        if (run.size() < 2) continue;
        const double x0 = run[0] + originX;
        // The shift is worked out once from the first vertex and used for the whole line. Wrapping
        // vertices one by one could send neighbours to opposite ends of the world.
        const double shift = wrap(x0) - x0;
        Run line;
        line.reserve(run.size());
        for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
            line.push_back(run[i] + originX + shift);
            line.push_back(run[i + 1] + originY);
        }
        any = true;
        bool inSome = false;
        // A line must fit inside a single polygon; one that runs across two adjoining polygons is
        // not within. The costlier edge test runs only once all vertices have passed.
        for (std::size_t k = 0; k < polygons.size() && !inSome; ++k) {
            bool ok = true;
            for (std::size_t i = 0; i < count(line) && ok; ++i) {
                const Pt p = at(line, i);
                ok = strictlyInside(boxes[k], p) && pointInPolygon(polygons[k], false, p);
            }
            inSome = ok && !lineCrossesPolygon(line, polygons[k]);
        }
        if (!inSome) return false;
    }
    return any;
}

std::optional<double> featureDistance(const FeatureGeometry& feature, const GeoShapes& shapes) {
    if (!feature.rings) return std::nullopt;
    const double n = std::pow(2.0, feature.zoom);
    const double extent = feature.extent;
    const auto toLonLat = [&](const std::vector<float>& run) {
        Run out;
        out.reserve(run.size());
        for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
            // Undoes the tile projection. At zoom 1, n is 2, so the top left corner of tile 1, 1
            // comes out as longitude 0 and latitude 0.
            const double lon = ((feature.x + run[i] / extent) / n) * 360 - 180;
            const double lat = std::atan(std::sinh(kPi * (1 - 2 * (feature.y + run[i + 1] / extent) / n))) * 180 / kPi;
            out.push_back(lon);
            out.push_back(lat);
        }
        return out;
    };
    std::vector<Run> runs;
    // Runs parallel to runs, index for index, because short runs are left out of both. The
    // original tile coordinates are kept for finding the winding of polygon rings.
    std::vector<const std::vector<float>*> tileRuns;
    for (const auto& run : feature.rings->runs()) {
        if (run.size() < 2) continue;
        runs.push_back(toLonLat(run));
        tileRuns.push_back(&run);
    }
    if (runs.empty()) return std::nullopt;
    // Centres the plane on the feature's first vertex; the test above ensures there is one.
    const Plane plane(runs[0][0], runs[0][1]);

    Shape own;
    if (feature.type == "Point") {
        for (const Run& run : runs) {
            const Run projected = projectRun(run, plane);
            own.points.insert(own.points.end(), projected.begin(), projected.end());
        }
    } else if (feature.type == "LineString") {
        for (const Run& run : runs) own.lines.push_back(projectRun(run, plane));
    } else {
        // The first ring with an area fixes which winding means outer. Rings of that sign start a
        // polygon and the others become holes of the latest one: areas 50, -4, 20 give two
        // polygons, the first with a hole. Only relative signs matter, so the direction of the y
        // axis does not.
        int outerSign = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const double area = signedArea(*tileRuns[i]);
            if (area == 0) continue;
            const int s = area > 0 ? 1 : -1;
            if (outerSign == 0) outerSign = s;
            if (s == outerSign) {
                own.polygons.push_back({projectRun(runs[i], plane)});
            } else if (!own.polygons.empty()) {
                own.polygons.back().push_back(projectRun(runs[i], plane));
            }
        }
    }
    // A polygon feature whose rings all have zero area ends up here and has no distance.
    if (own.isEmpty()) return std::nullopt;

    Shape other;
    // The shapes go through the feature's own plane, so both sides share one origin and scale.
    other.points = projectRun(shapes.points, plane);
    for (const Run& line : shapes.lines) other.lines.push_back(projectRun(line, plane));
    for (const auto& polygon : shapes.polygons) {
        std::vector<Run> rings;
        for (const Run& ring : polygon) rings.push_back(projectRun(ring, plane));
        other.polygons.push_back(std::move(rings));
    }
    return distanceBetween(own, other);
}

}  // namespace cartoweave
