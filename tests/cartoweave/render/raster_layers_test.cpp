// Circles, fill extrusions and raster layers: stroke rings, blurred-circle
// ramps, uniform extrusion alpha, raster placement and colour matrices,
// probed at pixel ratios 1 and 2.
#include <gtest/gtest.h>

#include <cmath>

#include "cartoweave/src/render/circle_painter.h"
#include "cartoweave/src/render/raster_layer_painter.h"
#include "tests/cartoweave/render/raster_fixture.h"

using namespace cartoweave;
using namespace cartoweave::render;
using namespace cartoweave::render::testing;
namespace t = cartoweave::testing;

namespace {

using cartoweave::render::Color;

// Channels are floats from 0 to 1 in the order red, green, blue, alpha. kClear, with alpha 0, is
// what a probe expects where nothing was painted.
constexpr Color kRed{1, 0, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};
constexpr Color kClear{0, 0, 0, 0};

// Coordinates are in tile units, 0 to 256 across the tile, not in device pixels. The ratio is
// handed over separately, so one list of probes serves both pixel ratios.
struct Probe {
    double x, y;
    Color expected;
};

// Compares with a tolerance of 2 per probe, which leaves room for rounding in blends. EXPECT does
// not end the test, so one run reports each point that is off.
void expectProbes(const PixelBuffer& pixels, double ratio, const std::vector<Probe>& probes, const char* what) {
    for (const Probe& p : probes) {
        const std::uint32_t got = probe(pixels, p.x, p.y, ratio);
        EXPECT_LE(channelDistance(got, p.expected), 2)
            << what << " at (" << p.x << ", " << p.y << ") ratio " << ratio << ": " << describe(got);
    }
}

// The source name "s" has to match the one layerTheme writes into its layer, otherwise the layer
// finds no data. The tile keeps the default key of TileInput, and tileOf encodes the features for
// that same key.
TileInput inputWith(const std::vector<t::MvtFeatureSpec>& features) {
    TileInput input;
    input.content.sources["s"] = tileOf(input.key, features);
    return input;
}

// Pastes the paint argument into the style as it is, so it must be a complete JSON object, braces
// included. The type is quoted here and is passed bare.
ThemePtr layerTheme(const std::string& type, const std::string& paint) {
    return themeOf(R"([{"id":"x","type":")" + type + R"(","source":"s","source-layer":"l","paint":)" + paint + "}]");
}

TEST(CirclePainterTest, FillStrokeAndEdges) {
    struct Case {
        const char* what;
        std::string paint;
        std::vector<t::MvtFeatureSpec> features;
        // False means renderTile must return null rather than a blank buffer; such cases carry no
        // probes.
        bool drawn;
        std::vector<Probe> probes;
    };
    // Offsets are added to the centre at 128, so 12.5 falls inside a ring of 10 to 14 and 16
    // beyond it. For the centre at x = -5, the fill ends at x = 0 and the stroke at x = 2, so only
    // stroke shows at 0.2; at y = 40 the probe is more than 10 away from the centre and stays
    // clear.
    const std::vector<Case> cases{
        // Radius 10, opaque stroke 4: fill to 12, ring 10..14.
        {"stroke ring",
         R"({"circle-radius":10,"circle-color":"#ff0000","circle-stroke-width":4,"circle-stroke-color":"#0000ff"})",
         {point(128, 128)},
         true,
         {{128, 128, kRed},
          {128 + 8, 128, kRed},
          {128 + 12.5, 128, kBlue},
          {128, 128 - 12.5, kBlue},
          {128 + 16, 128, kClear}}},
        // A translucent stroke keeps the fill at the radius: inside the ring the
        // stroke lies over the background only.
        {"translucent stroke",
         R"j({"circle-radius":10,"circle-color":"#ff0000","circle-stroke-width":4,"circle-stroke-color":"rgba(0,0,255,0.5)"})j",
         {point(128, 128)},
         true,
         {{128 + 12.5, 128, {0, 0, 1, 0.5}}, {128 + 8, 128, kRed}}},
        {"radius 0 draws nothing", R"({"circle-radius":0,"circle-color":"#ff0000"})", {point(128, 128)}, false, {}},
        {"negative stroke width counts as none",
         R"({"circle-radius":5,"circle-color":"#ff0000","circle-stroke-width":-3})",
         {point(128, 128)},
         true,
         {{128, 128, kRed}, {128 + 6, 128, kClear}}},
        // A circle whose centre lies outside the tile still draws its part inside.
        {"centre outside the tile",
         R"({"circle-radius":5,"circle-color":"#ff0000","circle-stroke-width":2,"circle-stroke-color":"#0000ff"})",
         {point(-5, 50)},
         true,
         {{0.2, 50, kBlue}, {0.2, 40, kClear}}},
        {"lines are not circles",
         R"({"circle-radius":5,"circle-color":"#ff0000"})",
         {line({{0, 0}, {256, 256}})},
         false,
         {}},
    };
    for (const Case& c : cases) {
        for (double ratio : {1.0, 2.0}) {
            const auto pixels = renderTile(layerTheme("circle", c.paint), inputWith(c.features), ratio);
            ASSERT_EQ(pixels != nullptr, c.drawn) << c.what;
            // The null check is still needed after the assertion, because a case that expects no
            // drawing passes it with a null buffer.
            if (pixels) expectProbes(*pixels, ratio, c.probes, c.what);
        }
    }
}

TEST(CirclePainterTest, BlurredCircleStops) {
    auto offsets = [](const std::vector<GradientStop>& stops) {
        std::vector<double> out;
        out.reserve(stops.size());
        for (const GradientStop& s : stops) out.push_back(s.offset);
        return out;
    };
    // Blur 0.5 keeps the fill solid up to offset 1 - 0.5 = 0.5, then fades to 1 in eight equal
    // steps of 0.5 / 8 = 0.0625. With the stop at the centre that makes ten.
    const std::vector<double> expected{0, 0.5, 0.5625, 0.625, 0.6875, 0.75, 0.8125, 0.875, 0.9375, 1};
    const std::vector<double> got = offsets(blurredCircleStops(kRed, std::nullopt, 10, 0, 0.5, 2));
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << i;
    // A blur under one device pixel becomes one pixel of the radius: 0.1 of 10.
    const std::vector<double> thin = offsets(blurredCircleStops(kRed, std::nullopt, 10, 0, 0.01, 1));
    EXPECT_NEAR(thin[1], 0.9, 1e-12);
    // The rim is transparent, the centre the fill; with a stroke the colour
    // turns to the stroke's over the fraction inside the fill's edge.
    const std::vector<GradientStop> ringed = blurredCircleStops(kRed, kBlue, 8, 2, 0.2, 2);
    // Radius 8 and stroke 2 give an outer radius of 10, and offsets are fractions of that. The
    // fill's edge is therefore at 8 / 10 = 0.8, which is the stop looked up below.
    EXPECT_LE(ringed.size(), 20u);
    EXPECT_DOUBLE_EQ(ringed.front().color.r, 1);
    EXPECT_DOUBLE_EQ(ringed.back().color.a, 0);
    const auto atInner = std::find_if(ringed.begin(), ringed.end(),
                                      [](const GradientStop& s) { return std::abs(s.offset - 0.8) < 1e-9; });
    // Must come before the dereference: without a stop at 0.8 the search returns the end iterator.
    ASSERT_NE(atInner, ringed.end());
    EXPECT_NEAR(atInner->color.b, 1, 1e-9);
    // A stroke of alpha 0 fades the colour towards transparent near the rim.
    const std::vector<GradientStop> clearStroke = blurredCircleStops(kRed, Color{0, 0, 1, 0}, 8, 2, 0.2, 2);
    EXPECT_LT(std::find_if(clearStroke.begin(), clearStroke.end(),
                           [](const GradientStop& s) { return std::abs(s.offset - 0.8) < 1e-9; })
                  ->color.a,
              1e-9);
}

// The drawn ramp: opaque in the middle, fading to nothing at the outer radius.
TEST(CirclePainterTest, BlurredCirclePixels) {
    for (double ratio : {1.0, 2.0}) {
        const auto pixels = renderTile(layerTheme("circle", R"({"circle-radius":20,"circle-color":"#ff0000",
                                                               "circle-blur":0.5})"),
                                       inputWith({point(128, 128)}), ratio);
        ASSERT_TRUE(pixels);
        expectProbes(*pixels, ratio, {{128, 128, kRed}, {128 + 5, 128, kRed}, {128 + 21, 128, kClear}}, "blurred");
        // The shift leaves the alpha byte. With radius 20 and blur 0.5 the fade runs from 10 to
        // 20, so 15 is halfway down. The wide bounds only demand partial transparency and do not
        // fix the curve; the probe at 18 must then be fainter still.
        const int mid = static_cast<int>(probe(*pixels, 128 + 15, 128, ratio) >> 24);
        EXPECT_GT(mid, 40);
        EXPECT_LT(mid, 215);
        EXPECT_LT(probe(*pixels, 128 + 18, 128, ratio) >> 24, static_cast<std::uint32_t>(mid));
    }
}

TEST(ExtrusionPainterTest, UniformAlpha) {
    // The squares share the range 100 to 160 on both axes, so (130, 130) is covered twice.
    // Blending two separate coats there would give alpha 0.75 at opacity 0.5 and 0.84 at 0.6, so
    // that probe tells opacity applied once to the whole layer from opacity applied per feature.
    const std::vector<t::MvtFeatureSpec> overlapping{
        polygon({{40, 40}, {160, 40}, {160, 160}, {40, 160}}, {{"c", std::string("#ff0000")}}),
        polygon({{100, 100}, {220, 100}, {220, 220}, {100, 220}}, {{"c", std::string("#0000ff")}})};
    struct Case {
        const char* what;
        std::string paint;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases{
        // A constant half-transparent red at opacity 0.6 fills at alpha 0.6, overlaps included.
        {"constant colour",
         R"j({"fill-extrusion-color":"rgba(255,0,0,0.5)","fill-extrusion-opacity":0.6})j",
         {{60, 60, {1, 0, 0, 0.6}}, {130, 130, {1, 0, 0, 0.6}}, {240, 240, kClear}}},
        // Colours per feature at opacity 0.5: the overlap is the later one at 0.5, not darker.
        {"colours per feature",
         R"({"fill-extrusion-color":["get","c"],"fill-extrusion-opacity":0.5})",
         {{60, 60, {1, 0, 0, 0.5}}, {130, 130, {0, 0, 1, 0.5}}, {200, 200, {0, 0, 1, 0.5}}}},
    };
    for (const Case& c : cases) {
        for (double ratio : {1.0, 2.0}) {
            const auto pixels = renderTile(layerTheme("fill-extrusion", c.paint), inputWith(overlapping), ratio);
            ASSERT_TRUE(pixels) << c.what;
            expectProbes(*pixels, ratio, c.probes, c.what);
        }
    }
    // Opacity 0 gives no buffer at all, although the tile has features.
    EXPECT_FALSE(
        renderTile(layerTheme("fill-extrusion", R"({"fill-extrusion-opacity":0})"), inputWith(overlapping), 1));
}

TEST(RasterLayerTest, ColourMatrices) {
    const ThemePtr neutral = themeOf(R"([{"id":"r","type":"raster","source":"r"}])");
    // A layer without colour adjustments yields no matrix instead of an identity one, so the
    // result has to be tested before use. The cast relies on the only layer of the theme being of
    // type raster.
    EXPECT_FALSE(rasterColorMatrix(static_cast<const RasterThemeLayer&>(*neutral->layers()[0]), EvalContext(5)));
    struct Case {
        const char* paint;
        std::vector<std::pair<int, double>> entries;  // index in the 4 × 5 matrix, value
    };
    const double third = 1.0 / 3;
    // An index is row * 5 + column, and column 4 is an offset on the 0 to 255 scale. Contrast 0.5
    // scales by 1 / (1 - 0.5) = 2 and shifts by 127.5 * (1 - 2) = -127.5. Brightness 0.2 to 0.8
    // scales by 0.6 and shifts by 0.2 * 255 = 51. Index 18 is alpha's own factor, which saturation
    // leaves at 1.
    for (const Case& c : {
             Case{R"({"raster-saturation":-1})", {{0, third}, {1, third}, {2, third}, {6, third}, {18, 1}}},
             Case{R"({"raster-contrast":0.5})", {{0, 2}, {6, 2}, {12, 2}, {4, -127.5}, {19, 0}}},
             Case{R"({"raster-brightness-min":0.2,"raster-brightness-max":0.8})", {{0, 0.6}, {12, 0.6}, {4, 51}}},
             Case{R"({"raster-hue-rotate":180})", {{0, -third}, {1, 2 * third}, {2, 2 * third}, {5, 2 * third}}},
         }) {
        const ThemePtr theme =
            themeOf(R"([{"id":"r","type":"raster","source":"r","paint":)" + std::string(c.paint) + "}]");
        const std::optional<ColorMatrix> m =
            rasterColorMatrix(static_cast<const RasterThemeLayer&>(*theme->layers()[0]), EvalContext(5));
        ASSERT_TRUE(m) << c.paint;
        for (const auto& [i, v] : c.entries)
            EXPECT_NEAR((*m)[static_cast<std::size_t>(i)], v, 1e-9) << c.paint << " " << i;
    }
    // Hue −90 is 270.
    const auto matrixOf = [](const char* paint) {
        const ThemePtr theme =
            themeOf(R"([{"id":"r","type":"raster","source":"r","paint":)" + std::string(paint) + "}]");
        // The matrix is returned by value, so it outlives the theme, which ends with this call.
        // Dereferencing without a check is allowed only for paints that do change the colours.
        return *rasterColorMatrix(static_cast<const RasterThemeLayer&>(*theme->layers()[0]), EvalContext(5));
    };
    const ColorMatrix a = matrixOf(R"({"raster-hue-rotate":-90})");
    const ColorMatrix b = matrixOf(R"({"raster-hue-rotate":270})");
    for (std::size_t i = 0; i < 20; ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
    // The product applies the right-hand matrix first.
    ColorMatrix shift = identityColorMatrix();
    shift[4] = 10;
    ColorMatrix doubling = identityColorMatrix();
    doubling[0] = 2;
    // Shifting first and doubling afterwards gives 2 * (r + 10), an offset of 20. In the other
    // order it is 2 * r + 10, an offset of 10.
    EXPECT_DOUBLE_EQ(multiplyColorMatrix(doubling, shift)[4], 20);
    EXPECT_DOUBLE_EQ(multiplyColorMatrix(shift, doubling)[4], 10);
}

TEST(RasterLayerTest, PlacementAndFilters) {
    // Four quadrant colours so the quarter taken from a shallower tile shows.
    const DecodedImage quadrants = rgbaImage(64, [](int x, int y) -> std::uint32_t {
        // These pixels are packed with red in the top byte and alpha in the lowest, unlike the
        // values probe returns, which have alpha on top.
        if (x < 32 && y < 32) return 0xff0000ff;   // red
        if (x >= 32 && y < 32) return 0x00ff00ff;  // green
        if (x < 32) return 0x0000ffff;             // blue
        return 0xffffffff;
    });
    struct Case {
        const char* what;
        std::string paint;
        TileKey raster;
        // Chooses the input slot: true puts the tile in the list of deeper tiles, false makes it
        // the single raster of the source.
        bool descendant;
        std::vector<Probe> probes;
    };
    // Both coordinates halve exactly to (4000, 2500) at zoom 13, which makes this tile the
    // top-left quarter there. At zoom 15 its children start at (16000, 10000), so (16001, 10000)
    // is the top-right one and covers x 128 to 256, y 0 to 128. That is why (60, 60) stays clear
    // in that case.
    const TileKey display(14, 8000, 5000);
    const std::vector<Case> cases{
        {"own zoom covers the square",
         "{}",
         display,
         false,
         {{60, 60, kRed}, {200, 60, {0, 1, 0, 1}}, {60, 200, kBlue}, {200, 200, {1, 1, 1, 1}}}},
        // Zoom 13 tile (4000, 2500): the display tile is its top-left quarter, red.
        {"one zoom shallower gives its quarter",
         R"({"raster-resampling":"nearest"})",
         TileKey(13, 4000, 2500),
         false,
         {{10, 10, kRed}, {250, 250, kRed}}},
        {"a deeper tile fills its part",
         "{}",
         TileKey(15, 16001, 10000),
         true,
         {{150, 10, kRed}, {250, 120, {1, 1, 1, 1}}, {60, 60, kClear}}},
        {"saturation -1 greys by the average",
         R"({"raster-saturation":-1})",
         display,
         false,
         {{60, 60, {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}}, {200, 200, {1, 1, 1, 1}}}},
        {"opacity scales alpha", R"({"raster-opacity":0.5})", display, false, {{60, 60, {1, 0, 0, 0.5}}}},
    };
    for (const Case& c : cases) {
        for (double ratio : {1.0, 2.0}) {
            TileInput input;
            input.key = display;
            // Each input gets its own clone, because the same image is used again for the next
            // ratio and the next case.
            if (c.descendant) input.content.descendantRasters["r"] = {RasterTile{c.raster, quadrants.clone()}};
            else input.content.rasters["r"] = RasterTile{c.raster, quadrants.clone()};
            const ThemePtr theme = themeOf(R"([{"id":"r","type":"raster","source":"r","paint":)" + c.paint + "}]");
            const auto pixels = renderTile(theme, input, ratio);
            ASSERT_TRUE(pixels) << c.what;
            expectProbes(*pixels, ratio, c.probes, c.what);
        }
    }
    TileInput input;
    input.content.rasters["r"] = RasterTile{input.key, quadrants.clone()};
    // A raster covering the tile exactly still gives no buffer at opacity 0.
    EXPECT_FALSE(
        renderTile(themeOf(R"([{"id":"r","type":"raster","source":"r","paint":{"raster-opacity":0}}])"), input, 1));
}

// The filtered pixels of a raster tile are made once per matrix and go with
// the tile's image.
TEST(RasterLayerTest, FilteredPixelsAreCachedPerImage) {
    // The cache is shared by the whole process, so entries left by earlier tests would upset the
    // counts below.
    clearRasterFilterCache();
    const ThemePtr theme = themeOf(R"([{"id":"r","type":"raster","source":"r","paint":{"raster-contrast":0.3}}])");
    {
        // The inner scope ends the life of this input, and of the tile's image with it, before the
        // second one is drawn.
        TileInput input;
        input.content.rasters["r"] = RasterTile{input.key, rgbaImage(32, [](int, int) { return 0x804020ffu; })};
        renderTile(theme, input, 1);
        renderTile(theme, input, 2);
        // Two draws at different ratios leave one entry, so the pixel ratio plays no part in the
        // lookup.
        EXPECT_EQ(rasterFilterCacheSize().entries, 1u);
    }
    // The image is gone: its entry is never found again and is swept by the next one.
    TileInput other;
    other.content.rasters["r"] = RasterTile{other.key, rgbaImage(32, [](int, int) { return 0x204080ffu; })};
    renderTile(theme, other, 1);
    // The count is 1 and not 2 because adding the new entry also removed the one whose image has
    // gone.
    EXPECT_EQ(rasterFilterCacheSize().entries, 1u);
}

}  // namespace
