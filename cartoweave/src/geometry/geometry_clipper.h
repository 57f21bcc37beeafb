#pragma once
// Cuts a prepared tile's geometry to an axis-aligned rectangle in the tile's
// own units before it becomes paths: polylines (and rings drawn as outlines)
// into visible runs that remember how far along the line they start, so dashes
// stay in step, and rings into the polygon of their part inside the rectangle.
//
// Coordinates are 32-bit floats x0, y0, x1, y1, …; a ring closes implicitly
// from its last point to its first. The working buffers belong to the calling
// thread, so the rasterizer may clip on any thread.
#include <optional>
#include <span>
#include <vector>

namespace cartoweave::geometry {

struct ClipRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    // False when any comparison involves NaN.
    bool containsBounds(double minX, double minY, double maxX, double maxY) const {
        return minX >= left && maxX <= right && minY >= top && maxY <= bottom;
    }
};

// The visible pieces of one clipped polyline.
struct ClippedRuns {
    std::vector<std::vector<float>> runs;
    // Per run: the distance along the unclipped line at which it begins;
    // negative for a run joined across a ring's first point.
    std::vector<double> startDistances;
    // Per run: true only for a ring that lies wholly inside the rectangle (its
    // run is then the ring itself, closing implicitly).
    std::vector<bool> closedFlags;
};

// Liang–Barsky clip of the segment (x0, y0) + t · (dx, dy), t in 0..1: whether
// some of it is inside, the visible part being t0..t1.
struct SegmentClip {
    double t0 = 0;
    double t1 = 1;

    bool clip(const ClipRect& r, double x0, double y0, double dx, double dy) {
        t0 = 0;
        t1 = 1;
        return edge(-dx, x0 - r.left) && edge(dx, r.right - x0) && edge(-dy, y0 - r.top) && edge(dy, r.bottom - y0);
    }

private:
    // One side: p is the motion towards it, q the room to it.
    bool edge(double p, double q) {
        if (p == 0) return q >= 0;  // parallel: outside when q < 0
        const double r = q / p;
        if (p < 0) {
            if (r > t1) return false;
            if (r > t0) t0 = r;
        } else {
            if (r < t0) return false;
            if (r < t1) t1 = r;
        }
        return true;
    }
};

// `closed`: the run is a ring whose last point joins its first. A segment
// with a NaN or infinite coordinate is never visible and adds nothing to the
// distance walked.
ClippedRuns clipPolyline(std::span<const float> run, const ClipRect& clip, bool closed);

// The ring cut to the rectangle (Sutherland–Hodgman), or nothing when less
// than a triangle remains. Points with a NaN or infinite coordinate are left
// out: no crossing with the rectangle can be placed on an edge to them.
std::optional<std::vector<float>> clipRing(std::span<const float> ring, const ClipRect& clip);

}  // namespace cartoweave::geometry
