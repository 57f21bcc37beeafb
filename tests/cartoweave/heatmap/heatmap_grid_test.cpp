// The density grid: cell sizes, bucketing by radius, the pass-area margin,
// coverage masks, the exact density of one kernel and the guards against
// data-driven radii and non-finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "cartoweave/src/grid/heatmap_grid.h"

namespace cartoweave {
namespace {

// Ramp entry i is i in the red byte, so a pixel reads back its ramp index.
std::array<std::uint32_t, 256> indexRamp() {
    std::array<std::uint32_t, 256> ramp{};
    for (std::uint32_t i = 0; i < 256; ++i) ramp[i] = i;
    return ramp;
}

HeatmapTileInput pointsAt(std::vector<float> coordinates, double radius, double weight = 1) {
    HeatmapTileInput input;
    input.coordinates = std::move(coordinates);
    input.constantRadius = radius;
    input.constantWeight = weight;
    return input;
}

HeatmapJob jobOf(std::vector<HeatmapTileInput> inputs, double pixelRatio = 1) {
    HeatmapJob job;
    job.width = 100;
    job.height = 100;
    job.pixelRatio = pixelRatio;
    job.intensityFactor = 0.3989422804014327;
    job.ramp = indexRamp();
    job.inputs = std::move(inputs);
    return job;
}

int redAt(const HeatmapResult& result, int x, int y) {
    return result.pixels[(static_cast<std::size_t>(y) * result.pixelWidth + x) * 4];
}

TEST(HeatmapGrid, CellSizeAndUpsampling) {
    struct Case {
        double radius, pixelRatio, cell;
        int up;
    };
    for (const Case& c : {Case{30, 2, 5, 2}, Case{12, 1, 4, 1}, Case{30, 1, 5, 1}, Case{1, 3, 4.0 / 3, 1}}) {
        const auto [cell, up] = HeatmapGrid::cellFor(c.radius, c.pixelRatio);
        EXPECT_DOUBLE_EQ(cell, c.cell) << c.radius << " at " << c.pixelRatio;
        EXPECT_EQ(up, c.up) << c.radius << " at " << c.pixelRatio;
    }
}

TEST(HeatmapGrid, OnePointAtACellCentreHasTheKernelPeak) {
    // Radius 30 at pixel ratio 1: cell 5; cell 10 has its centre at 52.5.
    const auto result = renderHeatmap(jobOf({pointsAt({52.5F, 52.5F}, 30)}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pixelWidth, 20);
    EXPECT_EQ(result->pixelHeight, 20);
    EXPECT_DOUBLE_EQ(result->width, 100);
    EXPECT_EQ(redAt(*result, 10, 10), 102);  // 0.3989… × 255
    EXPECT_LT(redAt(*result, 11, 10), 102);
    EXPECT_EQ(redAt(*result, 0, 0), 0);

    HeatmapGrid grid(20, 20, 5);
    const float x = 52.5F, y = 52.5F, w = 0.3989422804014327F;
    grid.accumulate(&x, &y, &w, 1, 30);
    EXPECT_NEAR(grid.at(10, 10), 0.3989423, 1e-6);
    // One radius away (six cells) the kernel is exp(−4.5) of its peak.
    EXPECT_NEAR(grid.at(16, 10), 0.3989423 * std::exp(-4.5), 1e-6);
}

TEST(HeatmapGrid, NothingSurvivesWithoutWeightOrRadius) {
    HeatmapTileInput radii = pointsAt({50, 50, 60, 60}, 0);
    radii.radii = std::vector<float>{0, -3};
    HeatmapTileInput weights = pointsAt({50, 50, 60, 60}, 30, 0);
    weights.weights = std::vector<float>{0, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_FALSE(renderHeatmap(jobOf({pointsAt({50, 50}, 30, 0)})));
    EXPECT_FALSE(renderHeatmap(jobOf({radii})));
    EXPECT_FALSE(renderHeatmap(jobOf({weights})));
    EXPECT_FALSE(renderHeatmap(jobOf({})));
}

TEST(HeatmapGrid, PointsBeyondOneAndAHalfRadiiAreDropped) {
    struct Case {
        float x;
        bool drawn;
    };
    for (const Case& c : {Case{-1.4F * 30, true}, Case{-1.5F * 30 - 0.5F, false}, Case{100 + 1.4F * 30, true},
                          Case{100 + 1.5F * 30 + 0.5F, false}}) {
        EXPECT_EQ(renderHeatmap(jobOf({pointsAt({c.x, 50}, 30)})).has_value(), c.drawn) << c.x;
    }
}

TEST(HeatmapGrid, RadiiWithinFivePercentShareABucket) {
    auto withRadii = [](float first, float second) {
        HeatmapTileInput input = pointsAt({30, 50, 70, 50}, 0);
        input.radii = std::vector<float>{first, second};
        return renderHeatmap(jobOf({input}))->pixels;
    };
    const auto both30 = withRadii(30, 30);
    EXPECT_EQ(withRadii(30, 31), both30);
    EXPECT_NE(withRadii(30, 32), both30);
}

TEST(HeatmapGrid, CoverageMaskDropsPointsOfSuppliedCells) {
    struct Case {
        std::vector<std::uint8_t> mask;
        std::vector<float> point;
        bool drawn;
    };
    const std::vector<Case> cases = {
        {{1, 0, 0, 0}, {10, 10}, false},  // masked top-left quarter
        {{1, 0, 0, 0}, {200, 10}, true},
        {{0, 1, 0, 0}, {256, 0}, false},  // the right edge uses the last column
        {{1, 0, 0, 0}, {256, 0}, true},
    };
    for (const Case& c : cases) {
        HeatmapTileInput input = pointsAt(c.point, 30);
        input.scale = 100.0 / 256;
        input.coverageMask = c.mask;
        EXPECT_EQ(renderHeatmap(jobOf({input})).has_value(), c.drawn) << c.point[0] << "," << c.point[1];
    }
}

TEST(HeatmapGrid, PackRgbaPremultipliesAndClamps) {
    EXPECT_EQ(HeatmapGrid::packRgba(1, 0, 0, 0.5), 128U | 128U << 24);
    EXPECT_EQ(HeatmapGrid::packRgba(2, -1, 0.5, 1), 255U | 128U << 16 | 255U << 24);
    EXPECT_EQ(HeatmapGrid::packRgba(1, 1, 1, std::nan("")), 0U);
}

TEST(HeatmapGrid, SeparableAndDirectAgree) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(-20, 220);
    std::uniform_real_distribution<float> weight(0, 2);
    std::vector<float> xs, ys, ws;
    for (int i = 0; i < 300; ++i) {
        xs.push_back(position(random));
        ys.push_back(position(random));
        ws.push_back(weight(random));
    }
    HeatmapGrid direct(40, 30, 5), separable(40, 30, 5);
    direct.accumulateDirect(xs.data(), ys.data(), ws.data(), xs.size(), 23);
    separable.accumulateSeparable(xs.data(), ys.data(), ws.data(), xs.size(), 23);
    float peak = 0;
    for (float v : direct.values()) peak = std::max(peak, v);
    ASSERT_GT(peak, 1);
    // Splatting between cells blurs a little more than the exact kernel.
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) EXPECT_NEAR(separable.at(x, y), direct.at(x, y), peak * 0.08) << x << "," << y;
    }
    // At a cell centre the splat is exact.
    HeatmapGrid one(20, 20, 5);
    const float x = 52.5F, y = 52.5F, w = 1;
    one.accumulateSeparable(&x, &y, &w, 1, 30);
    EXPECT_NEAR(one.at(10, 10), 1, 1e-6);
    EXPECT_NEAR(one.at(16, 10), std::exp(-4.5), 1e-6);
}

TEST(HeatmapGrid, HugeRadiiAndNonFiniteValuesStayBounded) {
    // Data-driven radii far beyond the screen beside a small one: the kernel
    // window is clamped, so the padded plane stays small.
    HeatmapTileInput input = pointsAt({20, 20, 50, 50, 80, 80, NAN, 10, INFINITY, 10}, 0);
    input.radii = std::vector<float>{4, 1e30F, std::numeric_limits<float>::infinity(), 10, 10};
    const auto result = renderHeatmap(jobOf({input}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pixelWidth, 25);

    // An infinite weight makes densities that are not numbers: the job fails
    // with an error instead of converting them to ramp indexes.
    EXPECT_THROW(renderHeatmap(jobOf({pointsAt({50, 50}, 30, INFINITY)})), std::domain_error);

    HeatmapJob unbounded = jobOf({pointsAt({50, 50}, 30)});
    unbounded.width = std::numeric_limits<double>::infinity();
    EXPECT_THROW(renderHeatmap(unbounded), std::domain_error);
}

}  // namespace
}  // namespace cartoweave
