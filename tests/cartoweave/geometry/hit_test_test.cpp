/*
 * Checks an area, given by its corner points, against points, lines, polygons with holes and
 * convex shapes, and checks its clipping and mapping. An area may have one or two points as well
 * as a full outline, and the tests fix how each query treats those small cases. Touching counts as
 * a hit throughout, while NaN coordinates give no hit. Coordinates are on screen, with y growing
 * downwards, and expected values are small enough to work out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "cartoweave/src/geometry/hit_test.h"

using namespace cartoweave::geometry;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Corners run clockwise on screen from the top left; the clipping and mapping tests compare points
// in this order.
HitArea square(double left, double top, double right, double bottom) {
    return HitArea({{left, top}, {right, top}, {right, bottom}, {left, bottom}});
}

// A ring of the rectangle, clockwise on screen when `clockwise`.
Coordinates ringOf(float left, float top, float right, float bottom, bool clockwise) {
    if (clockwise) return {left, top, right, top, right, bottom, left, bottom};
    return {left, top, left, bottom, right, bottom, right, top};
}

// Each point is tried against both windings of the same square, so the answer must not depend on
// corner order. Areas with fewer than three corners contain nothing, not even their own corner.
TEST(HitAreaTest, ContainsCountsTheBoundaryAndNeedsThreePoints) {
    const HitArea cw = square(0, 0, 10, 10);
    const HitArea ccw({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    struct Case {
        Point p;
        bool inside;
    };
    const Case cases[] = {
        {{5, 5}, true},   {{0, 5}, true},     {{10, 10}, true},   {{0, 0}, true},
        {{-1, 5}, false}, {{5, 10.5}, false}, {{kNaN, 5}, false}, {{kNaN, kNaN}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cw.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
        EXPECT_EQ(ccw.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
    }
    EXPECT_FALSE(HitArea({{5, 5}}).contains({5, 5}));
    EXPECT_FALSE(HitArea({{0, 0}, {10, 10}}).contains({5, 5}));
    // Collinear corners enclose nothing, not even their own points.
    const HitArea flat({{0, 0}, {5, 5}, {10, 10}});
    EXPECT_FALSE(flat.contains({5, 5}));
    EXPECT_FALSE(flat.contains({0, 0}));
}

TEST(HitAreaTest, BoundsAndDistance) {
    const HitArea area({{3, -1}, {7, 4}, {-2, 2}});
    EXPECT_EQ(area.bounds().left, -2);
    EXPECT_EQ(area.bounds().top, -1);
    EXPECT_EQ(area.bounds().right, 7);
    EXPECT_EQ(area.bounds().bottom, 4);
    // A NaN spoils only its own axis: x has no usable bounds, while the y values 0 and 1 still
    // give bottom 1.
    EXPECT_TRUE(std::isnan(HitArea({{0, 0}, {kNaN, 1}}).bounds().left));
    EXPECT_EQ(HitArea({{0, 0}, {kNaN, 1}}).bounds().bottom, 1);
    EXPECT_THROW(HitArea(std::vector<Point>{}), std::invalid_argument);

    // The distance is to the nearest edge even from inside: (5, 3) is 3 below the top, giving 9
    // and not 0.
    EXPECT_DOUBLE_EQ(square(0, 0, 10, 10).distanceSqTo({5, 3}), 9);
    // Beyond the corner (10, 10) by 3 and 4, so 9 + 16 = 25.
    EXPECT_DOUBLE_EQ(square(0, 0, 10, 10).distanceSqTo({13, 14}), 25);
    EXPECT_DOUBLE_EQ(HitArea({{1, 1}}).distanceSqTo({4, 5}), 25);
    EXPECT_TRUE(std::isnan(square(0, 0, 10, 10).distanceSqTo({kNaN, 0})));
}

// A line hits when it comes within halfWidth of the area, the limit included: y = 12 is 2 from the
// edge at 10 and hits with 2, but 12.5 misses. A single point counts as a line, and one deep
// inside hits although every edge is far away.
TEST(HitAreaTest, HitsLine) {
    const HitArea area = square(0, 0, 10, 10);
    const HitArea big = square(0, 0, 100, 100);
    struct Case {
        const char* what;
        // Held by reference, so area and big have to outlive the table.
        const HitArea& area;
        std::vector<Coordinates> lines;
        bool closed;
        double halfWidth;
        bool hit;
    };
    const Case cases[] = {
        {"one point within h of an edge", area, {{12, 5}}, false, 2.5, true},
        {"one point farther than h", area, {{13, 5}}, false, 2.5, false},
        {"one point deep inside, far from every edge", big, {{50, 50}}, false, 2, false},
        {"segment crossing", area, {{-5, 5, 15, 5}}, false, 0, true},
        {"segment starting inside", area, {{5, 5, 6, 6}}, false, 0, true},
        {"segment passing within h", area, {{-5, 12, 15, 12}}, false, 2, true},
        {"segment passing beyond h", area, {{-5, 12.5, 15, 12.5}}, false, 2, false},
        {"empty and one-coordinate lines", area, {{}, {5}}, false, 5, false},
        {"open line misses with its closing segment", area, {{-5, -5, 15, -5, 15, 15}}, false, 1, false},
        {"closed line hits with its closing segment", area, {{-5, -5, 15, -5, 15, 15}}, true, 1, true},
        {"NaN segment never hits", area, {{kNaN, 5, 5, kNaN}}, false, 100, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.area.hitsLine(c.lines, c.closed, c.halfWidth), c.hit) << c.what;

    // A point area measures its distance to each segment.
    const HitArea point({{5, 5}});
    // The line y = 7 is exactly 2 from the point, which still counts; 7.5 in the next check is 2.5
    // away.
    EXPECT_TRUE(point.hitsLine(std::vector<Coordinates>{{0, 7, 10, 7}}, false, 2));
    EXPECT_FALSE(point.hitsLine(std::vector<Coordinates>{{0, 7.5, 10, 7.5}}, false, 2));
    EXPECT_TRUE(point.hitsLine(std::vector<Coordinates>{{0, 0, 10, 10}}, false, 0));
}

TEST(HitAreaTest, HitsPolygonWithHoles) {
    // An outer square with a hole, wound against it.
    const std::vector<Coordinates> donut{ringOf(0, 0, 100, 100, true), ringOf(40, 40, 60, 60, false)};
    // An area within the hole crosses no ring and must still miss, while one that surrounds the
    // whole polygon has none of its own corners inside and must still hit.
    struct Case {
        const char* what;
        HitArea area;
        bool hit;
    };
    const Case cases[] = {
        {"rectangle wholly inside the polygon", square(10, 10, 20, 20), true},
        {"rectangle wholly inside the hole", square(45, 45, 55, 55), false},
        {"rectangle across the hole's edge", square(35, 45, 45, 55), true},
        {"rectangle across the outer edge", square(90, 10, 110, 20), true},
        {"rectangle outside", square(110, 10, 120, 20), false},
        {"polygon wholly inside the area", square(-10, -10, 110, 110), true},
        {"point inside", HitArea({{10, 10}}), true},
        {"point in the hole", HitArea({{50, 50}}), false},
        {"two points, one inside", HitArea({{50, 50}, {10, 10}}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.area.hitsPolygon(donut), c.hit) << c.what;
    // A polygon without rings has no inside to hit.
    EXPECT_FALSE(square(0, 0, 10, 10).hitsPolygon(std::vector<Coordinates>{}));
}

TEST(HitAreaTest, HitsConvex) {
    const std::vector<Point> box{{10, 0}, {20, 0}, {20, 10}, {10, 10}};
    EXPECT_TRUE(square(0, 0, 10, 10).hitsConvex(box)) << "touching along an edge";
    EXPECT_TRUE(square(0, 0, 10, 10).hitsConvex(std::vector<Point>{{10, 10}, {20, 10}, {20, 20}}))
        << "touching at a corner";
    EXPECT_FALSE(square(0, 0, 9.9, 10).hitsConvex(box));
    // Separated only along an axis of the second polygon: a diamond whose
    // corners overlap the square's extent in x and in y.
    const std::vector<Point> diamond{{11.5, 9.5}, {9.5, 11.5}, {11.5, 13.5}, {13.5, 11.5}};
    EXPECT_FALSE(square(0, 0, 10, 10).hitsConvex(diamond));
    // The same pair with the roles swapped, so that the separating axis now comes from the area
    // itself.
    EXPECT_FALSE(HitArea(diamond).hitsConvex(std::vector<Point>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    EXPECT_TRUE(square(0, 0, 10, 10).hitsConvex(std::vector<Point>{{9, 9}, {11, 7}, {13, 9}, {11, 11}}));

    EXPECT_TRUE(HitArea({{15, 5}}).hitsConvex(box));
    // On the box's left edge x = 10, so touching counts for a one-point area too.
    EXPECT_TRUE(HitArea({{10, 5}}).hitsConvex(box));
    EXPECT_FALSE(HitArea({{9, 5}}).hitsConvex(box));
}

TEST(HitAreaTest, ClipTo) {
    const Rect r{0, 0, 10, 10};
    EXPECT_FALSE(HitArea({{11, 5}}).clipTo(r));
    // A one-point area on the edge is kept as it is; one outside or with a NaN gives no result.
    ASSERT_TRUE(HitArea({{10, 5}}).clipTo(r));
    EXPECT_EQ(HitArea({{10, 5}}).clipTo(r)->points(), (std::vector<Point>{{10, 5}}));
    EXPECT_FALSE(HitArea({{kNaN, 5}}).clipTo(r));

    const HitArea within = square(0, 2, 10, 8);
    // An area wholly inside comes back with the same points in the same order, even when it shares
    // the left and right sides.
    EXPECT_EQ(within.clipTo(r)->points(), within.points());
    EXPECT_FALSE(square(20, 20, 30, 30).clipTo(r));

    // Over the bottom-right corner: the overlap is the square 5..10.
    const auto corner = square(5, 5, 15, 15).clipTo(r);
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->points(), (std::vector<Point>{{5, 5}, {10, 5}, {10, 10}, {5, 10}}));
    EXPECT_TRUE(corner->contains({7, 7}));
    EXPECT_FALSE(corner->contains({11, 7}));

    // A triangle cut by the left side keeps its slanted edges' crossings.
    const auto cut = HitArea({{-10, 0}, {10, 0}, {10, 10}}).clipTo(r);
    ASSERT_TRUE(cut);
    // The slanted edge from (10, 10) to (-10, 0) drops 1 in y for every 2 in x, so it meets x = 0
    // at y = 5.
    EXPECT_EQ(cut->points(), (std::vector<Point>{{0, 0}, {10, 0}, {10, 10}, {0, 5}}));
}

TEST(HitAreaTest, MapAndRotatedCorners) {
    const HitArea moved = square(0, 0, 1, 1).map([](Point p) { return Point{p.x * 2 + 1, p.y - 1}; });
    EXPECT_EQ(moved.points(), (std::vector<Point>{{1, -1}, {3, -1}, {3, 0}, {1, 0}}));
    // The bounds must follow the mapped points: the right side 1 becomes 1 * 2 + 1 = 3.
    EXPECT_EQ(moved.bounds().right, 3);

    const Rect r{1, 2, 5, 4};
    const auto same = rotatedRect(r, {100, 100}, 0);
    // Compared exactly, so an angle of 0 may not add any rounding to the corners.
    EXPECT_EQ(std::vector<Point>(same.begin(), same.end()), (std::vector<Point>{{1, 2}, {5, 2}, {5, 4}, {1, 4}}));
    const auto turned = rotatedRect(r, {1, 2}, std::numbers::pi / 2);
    // A quarter turn takes an offset (x, y) from the pivot to (-y, x): the corner (5, 4) is (4, 2)
    // away from (1, 2) and lands at (1 - 2, 2 + 4) = (-1, 6).
    const Point turnedExpected[] = {{1, 2}, {1, 6}, {-1, 6}, {-1, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(turned[i].x, turnedExpected[i].x, 1e-12);
        EXPECT_NEAR(turned[i].y, turnedExpected[i].y, 1e-12);
    }
    EXPECT_TRUE(std::isnan(rotatedRect(r, {0, 0}, kNaN)[0].x)) << "a NaN angle is not 0";

    const auto box = rotatedBox({0, 0}, 4, 2, std::numbers::pi / 2);
    // The box is 4 wide and 2 high around its centre, so its top-left corner (-2, -1) turns to (1,
    // -2).
    const Point boxExpected[] = {{1, -2}, {1, 2}, {-1, 2}, {-1, -2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(box[i].x, boxExpected[i].x, 1e-12);
        EXPECT_NEAR(box[i].y, boxExpected[i].y, 1e-12);
    }
}

}  // namespace
