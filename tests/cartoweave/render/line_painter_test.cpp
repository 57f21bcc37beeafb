// Line painting: style evaluation (blur narrowing), dashes, offsets and
// their corners, and pixel probes of cased, dashed, offset and blurred lines
// at pixel ratios 1 and 2.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cartoweave/src/render/line_painter.h"
#include "tests/cartoweave/render/raster_fixture.h"

using namespace cartoweave;
using namespace cartoweave::render;
using namespace cartoweave::render::testing;
namespace t = cartoweave::testing;

namespace {

using cartoweave::render::Color;

constexpr Color kRed{1, 0, 0, 1};
constexpr Color kClear{0, 0, 0, 0};

TileInput inputWith(const std::vector<t::MvtFeatureSpec>& features) {
    TileInput input;
    input.content.sources["s"] = tileOf(input.key, features);
    return input;
}

ThemePtr lineTheme(const std::string& paint, const std::string& layout = "{}") {
    return themeOf(R"([{"id":"l","type":"line","source":"s","source-layer":"l","layout":)" + layout + R"(,"paint":)" +
                   paint + "}]");
}

const LineThemeLayer& lineLayer(const ThemePtr& theme) {
    return static_cast<const LineThemeLayer&>(*theme->layers().at(0));
}

int alphaAt(const PixelBuffer& pixels, double x, double y, double ratio) {
    return static_cast<int>(probe(pixels, x, y, ratio) >> 24);
}

TEST(LinePainterTest, BlurNarrowsTheStroke) {
    struct Case {
        double width, blur, scale;
        double strokeWidth, sigma, alpha;
    };
    for (const Case& c : {Case{4, 0.5, 2, 3.5, 0, 1}, Case{4, 2, 2, 2.25, std::sqrt((2.25 * 2.25 - 0.25) / 12), 0.9},
                          Case{2, 3, 1, 1.5, 0, 0.375}}) {
        const ThemePtr theme = lineTheme(R"({"line-width":)" + std::to_string(c.width) + R"(,"line-blur":)" +
                                         std::to_string(c.blur) + "}");
        const std::optional<LineStyle> style = lineStyle(lineLayer(theme), EvalContext(13), c.scale);
        ASSERT_TRUE(style);
        EXPECT_DOUBLE_EQ(style->stroke.width, c.strokeWidth) << c.width << " " << c.blur;
        EXPECT_NEAR(style->blurSigma, c.sigma, 1e-9) << c.width << " " << c.blur;
        EXPECT_NEAR(style->color.a, c.alpha, 1e-9) << c.width << " " << c.blur;
    }
    EXPECT_NEAR(lineBlurSigma(2.25, 2), 0.633, 0.001);
    for (const char* nothing :
         {R"({"line-opacity":0})", R"j({"line-color":"rgba(0,0,0,0)"})j", R"({"line-width":0})"}) {
        EXPECT_FALSE(lineStyle(lineLayer(lineTheme(nothing)), EvalContext(13), 1)) << nothing;
        EXPECT_FALSE(renderTile(lineTheme(nothing), inputWith({line({{0, 128}, {256, 128}})}), 1)) << nothing;
    }
}

// The x ranges of the dashes of a straight run along x.
std::vector<std::pair<double, double>> dashesOf(const Path& path) {
    std::vector<std::pair<double, double>> out;
    for (const Path::Element& e : path.elements()) {
        if (e.op == Path::Op::Move) out.emplace_back(e.x, e.x);
        else if (e.op == Path::Op::Line) out.back().second = e.x;
    }
    return out;
}

TEST(LinePainterTest, DashRuns) {
    const std::vector<float> run{0, 0, 12, 0};
    const TileTransform identity;
    struct Case {
        const char* what;
        std::vector<double> dashes;
        double phase;
        std::vector<std::pair<double, double>> expected;
    };
    const std::vector<Case> cases{
        {"3 on, 2 off", {3, 2}, 0, {{0, 3}, {5, 8}, {10, 12}}},
        // Period 12 (odd list doubled); 7 is in the fifth entry, an "on" of 2.
        {"phase 7 of [1, 2, 3]", {1, 2, 3}, 7, {{0, 2}, {5, 6}, {8, 11}}},
        {"phase beyond a period", {3, 2}, 11, {{0, 2}, {4, 7}, {9, 12}}},
    };
    for (const Case& c : cases) {
        Path path;
        dashRun(path, run, identity, c.dashes, false, c.phase);
        const auto got = dashesOf(path);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, c.expected[i].first, 1e-9) << c.what << " dash " << i;
            EXPECT_NEAR(got[i].second, c.expected[i].second, 1e-9) << c.what << " dash " << i;
        }
    }
    // A dash open at a vertex continues as one sub-path around the corner.
    Path corner;
    dashRun(corner, std::vector<float>{0, 0, 2, 0, 2, 2}, identity, {3, 1}, false, 0);
    ASSERT_GE(corner.elements().size(), 3u);
    EXPECT_EQ(corner.elements()[0].op, Path::Op::Move);
    EXPECT_EQ(corner.elements()[1].op, Path::Op::Line);
    EXPECT_EQ(corner.elements()[2].op, Path::Op::Line);
}

TEST(LinePainterTest, OffsetCorners) {
    const TileTransform identity;
    struct Case {
        const char* what;
        std::vector<float> run;
        double offset;
        std::size_t points;
    };
    const double turn = 150 * std::acos(-1.0) / 180;
    // A 150° turn with legs of 10 (long enough for an inside mitre at offset 1).
    const std::vector<float> sharp{
        0, 0, 10, 0, static_cast<float>(10 + 10 * std::cos(turn)), static_cast<float>(10 * std::sin(turn))};
    const std::vector<Case> cases{
        {"right angle, inside", {0, 0, 10, 0, 10, 10}, 1, 3},
        {"right angle, outside", {0, 0, 10, 0, 10, 10}, -1, 3},
        {"150 degrees, inside", sharp, 1, 3},
        {"150 degrees, outside: bevel", sharp, -1, 4},
        {"150 degrees, legs too short for the inside mitre",
         {0, 0, 1, 0, 1 + static_cast<float>(std::cos(turn)), static_cast<float>(std::sin(turn))},
         1,
         4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offsetRun(c.run, identity, false, c.offset).size() / 2, c.points) << c.what;
    }
    // The right angle's mitre points: (9, 1) inside, (11, −1) outside.
    const std::vector<float> inside = offsetRun(std::vector<float>{0, 0, 10, 0, 10, 10}, identity, false, 1);
    EXPECT_FLOAT_EQ(inside[2], 9);
    EXPECT_FLOAT_EQ(inside[3], 1);
    const std::vector<float> outside = offsetRun(std::vector<float>{0, 0, 10, 0, 10, 10}, identity, false, -1);
    EXPECT_FLOAT_EQ(outside[2], 11);
    EXPECT_FLOAT_EQ(outside[3], -1);
    // A closed square offset outwards keeps four corners; a NaN offset places nothing.
    EXPECT_EQ(offsetRun(std::vector<float>{0, 0, 10, 0, 10, 10, 0, 10, 0, 0}, identity, true, -1).size(), 8u);
    EXPECT_TRUE(offsetRun(std::vector<float>{0, 0, 10, 0}, identity, false, std::nan("")).empty());
}

TEST(LinePainterTest, OffsetLineRunsFollowTheClip) {
    PreparedFeature f;
    f.type = PreparedGeomType::line;
    f.rings = std::make_shared<const FeatureRings>(std::vector<std::vector<float>>{{-4096, 100, 8192, 100}});
    f.minX = -4096;
    f.maxX = 8192;
    f.minY = f.maxY = 100;
    // Same zoom: no clip, one run; two zooms shallower: clipped to the window.
    EXPECT_EQ(offsetLineRuns({14, 8000, 5000}, {14, 8000, 5000}, 4096, f, {}, 2).size(), 1u);
    const std::vector<OffsetRun> clipped = offsetLineRuns({14, 8000, 5000}, {12, 2000, 1250}, 4096, f, {}, 2);
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_NEAR(clipped[0].run[0], -64, 1e-3);
    EXPECT_NEAR(clipped[0].run[1], 100 * 0.25 + 2, 1e-3);
}

struct LineProbe {
    double x, y;
    Color expected;
};

TEST(LinePainterTest, PaintedLines) {
    struct Case {
        const char* what;
        std::string paint;
        std::string layout;
        std::vector<std::pair<double, double>> points;
        std::vector<LineProbe> probes;
    };
    const std::vector<Case> cases{
        // Width 1, gap 2: 4 units wide with the middle 2 cleared.
        {"cased line",
         R"({"line-color":"#ff0000","line-width":1,"line-gap-width":2})",
         "{}",
         {{-10, 128}, {266, 128}},
         {{128, 128.2, kClear}, {128, 127.8, kClear}, {128, 126.5, kRed}, {128, 129.5, kRed}, {128, 131, kClear}}},
        // Width 2, dashes [3, 2] in widths: on 0..6, off 6..10, on 10..16.
        {"dashes",
         R"({"line-color":"#ff0000","line-width":2,"line-dasharray":[3,2]})",
         "{}",
         {{0, 128}, {256, 128}},
         {{3, 128, kRed}, {8, 128, kClear}, {13, 128, kRed}, {18, 128, kClear}}},
        {"one dash entry draws solid",
         R"({"line-color":"#ff0000","line-width":2,"line-dasharray":[3]})",
         "{}",
         {{0, 128}, {256, 128}},
         {{3, 128, kRed}, {8, 128, kRed}}},
        // Offset 10 to the right of travel: along +x that is +y; the corner's
        // inside mitre point is (140, 110).
        {"offset corner",
         R"({"line-color":"#ff0000","line-width":2,"line-offset":10})",
         "{}",
         {{50, 100}, {150, 100}, {150, 200}},
         {{100, 110, kRed}, {100, 100, kClear}, {140, 150, kRed}, {150, 150, kClear}, {145, 110, kClear}}},
        // Width 10 from (50, 128) to (150, 128), then down to (150, 228).
        {"round cap and join",
         R"({"line-color":"#ff0000","line-width":10})",
         R"({"line-cap":"round","line-join":"round"})",
         {{50, 128}, {150, 128}, {150, 228}},
         {{46, 128, kRed}, {43, 121, kClear}, {152.5, 125.5, kRed}, {154.5, 123.5, kClear}, {150, 231, kRed}}},
        {"butt cap, miter join",
         R"({"line-color":"#ff0000","line-width":10})",
         "{}",
         {{50, 128}, {150, 128}, {150, 228}},
         {{47, 128, kClear}, {154.5, 123.5, kRed}, {150, 230, kClear}}},
        {"square cap, bevel join",
         R"({"line-color":"#ff0000","line-width":10})",
         R"({"line-cap":"square","line-join":"bevel"})",
         {{50, 128}, {150, 128}, {150, 228}},
         {{46, 124, kRed}, {154.5, 123.5, kClear}, {152, 126, kRed}, {154, 231, kRed}}},
        {"translate",
         R"({"line-color":"#ff0000","line-width":2,"line-translate":[0,20]})",
         "{}",
         {{0, 100}, {256, 100}},
         {{128, 120, kRed}, {128, 100, kClear}}},
    };
    for (const Case& c : cases) {
        for (double ratio : {1.0, 2.0}) {
            const auto pixels = renderTile(lineTheme(c.paint, c.layout), inputWith({line(c.points)}), ratio);
            ASSERT_TRUE(pixels) << c.what;
            for (const LineProbe& p : c.probes) {
                const std::uint32_t got = probe(*pixels, p.x, p.y, ratio);
                EXPECT_LE(channelDistance(got, p.expected), 2)
                    << c.what << " at (" << p.x << ", " << p.y << ") ratio " << ratio << ": " << describe(got);
            }
        }
    }
}

// A line that turns straight back gets its round join round the tip, not
// behind it.
TEST(LinePainterTest, RoundJoinOfAFullReversal) {
    for (double ratio : {1.0, 2.0}) {
        const auto pixels =
            renderTile(lineTheme(R"({"line-color":"#ff0000","line-width":10})", R"({"line-join":"round"})"),
                       inputWith({line({{50, 128}, {150, 128}, {60, 128}})}), ratio);
        ASSERT_TRUE(pixels);
        EXPECT_LE(channelDistance(probe(*pixels, 153.5, 128, ratio), kRed), 2) << ratio;
        EXPECT_LE(channelDistance(probe(*pixels, 156.5, 128, ratio), kClear), 2) << ratio;
    }
}

// Lines of one look are stroked together, but a line of another colour drawn
// between them still lies under the later ones and over the earlier ones.
TEST(LinePainterTest, DrawingOrderAcrossColours) {
    constexpr Color kBlue{0, 0, 1, 1};
    const auto theme = lineTheme(R"({"line-color":["get","c"],"line-width":10})");
    for (double ratio : {1.0, 2.0}) {
        const auto pixels = renderTile(theme,
                                       inputWith({line({{20, 100}, {236, 100}}, {{"c", std::string("#ff0000")}}),
                                                  line({{100, 20}, {100, 236}}, {{"c", std::string("#0000ff")}}),
                                                  line({{100, 60}, {100, 140}}, {{"c", std::string("#ff0000")}}),
                                                  line({{20, 180}, {236, 180}}, {{"c", std::string("#ff0000")}})}),
                                       ratio);
        ASSERT_TRUE(pixels);
        EXPECT_LE(channelDistance(probe(*pixels, 100, 100, ratio), kRed), 2) << ratio;  // the third line, on top
        EXPECT_LE(channelDistance(probe(*pixels, 100, 180, ratio), kRed), 2) << ratio;  // the fourth, over blue
        EXPECT_LE(channelDistance(probe(*pixels, 100, 160, ratio), kBlue), 2) << ratio;
        EXPECT_LE(channelDistance(probe(*pixels, 60, 100, ratio), kRed), 2) << ratio;
    }
}

// A polygon under a line layer is outlined as a closed ring; points are not drawn.
TEST(LinePainterTest, PolygonsAreOutlinedAndPointsIgnored) {
    const auto pixels =
        renderTile(lineTheme(R"({"line-color":"#ff0000","line-width":2})"),
                   inputWith({polygon({{64, 64}, {192, 64}, {192, 192}, {64, 192}}), point(30, 30)}), 1);
    ASSERT_TRUE(pixels);
    EXPECT_LE(channelDistance(probe(*pixels, 64, 128, 1), kRed), 2);  // the closing edge
    EXPECT_LE(channelDistance(probe(*pixels, 128, 128, 1), kClear), 2);
    EXPECT_LE(channelDistance(probe(*pixels, 30, 30, 1), kClear), 2);
}

// The alpha across a blurred line rises smoothly to a plateau and falls
// symmetrically; the blur does not reach further than the stroke plus 3σ.
TEST(LinePainterTest, BlurredLineAlphaProfile) {
    for (double ratio : {1.0, 2.0}) {
        const auto pixels = renderTile(lineTheme(R"({"line-color":"#ff0000","line-width":6,"line-blur":3})"),
                                       inputWith({line({{-10, 128}, {266, 128}})}), ratio);
        ASSERT_TRUE(pixels);
        const std::optional<LineStyle> style = lineStyle(lineLayer(lineTheme(R"({"line-width":6,"line-blur":3})")),
                                                         EvalContext(13), TileRasterizer::pixelScaleFor(ratio));
        ASSERT_TRUE(style && style->blurSigma > 0);
        const double half = style->stroke.width / 2;
        const double sigma = style->blurSigma;
        // The expected alpha: a band of the stroke's width blurred by σ.
        auto expected = [&](double d) {
            const double s = sigma * std::sqrt(2.0);
            return 255 * style->color.a * 0.5 * (std::erf((d + half) / s) - std::erf((d - half) / s));
        };
        const double px = 1 / TileRasterizer::pixelScaleFor(ratio);
        for (double d : {0.0, 1.0, 2.0, 3.0, 4.0, 6.0}) {
            // Pixel centres at this distance above and below the line.
            const double above = 128 - d - px / 2;
            const double below = 128 + d + px / 2;
            const int a = alphaAt(*pixels, 128, above, ratio);
            const int b = alphaAt(*pixels, 128, below, ratio);
            EXPECT_NEAR(a, b, 2) << "ratio " << ratio << " distance " << d;
            EXPECT_NEAR(a, expected(d + px / 2), 8) << "ratio " << ratio << " distance " << d;
        }
        EXPECT_EQ(alphaAt(*pixels, 128, 128 - half - 3 * sigma - 2, ratio), 0);
    }
}

}  // namespace

// Style values are unbounded: a width, gap, offset or circle radius far
// beyond any tile still paints what it covers (here the whole tile, or
// nothing when the gap or the offset takes the line away), and nothing on the
// way is cast to an integer that cannot hold it.
TEST(LinePainterTest, ExtremeStyleValuesPaintWhatTheyCover) {
    struct Case {
        const char* what;
        std::string paint;
        std::string layout;
        cartoweave::render::Color expected;
    };
    const std::vector<Case> cases{
        {"wide line", R"({"line-color":"#ff0000","line-width":1e300})", "{}", kRed},
        {"wide round line", R"({"line-color":"#ff0000","line-width":1e30})",
         R"({"line-cap":"round","line-join":"round"})", kRed},
        {"wide gap", R"({"line-color":"#ff0000","line-width":2,"line-gap-width":1e300})", "{}", kClear},
        {"wide cased line", R"({"line-color":"#ff0000","line-width":1e300,"line-gap-width":2})", "{}", kRed},
        {"far offset", R"({"line-color":"#ff0000","line-width":2,"line-offset":-1e300})", "{}", kClear},
    };
    const TileInput input = inputWith({line({{-10, 128}, {266, 128}})});
    for (const Case& c : cases) {
        for (double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << c.what << " ratio " << ratio);
            const auto pixels = renderTile(lineTheme(c.paint, c.layout), input, ratio);
            if (c.expected.a == 0 && !pixels) continue;
            ASSERT_TRUE(pixels);
            for (const auto& [x, y] : {std::pair{5.0, 5.0}, std::pair{128.0, 60.0}, std::pair{250.0, 250.0}}) {
                const std::uint32_t got = probe(*pixels, x, y, ratio);
                EXPECT_LE(channelDistance(got, c.expected), 2) << "at (" << x << ", " << y << "): " << describe(got);
            }
        }
    }
    // A circle of that radius around the tile's centre covers it all.
    const auto circle = renderTile(themeOf(R"([{"id":"c","type":"circle","source":"s","source-layer":"l",)"
                                           R"("paint":{"circle-color":"#ff0000","circle-radius":1e300}}])"),
                                   inputWith({point(128, 128)}), 1);
    ASSERT_TRUE(circle);
    EXPECT_LE(channelDistance(probe(*circle, 5, 5, 1), kRed), 2) << describe(probe(*circle, 5, 5, 1));

    // Blurs and widths past any tile come out finite and bounded.
    for (const char* paint : {R"({"line-width":1e300,"line-blur":1e300})", R"({"line-width":4,"line-blur":1e300})",
                              R"({"line-width":1e300,"line-gap-width":1e300,"line-offset":1e300})"}) {
        const std::optional<LineStyle> style = lineStyle(lineLayer(lineTheme(paint)), EvalContext(13), 2);
        ASSERT_TRUE(style) << paint;
        for (const double v :
             {style->width, style->gapWidth, style->offset, style->blur, style->blurSigma, style->stroke.width}) {
            EXPECT_TRUE(std::isfinite(v) && std::abs(v) < 1e6) << paint << ": " << v;
        }
    }
}
