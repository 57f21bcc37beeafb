#include "cartoweave/src/render/line_painter.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>

namespace cartoweave::render {
namespace {

// Widths, gaps, offsets and blurs past this cover or miss any tile alike;
// holding style values to it keeps what is derived from them (outline
// points, polygon sides, blur reaches) finite and within integers.
constexpr double kMaxLineExtent = 1 << 16;

double heldToLineExtent(double value) {
    return std::isnan(value) ? value : std::clamp(value, -kMaxLineExtent, kMaxLineExtent);
}

// Sides of a polygon within a quarter of a device pixel of a circle of this
// radius, between `least` and `most`; a radius too large for the formula
// (its angle rounds to zero) takes the most.
int circleSides(double radiusPx, int least, int most) {
    const double sides = std::ceil(std::numbers::pi / std::acos(std::max(-1.0, 1 - 0.25 / radiusPx)));
    if (!(sides < most)) return most;
    return std::max(least, static_cast<int>(sides));
}

const TileTransform kIdentity{1, 0, 0};

bool fixedForZoom(const auto& prop) { return prop.isConstant() || prop.zoomOnly(); }
bool fixedForZoom(const std::optional<DoubleProp>& prop) { return !prop || fixedForZoom(*prop); }

LineCap capOf(const std::string& cap) {
    if (cap == "round") return LineCap::Round;
    if (cap == "square") return LineCap::Square;
    return LineCap::Butt;
}

LineJoin joinOf(const std::string& join) {
    if (join == "round") return LineJoin::Round;
    if (join == "bevel") return LineJoin::Bevel;
    return LineJoin::Miter;
}

// A run in display units, where its dashes start in the pattern.
struct Piece {
    std::vector<float> points;
    bool closed = false;
    double phase = 0;
};

std::vector<float> mapped(std::span<const float> run, const TileTransform& t) {
    std::vector<float> out(run.size() & ~std::size_t{1});
    for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
        out[i] = static_cast<float>(t.mapX(run[i]));
        out[i + 1] = static_cast<float>(t.mapY(run[i + 1]));
    }
    return out;
}

double runLength(const std::vector<float>& p, bool closed) {
    double length = 0;
    const std::size_t n = p.size() / 2;
    for (std::size_t i = 0; i + 1 < n; ++i) length += std::hypot(p[2 * i + 2] - p[2 * i], p[2 * i + 3] - p[2 * i + 1]);
    if (closed && n >= 2) length += std::hypot(p[0] - p[2 * n - 2], p[1] - p[2 * n - 1]);
    return std::isfinite(length) ? length : 0;
}

// Adds every part of the feature to the path: clipped, offset and dashed as
// asked. Polygons are outlined as closed rings.
void addLineRuns(Path& path, const PreparedFeature& feature, const TileTransform& transform, const ClipRect* clip,
                 const std::vector<double>* dashes, double offset) {
    const bool closed = feature.type == PreparedGeomType::polygon;
    const bool offsetting = offset != 0 || std::isnan(offset);
    if (!dashes) {
        auto add = [&](std::span<const float> run, bool runClosed) {
            if (offsetting) addRun(path, offsetRun(run, transform, runClosed, offset), kIdentity, runClosed);
            else addRun(path, run, transform, runClosed);
        };
        for (const std::vector<float>& part : feature.geometry()) {
            if (!clip) {
                add(part, closed);
                continue;
            }
            const geometry::ClippedRuns pieces = geometry::clipPolyline(part, *clip, closed);
            for (std::size_t i = 0; i < pieces.runs.size(); ++i) add(pieces.runs[i], pieces.closedFlags[i]);
        }
        return;
    }
    std::vector<Piece> pieces;
    auto gather = [&](std::span<const float> run, bool runClosed, double phase) {
        pieces.push_back(
            {offsetting ? offsetRun(run, transform, runClosed, offset) : mapped(run, transform), runClosed, phase});
    };
    for (const std::vector<float>& part : feature.geometry()) {
        if (!clip) {
            gather(part, closed, 0);
            continue;
        }
        const geometry::ClippedRuns clipped = geometry::clipPolyline(part, *clip, closed);
        for (std::size_t i = 0; i < clipped.runs.size(); ++i)
            gather(clipped.runs[i], clipped.closedFlags[i], clipped.startDistances[i] * transform.scale);
    }
    double period = 0;
    for (double d : *dashes) period += d;
    if (dashes->size() % 2 == 1) period *= 2;
    double length = 0;
    for (const Piece& piece : pieces) length += runLength(piece.points, piece.closed);
    std::vector<double> stretched;
    const std::vector<double>* pattern = dashes;
    if (period > 0 && length / period > kMaxDashPeriodsPerFeature) {
        const double factor = length / period / kMaxDashPeriodsPerFeature;
        for (double d : *dashes) stretched.push_back(d * factor);
        pattern = &stretched;
    }
    for (const Piece& piece : pieces) dashRun(path, piece.points, kIdentity, *pattern, piece.closed, piece.phase);
}

// The edges of the area a stroke covers, in display units, for the coverage
// fill: a quadrilateral per segment, a join shape per vertex and the caps, all
// wound alike so that overlaps add up under the non-zero rule. The coverage
// fill is linear in its edges, so an edge and its reverse cancel exactly:
// where a join or a cap meets a segment's end along the same line, neither
// edge is emitted. That leaves about a third of the edges of the separate
// shapes, with the same coverage.
class StrokeEdges {
public:
    // Set up for a stroke; the tables of the round parts are kept while the
    // number of sides stays the same (it does for every feature of a layer).
    void reset(const Stroke& stroke, double pixelScale) {
        _stroke = stroke;
        _h = stroke.width / 2;
        // Round parts as polygons within a quarter of a device pixel of the circle.
        const double radiusPx = _h * pixelScale;
        const int sides = circleSides(std::max(radiusPx, 0.25), 6, 96);
        if (sides == _sides) return;
        _sides = sides;
        _step = 2 * std::numbers::pi / sides;
        // cos(k · step) for the steps up to half a circle: a turn whose cosine
        // is below the k-th entry takes more than k steps.
        _stepCos.clear();
        for (int k = 0; k * _step < std::numbers::pi; ++k) _stepCos.push_back(std::cos(k * _step));
        _capSteps = std::max(1, static_cast<int>(std::ceil(std::numbers::pi / _step)));
        _capCos = std::cos(std::numbers::pi / _capSteps);
        _capSin = std::sin(std::numbers::pi / _capSteps);
    }

    bool drawable() const { return _h > 0 && std::isfinite(_h); }

    // How far the covered area reaches beyond the path's points.
    double reach() const {
        const double miter = _stroke.join == LineJoin::Miter && !std::isnan(_stroke.miterLimit)
                                 ? std::max(1.0, _stroke.miterLimit)
                                 : 1.0;
        return _h * std::max(std::numbers::sqrt2, miter);
    }

    // Calls edge(a, b) for every edge of the outline of `path`.
    template <class Edge>
    void emit(const Path& path, Edge&& edge) {
        _pts.clear();
        for (const Path::Element& e : path.elements()) {
            switch (e.op) {
            case Path::Op::Move:
                flush(false, edge);
                _pts.push_back({e.x, e.y});
                break;
            case Path::Op::Line:
                if (!std::isfinite(e.x) || !std::isfinite(e.y)) break;
                if (_pts.empty() || _pts.back().x != e.x || _pts.back().y != e.y) _pts.push_back({e.x, e.y});
                break;
            case Path::Op::Close: {
                const Point first = _pts.empty() ? Point{} : _pts.front();
                flush(true, edge);
                // A line after a close starts again at the closed run's first point.
                _pts.push_back(first);
                break;
            }
            case Path::Op::Circle:
                break;
            }
        }
        flush(false, edge);
    }

private:
    // The signed area of a polygon (positive: the winding of every shape).
    static double area(const std::vector<Point>& p) {
        double sum = 0;
        for (std::size_t i = 0; i < p.size(); ++i) {
            const Point& a = p[i];
            const Point& b = p[(i + 1) % p.size()];
            sum += a.x * b.y - b.x * a.y;
        }
        return sum;
    }

    // The polygon, turned to the common winding.
    template <class Edge>
    static void polygon(const std::vector<Point>& p, Edge& edge) {
        const std::size_t n = p.size();
        if (area(p) < 0) {
            for (std::size_t i = n; i-- > 0;) edge(p[(i + 1) % n], p[i]);
        } else {
            for (std::size_t i = 0; i < n; ++i) edge(p[i], p[(i + 1) % n]);
        }
    }

    // The polygon p0, p1, …, pk whose first and last edges run along a
    // segment's end: when it winds so that those two edges are the reverses
    // of the segment's, only the chain p1 … pk is emitted and true returned
    // (the caller drops the segment's two); otherwise the whole polygon.
    template <class Edge>
    static bool spokes(const std::vector<Point>& p, bool forward, Edge& edge) {
        const double a = area(p);
        if (a == 0 || (a > 0) != forward) {
            polygon(p, edge);
            return false;
        }
        if (forward) {
            for (std::size_t i = 1; i + 1 < p.size(); ++i) edge(p[i], p[i + 1]);
        } else {
            for (std::size_t i = p.size() - 1; i > 1; --i) edge(p[i], p[i - 1]);
        }
        return true;
    }

    // The arc from centre + u in `steps` turns of the angle whose cosine
    // and sine are given, its points after the first appended to `out`; the
    // last is exactly `end`.
    static void arc(std::vector<Point>& out, Point c, Point u, int steps, double cs, double sn, Point end) {
        for (int i = 1; i < steps; ++i) {
            u = {u.x * cs - u.y * sn, u.x * sn + u.y * cs};
            out.push_back({c.x + u.x, c.y + u.y});
        }
        out.push_back(end);
    }

    // How many steps of the round parts' polygon a turn by the angle whose
    // cosine is `cosine` takes.
    int stepsFor(double cosine) const {
        const auto most = static_cast<int>(_stepCos.size());
        int steps = 1;
        while (steps < most && cosine < _stepCos[static_cast<std::size_t>(steps)]) ++steps;
        return steps;
    }

    template <class Edge>
    void flush(bool closed, Edge& edge) {
        if (closed && _pts.size() > 2 && _pts.back().x == _pts.front().x && _pts.back().y == _pts.front().y)
            _pts.pop_back();
        const std::size_t n = _pts.size();
        if (n < 2) {
            _pts.clear();
            return;
        }
        const double h = _h;
        const std::size_t segments = closed ? n : n - 1;
        _dir.resize(segments);
        for (std::size_t i = 0; i < segments; ++i) {
            const Point a = _pts[i];
            const Point b = _pts[(i + 1) % n];
            const double length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
            _dir[i] = length > 0 ? Point{(b.x - a.x) / length, (b.y - a.y) / length} : Point{0, 0};
        }
        // Per vertex, which halves of the segments' ends were cancelled by
        // the join: 0 none, +1 or -1 the side of the turn's outside, 2 the
        // join was left out on a straight line (both ends cancel each other).
        _joined.assign(n, 0);
        for (std::size_t v = closed ? 0 : 1; v < (closed ? n : n - 1); ++v) {
            const Point p = _pts[v];
            const Point d1 = _dir[(v + segments - 1) % segments];
            const Point d2 = _dir[v % segments];
            const double cross = d1.x * d2.y - d1.y * d2.x;
            const double dot = d1.x * d2.x + d1.y * d2.y;
            if (std::abs(cross) < 1e-9 && dot > 0) {
                _joined[v] = 2;
                continue;
            }
            // The outside of the turn is away from the side it turns to.
            const double side = cross > 0 ? -1 : 1;
            const Point a{p.x + side * -d1.y * h, p.y + side * d1.x * h};
            const Point b{p.x + side * -d2.y * h, p.y + side * d2.x * h};
            _shape.clear();
            _shape.push_back(p);
            _shape.push_back(a);
            if (_stroke.join == LineJoin::Round) {
                // The sector between the two segments' outer corners.
                const Point u{a.x - p.x, a.y - p.y};
                const Point w{b.x - p.x, b.y - p.y};
                // The short way round, through the outside of the turn (on a
                // full reversal, round the tip). Most turns of a line are
                // slight and take one step: no trigonometry for them.
                const int steps = stepsFor(dot);
                double cs = 1, sn = 0;
                if (steps > 1) {
                    const double sweep = std::abs(std::atan2(u.x * w.y - u.y * w.x, u.x * w.x + u.y * w.y));
                    const double towards = u.x * (d1.y - d2.y) - u.y * (d1.x - d2.x);
                    const double turn = (towards < 0 ? -sweep : sweep) / steps;
                    cs = std::cos(turn);
                    sn = std::sin(turn);
                }
                arc(_shape, p, u, steps, cs, sn, b);
            } else {
                const double half = std::sqrt(std::max(0.0, (1 + dot) / 2));
                const double ratio = half > 0 ? 1 / half : std::numeric_limits<double>::infinity();
                const Point m{-d1.y - d2.y, d1.x + d2.x};
                const double ml = std::hypot(m.x, m.y);
                if (_stroke.join == LineJoin::Miter && ratio <= _stroke.miterLimit && ml > 0)
                    _shape.push_back({p.x + side * m.x / ml * h * ratio, p.y + side * m.y / ml * h * ratio});
                _shape.push_back(b);
            }
            // The segment before ends with p → a on the outside when side is
            // +1 (a → p otherwise): the join must run the other way.
            if (spokes(_shape, side < 0, edge)) _joined[v] = side > 0 ? 1 : -1;
        }
        bool startCapped = false, endCapped = false;
        if (!closed && _stroke.cap == LineCap::Round) {
            // Half discs beyond the ends, from the segment's left corner round
            // to its right one.
            auto cap = [&](Point c, Point d) {
                const Point nrm{-d.y * h, d.x * h};
                _shape.clear();
                _shape.push_back(c);
                _shape.push_back({c.x + nrm.x, c.y + nrm.y});
                arc(_shape, c, nrm, _capSteps, _capCos, _capSin, {c.x - nrm.x, c.y - nrm.y});
                return spokes(_shape, true, edge);
            };
            startCapped = cap(_pts.front(), _dir.front());
            const Point last = _dir[segments - 1];
            endCapped = cap(_pts.back(), {-last.x, -last.y});
        }
        for (std::size_t i = 0; i < segments; ++i) {
            const std::size_t va = i;
            const std::size_t vb = (i + 1) % n;
            Point a = _pts[va];
            Point b = _pts[vb];
            const Point d = _dir[i];
            bool squareStart = false, squareEnd = false;
            if (!closed && _stroke.cap == LineCap::Square) {
                if (i == 0) {
                    a = {a.x - d.x * h, a.y - d.y * h};
                    squareStart = true;
                }
                if (i + 1 == segments) {
                    b = {b.x + d.x * h, b.y + d.y * h};
                    squareEnd = true;
                }
            }
            const Point nrm{-d.y * h, d.x * h};
            const Point aPlus{a.x + nrm.x, a.y + nrm.y}, aMinus{a.x - nrm.x, a.y - nrm.y};
            const Point bPlus{b.x + nrm.x, b.y + nrm.y}, bMinus{b.x - nrm.x, b.y - nrm.y};
            // The quadrilateral a−n, b−n, b+n, a+n (its common winding), its
            // ends split at the vertex.
            edge(aMinus, bMinus);
            edge(bPlus, aPlus);
            const bool endCap = !closed && i + 1 == segments;
            const int atEnd = endCap ? (endCapped ? 3 : 0) : _joined[vb];
            if (squareEnd || (atEnd != 2 && atEnd != 3)) {
                if (squareEnd || atEnd != -1) edge(bMinus, b);
                if (squareEnd || atEnd != 1) edge(b, bPlus);
            }
            const bool startCap = !closed && i == 0;
            const int atStart = startCap ? (startCapped ? 3 : 0) : _joined[va];
            if (squareStart || (atStart != 2 && atStart != 3)) {
                if (squareStart || atStart != 1) edge(aPlus, a);
                if (squareStart || atStart != -1) edge(a, aMinus);
            }
        }
        _pts.clear();
    }

    Stroke _stroke;
    double _h = 0;
    int _sides = 0;
    double _step = 0;
    std::vector<double> _stepCos;
    int _capSteps = 1;
    double _capCos = 1, _capSin = 0;
    std::vector<Point> _pts;
    std::vector<Point> _dir;
    std::vector<int> _joined;
    std::vector<Point> _shape;
};

// Strokes through the outline when it has no dashes (dashes are cut before).

// The blur's reach beyond the stroke, in device pixels.
int blurMargin(double sigma, double pixelScale) {
    // Held where it still fits an int, far past any layer it grows.
    constexpr int kMost = 1 << 20;
    const double reach = std::ceil(3 * sigma * pixelScale);
    return (reach < kMost ? static_cast<int>(std::max(reach, 0.0)) : kMost) + 1;
}

// Strokes the path, blurred when a sigma is given. A blur mask on a path of
// several contours whose bounds have no width or no height is dropped: such
// a path has nothing for the blur to spread.
void drawStroke(const PaintTarget& target, const Path& path, const Stroke& stroke, Color color, double sigma) {
    const std::optional<Rect> bounds = pathBounds(path);
    if (!bounds) return;
    if (sigma > 0) {
        std::size_t contours = 0;
        for (const Path::Element& e : path.elements()) contours += e.op == Path::Op::Move || e.op == Path::Op::Circle;
        if ((bounds->width == 0 || bounds->height == 0) && contours >= 2) sigma = 0;
    }
    if (!(sigma > 0)) {
        strokeWithCoverage(target.canvas, target.buffer, path, stroke, color, target.pixelScale);
        return;
    }
    const double reach = stroke.width / 2 * std::max(1.0, stroke.miterLimit) + 3 * sigma;
    OffscreenLayer layer(
        target, Rect{bounds->x - reach, bounds->y - reach, bounds->width + 2 * reach, bounds->height + 2 * reach},
        blurMargin(sigma, target.pixelScale));
    if (!layer.valid()) return;
    strokeWithCoverage(layer.canvas(), layer.buffer(), path, stroke, color, target.pixelScale);
    gaussianBlur(layer.buffer(), sigma * target.pixelScale);
    layer.compositeOnto(target.buffer, 1);
}

// Two strokes of the line's width with a transparent gap between them.
void drawCased(const PaintTarget& target, const Path& path, const LineStyle& style) {
    const std::optional<Rect> bounds = pathBounds(path);
    if (!bounds) return;
    const double w = style.width;
    const double m = style.miterLimit;
    double outer = 2 * w + style.gapWidth;
    double gap = style.gapWidth;
    Stroke outerStroke = style.stroke;
    outerStroke.miterLimit = m;
    Stroke gapStroke = outerStroke;
    double sigma = 0;
    if (style.blur > 0) {
        const double px = 1 / target.pixelScale;
        const double h = std::min(style.blur + px, w);
        outer -= h - px;
        sigma = lineBlurSigma(h, target.pixelScale);
        gap = std::max(0.0, gap - (h - px));
        if (gapStroke.cap == LineCap::Butt) gapStroke.cap = LineCap::Square;
    }
    outerStroke.width = outer;
    gapStroke.width = gap;
    if (sigma > 0) {
        std::size_t contours = 0;
        for (const Path::Element& e : path.elements()) contours += e.op == Path::Op::Move;
        if ((bounds->width == 0 || bounds->height == 0) && contours >= 2) sigma = 0;
    }
    const double grow = std::max(m / 2, 2.0) * (2 * w + style.gapWidth);
    OffscreenLayer layer(target,
                         Rect{bounds->x - grow, bounds->y - grow, bounds->width + 2 * grow, bounds->height + 2 * grow},
                         sigma > 0 ? blurMargin(sigma, target.pixelScale) : 0);
    if (!layer.valid()) return;
    strokeWithCoverage(layer.canvas(), layer.buffer(), path, outerStroke, style.color, target.pixelScale);
    if (sigma > 0) gaussianBlur(layer.buffer(), sigma * target.pixelScale);
    if (gap > 0) {
        std::optional<PixelBuffer> mask = layer.sameSizeBuffer();
        if (mask) {
            strokeWithCoverage(*layer.canvasOn(*mask), *mask, path, gapStroke, {1, 1, 1, 1}, target.pixelScale);
            clearThrough(layer.buffer(), *mask);
        }
    }
    layer.compositeOnto(target.buffer, 1);
}

// One fill for every shape: its buffers stay allocated between fills.
CoverageFill& sharedCoverageFill() {
    static thread_local CoverageFill fill;
    return fill;
}

// The device pixels of the box between two corners, a pixel wider on every
// side for the anti-aliased edge, inside the buffer.
PixelRect coverageArea(const Transform& t, Point min, Point max, const PixelBuffer& pixels) {
    const Point a = t.map(min);
    const Point b = t.map(max);
    return pixelRectOf(
        {std::min(a.x, b.x) - 1, std::min(a.y, b.y) - 1, std::abs(b.x - a.x) + 2, std::abs(b.y - a.y) + 2},
        pixels.width(), pixels.height());
}

}  // namespace

void addCirclePolygon(Path& path, Point centre, double radius, double pixelScale, bool reversed) {
    const int sides = circleSides(std::max(radius * pixelScale, 0.25), 8, 128);
    for (int i = 0; i < sides; ++i) {
        const double angle = 2 * std::numbers::pi * (reversed ? sides - i : i) / sides;
        const double x = centre.x + std::cos(angle) * radius;
        const double y = centre.y + std::sin(angle) * radius;
        if (i == 0) path.moveTo(x, y);
        else path.lineTo(x, y);
    }
    path.close();
}

void fillWithCoverage(Canvas& canvas, PixelBuffer& pixels, const Path& shapes, Color color) {
    if (!(color.a > 0)) return;
    const std::optional<Rect> bounds = pathBounds(shapes);
    if (!bounds) return;
    const Transform t = canvas.transform();
    const PixelRect area =
        coverageArea(t, {bounds->x, bounds->y}, {bounds->x + bounds->width, bounds->y + bounds->height}, pixels);
    if (area.empty()) return;
    CoverageFill& fill = sharedCoverageFill();
    fill.begin(area);
    Point first{}, previous{};
    bool open = false;
    for (const Path::Element& e : shapes.elements()) {
        switch (e.op) {
        case Path::Op::Move:
            if (open) fill.edge(previous, first);
            first = previous = t.map({e.x, e.y});
            open = true;
            break;
        case Path::Op::Line: {
            const Point p = t.map({e.x, e.y});
            fill.edge(previous, p);
            previous = p;
            break;
        }
        case Path::Op::Close:
            if (open) fill.edge(previous, first);
            previous = first;
            open = false;
            break;
        case Path::Op::Circle:
            break;
        }
    }
    if (open) fill.edge(previous, first);
    fill.finish(pixels, color);
}

void strokeWithCoverage(Canvas& canvas, PixelBuffer& pixels, const Path& path, const Stroke& stroke, Color color,
                        double pixelScale) {
    if (!(color.a > 0)) return;
    static thread_local StrokeEdges edges;
    edges.reset(stroke, pixelScale);
    if (!edges.drawable()) return;
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (const Path::Element& e : path.elements()) {
        if (e.op == Path::Op::Close || !std::isfinite(e.x) || !std::isfinite(e.y)) continue;
        minX = std::min(minX, e.x);
        minY = std::min(minY, e.y);
        maxX = std::max(maxX, e.x);
        maxY = std::max(maxY, e.y);
    }
    if (!(maxX >= minX) || !(maxY >= minY)) return;
    const double reach = edges.reach();
    const Transform t = canvas.transform();
    const PixelRect area = coverageArea(t, {minX - reach, minY - reach}, {maxX + reach, maxY + reach}, pixels);
    if (area.empty()) return;
    CoverageFill& fill = sharedCoverageFill();
    fill.begin(area);
    edges.emit(path, [&](Point p, Point q) { fill.edge(t.map(p), t.map(q)); });
    fill.finish(pixels, color);
}

double lineBlurSigma(double h, double pixelScale) {
    const double px = 1 / pixelScale;
    const double sigma = std::sqrt(std::max(0.0, h * h - px * px) / 12);
    if (!(sigma * pixelScale >= 0.75)) return 0;
    return sigma;
}

std::optional<LineStyle> lineStyle(const LineThemeLayer& layer, const EvalContext& context, double pixelScale) {
    LineStyle style;
    style.width = heldToLineExtent(layer.width.eval(context));
    if (!(style.width > 0)) return std::nullopt;
    const double opacity = clampUnit(layer.opacity.eval(context));
    if (!(opacity > 0)) return std::nullopt;
    style.color = TileRasterizer::withOpacity(canvasColor(layer.color.eval(context)), opacity);
    if (!(style.color.a > 0)) return std::nullopt;
    style.gapWidth = heldToLineExtent(layer.gapWidth.eval(context));
    const double blur = layer.blur ? heldToLineExtent(layer.blur->eval(context)) : 0;
    style.blur = blur > 0 ? blur : 0;
    const double miter = layer.miterLimit ? layer.miterLimit->eval(context) : 2;
    style.miterLimit = std::isnan(miter) ? 0 : std::max(0.0, miter);
    style.stroke.width = style.width;
    style.stroke.cap = capOf(layer.cap.eval(context));
    style.stroke.join = joinOf(layer.join.eval(context));
    style.stroke.miterLimit = style.miterLimit;
    if (style.blur > 0 && !(style.gapWidth > 0)) {
        const double px = 1 / pixelScale;
        const double f = px + style.blur;
        const double g = (style.width + px) / 2;
        const double h = std::min(f, g);
        style.stroke.width = style.width + px - h;
        style.blurSigma = lineBlurSigma(h, pixelScale);
        if (f > g) style.color.a *= g / f;
    }
    if (layer.dashArray) style.dashes = layer.dashArray->eval(context);
    style.offset = layer.offset ? heldToLineExtent(layer.offset->eval(context)) : 0;
    return style;
}

void dashRun(Path& path, std::span<const float> run, const TileTransform& t, const std::vector<double>& dashes,
             bool closed, double phase) {
    const std::size_t points = run.size() / 2;
    if (points < 2 || dashes.empty()) return;
    const std::size_t n = dashes.size();
    std::size_t entry = 0;
    bool on = true;
    double remaining = dashes[0];
    auto step = [&] {
        entry = (entry + 1) % n;
        on = !on;
        remaining = dashes[entry];
    };
    if (phase > 0) {
        double period = 0;
        for (double d : dashes) period += d;
        if (n % 2 == 1) period *= 2;
        if (!(period > 0) || !std::isfinite(period)) return;
        double p = std::fmod(phase, period);
        while (p >= remaining) {
            p -= remaining;
            step();
        }
        remaining -= p;
    }
    bool open = false;
    const std::size_t segments = closed ? points : points - 1;
    for (std::size_t s = 0; s < segments; ++s) {
        const std::size_t a = s;
        const std::size_t b = (s + 1) % points;
        const double x0 = t.mapX(run[2 * a]);
        const double y0 = t.mapY(run[2 * a + 1]);
        const double x1 = t.mapX(run[2 * b]);
        const double y1 = t.mapY(run[2 * b + 1]);
        const double length = std::hypot(x1 - x0, y1 - y0);
        if (!std::isfinite(length)) continue;
        double at = 0;
        while (at < length) {
            const double u = std::min(remaining, length - at);
            if (on) {
                if (!open) {
                    path.moveTo(x0 + (x1 - x0) * at / length, y0 + (y1 - y0) * at / length);
                    open = true;
                }
                const double end = at + u;
                path.lineTo(x0 + (x1 - x0) * end / length, y0 + (y1 - y0) * end / length);
            }
            remaining -= u;
            if (remaining <= 0) {
                step();
                if (!on) open = false;
            }
            at += u;
        }
    }
}

std::vector<float> offsetRun(std::span<const float> run, const TileTransform& t, bool closed, double offset) {
    // A position that is no number cannot be placed: nothing is drawn.
    if (!std::isfinite(offset)) return {};
    std::vector<Point> p;
    p.reserve(run.size() / 2);
    for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
        const Point q{t.mapX(run[i]), t.mapY(run[i + 1])};
        if (!p.empty() && p.back().x == q.x && p.back().y == q.y) continue;
        p.push_back(q);
    }
    if (closed && p.size() >= 2 && p.back().x == p.front().x && p.back().y == p.front().y) p.pop_back();
    const std::size_t n = p.size();
    if (n < 2) return {};
    const std::size_t segments = closed ? n : n - 1;
    std::vector<Point> normal(segments);
    std::vector<double> length(segments);
    for (std::size_t s = 0; s < segments; ++s) {
        const Point a = p[s];
        const Point b = p[(s + 1) % n];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        length[s] = std::hypot(dx, dy);
        normal[s] = length[s] > 0 ? Point{-dy / length[s], dx / length[s]} : Point{0, 0};
    }
    std::vector<float> out;
    out.reserve(n * 4);
    auto emit = [&](double x, double y) {
        out.push_back(static_cast<float>(x));
        out.push_back(static_cast<float>(y));
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (!closed && (i == 0 || i == n - 1)) {
            const Point nn = normal[i == 0 ? 0 : segments - 1];
            emit(p[i].x + nn.x * offset, p[i].y + nn.y * offset);
            continue;
        }
        const std::size_t before = closed ? (i + segments - 1) % segments : i - 1;
        const std::size_t after = i;
        const Point a = normal[before];
        const Point b = normal[after];
        const double s = (a.x * b.y - a.y * b.x) * offset;
        const Point m{a.x + b.x, a.y + b.y};
        const double w = m.x * m.x + m.y * m.y;
        bool mitre;
        if (s > 0) {
            mitre = w > 0 && std::abs(offset) * std::sqrt(std::max(0.0, 4 - w)) / std::sqrt(w) <=
                                 std::min(length[before], length[after]);
        } else {
            mitre = w >= 1;
        }
        if (mitre) {
            emit(p[i].x + m.x * (2 * offset / w), p[i].y + m.y * (2 * offset / w));
        } else {
            emit(p[i].x + a.x * offset, p[i].y + a.y * offset);
            emit(p[i].x + b.x * offset, p[i].y + b.y * offset);
        }
    }
    return out;
}

std::vector<OffsetRun> offsetLineRuns(const TileKey& display, const TileKey& source, double extent,
                                      const PreparedFeature& feature, Point translate, double offset) {
    const TileTransform t = TileTransform::forDisplay(display, source, extent).translated(translate);
    std::optional<ClipRect> clip;
    const std::int64_t d = display.z - source.z;
    if (d < 0) clip = ClipRect{0, 0, extent, extent};
    else if (d >= 2)
        clip = ClipRect{(-64 - t.dx) / t.scale, (-64 - t.dy) / t.scale, (320 - t.dx) / t.scale, (320 - t.dy) / t.scale};
    if (clip && clip->containsBounds(feature.minX, feature.minY, feature.maxX, feature.maxY)) clip.reset();
    const bool closed = feature.type == PreparedGeomType::polygon;
    std::vector<OffsetRun> out;
    for (const std::vector<float>& part : feature.geometry()) {
        if (!clip) {
            out.push_back({closed, offsetRun(part, t, closed, offset)});
            continue;
        }
        const geometry::ClippedRuns pieces = geometry::clipPolyline(part, *clip, closed);
        for (std::size_t i = 0; i < pieces.runs.size(); ++i)
            out.push_back({pieces.closedFlags[i], offsetRun(pieces.runs[i], t, pieces.closedFlags[i], offset)});
    }
    return out;
}

bool paintLine(const PaintTarget& target, const std::shared_ptr<const ThemeLayer>& layerPtr, const TileData& data,
               double zoom) {
    const auto& layer = static_cast<const LineThemeLayer&>(*layerPtr);
    const Point translate = TileRasterizer::translateOf(layer.translate, zoom);
    std::optional<LineStyle> shared;
    const bool fixed = !layer.pattern && fixedForZoom(layer.color) && fixedForZoom(layer.width) &&
                       fixedForZoom(layer.opacity) && fixedForZoom(layer.gapWidth) && fixedForZoom(layer.cap) &&
                       fixedForZoom(layer.join) &&
                       (!layer.dashArray || layer.dashArray->constantValue() || layer.dashArray->zoomOnly()) &&
                       fixedForZoom(layer.offset) && fixedForZoom(layer.blur) && fixedForZoom(layer.miterLimit);
    if (fixed) {
        shared = lineStyle(layer, EvalContext(zoom), target.pixelScale);
        if (!shared) return false;
    }
    // Blurred opaque lines of one style are stroked as one path: the blur
    // runs once per layer and tile.
    const bool batched = shared && shared->blurSigma > 0 && shared->color.a >= 1 && !(shared->gapWidth > 0);
    Path batch;
    bool drew = false;
    Path own;
    std::vector<double> dashes;
    // Opaque sharp lines of one look that follow each other in drawing order
    // are stroked as one path: one fill instead of one per feature, and the
    // order in which differently coloured lines cover each other is kept.
    Path run;
    std::optional<LineStyle> runStyle;
    auto sameLook = [](const LineStyle& a, const LineStyle& b) {
        return a.color.r == b.color.r && a.color.g == b.color.g && a.color.b == b.color.b && a.color.a == b.color.a &&
               a.stroke.width == b.stroke.width && a.stroke.cap == b.stroke.cap && a.stroke.join == b.stroke.join &&
               a.stroke.miterLimit == b.stroke.miterLimit;
    };
    auto strokeRun = [&] {
        if (runStyle && !run.isEmpty()) drawStroke(target, run, runStyle->stroke, runStyle->color, 0);
        run = Path();
        runStyle.reset();
    };
    eachFeature(
        layerPtr, data, std::nullopt,
        [&](const PreparedFeature& f, const EvalContext& context, const TileTransform& transform,
            const ClipRect* clip) {
            if (f.type == PreparedGeomType::point) return;
            std::optional<LineStyle> featureStyle;
            if (!shared) {
                featureStyle = lineStyle(layer, context, target.pixelScale);
                if (!featureStyle) return;
            }
            const LineStyle& style = shared ? *shared : *featureStyle;
            const std::vector<double>* pattern = nullptr;
            if (style.dashes && style.dashes->size() >= 2) {
                dashes.clear();
                for (double e : *style.dashes) dashes.push_back(std::clamp(e * style.width, 0.01, 4096.0));
                pattern = &dashes;
            }
            drew = true;
            if (!batched && !(style.gapWidth > 0) && !(style.blurSigma > 0) && style.color.a >= 1) {
                if (!runStyle || !sameLook(*runStyle, style)) {
                    strokeRun();
                    runStyle = style;
                }
                addLineRuns(run, f, transform, clip, pattern, style.offset);
                return;
            }
            strokeRun();
            own = Path();
            Path& path = batched ? batch : own;
            addLineRuns(path, f, transform, clip, pattern, style.offset);
            if (style.gapWidth > 0) drawCased(target, own, style);
            else if (!batched) drawStroke(target, own, style.stroke, style.color, style.blurSigma);
        },
        translate, zoom);
    strokeRun();
    if (batched && drew) drawStroke(target, batch, shared->stroke, shared->color, shared->blurSigma);
    return drew;
}

}  // namespace cartoweave::render
