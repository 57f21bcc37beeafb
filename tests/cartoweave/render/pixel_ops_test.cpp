// The engine's pixel operations: colour matrices on unpremultiplied values,
// the Gaussian blur, clearing through a mask and the coverage fill.
#include <gtest/gtest.h>

#include <cmath>

#include "cartoweave/src/render/pixel_ops.h"

using namespace cartoweave::render;

namespace {

std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

TEST(PixelOpsTest, ColourMatrixWorksOnUnpremultipliedValues) {
    ColorMatrix contrast = identityColorMatrix();
    contrast[0] = contrast[6] = contrast[12] = 2;
    contrast[4] = contrast[9] = contrast[14] = -127.5;
    struct Case {
        std::uint32_t in;
        std::uint32_t out;
    };
    for (const Case& c : {
             // Red 0.75 at alpha 0.5: 2 · 0.75 − 0.5 = 1, premultiplied 128.
             Case{argb(128, 96, 64, 0), argb(128, 128, 64, 0)}, Case{argb(255, 255, 128, 0), argb(255, 255, 129, 0)},
             Case{0, 0},  // transparent stays transparent: alpha is kept
         }) {
        std::uint32_t pixel = c.in;
        applyColorMatrix(&pixel, 1, contrast);
        for (int shift = 0; shift < 32; shift += 8)
            EXPECT_NEAR(static_cast<int>((pixel >> shift) & 0xff), static_cast<int>((c.out >> shift) & 0xff), 1)
                << std::hex << c.in << " channel " << shift;
    }
}

TEST(PixelOpsTest, BlurSpreadsAndKeepsTheTotal) {
    std::optional<PixelBuffer> buffer = PixelBuffer::create(41, 41);
    ASSERT_TRUE(buffer);
    for (int y = 15; y < 26; ++y)
        for (int x = 15; x < 26; ++x)
            reinterpret_cast<std::uint32_t*>(buffer->data() + y * buffer->stride())[x] = argb(255, 255, 0, 0);
    auto total = [&] {
        double sum = 0;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x) sum += buffer->pixel(x, y) >> 24;
        return sum;
    };
    const double before = total();
    gaussianBlur(*buffer, 2);
    EXPECT_NEAR(total(), before, before * 0.01);
    EXPECT_GT(buffer->pixel(20, 20) >> 24, 240u);  // the middle stays nearly opaque
    EXPECT_GT(buffer->pixel(13, 20) >> 24, 10u);   // the edge spreads outwards
    EXPECT_LT(buffer->pixel(15, 20) >> 24, 200u);
    EXPECT_EQ(buffer->pixel(2, 2), 0u);
    // Colour never exceeds alpha after the blur (valid premultiplied pixels).
    for (int x = 0; x < 41; ++x) EXPECT_LE((buffer->pixel(x, 20) >> 16) & 0xff, buffer->pixel(x, 20) >> 24);
}

TEST(PixelOpsTest, ClearThroughAndCompositeOver) {
    std::optional<PixelBuffer> target = PixelBuffer::create(4, 1);
    std::optional<PixelBuffer> mask = PixelBuffer::create(4, 1);
    target->fill(argb(255, 255, 0, 0));
    auto* m = reinterpret_cast<std::uint32_t*>(mask->data());
    m[1] = argb(255, 255, 255, 255);
    m[2] = argb(128, 128, 128, 128);
    clearThrough(*target, *mask);
    EXPECT_EQ(target->pixel(0, 0), argb(255, 255, 0, 0));
    EXPECT_EQ(target->pixel(1, 0), 0u);
    EXPECT_EQ(target->pixel(2, 0), argb(127, 127, 0, 0));

    std::optional<PixelBuffer> layer = PixelBuffer::create(2, 1);
    layer->fill(argb(255, 0, 0, 255));
    compositeOver(*target, *layer, 3, 0, 0.5);  // half of it lies outside
    EXPECT_EQ(target->pixel(3, 0), argb(255, 127, 0, 128));
}

// The coverage fill: exact area for a pixel-aligned square and a half-pixel
// edge, the union of overlapping shapes, holes wound the other way, and
// points far beyond the area.
TEST(PixelOpsTest, CoverageFill) {
    std::optional<PixelBuffer> buffer = PixelBuffer::create(20, 20);
    CoverageFill fill;
    auto square = [&](double x0, double y0, double x1, double y1, bool reversed) {
        if (!reversed) {
            fill.edge({x0, y0}, {x1, y0});
            fill.edge({x1, y0}, {x1, y1});
            fill.edge({x1, y1}, {x0, y1});
            fill.edge({x0, y1}, {x0, y0});
        } else {
            fill.edge({x0, y0}, {x0, y1});
            fill.edge({x0, y1}, {x1, y1});
            fill.edge({x1, y1}, {x1, y0});
            fill.edge({x1, y0}, {x0, y0});
        }
    };
    fill.begin({0, 0, 20, 20});
    square(2, 2, 10.5, 10, false);
    square(6, 6, 14, 14, false);       // overlaps: the union, not darker
    square(-1e7, 16, 1e7, 18, false);  // far beyond the area on both sides
    square(3, 3, 5, 5, true);          // a hole
    fill.finish(*buffer, {1, 0, 0, 0.5});
    const std::uint32_t half = argb(128, 128, 0, 0);
    EXPECT_EQ(buffer->pixel(2, 2), half);
    EXPECT_EQ(buffer->pixel(8, 8), half);
    EXPECT_EQ(buffer->pixel(10, 3), argb(64, 64, 0, 0));  // half a pixel of the edge
    EXPECT_EQ(buffer->pixel(11, 3), 0u);
    EXPECT_EQ(buffer->pixel(4, 4), 0u);
    EXPECT_EQ(buffer->pixel(0, 17), half);
    EXPECT_EQ(buffer->pixel(19, 17), half);
    EXPECT_EQ(buffer->pixel(1, 1), 0u);
}

// Sizes and places far beyond any buffer: a blur of any reach leaves an
// even, finite picture, and edges with ends anywhere fill what they cover.
TEST(PixelOpsTest, ExtremeBlursAndEdgesStayInRange) {
    for (const double sigma : {1e9, 1e30, 1e300}) {
        std::optional<PixelBuffer> buffer = PixelBuffer::create(4, 4);
        ASSERT_TRUE(buffer);
        reinterpret_cast<std::uint32_t*>(buffer->data() + buffer->stride())[1] = 0xFFFFFFFF;
        gaussianBlur(*buffer, sigma);
        EXPECT_EQ(buffer->pixel(0, 0), buffer->pixel(3, 3)) << sigma;
    }

    // A band over the whole area whose corners lie far out, on both sides.
    for (const double far : {1e12, 1e300}) {
        std::optional<PixelBuffer> target = PixelBuffer::create(8, 8);
        ASSERT_TRUE(target);
        CoverageFill fill;
        fill.begin({0, 0, 8, 8});
        const Point corners[] = {{-far, -far}, {far, -far * 0.5}, {far, far}, {-far, far * 0.5}};
        for (int i = 0; i < 4; ++i) fill.edge(corners[i], corners[(i + 1) % 4]);
        fill.finish(*target, {1, 0, 0, 1});
        EXPECT_EQ(target->pixel(4, 4), 0xFFFF0000U) << far;
    }
}

}  // namespace
