/*
 * Draws through the canvas into in-memory pixel buffers and reads single pixels back, so what is
 * tested is what reaches memory: premultiplied ARGB words. Most tests loop over a table of cases,
 * give each a fresh buffer, draw once or twice, and hand a list of probes to a shared checker that
 * allows a small rounding difference per channel. Probes sit well inside or outside a shape, so
 * edge antialiasing does not blur the verdict. The later tests compare whole images instead: two
 * drawing routes of the canvas, a grid of rotated images, and a generated city against QPainter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cartoweave/src/render/canvas.h"
#include "tests/cartoweave/render/city_fixture.h"

namespace cartoweave::render {
namespace {

// All four channels zero: fully transparent in premultiplied form, and also what a newly created
// buffer is expected to hold.
constexpr std::uint32_t kClear = 0;
constexpr Color kRed{1, 0, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};

// Dereferences the optional without a check, so `side` has to be a size that create() accepts.
PixelBuffer makeBuffer(int side = 64) { return *PixelBuffer::create(side, side); }

// Shift 24 gives alpha, 16 red, 8 green and 0 blue: opaque red is 0xffff0000.
int channel(std::uint32_t pixel, int shift) { return int((pixel >> shift) & 0xff); }

// Largest difference over the four channels.
int distance(std::uint32_t a, std::uint32_t b) {
    // Channels are compared one by one because subtracting whole words would let a low byte borrow
    // from its neighbour. 0x80000080 against 0x7f00007f gives 1, not a huge number.
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(channel(a, shift) - channel(b, shift)));
    return worst;
}

std::string hex(std::uint32_t pixel) {
    // Eight digits and the terminating zero take 9 of the 12 bytes.
    char text[12];
    std::snprintf(text, sizeof text, "%08x", pixel);
    return text;
}

struct Probe {
    int x, y;
    std::uint32_t expected;
};

void expectProbes(const PixelBuffer& buffer, const std::vector<Probe>& probes, const std::string& label,
                  int tolerance = 1) {
    // A failed expectation does not stop the loop, so one run reports each wrong probe of a case.
    // The default tolerance of 1 absorbs rounding in blending, such as 127.5 becoming 127 or 128.
    for (const Probe& p : probes) {
        const std::uint32_t actual = buffer.pixel(p.x, p.y);
        EXPECT_LE(distance(actual, p.expected), tolerance)
            << label << " at (" << p.x << ", " << p.y << "): " << hex(actual) << " instead of " << hex(p.expected);
    }
}

// Leaves the path open, as the stroke tests need for their caps; a caller that wants a ring calls
// close() itself. An empty list gives an empty path.
Path polyline(std::initializer_list<Point> points) {
    Path path;
    bool first = true;
    for (Point p : points) {
        if (first) path.moveTo(p.x, p.y);
        else path.lineTo(p.x, p.y);
        first = false;
    }
    return path;
}

// Two INT_MAX sides multiply to more than an int can hold, so the pixel limit has to be checked
// without wrapping into an accepted value. For accepted sizes the rows are packed at 4 bytes a
// pixel, and reading the last pixel checks that the far corner exists and starts clear.
TEST(PixelBuffer, RefusesZeroNegativeAndHugeSizesBeforeAllocating) {
    struct Case {
        int width, height;
        bool accepted;
    };
    const Case cases[] = {
        {0, 10, false},
        {10, 0, false},
        {-1, 5, false},
        {PixelBuffer::kMaxSide + 1, 1, false},
        {PixelBuffer::kMaxSide, PixelBuffer::kMaxSide, false},  // more pixels than allowed
        {INT_MAX, INT_MAX, false},
        {1, 1, true},
        {PixelBuffer::kMaxSide, 16, true},
    };
    for (const Case& c : cases) {
        const std::optional<PixelBuffer> buffer = PixelBuffer::create(c.width, c.height);
        EXPECT_EQ(buffer.has_value(), c.accepted) << c.width << " x " << c.height;
        if (buffer) {
            EXPECT_EQ(buffer->stride(), c.width * 4);
            EXPECT_EQ(buffer->pixel(c.width - 1, c.height - 1), kClear);
        }
    }
}

// Half blue over opaque white shows the arithmetic: white keeps half of its 255, about 127 (7f),
// in red and green, while blue gets 128 + 127 = 255 and alpha stays 255, hence 0xff7f7fff. The
// rectangle spans 10..30, so pixels 10 and 29 are its first and last, and 9 and 30 must keep the
// background.
TEST(Canvas, FillsWithAlphaBlendingOverWhatIsThere) {
    struct Case {
        const char* name;
        std::uint32_t background;
        Color color;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"opaque on clear", kClear, kRed, 0xffff0000},
        {"half blue on clear stays premultiplied", kClear, {0, 0, 1, 0.5}, 0x80000080},
        {"half blue on opaque white", 0xffffffff, {0, 0, 1, 0.5}, 0xff7f7fff},
        {"transparent paints nothing", 0xff00ff00, {1, 0, 0, 0}, 0xff00ff00},
    };
    for (const Case& c : cases) {
        PixelBuffer buffer = makeBuffer();
        buffer.fill(c.background);
        // The handle from makeCanvas is a temporary, gone at the end of this statement and so
        // before the pixels are read. Other tests read while their canvas is still alive, so
        // finished drawing has to be in the buffer in both situations.
        makeCanvas(buffer)->fillRect({10, 10, 20, 20}, c.color);
        expectProbes(buffer,
                     {{10, 10, c.expected}, {29, 29, c.expected}, {9, 20, c.background}, {30, 20, c.background}},
                     c.name);
    }
    // Alpha 0.5 · 255 = 127.5 rounds up to 0x80, and blue, multiplied by alpha, becomes the same.
    // The comparison is exact here, without the tolerance the probes have.
    EXPECT_EQ(premultipliedArgb({0, 0, 1, 0.5}), 0x80000080u);
}

TEST(Canvas, AntialiasesEdgesOnlyWhenAsked) {
    for (bool antialias : {true, false}) {
        PixelBuffer buffer = makeBuffer();
        // Edges through pixel middles: half coverage with antialiasing.
        makeCanvas(buffer)->fillRect({10.5, 10, 20, 20}, kRed, antialias);
        // Pixel 10 spans 10..11 and the left edge at 10.5 halves it, so alpha is near 128 with
        // antialiasing. Without it the pixel is wholly on or off; which of the two is left open
        // because the edge runs exactly through the middle.
        const int alpha = channel(buffer.pixel(10, 20), 24);
        if (antialias) EXPECT_NEAR(alpha, 128, 2);
        else EXPECT_TRUE(alpha == 0 || alpha == 255) << alpha;
    }
}

TEST(Canvas, FillRulesDecideWhetherInnerRingsAreHoles) {
    struct Case {
        const char* name;
        FillRule rule;
        bool innerReversed;
        bool holeFilled;
    };
    const Case cases[] = {
        {"even-odd, same winding", FillRule::EvenOdd, false, false},
        {"even-odd, reversed winding", FillRule::EvenOdd, true, false},
        {"non-zero, same winding", FillRule::NonZero, false, true},
        {"non-zero, reversed winding", FillRule::NonZero, true, false},
    };
    for (const Case& c : cases) {
        // Count the rings around (32, 32). Even-odd sees two, an even number, and leaves a hole
        // whichever way they turn. Non-zero adds the directions: 1 + 1 = 2 fills the middle, 1 − 1
        // = 0 leaves the hole. The probe at (16, 16) lies between the rings, and (60, 60) outside
        // both.
        Path path = polyline({{8, 8}, {56, 8}, {56, 56}, {8, 56}});
        path.close();
        // The inner square turns the outer one's way, or the other way.
        const Point second = c.innerReversed ? Point{24, 40} : Point{40, 24};
        const Point fourth = c.innerReversed ? Point{40, 24} : Point{24, 40};
        path.moveTo(24, 24);
        path.lineTo(second.x, second.y);
        path.lineTo(40, 40);
        path.lineTo(fourth.x, fourth.y);
        path.close();
        // The rule travels with the path and not with the canvas, so it must be set before
        // fillPath is called.
        path.fillRule = c.rule;
        PixelBuffer buffer = makeBuffer();
        makeCanvas(buffer)->fillPath(path, kRed);
        expectProbes(buffer, {{16, 16, 0xffff0000}, {32, 32, c.holeFilled ? 0xffff0000 : kClear}, {60, 60, kClear}},
                     c.name);
    }
}

TEST(Canvas, FillsCircles) {
    PixelBuffer buffer = makeBuffer();
    Path path;
    // Distances run from pixel centres: (40, 32) has its centre 8.5 to the right of the circle's
    // centre, inside the radius of 10, while (43, 32) has it 11.5 away and stays clear.
    path.addCircle({32, 32}, 10);
    makeCanvas(buffer)->fillPath(path, kRed);
    // Pixel (40, 40) has its centre 12 away from the circle's centre.
    expectProbes(buffer,
                 {{32, 32, 0xffff0000}, {40, 32, 0xffff0000}, {32, 23, 0xffff0000}, {43, 32, kClear}, {40, 40, kClear}},
                 "circle");
}

TEST(Canvas, StrokeCapsAndJoinsShapeEndsAndCorners) {
    constexpr std::uint32_t red = 0xffff0000;
    struct Case {
        const char* name;
        LineCap cap;
        LineJoin join;
        std::vector<Probe> probes;
    };
    // A 20-wide stroke from (10, 40) right to (40, 40), then up to (40, 10):
    // the outer corner square is (40..50, 40..50); the start cap reaches x < 10.
    const Case cases[] = {
        {"butt, miter", LineCap::Butt, LineJoin::Miter, {{6, 40, kClear}, {11, 40, red}, {48, 48, red}, {46, 46, red}}},
        {"square, round",
         LineCap::Square,
         LineJoin::Round,
         {{6, 40, red}, {1, 31, red}, {48, 48, kClear}, {46, 46, red}}},
        {"round, bevel",
         LineCap::Round,
         LineJoin::Bevel,
         {{6, 40, red}, {1, 31, kClear}, {48, 48, kClear}, {46, 46, kClear}}},
    };
    for (const Case& c : cases) {
        PixelBuffer buffer = makeBuffer();
        Stroke stroke;
        stroke.width = 20;
        stroke.cap = c.cap;
        stroke.join = c.join;
        makeCanvas(buffer)->strokePath(polyline({{10, 40}, {40, 40}, {40, 10}}), stroke, kRed);
        expectProbes(buffer, c.probes, c.name);
    }
}

// The samples fall on pixels 1, 5, 9, 13, 17 and 21. With 6 on and 4 off, the line is painted over
// 0..6, 10..16 and 20..26, which gives on, on, off, on, off, on. An offset of 6 starts inside the
// first gap: pixel 1 then stands at 7 in the pattern, which is off, and pixel 5 at 11, which is
// on.
TEST(Canvas, DashesAlternateFromTheirOffset) {
    constexpr std::uint32_t on = 0xffff0000;
    struct Case {
        const char* name;
        std::vector<double> dashes;
        double offset;
        double scale;                // of the canvas; dashes are in user units
        std::vector<bool> expected;  // pixels 1, 5, 9, ... along the line
    };
    // The last two lists are ones that cairo itself rejects: a negative or all-zero list puts a
    // cairo context into a lasting error state in which further calls draw nothing. The canvas has
    // to draw a solid line instead and stay usable.
    const Case cases[] = {
        {"6 on, 4 off", {6, 4}, 0, 1, {true, true, false, true, false, true}},
        {"starting 6 in", {6, 4}, 6, 1, {false, true, true, false, true, false}},
        {"3 on, 2 off at scale 2", {3, 2}, 0, 2, {true, true, false, true, false, true}},
        {"odd list repeats", {4}, 0, 1, {true, false, true, false, true, false}},
        {"nothing but zeros draws solid", {0, 0}, 0, 1, {true, true, true, true, true, true}},
        {"negative entry draws solid", {3, -1}, 0, 1, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        PixelBuffer buffer = makeBuffer();
        auto canvas = makeCanvas(buffer);
        Stroke stroke;
        stroke.width = 4 / c.scale;
        stroke.dashes = c.dashes;
        stroke.dashOffset = c.offset;
        canvas->save();
        canvas->scale(c.scale, c.scale);
        canvas->strokePath(polyline({{0, 32 / c.scale}, {64 / c.scale, 32 / c.scale}}), stroke, kRed);
        // Undoes the scale, so that the fill below is measured in pixels again.
        canvas->restore();
        std::vector<Probe> probes;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            probes.push_back({int(1 + 4 * i), 32, c.expected[i] ? on : kClear});
        expectProbes(buffer, probes, c.name);
        // A bad list must not stop later drawing.
        canvas->fillRect({0, 0, 4, 4}, kBlue);
        expectProbes(buffer, {{1, 1, 0xff0000ff}}, std::string(c.name) + ", later fill");
    }
}

TEST(Canvas, DrawsNothingOutsideTheClipUntilRestored) {
    PixelBuffer buffer = makeBuffer();
    auto canvas = makeCanvas(buffer);
    canvas->save();
    canvas->clipRect({16, 16, 32, 32});
    canvas->clipRect({0, 0, 40, 64});  // clips intersect: 16..40 × 16..48
    // Opaque red floods the whole clip first, so each pixel inside ends with alpha 255 whether or
    // not the blue stroke crosses it. Both shapes reach beyond the clip on purpose.
    canvas->fillRect({-10, -10, 100, 100}, kRed);
    Stroke wide;
    wide.width = 30;
    wide.cap = LineCap::Round;
    canvas->strokePath(polyline({{0, 0}, {64, 64}}), wide, kBlue);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // The clip edges lie on whole pixels, so there is no partly covered border to allow
            // for. ASSERT stops at the first wrong pixel instead of reporting up to 4096.
            const bool inside = x >= 16 && x < 40 && y >= 16 && y < 48;
            if (!inside) ASSERT_EQ(buffer.pixel(x, y), kClear) << x << ", " << y;
            else ASSERT_EQ(channel(buffer.pixel(x, y), 24), 255) << x << ", " << y;
        }
    }
    canvas->restore();
    // This corner lies outside both the combined clip and the first one, so red here shows that
    // one restore undid the two clips made since the save.
    canvas->fillRect({0, 0, 8, 8}, kRed);
    expectProbes(buffer, {{2, 2, 0xffff0000}}, "after restore");
}

TEST(Canvas, TransformsMapUserUnitsToPixels) {
    PixelBuffer buffer = makeBuffer();
    auto canvas = makeCanvas(buffer);
    canvas->save();
    canvas->translate(10, 20);
    // Later calls act on the coordinates first: a point is scaled, then moved. (5, 5) becomes (5 ·
    // 2 + 10, 5 · 2 + 20) = (20, 30); the opposite order would give (30, 50).
    canvas->scale(2, 2);
    const Transform t = canvas->transform();
    EXPECT_DOUBLE_EQ(t.map({5, 5}).x, 20);
    EXPECT_DOUBLE_EQ(t.map({5, 5}).y, 30);
    canvas->fillRect({0, 0, 5, 5}, kRed);  // pixels 10..20 × 20..30
    canvas->restore();
    // A quarter turn about the origin, then moved: (x, y) → (60 − y, x).
    canvas->save();
    canvas->translate(60, 0);
    // The first two numbers are where the x axis goes, the next two where the y axis goes, the
    // last two the shift. So (x, y) turns into (−y, x), and the earlier translate adds 60: x
    // 40..50, y 0..4 lands on 56..60 × 40..50.
    canvas->concat({0, 1, -1, 0, 0, 0});
    canvas->fillRect({40, 0, 10, 4}, kBlue);  // pixels 56..60 × 40..50
    canvas->restore();
    expectProbes(buffer,
                 {{10, 20, 0xffff0000},
                  {19, 29, 0xffff0000},
                  {20, 25, kClear},
                  {15, 30, kClear},
                  {57, 45, 0xff0000ff},
                  {55, 45, kClear},
                  {57, 51, kClear}},
                 "transforms");

    // A space squashed flat draws nothing, and drawing resumes after restore.
    canvas->save();
    // A matrix with a zero scale has no inverse, and cairo treats it as a lasting error of the
    // context. The blue square after restore shows that the canvas keeps clear of that state.
    canvas->scale(0, 1);
    canvas->fillRect({0, 0, 64, 64}, kRed);
    canvas->restore();
    canvas->fillRect({0, 60, 4, 4}, kBlue);
    expectProbes(buffer, {{30, 10, kClear}, {1, 61, 0xff0000ff}}, "collapsed scale");
}

TEST(Canvas, DrawsImagePartsScaledWithOpacity) {
    // 2 × 2 image: red, green / blue, half-transparent white.
    const std::uint32_t pixels[] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0x80808080};
    // The stride is 8 bytes, two pixels of 4 each. Words are passed as bytes in the machine's own
    // order, the layout the buffer's pixels are also read in.
    const ImageView image{reinterpret_cast<const std::uint8_t*>(pixels), 2, 2, 8};
    struct Case {
        const char* name;
        Rect source;
        double opacity;
        std::vector<Probe> probes;
    };
    // Each source pixel of the whole image covers a 16 × 16 block, and the probes take block
    // middles. Half opacity scales all four premultiplied channels: 0xffff0000 becomes 0x80800000.
    // A source that reaches past the image draws nothing at all: in the last case pixel (1, 1)
    // does exist and would land under the probe at (8, 8), yet that stays clear.
    const Case cases[] = {
        {"whole image",
         {0, 0, 2, 2},
         1,
         {{8, 8, 0xffff0000}, {24, 8, 0xff00ff00}, {8, 24, 0xff0000ff}, {24, 24, 0x80808080}, {40, 40, kClear}}},
        {"one pixel of it", {1, 0, 1, 1}, 1, {{8, 8, 0xff00ff00}, {24, 24, 0xff00ff00}}},
        {"half opacity", {0, 0, 2, 2}, 0.5, {{8, 8, 0x80800000}, {24, 24, 0x40404040}}},
        {"source beyond the image", {1, 1, 2, 2}, 1, {{8, 8, kClear}, {24, 24, kClear}}},
    };
    for (const Case& c : cases) {
        PixelBuffer buffer = makeBuffer();
        // Nearest keeps the blocks in flat colours; smooth filtering would mix neighbours and move
        // the probed values.
        makeCanvas(buffer)->drawImage(image, c.source, {0, 0, 32, 32}, Filtering::Nearest, c.opacity);
        expectProbes(buffer, c.probes, c.name);
    }
}

// A rotated image goes through the canvas's own bilinear loop; a clip sends
// the same draw through cairo. Both sample alike inside the image.
TEST(Canvas, RotatedImagesSampleLikeTheGeneralPath) {
    std::vector<std::uint32_t> pixels(40 * 30);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Premultiplied colours may not exceed their alpha. Alpha runs from 128 to 245, while
            // red reaches 117, green 116 and blue 127, so each pixel is valid. The product in blue
            // varies in both directions, which shows up a sample taken from the wrong place.
            const auto a = static_cast<std::uint32_t>(128 + x * 3), r = static_cast<std::uint32_t>(x * 3);
            const auto g = static_cast<std::uint32_t>(y * 4), b = static_cast<std::uint32_t>((x * y) % 128);
            pixels[static_cast<std::size_t>(y * 40 + x)] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    const ImageView image{reinterpret_cast<const std::uint8_t*>(pixels.data()), 40, 30, 160};
    for (const double opacity : {1.0, 0.6}) {
        PixelBuffer fast = makeBuffer(96), general = makeBuffer(96);
        for (PixelBuffer* buffer : {&fast, &general}) {
            auto canvas = makeCanvas(*buffer);
            // Far larger than the buffer, so it cuts nothing off; its sole effect is to choose the
            // other drawing route. It is set before the rotation and is therefore upright.
            if (buffer == &general) canvas->clipRect({-500, -500, 1000, 1000});
            canvas->translate(48, 30);
            canvas->concat({std::cos(0.5), std::sin(0.5), -std::sin(0.5), std::cos(0.5), 0, 0});
            canvas->drawImage(image, {0, 0, 40, 30}, {-26, -10, 52, 39}, Filtering::Smooth, opacity, false);
        }
        int compared = 0;
        for (int y = 0; y < 96; ++y) {
            // The turned image covers roughly 11..76 × 8..68. In the last row and column the first
            // test below already fails, so the reads at x + 1 and y + 1 stay within the buffer.
            for (int x = 0; x < 96; ++x) {
                // Away from the edges, where both draw whole pixels alike.
                const bool inside = fast.pixel(x, y) != 0 && general.pixel(x, y) != 0 && x > 0 && y > 0 &&
                                    fast.pixel(x - 1, y) != 0 && fast.pixel(x, y - 1) != 0 &&
                                    general.pixel(x + 1, y) != 0 && general.pixel(x, y + 1) != 0;
                if (!inside) continue;
                ++compared;
                ASSERT_LE(distance(fast.pixel(x, y), general.pixel(x, y)), 3)
                    << opacity << " at " << x << "," << y << ": " << hex(fast.pixel(x, y)) << " against "
                    << hex(general.pixel(x, y));
            }
        }
        // Guards against a comparison of nothing: the image covers 52 · 39 = 2028 pixels, and most
        // must remain after the border is left out.
        EXPECT_GT(compared, 1500);
    }
}

// Rotated images laid edge to edge cover every pixel of their union exactly
// once: at half opacity, a pixel drawn twice would be darker and a gap clear.
TEST(Canvas, RotatedImagesEdgeToEdgeNeitherGapNorOverlap) {
    const std::vector<std::uint32_t> white(16 * 16, 0xffffffff);
    const ImageView image{reinterpret_cast<const std::uint8_t*>(white.data()), 16, 16, 64};
    for (const double degrees : {30.0, 7.0, 45.0, -63.0}) {
        PixelBuffer buffer = makeBuffer(128);
        auto canvas = makeCanvas(buffer);
        canvas->translate(64, 64);
        const double a = degrees * 3.14159265358979 / 180;
        canvas->concat({std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0});
        // About 16.54 pixels, so edges fall between pixels even before rotation. The 4 × 4 grid is
        // about 66 wide and its corners reach about 47 from the middle, which fits the 128 buffer
        // at each angle.
        const double side = 256 * std::exp2(0.37) / 20;  // a fractional zoom's tile side
        for (int row = -2; row < 2; ++row) {
            for (int column = -2; column < 2; ++column) {
                // Neighbours compute their common edge from the same product: the right of column
                // −1 and the left of column 0 are both 0 · side. Adding a width to the left edge
                // instead could round differently and open a seam.
                const double left = column * side, top = row * side;
                const double right = (column + 1) * side, bottom = (row + 1) * side;
                canvas->drawImage(image, {0, 0, 16, 16}, {left, top, right - left, bottom - top}, Filtering::Smooth,
                                  0.5, false);
            }
        }
        // Four images meet at this point. Its value serves as the reference for a pixel drawn
        // once, so it must not be clear.
        const std::uint32_t once = buffer.pixel(64, 64);
        ASSERT_NE(once, 0u);
        int covered = 0;
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 128; ++x) {
                const std::uint32_t p = buffer.pixel(x, y);
                // Clear pixels are passed over here, as they may simply lie outside the square; a
                // gap inside it shows up in the count below. A pixel drawn twice fails the
                // comparison with the reference.
                if (p == 0) continue;
                ++covered;
                ASSERT_EQ(p, once) << degrees << " degrees at " << x << "," << y;
            }
        }
        // The union is a square of side 4 · side; no hole inside it.
        EXPECT_NEAR(covered, 16 * side * side, 4 * 4 * side) << degrees;
    }
}

// The canvas (cairo) and direct QPainter calls draw the dense city alike:
// they differ only where their antialiasing of edges differs. A wrong colour,
// fill rule, cap, join or blend would change far more pixels than allowed.
TEST(Canvas, DrawsTheCityLikeQPainter) {
    // The fixture is 512 units wide, so ratio 2 fills the 1024 buffer exactly.
    const testing::CityFixture city = testing::makeCityFixture(17, 600, 400);
    constexpr int side = 1024;
    PixelBuffer ours = makeBuffer(side);
    PixelBuffer theirs = makeBuffer(side);
    testing::drawCity(*makeCanvas(ours), city, 2);
    testing::drawCityWithQPainter(theirs, city, 2);
    std::int64_t drawn = 0, beyond8 = 0, beyond32 = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int d = distance(ours.pixel(x, y), theirs.pixel(x, y));
            // The counts nest: a pixel beyond 32 is also counted beyond 8. That allows many slight
            // edge differences but few strong ones.
            beyond8 += d > 8;
            beyond32 += d > 32;
            drawn += ours.pixel(x, y) != kClear;
        }
    }
    const std::int64_t all = std::int64_t{side} * side;
    // Two empty images would agree perfectly, so over half of the 1048576 pixels must be drawn.
    // Then at most about 2% may differ by more than 8 and 0.2% by more than 32.
    EXPECT_GT(drawn, all / 2);
    EXPECT_LT(beyond8, all / 50);
    EXPECT_LT(beyond32, all / 500);
}

}  // namespace
}  // namespace cartoweave::render
