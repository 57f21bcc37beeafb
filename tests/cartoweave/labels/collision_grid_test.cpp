// The collision grid: cell geometry, touching boxes, the three overlap modes,
// the edge rectangle, and boxes that must never reach the cell loops.
#include "cartoweave/src/render/collision_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cartoweave {
namespace {

using Boxes = std::vector<LabelBox>;

TEST(CollisionIndex, CellsReachLeftOfTheViewAndTouchingBoxesAreFree) {
    CollisionIndex grid(1000, 800);
    EXPECT_EQ(grid.stride(), 12);
    EXPECT_EQ(CollisionIndex(0, 0).stride(), 4);
    // Columns −1 and 0 of the key space: still stored and tested.
    grid.insert(Boxes{{-600, 10, -500, 30}}, Overlap::never);
    EXPECT_FALSE(grid.free(Boxes{{-550, 20, -540, 25}}, Overlap::never, {}));
    EXPECT_TRUE(grid.free(Boxes{{-500, 10, -400, 30}}, Overlap::never, {}));  // touches the right edge
    EXPECT_TRUE(grid.free(Boxes{{-700, 30, -500, 40}}, Overlap::never, {}));  // touches the bottom edge
}

TEST(CollisionIndex, OverlapModesAvoidWhatTheyMust) {
    struct Case {
        Overlap earlier;
        Overlap later;
        bool free;
    };
    const Case cases[] = {
        {Overlap::cooperative, Overlap::cooperative, true},
        {Overlap::always, Overlap::cooperative, true},
        {Overlap::never, Overlap::cooperative, false},
        {Overlap::cooperative, Overlap::never, false},
        {Overlap::always, Overlap::never, false},
        {Overlap::never, Overlap::never, false},
        {Overlap::never, Overlap::always, true},
    };
    for (const Case& c : cases) {
        CollisionIndex grid(512, 512);
        grid.insert(Boxes{{100, 100, 200, 120}}, c.earlier);
        EXPECT_EQ(grid.free(Boxes{{150, 110, 250, 130}}, c.later, {}), c.free)
            << static_cast<int>(c.earlier) << " then " << static_cast<int>(c.later);
    }
}

TEST(CollisionIndex, EdgeRectangleBindsEvenAlwaysBoxes) {
    const CollisionIndex grid(512, 512);
    const LabelBox edge{0, 0, 256, 256};
    EXPECT_TRUE(grid.free(Boxes{{0, 0, 256, 256}}, Overlap::always, edge));
    EXPECT_FALSE(grid.free(Boxes{{250, 10, 260, 20}}, Overlap::always, edge));
    EXPECT_FALSE(grid.free(Boxes{{10, 10, 20, 20}, {250, 10, 260, 20}}, Overlap::never, edge));
}

TEST(CollisionIndex, UnusableBoxesAreRefusedAndHugeOnesStayBounded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    CollisionIndex grid(800, 600);
    for (const LabelBox& bad :
         {LabelBox{nan, 0, 10, 10}, LabelBox{0, 0, inf, 10}, LabelBox{-1e12, 0, 10, 10}, LabelBox{10, 0, 0, 10}}) {
        EXPECT_FALSE(grid.free(Boxes{bad}, Overlap::always, {}));
        grid.insert(Boxes{bad}, Overlap::never);
    }
    EXPECT_EQ(grid.boxCount(), 0u);
    // A box far beyond the view is kept in the outermost cells and still
    // collides with another one out there.
    grid.insert(Boxes{{-9e5, -9e5, 9e5, -8e5}}, Overlap::never);
    EXPECT_FALSE(grid.free(Boxes{{5e5, -8.5e5, 5e5 + 10, -8.5e5 + 10}}, Overlap::never, {}));
    EXPECT_TRUE(grid.free(Boxes{{5e5, 0, 5e5 + 10, 10}}, Overlap::never, {}));
}

}  // namespace
}  // namespace cartoweave
