/*
 * Draws random premultiplied images through blitImageAffine with rotated and scaled transforms and
 * checks the resulting pixels. drawWith turns a Draw into a target, a view and a transform, and
 * hands back the painted 160 by 160 buffer. The wide loops are held to the portable loop bit for
 * bit, and the portable loop is held to a floating-point model, so an error shared by all loops
 * still shows. Tests rebuild the background from its seed, 99, instead of receiving it, so the
 * seed and the forced alpha must stay the same in drawWith and in the tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "cartoweave/src/render/image_blit.h"

namespace cartoweave::render {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Widens both factors before multiplying, so the product is not formed in int. Called with x 0 and
// y equal to the height, it gives the pixel count of a whole image.
std::size_t indexOf(int x, int y, int width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// Premultiplied pixels of every kind the loops treat apart: opaque, partly
// transparent and clear ones.
std::vector<std::uint32_t> randomImage(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> pixels(indexOf(0, height, width));
    for (std::uint32_t& p : pixels) {
        // Of the four kinds, 0 is clear, 1 takes an alpha from 0 to 255, and 2 and 3 are opaque,
        // so about half the pixels are opaque.
        const std::uint32_t kind = random() % 4;
        const std::uint32_t alpha = kind == 0 ? 0 : kind == 1 ? random() % 256 : 255;
        // A premultiplied channel may not exceed its alpha: with alpha 128 the remainder by 129
        // gives 0 to 128.
        const auto channel = [&] { return alpha == 0 ? 0 : static_cast<std::uint32_t>(random() % (alpha + 1)); };
        p = alpha << 24 | channel() << 16 | channel() << 8 | channel();
    }
    return pixels;
}

// One case: the source part is in image pixels and may have fractional edges, and the turn is in
// degrees.
struct Draw {
    const char* name;
    double degrees;
    double scale;  // device pixels per image pixel
    Rect source;
    double opacity;
};

// A draw about the middle of a 160-pixel square, rotated and scaled.
Transform deviceFromUser(const Draw& d) {
    // User (0, 0) lands on (80.3, 79.6). The fractions keep sample positions off whole pixels even
    // in the unturned case.
    const double a = d.degrees * kPi / 180;
    return {std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 80.3, 79.6};
}

// The image must hold 64 by 48 pixels, since the view's size is fixed here. The result of the blit
// goes to drew when the caller passes a pointer.
std::vector<std::uint32_t> drawWith(const Draw& d, BlitLoop loop, const std::vector<std::uint32_t>& image,
                                    bool* drew = nullptr) {
    std::vector<std::uint32_t> pixels = randomImage(160, 160, 99);
    for (std::uint32_t& p : pixels) p |= 0xff000000u;  // an opaque destination, as a frame's background
    const BlitTarget into{reinterpret_cast<std::uint8_t*>(pixels.data()), 160, 160, 160 * 4};
    const ImageView view{reinterpret_cast<const std::uint8_t*>(image.data()), 64, 48, 64 * 4};
    // Centres the target on the user origin, the point the transform turns about: 64 pixels at
    // scale 1.15 span -36.8 to 36.8.
    const Rect target{-d.source.width * d.scale / 2, -d.source.height * d.scale / 2, d.source.width * d.scale,
                      d.source.height * d.scale};
    const bool done = blitImageAffine(into, view, d.source, target, deviceFromUser(d), d.opacity, loop);
    if (drew != nullptr) *drew = done;
    return pixels;
}

// Every target here fits inside the square at its angle; the widest, 108.8 by 81.6, has a diagonal
// of 136.
const Draw kDraws[] = {
    {"turned 30°, scaled up a little", 30, 1.15, {0, 0, 64, 48}, 1},
    {"turned 7°, half opacity", 7, 1.6, {0, 0, 64, 48}, 0.5},
    {"turned 45°, scaled down", 45, 0.8, {0, 0, 64, 48}, 1},
    {"turned −63°, part of the image", -63, 2.3, {5, 3.5, 40.25, 30}, 0.8},
    {"a quarter turn: rows run down the image's columns", 90, 1.7, {0, 0, 64, 48}, 1},
    {"unturned: the image's row stays the same along a run", 0, 1.3, {0, 0, 64, 48}, 0.6},
    {"half a turn", 180, 2, {10, 10, 30, 20}, 1},
};

// The wide loops give the same pixels as the portable one, to the bit: the
// pixels near the image's edges, the clamped samples, the clear, partly
// transparent and opaque ones and the opacity all alike.
TEST(ImageBlit, EveryLoopDrawsThePixelsOfThePortableOne) {
    const std::vector<std::uint32_t> image = randomImage(64, 48, 7);
    for (const BlitLoop loop : {BlitLoop::fastest, BlitLoop::avx2, BlitLoop::sse2}) {
        if (!blitLoopRuns(loop)) {
            // A machine may lack one of the wide loops, which is then skipped, but the fastest
            // choice has to run everywhere.
            EXPECT_NE(loop, BlitLoop::fastest);
            continue;
        }
        for (const Draw& d : kDraws) {
            SCOPED_TRACE(d.name);
            SCOPED_TRACE(static_cast<int>(loop));
            bool drew = false;
            const std::vector<std::uint32_t> wide = drawWith(d, loop, image, &drew);
            // If both calls refused, two untouched buffers would compare equal below, so the draw
            // must be known to have happened.
            ASSERT_TRUE(drew);
            const std::vector<std::uint32_t> portable = drawWith(d, BlitLoop::portable, image);
            const std::vector<std::uint32_t> before = randomImage(160, 160, 99);
            int changed = 0;
            for (std::size_t i = 0; i < wide.size(); ++i) {
                ASSERT_EQ(wide[i], portable[i]) << "pixel " << i % 160 << "," << i / 160;
                changed += (wide[i] != (before[i] | 0xff000000u)) ? 1 : 0;
            }
            // Guards against a blit that reports success but paints next to nothing; the smallest
            // target covers about 1966 pixels.
            EXPECT_GT(changed, 600);
        }
    }
}

// A part that starts before the image is refused, not read from before it.
TEST(ImageBlit, RefusesAPartBeforeTheImage) {
    const std::vector<std::uint32_t> image = randomImage(64, 48, 3);
    for (const Rect source : {Rect{-1, 0, 20, 20}, Rect{0, -0.5, 20, 20}}) {
        const Draw d{"before", 30, 2, source, 1};
        // Starts as true, so the false expected below must come from the call itself.
        bool drew = true;
        const std::vector<std::uint32_t> pixels = drawWith(d, BlitLoop::fastest, image, &drew);
        EXPECT_FALSE(drew);
        std::vector<std::uint32_t> untouched = randomImage(160, 160, 99);
        for (std::uint32_t& p : untouched) p |= 0xff000000u;
        EXPECT_EQ(pixels, untouched);
    }
}

// The portable loop against bilinear sampling in reals at each device pixel's
// centre, clamped to the part's edge pixels: within the loop's rounding.
TEST(ImageBlit, SamplesAreBilinearAndClampedToThePart) {
    const std::vector<std::uint32_t> image = randomImage(64, 48, 11);
    for (const Draw& d : kDraws) {
        SCOPED_TRACE(d.name);
        const std::vector<std::uint32_t> drawn = drawWith(d, BlitLoop::portable, image);
        const Transform m = deviceFromUser(d);
        const double a = d.degrees * kPi / 180;
        // The last pixel the part touches, even if partly: 5 + 40.25 = 45.25 rounds up to 46,
        // which gives column 45.
        const int lastX = static_cast<int>(std::ceil(d.source.x + d.source.width)) - 1;
        const int lastY = static_cast<int>(std::ceil(d.source.y + d.source.height)) - 1;
        // Truncation equals rounding down here because the parts in kDraws start at zero or above:
        // 3.5 gives row 3.
        const int left = static_cast<int>(d.source.x), top = static_cast<int>(d.source.y);
        int compared = 0;
        const std::vector<std::uint32_t> background = randomImage(160, 160, 99);
        for (int y = 0; y < 160; ++y) {
            for (int x = 0; x < 160; ++x) {
                // Device to user, then user to image pixels.
                const double dx = x + 0.5 - m.x0, dy = y + 0.5 - m.y0;
                // The inverse of a rotation is its transpose, so the sines swap signs against
                // deviceFromUser.
                const double ux = dx * std::cos(a) + dy * std::sin(a), uy = -dx * std::sin(a) + dy * std::cos(a);
                const double ix = (ux + d.source.width * d.scale / 2) / d.scale + d.source.x;
                const double iy = (uy + d.source.height * d.scale / 2) / d.scale + d.source.y;
                // Well inside or outside the target: its edge pixels depend
                // on the rounding of the edge.
                const double margin = 0.01 / d.scale + 1.0 / d.scale;
                // The margin is 1.01 device pixels expressed in image pixels, 0.505 at scale 2.
                if (ix < d.source.x + margin || iy < d.source.y + margin || ix > d.source.x + d.source.width - margin ||
                    iy > d.source.y + d.source.height - margin)
                    continue;
                // Pixel centres lie at halves, so ix = 10.5 becomes sx = 10 with fraction 0 and
                // samples column 10 alone.
                const double sx = ix - 0.5, sy = iy - 0.5;
                const auto at = [&](double s, int first, int last) {
                    return std::clamp(static_cast<int>(std::floor(s)), first, last);
                };
                // Each neighbour is clamped by itself. At sx = -0.3 with left = 0, both become
                // column 0, so the fraction no longer matters.
                const int x0 = at(sx, left, lastX), x1 = at(sx + 1, left, lastX);
                const int y0 = at(sy, top, lastY), y1 = at(sy + 1, top, lastY);
                const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
                const std::uint32_t dst = background[indexOf(x, y, 160)] | 0xff000000u;
                std::uint32_t expected = 0;
                std::array<double, 4> channels{};  // alpha, red, green, blue
                for (int shift = 24, c = 0; shift >= 0; shift -= 8, ++c) {
                    const auto ch = [&](int px, int py) {
                        return static_cast<double>((image[indexOf(px, py, 64)] >> shift) & 0xff);
                    };
                    const double v = (ch(x0, y0) * (1 - fx) + ch(x1, y0) * fx) * (1 - fy) +
                                     (ch(x0, y1) * (1 - fx) + ch(x1, y1) * fx) * fy;
                    // Colours are premultiplied, so opacity scales them and alpha alike.
                    channels[static_cast<std::size_t>(c)] = v * d.opacity;
                }
                const double srcAlpha = channels[0];
                for (int shift = 24, c = 0; shift >= 0; shift -= 8, ++c) {
                    // Source over destination: a source alpha of 127.5 keeps half of the
                    // background.
                    const double out = channels[static_cast<std::size_t>(c)] +
                                       static_cast<double>((dst >> shift) & 0xff) * (1 - srcAlpha / 255);
                    expected |= static_cast<std::uint32_t>(std::clamp(std::lround(out), 0L, 255L)) << shift;
                }
                const std::uint32_t got = drawn[indexOf(x, y, 160)];
                for (int shift = 0; shift < 32; shift += 8) {
                    // The channels are made signed before subtracting, since an unsigned
                    // difference would wrap when the drawn value is the smaller one.
                    ASSERT_LE(std::abs(static_cast<int>((got >> shift) & 0xff) -
                                       static_cast<int>((expected >> shift) & 0xff)),
                              3)
                        << x << "," << y << ": " << std::hex << got << " against " << expected;
                }
                ++compared;
            }
        }
        // Without this, a margin that skipped every pixel would let the test pass.
        EXPECT_GT(compared, 400);
    }
}

}  // namespace
}  // namespace cartoweave::render
