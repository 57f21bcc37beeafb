/*
 * Checks clipping of lines and rings to a rectangle, first with hand-worked tables and then with
 * random shapes. The tables compare exact coordinates, start distances and closed flags, so they
 * also fix the order of runs and corners. The random tests compare against independent results: a
 * line's visible length is sampled in small steps, and a ring's clipped area is integrated edge by
 * edge without clipping. Coordinates are flat x, y lists, and a ring does not repeat its first
 * point. The generators use fixed seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "cartoweave/src/geometry/geometry_clipper.h"

using namespace cartoweave::geometry;

namespace {

constexpr float kClipNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Sides are in the order left, top, right, bottom, with y growing downwards, so the top edge is y
// = 0.
const ClipRect kTen{0, 0, 10, 10};

using Floats = std::vector<float>;

// Bounds that share an edge with the rectangle count as contained. A NaN bound has to give false,
// or a shape with bad coordinates could pass as wholly inside.
TEST(ClipRectTest, ContainsBounds) {
    EXPECT_TRUE(kTen.containsBounds(0, 0, 10, 10));
    EXPECT_TRUE(kTen.containsBounds(2, 3, 4, 5));
    EXPECT_FALSE(kTen.containsBounds(-0.1, 0, 10, 10));
    EXPECT_FALSE(kTen.containsBounds(0, 0, 10, 10.1));
    EXPECT_FALSE(kTen.containsBounds(std::nan(""), 0, 10, 10));
}

TEST(ClipPolylineTest, OpenLines) {
    struct Case {
        const char* what;
        Floats line;
        std::vector<Floats> runs;
        // Distance along the unclipped line from its first point to the start of each run. In the
        // "leaving and coming back" case the second run starts at 13 + 2 + 5 = 20, which includes
        // the part outside.
        std::vector<double> starts;
    };
    const Case cases[] = {
        {"fewer than 2 points", {5, 5}, {}, {}},
        {"wholly inside", {1, 1, 5, 1, 5, 5}, {{1, 1, 5, 1, 5, 5}}, {0}},
        {"lying on the left edge", {0, 2, 0, 8}, {{0, 2, 0, 8}}, {0}},
        {"lying on the top edge", {2, 0, 8, 0}, {{2, 0, 8, 0}}, {0}},
        {"touching only a corner", {-2, 2, 2, -2}, {}, {}},
        {"crossing", {-5, 5, 15, 5}, {{0, 5, 10, 5}}, {5}},
        {"leaving and coming back", {2, 5, 15, 5, 15, 7, 2, 7}, {{2, 5, 10, 5}, {10, 7, 2, 7}}, {0, 20}},
        {"a zero-length segment is skipped", {1, 1, 1, 1, 5, 1}, {{1, 1, 5, 1}}, {0}},
        {"wholly outside", {-5, -5, 15, -5}, {}, {}},
        {"a NaN point cuts the line and adds no distance", {1, 1, kClipNaN, 2, 3, 3, 5, 3}, {{3, 3, 5, 3}}, {0}},
        {"an infinite point likewise", {1, 1, 3, 1, kInf, 1, 3, 3, 5, 3}, {{1, 1, 3, 1}, {3, 3, 5, 3}}, {0, 2}},
    };
    for (const Case& c : cases) {
        const ClippedRuns out = clipPolyline(c.line, kTen, false);
        EXPECT_EQ(out.runs, c.runs) << c.what;
        EXPECT_EQ(out.startDistances, c.starts) << c.what;
        // An open line never yields a closed run, and there must be one flag per run.
        EXPECT_EQ(out.closedFlags, std::vector<bool>(c.runs.size(), false)) << c.what;
    }
}

// A touch at a single point adds no run of its own, yet the distance spent outside must still
// count towards the start of the next run.
TEST(ClipPolylineTest, ACornerTouchEndsTheRun) {
    // In to the corner (0, 0), out, through the corner again, back in across
    // the top edge at (3.2, 0).
    const Floats line{5, 5, 0, 0, -2, 2, 2, -2, 5, 3};
    const ClippedRuns out = clipPolyline(line, kTen, false);
    ASSERT_EQ(out.runs.size(), 2u);
    EXPECT_EQ(out.runs[0], (Floats{5, 5, 0, 0}));
    EXPECT_EQ(out.startDistances[0], 0);
    EXPECT_FLOAT_EQ(out.runs[1][0], 3.2f);
    EXPECT_FLOAT_EQ(out.runs[1][1], 0);
    EXPECT_EQ((Floats{out.runs[1][2], out.runs[1][3]}), (Floats{5, 3}));
    // The full lengths of the first three segments, then 0.4 of the last: from (2, -2) to (5, 3)
    // it climbs 5, and y = 0 is reached after 2 of them, at x = 2 + 0.4 * 3 = 3.2.
    EXPECT_NEAR(out.startDistances[1], std::sqrt(50.0) + std::sqrt(8.0) + std::sqrt(32.0) + 0.4 * std::sqrt(34.0),
                1e-9);
}

// A run that crosses the ring's first point is joined into one, so its start lies before that
// point and its distance is negative. In the second case the ring is 36 long and the run starts 15
// + 3 + 10 = 28 along it, giving 28 - 36 = -8. Sides next to a NaN corner add nothing to the
// length, so that ring counts as 16 long and its run starts at 8 - 16 = -8.
TEST(ClipPolylineTest, Rings) {
    struct Case {
        const char* what;
        Floats ring;
        std::vector<Floats> runs;
        std::vector<double> starts;
        // True only for a ring that is kept whole; a cut ring gives open runs, even when they join
        // across the first point.
        std::vector<bool> closed;
    };
    const Case cases[] = {
        {"wholly inside: the ring itself, closed", {1, 1, 9, 1, 9, 9, 1, 9}, {{1, 1, 9, 1, 9, 9, 1, 9}}, {0}, {true}},
        {"first point inside, leaving and coming back: one run across the first point",
         {5, 5, 20, 5, 20, 8, 5, 8},
         {{10, 8, 5, 8, 5, 5, 10, 5}},
         {28 - 36},
         {false}},
        {"first point outside: pieces unjoined",
         {-5, 2, 15, 2, 15, 8, -5, 8},
         {{0, 2, 10, 2}, {10, 8, 0, 8}},
         {5, 31},
         {false, false}},
        {"two pieces, one across the first point",
         {5, 2, 15, 2, 15, 5, 5, 5, -5, 5, -5, 8, 5, 8},
         {{0, 8, 5, 8, 5, 2, 10, 2}, {10, 5, 5, 5, 0, 5}},
         {41 - 52, 18},
         {false, false}},
        {"a NaN corner: the rest joins across the first point",
         {1, 1, 9, 1, kClipNaN, kClipNaN, 1, 9},
         {{1, 9, 1, 1, 9, 1}},
         {-8},
         {false}},
        {"wholly beyond the right edge", {11, 1, 19, 1, 19, 9}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const ClippedRuns out = clipPolyline(c.ring, kTen, true);
        EXPECT_EQ(out.runs, c.runs) << c.what;
        EXPECT_EQ(out.startDistances, c.starts) << c.what;
        EXPECT_EQ(out.closedFlags, c.closed) << c.what;
    }
    // Open, the same square loses its closing side and is no ring.
    const ClippedRuns open = clipPolyline(Floats{1, 1, 9, 1, 9, 9, 1, 9}, kTen, false);
    // The coordinates equal those of the closed case, so only the flag tells a caller whether to
    // draw the last side.
    EXPECT_EQ(open.runs, (std::vector<Floats>{{1, 1, 9, 1, 9, 9, 1, 9}}));
    EXPECT_EQ(open.closedFlags, std::vector<bool>{false});
}

TEST(ClipPolylineTest, LongRunsOutgrowTheScratch) {
    Floats line;
    for (int i = 0; i < 5000; ++i) {
        // x goes from 0 to 9.9 and starts over while the row stays within 0 to 9, so every point
        // is inside and no two neighbours coincide. The 5000 points must come back as a single
        // unchanged run.
        line.push_back(static_cast<float>(i % 100) / 10);
        const int row = i / 500;  // ten rows of 500 points
        line.push_back(static_cast<float>(row));
    }
    const ClippedRuns out = clipPolyline(line, kTen, false);
    ASSERT_EQ(out.runs.size(), 1u);
    EXPECT_EQ(out.runs[0], line);
    // And again, with the grown scratch holding the old run.
    EXPECT_EQ(clipPolyline(Floats{-5, 5, 15, 5}, kTen, false).runs, (std::vector<Floats>{{0, 5, 10, 5}}));
}

// Point at a distance along the line (closing segment included when closed).
std::pair<double, double> pointAt(const Floats& line, bool closed, double distance) {
    // Walks the segments, taking each length off the distance until the rest falls within one.
    // With segments of 8 and 8, distance 10 lands 2 into the second.
    const std::size_t n = line.size() / 2;
    const std::size_t segments = closed ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t j = (i + 1) % n;
        const double dx = double(line[2 * j]) - line[2 * i];
        const double dy = double(line[2 * j + 1]) - line[2 * i + 1];
        const double l = std::hypot(dx, dy);
        // The last segment takes whatever distance is left, so a value that rounding has pushed
        // slightly past the end still gives a point there.
        if (distance <= l || i + 1 == segments) {
            // A zero-length segment would divide by zero, so its start point is used.
            const double t = l == 0 ? 0 : distance / l;
            return {line[2 * i] + t * dx, line[2 * i + 1] + t * dy};
        }
        distance -= l;
    }
    // Reached only when there are no segments, as for an open line of one point.
    return {line[0], line[1]};
}

// Measures the run as an open line: {0, 0, 3, 4, 3, 10} gives 5 + 6 = 11. Callers with a closed
// ring have to add the closing side themselves.
double lengthOf(const Floats& run) {
    double total = 0;
    for (std::size_t i = 2; i + 1 < run.size(); i += 2)
        total += std::hypot(run[i] - run[i - 2], run[i + 1] - run[i - 1]);
    return total;
}

// The length of the line inside the rectangle, by walking it in small steps,
// and how far off that may be (a step at each of a segment's two crossings).
std::pair<double, double> sampledInsideLength(const Floats& line, bool closed, const ClipRect& r) {
    const std::size_t n = line.size() / 2;
    const std::size_t segments = closed ? n : n - 1;
    constexpr int steps = 400;
    double total = 0;
    // A small base allowance for rounding, so that a line with no length is not compared with a
    // tolerance of zero.
    double error = 1e-6;
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t j = (i + 1) % n;
        const double dx = double(line[2 * j]) - line[2 * i];
        const double dy = double(line[2 * j + 1]) - line[2 * i + 1];
        for (int k = 0; k < steps; ++k) {
            // Samples sit at the middle of each step, and each one inside adds 1/400 of the
            // segment's length. A segment 400 long is therefore measured in steps of 1 and adds 2
            // to the error.
            const double t = (k + 0.5) / steps;
            const double x = line[2 * i] + t * dx;
            const double y = line[2 * i + 1] + t * dy;
            if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) total += std::hypot(dx, dy) / steps;
        }
        error += 2 * std::hypot(dx, dy) / steps;
    }
    return {total, error};
}

// For each random line, checks that runs stay in the rectangle, that each start distance leads
// back to the run's first point, and that the runs together are as long as the part inside. The
// last check catches lost or doubled pieces, which the first two would miss.
TEST(ClipPolylineTest, RandomLinesKeepTheirInsideAndTheirDistances) {
    std::mt19937 random(18);
    std::uniform_real_distribution<float> coordinate(-100, 400);
    for (int round = 0; round < 300; ++round) {
        const bool closed = round % 2 == 1;
        Floats line;
        if (round < 290) {
            const int n = 2 + static_cast<int>(random() % 12);
            // Rounding to whole numbers lets points fall exactly on the rectangle's sides, which
            // are whole numbers too.
            for (int i = 0; i < 2 * n; ++i) line.push_back(std::round(coordinate(random)));
        } else {
            // Long walks: runs and gaps that span many segments.
            std::uniform_real_distribution<float> step(-12, 12);
            float x = 128, y = 128;
            for (int i = 0; i < 3000; ++i) {
                x = std::clamp(x + step(random), -100.0f, 400.0f);
                y = std::clamp(y + step(random), -100.0f, 400.0f);
                line.push_back(x);
                line.push_back(y);
            }
        }
        const std::size_t n = line.size() / 2;
        // Smaller than the range of the coordinates on all four sides, so lines can leave and
        // return across any edge.
        const ClipRect r{0, 20, 256, 300};
        const ClippedRuns out = clipPolyline(line, r, closed);
        ASSERT_EQ(out.runs.size(), out.startDistances.size());
        ASSERT_EQ(out.runs.size(), out.closedFlags.size());

        double total = lengthOf(line);
        // The closing side belongs to the ring's length, which the wrap of negative start
        // distances below depends on.
        if (closed) total += std::hypot(double(line[0]) - line[2 * n - 2], double(line[1]) - line[2 * n - 1]);
        double visible = 0;
        for (std::size_t k = 0; k < out.runs.size(); ++k) {
            const Floats& run = out.runs[k];
            // A run needs two points, or four floats; a lone touching point must not appear as
            // one.
            ASSERT_GE(run.size(), 4u);
            for (std::size_t i = 0; i < run.size(); i += 2) {
                EXPECT_GE(run[i], r.left - 1e-3);
                EXPECT_LE(run[i], r.right + 1e-3);
                EXPECT_GE(run[i + 1], r.top - 1e-3);
                EXPECT_LE(run[i + 1], r.bottom + 1e-3);
            }
            const double start = out.startDistances[k];
            // A negative start counts back from the ring's first point, so adding the full length
            // turns it into a forward distance: -8 on a ring 36 long becomes 28.
            const auto [x, y] = pointAt(line, closed, start < 0 ? start + total : start);
            EXPECT_NEAR(x, run[0], 1e-2) << "round " << round << " run " << k;
            EXPECT_NEAR(y, run[1], 1e-2) << "round " << round << " run " << k;
            visible += lengthOf(run);
            // A closed run leaves its last side implicit, so that side is added here or the
            // visible length would come out short.
            if (out.closedFlags[k]) {
                visible += std::hypot(run[0] - run[run.size() - 2], run[1] - run[run.size() - 1]);
            }
        }
        const auto [inside, error] = sampledInsideLength(line, closed, r);
        EXPECT_NEAR(visible, inside, error) << "round " << round;
    }
}

// The result is nullopt when nothing is left to fill. Corners are compared in order, and the
// clipped ring may start elsewhere than the input: the covering case begins at the bottom-left
// corner (0, 10). Corners that are not finite are dropped first, and fewer than three remaining
// corners give no ring.
TEST(ClipRingTest, EdgeCases) {
    struct Case {
        const char* what;
        Floats ring;
        std::optional<Floats> clipped;
    };
    const Case cases[] = {
        {"two points", {1, 1, 9, 9}, std::nullopt},
        {"wholly inside", {1, 1, 9, 1, 9, 9}, Floats{1, 1, 9, 1, 9, 9}},
        {"wholly beyond the left edge", {-9, 1, -1, 1, -1, 9}, std::nullopt},
        {"wholly beyond the bottom edge", {1, 11, 9, 11, 9, 19}, std::nullopt},
        {"over the bottom-right corner", {5, 5, 15, 5, 15, 15, 5, 15}, Floats{5, 10, 5, 5, 10, 5, 10, 10}},
        {"covering the rectangle", {-5, -5, 15, -5, 15, 15, -5, 15}, Floats{0, 10, 0, 0, 10, 0, 10, 10}},
        {"a NaN corner is left out", {1, 1, 9, 1, kClipNaN, 5, 9, 9, 1, 9}, Floats{1, 1, 9, 1, 9, 9, 1, 9}},
        {"an infinite corner is left out", {1, 1, 9, 1, 9, 9, 1, 9, -kInf, 5}, Floats{1, 1, 9, 1, 9, 9, 1, 9}},
        {"too few finite corners", {1, 1, kClipNaN, 1, 9, 9, 1, kInf}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(clipRing(c.ring, kTen), c.clipped) << c.what;
}

// Twice the signed area (shoelace).
double signedArea(const Floats& ring) {
    const std::size_t n = ring.size() / 2;
    long double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        sum += static_cast<long double>(ring[2 * i]) * ring[2 * j + 1] -
               static_cast<long double>(ring[2 * j]) * ring[2 * i + 1];
    }
    // Halving gives the signed area itself: the ring (0, 0), (4, 0), (4, 4), (0, 4) sums to 32 and
    // returns 16. The sign is positive for rings that run clockwise on screen.
    return static_cast<double>(sum / 2);
}

// The exact area of ring ∩ rectangle (the winding number integrated over the
// rectangle), found without clipping the ring: for each edge, the area
// between it and the rectangle's top, with its height clamped into the
// rectangle and its x range cut to it. The clamp is linear between the places
// where the edge meets the top and bottom lines, so trapezoids are exact.
double exactClippedArea(const Floats& ring, const ClipRect& r) {
    const std::size_t n = ring.size() / 2;
    long double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        const long double x1 = ring[2 * i], y1 = ring[2 * i + 1];
        const long double x2 = ring[2 * j], y2 = ring[2 * j + 1];
        // A vertical edge spans no x range, so it adds no area, and yAt would divide by zero for
        // it.
        if (x1 == x2) continue;
        const long double lo = std::max<long double>(std::min(x1, x2), r.left);
        const long double hi = std::min<long double>(std::max(x1, x2), r.right);
        if (lo >= hi) continue;
        auto yAt = [&](long double x) { return y1 + (y2 - y1) * (x - x1) / (x2 - x1); };
        auto height = [&](long double x) {
            // An edge above the rectangle has height 0 and one below it has the full height, so
            // parts outside count only for what they enclose inside.
            return std::clamp<long double>(yAt(x), r.top, r.bottom) - static_cast<long double>(r.top);
        };
        std::vector<long double> xs{lo, hi};
        // A horizontal edge never crosses the top or bottom line, and skipping it avoids dividing
        // by zero.
        if (y1 != y2) {
            for (const double edge : {r.top, r.bottom}) {
                const long double x = x1 + (x2 - x1) * (edge - y1) / (y2 - y1);
                // Only crossings strictly between the ends split the range; the ends are already
                // in the list.
                if (x > lo && x < hi) xs.push_back(x);
            }
        }
        std::sort(xs.begin(), xs.end());
        long double integral = 0;
        for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
            integral += (height(xs[k]) + height(xs[k + 1])) / 2 * (xs[k + 1] - xs[k]);
        }
        // Edges running right add and edges running left subtract, which leaves just the area
        // between them.
        sum += x2 > x1 ? integral : -integral;
    }
    // Negated to match signedArea. For the square 2..8 inside kTen the top edge adds 2 * 6 = 12
    // and the bottom edge takes off 8 * 6 = 48, so -36 becomes 36.
    return static_cast<double>(-sum);
}

TEST(ClipRingTest, ClippedAreaIsTheExactAreaOfTheOverlap) {
    std::mt19937 random(1814);
    std::uniform_int_distribution<int> coordinate(-100, 400);
    std::uniform_int_distribution<int> side(-50, 350);
    for (int round = 0; round < 2000; ++round) {
        // Star-shaped simple rings and arbitrary self-crossing ones alike:
        // the clipped area is the winding number's integral either way.
        Floats ring;
        const int n = 3 + static_cast<int>(random() % 30);
        if (round % 2 == 0) {
            const double cx = coordinate(random), cy = coordinate(random);
            for (int i = 0; i < n; ++i) {
                // Angles rise steadily around the centre while the radius varies, so corners
                // follow one another around it before rounding.
                const double angle = 2 * 3.141592653589793 * i / n;
                const double radius = 10 + random() % 200;
                ring.push_back(static_cast<float>(std::round(cx + radius * std::cos(angle))));
                ring.push_back(static_cast<float>(std::round(cy + radius * std::sin(angle))));
            }
        } else {
            for (int i = 0; i < 2 * n; ++i) ring.push_back(static_cast<float>(coordinate(random)));
        }
        // Sides are drawn in any order and sorted below. Two equal ones leave a rectangle without
        // width or height, whose expected area is 0.
        int a = side(random), b = side(random), c = side(random), d = side(random);
        if (a > b) std::swap(a, b);
        if (c > d) std::swap(c, d);
        const ClipRect r{double(a), double(c), double(b), double(d)};

        const auto clipped = clipRing(ring, r);
        const double expected = exactClippedArea(ring, r);
        // No ring counts as area 0, so a nullopt passes only where the exact overlap is about 0
        // too.
        const double actual = clipped ? signedArea(*clipped) : 0;
        // Clipped corners are floats, and each adds its own rounding error, so the allowance grows
        // with their number: 8 corners allow about 0.08.
        const double tolerance = 1e-6 + 0.01 * (clipped ? clipped->size() / 2.0 : 1);
        ASSERT_NEAR(actual, expected, tolerance) << "round " << round;
        if (clipped) {
            for (std::size_t i = 0; i < clipped->size(); i += 2) {
                // The area alone could match by chance with a corner outside, so each corner is
                // also held to the rectangle.
                ASSERT_GE((*clipped)[i], r.left - 1e-3);
                ASSERT_LE((*clipped)[i], r.right + 1e-3);
                ASSERT_GE((*clipped)[i + 1], r.top - 1e-3);
                ASSERT_LE((*clipped)[i + 1], r.bottom + 1e-3);
            }
        }
    }
}

}  // namespace
