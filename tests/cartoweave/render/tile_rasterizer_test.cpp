// The tile rasterizer: slices, transforms, the feature walk (sources,
// replacements, clipping, culling, sort keys, filters) and the background
// and fill painters, probed pixel by pixel at pixel ratios 1 and 2.
#include <gtest/gtest.h>

#include <QDir>

#include <cmath>

#include "cartoweave/src/render/tile_rasterizer.h"
#include "tests/cartoweave/render/raster_fixture.h"

using namespace cartoweave;
using namespace cartoweave::render;
using namespace cartoweave::render::testing;
namespace t = cartoweave::testing;

namespace {

using cartoweave::render::Color;

// These colours and the probes below use straight alpha: blue at half coverage is written {0, 0,
// 1, 0.5}, not {0, 0, 0.5, 0.5}.
constexpr Color kRed{1, 0, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};
constexpr Color kClear{0, 0, 0, 0};

// Positions are in the tile's own 256-unit square, whatever the pixel ratio, so one probe list
// serves ratios 1 and 2. At ratio 2 the point (128, 128) falls on device pixel (256, 256).
struct Probe {
    double x, y;
    Color expected;
};

// Compares with a small tolerance because half coverage is 127.5 on a byte scale and has no exact
// value. EXPECT rather than ASSERT lets the remaining probes report after one fails.
void expectProbes(const PixelBuffer& pixels, double ratio, const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
        const std::uint32_t got = probe(pixels, p.x, p.y, ratio);
        EXPECT_LE(channelDistance(got, p.expected), 2)
            << "at (" << p.x << ", " << p.y << ") ratio " << ratio << ": " << describe(got);
    }
}

// The source tile gets the same key as the display tile, so feature coordinates land unscaled in
// the 0 to 256 square. The source name "s" has to match the one the themes in these tests name, or
// their layers find no features.
TileInput inputWith(const std::vector<t::MvtFeatureSpec>& features, TileKey key = TileKey(14, 8000, 5000)) {
    TileInput input;
    input.key = key;
    input.content.sources["s"] = tileOf(key, features);
    return input;
}

TEST(TileRasterizerTest, PixelScaleAndImageSize) {
    struct Case {
        double ratio;
        double scale;
        int size;
    };
    // The image must be a whole number of pixels, and the scale follows from that size rather than
    // from the ratio. For 1.3, 256 × 1.3 = 332.8 becomes 333 pixels, so the scale is 333 / 256,
    // about 1.3008, and the tile still fills its image exactly.
    for (const Case& c :
         {Case{1, 1, 256}, Case{2, 2, 512}, Case{1.5, 1.5, 384}, Case{1.25, 1.25, 320}, Case{1.3, 333.0 / 256, 333}}) {
        EXPECT_DOUBLE_EQ(TileRasterizer::pixelScaleFor(c.ratio), c.scale) << c.ratio;
        EXPECT_EQ(TileRasterizer::imageSizeFor(c.ratio), c.size) << c.ratio;
    }
    // A ratio of zero or NaN gives size 0, a value callers can test, instead of a size computed
    // from a meaningless number.
    EXPECT_EQ(TileRasterizer::imageSizeFor(0), 0);
    EXPECT_EQ(TileRasterizer::imageSizeFor(std::nan("")), 0);
}

// Keys are zoom, column, row. The scale takes source units to display units, and dx and dy place
// the source tile's origin relative to the display tile's.
TEST(TileRasterizerTest, DisplayTransforms) {
    struct Case {
        TileKey display, source;
        double scale, dx, dy;
    };
    // For a deeper source the offset is its place inside the display tile: 2/3/1 is the lower
    // right child of 1/1/0, so it starts at (128, 128) and its 4096 units shrink to 128. For a
    // shallower one the offset is negative: 5/10/6 lies two columns and two rows into 3/2/1, as 10
    // − 2·4 = 2 and 6 − 1·4 = 2, hence −2 · 256 = −512 both ways.
    for (const Case& c : {
             Case{{1, 1, 0}, {2, 3, 1}, 1.0 / 32, 128, 128},
             Case{{1, -1, 0}, {2, 2, 0}, 1.0 / 32, 0, 0},  // the column wraps
             Case{{5, 10, 6}, {3, 2, 1}, 1024.0 / 4096, -512, -512}, Case{{4, 3, 3}, {4, 3, 3}, 256.0 / 4096, 0, 0},
             Case{{4, -1, 3}, {3, 7, 1}, 512.0 / 4096, -256, -256},  // across the antimeridian
         }) {
        const TileTransform t = TileRasterizer::displayTransform(c.display, c.source, 4096);
        EXPECT_DOUBLE_EQ(t.scale, c.scale) << c.display.toString() << " " << c.source.toString();
        EXPECT_DOUBLE_EQ(t.dx, c.dx) << c.display.toString() << " " << c.source.toString();
        EXPECT_DOUBLE_EQ(t.dy, c.dy) << c.display.toString() << " " << c.source.toString();
    }
}

TEST(TileRasterizerTest, TranslateAndOpacityHelpers) {
    EXPECT_DOUBLE_EQ(TileRasterizer::translateOf(NumListProp::constant({3, -4}), 10).x, 3);
    EXPECT_DOUBLE_EQ(TileRasterizer::translateOf(NumListProp::constant({3, -4}), 10).y, -4);
    // A translate needs exactly two numbers. Lists of one or three yield no offset at all, rather
    // than using the numbers that are there.
    for (const std::vector<double>& odd : {std::vector<double>{1, 2, 3}, std::vector<double>{5}}) {
        const Point p = TileRasterizer::translateOf(NumListProp::constant(odd), 10);
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.y, 0);
    }
    EXPECT_DOUBLE_EQ(TileRasterizer::withOpacity({1, 0, 0, 0.5}, 0.5).a, 0.25);
    // Opacity is capped at 1 before it multiplies the alpha: 3 counts as 1 and leaves 0.5, where a
    // plain product would give 1.5.
    EXPECT_DOUBLE_EQ(TileRasterizer::withOpacity({1, 0, 0, 0.5}, 3).a, 0.5);
}

// Fill and one-device-pixel outline of a square from 64 to 192.
TEST(TileRasterizerTest, FillAndOutline) {
    const ThemePtr theme = themeOf(R"([{"id":"f","type":"fill","source":"s","source-layer":"l",
        "paint":{"fill-color":"#ff0000","fill-outline-color":"#0000ff"}}])");
    const TileInput input = inputWith({polygon({{64, 64}, {192, 64}, {192, 192}, {64, 192}})});
    // The outline stays one device pixel wide at both ratios, so it is half as wide in tile units
    // at ratio 2. That is why the probes beside the edge have to move with the ratio.
    for (double ratio : {1.0, 2.0}) {
        const auto pixels = renderTile(theme, input, ratio);
        ASSERT_TRUE(pixels);
        ASSERT_EQ(pixels->width(), TileRasterizer::imageSizeFor(ratio));
        // One device pixel in tile units. Half of it on either side of 64 hits the centres of the
        // two pixels that touch the edge: 63.5 and 64.5 at ratio 1, 63.75 and 64.25 at ratio 2.
        const double px = 1 / ratio;
        // The outline straddles the edge: half a pixel blue over the red just
        // inside, half a pixel of blue alone just outside.
        expectProbes(*pixels, ratio,
                     {{128, 128, kRed},
                      {32, 32, kClear},
                      {64 + px / 2, 128, {0.5, 0, 0.5, 1}},
                      {64 - px / 2, 128, {0, 0, 1, 0.5}},
                      {128, 192 + px / 2, {0, 0, 1, 0.5}}});
    }
}

TEST(TileRasterizerTest, FillCases) {
    const std::vector<t::MvtFeatureSpec> square{polygon({{64, 64}, {192, 64}, {192, 192}, {64, 192}})};
    // When drawn is false, renderTile is expected to return null rather than an empty image, and
    // the probe list stays empty because there are no pixels to read.
    struct Case {
        const char* what;
        const char* paint;
        bool drawn;
        std::vector<Probe> probes;
    };
    // The delimiter j is needed where the paint holds an rgba() string: its closing parenthesis
    // followed by a quote would otherwise end the raw literal early. The translate cases probe
    // both sides of the move: shifted by 32 the square spans 96 to 224, so 70 is empty and 210
    // red, while an ignored translate leaves it at 64 to 192 and swaps the two results.
    const std::vector<Case> cases{
        {"transparent without outline draws nothing", R"j({"fill-color":"rgba(255,0,0,0)"})j", false, {}},
        {"transparent with outline strokes the outline only",
         R"j({"fill-color":"rgba(255,0,0,0)","fill-outline-color":"#0000ff"})j",
         true,
         {{128, 128, kClear}, {63.5, 128, {0, 0, 1, 0.5}}}},
        {"antialias false suppresses the outline",
         R"({"fill-color":"#ff0000","fill-outline-color":"#0000ff","fill-antialias":false})",
         true,
         {{63.5, 128, kClear}, {64.5, 128, kRed}}},
        {"opacity multiplies the alpha",
         R"j({"fill-color":"rgba(255,0,0,0.5)","fill-opacity":0.5})j",
         true,
         {{128, 128, {1, 0, 0, 0.25}}}},
        {"translate moves the fill",
         R"({"fill-color":"#ff0000","fill-translate":[32,0]})",
         true,
         {{70, 128, kClear}, {210, 128, kRed}}},
        {"a translate of three numbers is ignored",
         R"({"fill-color":"#ff0000","fill-translate":[32,0,1]})",
         true,
         {{70, 128, kRed}, {210, 128, kClear}}},
        {"colour per feature",
         R"({"fill-color":["case",["==",["geometry-type"],"Polygon"],"#0000ff","#ff0000"]})",
         true,
         {{128, 128, kBlue}}},
    };
    for (const Case& c : cases) {
        // The std::string around the first literal makes the + signs join text; two plain
        // character pointers cannot be added.
        const ThemePtr theme = themeOf(
            std::string(R"([{"id":"f","type":"fill","source":"s","source-layer":"l","paint":)") + c.paint + "}]");
        const auto pixels = renderTile(theme, inputWith(square), 1);
        // This compares presence with expectation, so a null result passes for the case that draws
        // nothing. The check below then keeps that case from being dereferenced.
        ASSERT_EQ(pixels != nullptr, c.drawn) << c.what;
        if (pixels) {
            // Adds the case name to failures raised inside expectProbes, which reports just the
            // position, ratio and colour.
            SCOPED_TRACE(c.what);
            expectProbes(*pixels, 1, c.probes);
        }
    }
}

TEST(TileRasterizerTest, BackgroundCoversTheTileAndOpacityZeroDrawsNothing) {
    // No sources are set: a background takes its extent from the tile, not from features.
    const TileInput input;
    const auto pixels =
        renderTile(themeOf(R"([{"id":"b","type":"background","paint":{"background-color":"#0000ff"}}])"), input, 2);
    ASSERT_TRUE(pixels);
    // At ratio 2 the point 255.9 falls on device pixel 511, the last of 512, so a fill that stops
    // one pixel short would show here.
    expectProbes(*pixels, 2, {{0, 0, kBlue}, {255.9, 255.9, kBlue}, {128, 3, kBlue}});
    // With opacity 0 the result is null, the same answer as for a tile on which no layer drew.
    EXPECT_FALSE(renderTile(
        themeOf(R"([{"id":"b","type":"background","paint":{"background-color":"#0000ff","background-opacity":0}}])"),
        input, 2));
}

// Layers later in the list draw over earlier ones; sort keys order features
// within a layer (−0 before 0, ties in feature order).
TEST(TileRasterizerTest, SortKeysOrderFeatures) {
    const ThemePtr theme = themeOf(R"([{"id":"f","type":"fill","source":"s","source-layer":"l",
        "layout":{"fill-sort-key":["get","k"]},
        "paint":{"fill-color":["get","c"]}}])");
    // The squares are identical, so the centre pixel shows just the one painted last. The key is
    // passed as a double because an integer could not carry the sign of −0.
    auto square = [](double k, const char* colour) {
        return polygon({{64, 64}, {192, 64}, {192, 192}, {64, 192}}, {{"k", k}, {"c", std::string(colour)}});
    };
    // Keys 0, −0 draw as −0, 0: the first feature ends on top.
    const auto pixels = renderTile(theme, inputWith({square(0.0, "#ffff00"), square(-0.0, "#0000ff")}), 1);
    ASSERT_TRUE(pixels);
    // Yellow on top proves that −0 sorts below 0. Were the two treated as equal, feature order
    // would decide and blue would cover yellow.
    expectProbes(*pixels, 1, {{128, 128, {1, 1, 0, 1}}});
    // The highest key is on top; equal keys keep feature order.
    const auto second = renderTile(
        theme, inputWith({square(2, "#ff0000"), square(-0.0, "#0000ff"), square(2, "#00ffff"), square(1, "#00ff00")}),
        1);
    // The drawing order is blue (−0), green (1), red (2), cyan (2). Red and cyan tie, and cyan
    // comes later in the tile, so a sort that did not keep the order of ties could leave red on
    // top.
    expectProbes(*second, 1, {{128, 128, {0, 1, 1, 1}}});
}

TEST(TileRasterizerTest, FiltersAndFeatureStateReachTheFeatures) {
    const ThemePtr theme = themeOf(R"([{"id":"f","type":"fill","source":"s","source-layer":"l",
        "filter":[">=",["zoom"],["get","minz"]],
        "paint":{"fill-color":["case",["boolean",["feature-state","hot"],false],"#ff0000","#0000ff"]}}])");
    // The filter compares the zoom with minz, so any zoom from 10 up to but not including 20 keeps
    // the first and third squares and drops the second.
    std::vector<t::MvtFeatureSpec> features{polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{"minz", 10.0}}),
                                            polygon({{150, 0}, {250, 0}, {250, 100}, {150, 100}}, {{"minz", 20.0}}),
                                            polygon({{0, 150}, {100, 150}, {100, 250}, {0, 250}}, {{"minz", 0.0}})};
    // Feature state is looked up by source, source layer and feature id, so this id has to equal
    // the 7 given to setState. The first square has no state, so the false fallback in the theme
    // paints it blue.
    features[2].id = 7;
    TileInput input = inputWith(features);
    input.states->setState("s", "l", Value::fromInt(7), *valueFromJson(Json::parse(R"({"hot":true})")));
    const auto pixels = renderTile(theme, input, 1, 13);
    ASSERT_TRUE(pixels);
    expectProbes(*pixels, 1, {{50, 50, kBlue}, {200, 50, kClear}, {50, 200, kRed}});
}

// A deeper tile standing in for a missing one is clipped to its own square;
// a tile two zooms shallower is scaled by 4.
TEST(TileRasterizerTest, ReplacementsAndOverzoom) {
    const ThemePtr theme =
        themeOf(R"([{"id":"f","type":"fill","source":"s","source-layer":"l","paint":{"fill-color":"#ff0000"}}])");
    TileInput deeper;
    deeper.key = TileKey(14, 8000, 5000);
    // The top-left child, its polygon reaching into its buffer beyond its own square.
    deeper.content.descendantSources["s"] = {
        tileOf(TileKey(15, 16000, 10000), {polygon({{-20, -20}, {300, -20}, {300, 300}, {-20, 300}})})};
    const auto a = renderTile(theme, deeper, 1);
    ASSERT_TRUE(a);
    // The child covers 0 to 128 of the display tile at half scale. Its polygon reaches 300 · 0.5 =
    // 150, so without the clip the points at 129 would be red and would spill into the
    // neighbouring children.
    expectProbes(*a, 1, {{64, 64, kRed}, {127, 64, kRed}, {129, 64, kClear}, {64, 129, kClear}});

    TileInput shallow;
    shallow.key = TileKey(14, 8000, 5000);
    // Zoom 12 tile (2000, 1250): the display tile is its top-left quarter of
    // a quarter, so its units 0..64 cover the whole display tile.
    shallow.content.sources["s"] = tileOf(TileKey(12, 2000, 1250), {polygon({{0, 0}, {32, 0}, {32, 32}, {0, 32}})});
    const auto b = renderTile(theme, shallow, 2);
    ASSERT_TRUE(b);
    // The source square of 32 units is drawn at four times its size, 32 · 4 = 128, so 127 is
    // inside and 129 is outside. The offset is zero because 8000 = 2000 · 4 and 5000 = 1250 · 4.
    expectProbes(*b, 2, {{64, 64, kRed}, {127, 127, kRed}, {129, 64, kClear}, {200, 200, kClear}});
}

// Slicing: the first layer in range always paints, the time check comes
// before every further one, and passed-over layers never ask.
TEST(TileRasterizerTest, Slices) {
    // The indices matter for nextLayer below: "early" is 0, "a" 1, "labels" 2, "heat" 3, "b" 4 and
    // "nothing" 5.
    const ThemePtr theme = themeOf(R"([
      {"id":"early","type":"fill","source":"s","source-layer":"l","maxzoom":5,"paint":{"fill-color":"#00ff00"}},
      {"id":"a","type":"fill","source":"s","source-layer":"l","paint":{"fill-color":"#ff0000"}},
      {"id":"labels","type":"symbol","source":"s","source-layer":"l","layout":{"text-field":"x"}},
      {"id":"heat","type":"heatmap","source":"s","source-layer":"l"},
      {"id":"b","type":"fill","source":"s","source-layer":"l","paint":{"fill-color":"#0000ff","fill-opacity":0.5}},
      {"id":"nothing","type":"fill","source":"s","source-layer":"none","paint":{"fill-color":"#0000ff"}}
    ])");
    const TileInput input = inputWith({polygon({{64, 64}, {192, 64}, {192, 192}, {64, 192}})});
    TileRasterizer r;
    // beginTile has to come before the first slice. The 13 passed here puts "early" out of range,
    // since its maxzoom is 5, so "a" is the first layer to paint.
    r.beginTile(input.data(), theme, 1, 13);
    int asked = 0;
    // Returning true asks the rasterizer to stop. The question first comes up before "b", so
    // nextLayer is 4 and the callback has run once.
    SliceResult first = r.paintSlice([&] {
        ++asked;
        return true;
    });
    EXPECT_EQ(first.nextLayer, 4u);  // stopped before "b"; "labels" and "heat" asked nothing
    EXPECT_TRUE(first.drew);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(r.finished());
    ASSERT_TRUE(r.pixels());
    expectProbes(*r.pixels(), 1, {{128, 128, kRed}});

    // A callback that always says stop still lets one layer paint per slice, so a tile reaches its
    // end however little time a frame has.
    SliceResult second = r.paintSlice([] { return true; });
    EXPECT_EQ(second.nextLayer, 5u);
    EXPECT_TRUE(second.drew);
    // A slice whose only layer draws nothing reports so; the tile is then done.
    SliceResult third = r.paintSlice([] { return true; });
    // nextLayer equals the number of layers once the tile is done. The drew flag speaks for this
    // slice alone: it is false here although earlier slices painted.
    EXPECT_EQ(third.nextLayer, 6u);
    EXPECT_FALSE(third.drew);
    EXPECT_TRUE(r.finished());
    const DecodedImage image = r.takeImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 256);
    EXPECT_EQ(image.format(), PixelFormat::argb32Premultiplied);

    // A tile on which nothing drew gives no image.
    TileRasterizer empty;
    // The source layer "none" is not in the tile, so the fill finds no features. The null callback
    // is accepted, and with a single layer the time check does not come up.
    empty.beginTile(input.data(), themeOf(R"([{"id":"n","type":"fill","source":"s","source-layer":"none"}])"), 1, 13);
    EXPECT_FALSE(empty.paintSlice(nullptr).drew);
    EXPECT_TRUE(empty.finished());
    EXPECT_TRUE(empty.takeImage().isNull());
}

// The rendered fixture tiles, saved for a look at them.
TEST(TileRasterizerTest, SavesTheFixtureTilesAsPng) {
    const std::string folder = KORVELAN_RENDERED_TILES_DIR;
    // mkpath also creates missing parent folders and succeeds when the folder is already there, so
    // repeated runs work. The test checks that tiles render and save, not how they look.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const TileInput city = cityTileInput();
    for (double ratio : {1.0, 2.0}) {
        const auto pixels = renderTile(cityTheme(), city, ratio, 13);
        ASSERT_TRUE(pixels);
        // The ratio is cut to an integer for the file name. That is enough for 1 and 2, but a
        // ratio of 1.5 would overwrite the file of ratio 1.
        EXPECT_TRUE(savePng(*pixels, folder + "/city_ratio" + std::to_string(static_cast<int>(ratio)) + ".png"));
    }
    // Every kind of layer on one tile: hill shading over a tinted raster,
    // footprints, cased, dashed, offset and blurred lines, plain and blurred circles.
    TileInput mixed;
    mixed.key = TileKey(12, 2000, 1400);
    mixed.content.rasters["img"] = RasterTile{mixed.key, rgbaImage(128, [](int x, int y) -> std::uint32_t {
                                                  return ((0x60u + static_cast<std::uint32_t>(x)) << 24) |
                                                         ((0x90u + static_cast<std::uint32_t>(y) / 2) << 16) |
                                                         0x7000ffu;
                                              })};
    // The heights wave between 600 − 250 = 350 and 600 + 250 = 850, giving slopes in several
    // directions for the hill shading. The encoding set below is keyed by the same source name,
    // "dem".
    mixed.content.rasters["dem"] = RasterTile{
        mixed.key, demImage(128, [](int x, int y) { return 600 + 250 * std::sin(x / 14.0) * std::cos(y / 19.0); })};
    mixed.encodings["dem"] = DemEncoding::terrarium();
    // Some lines run from −10 to 266, past both tile edges, so their ends fall outside the picture
    // as they would for a line continuing into the next tile. The kind property selects the style
    // layer that draws a line.
    mixed.content.sources["s"] = tileOf(
        mixed.key, {polygon({{20, 20}, {90, 20}, {90, 80}, {20, 80}}, {{"kind", std::string("a")}}),
                    polygon({{60, 50}, {130, 50}, {130, 110}, {60, 110}}, {{"kind", std::string("b")}}),
                    line({{-10, 150}, {120, 150}, {200, 230}, {266, 230}}, {{"kind", std::string("cased")}}),
                    line({{-10, 190}, {266, 190}}, {{"kind", std::string("dashed")}}),
                    line({{150, 20}, {240, 20}, {240, 110}}, {{"kind", std::string("offset")}}),
                    line({{140, 130}, {250, 130}}, {{"kind", std::string("blurred")}}),
                    point(40, 220, {{"kind", std::string("dot")}}), point(90, 220, {{"kind", std::string("glow")}})});
    // "offset-axis" draws the same feature as "offset" without the shift, so the distance of 8 can
    // be seen against it. The cased line has two strokes of width 2 around a gap of 6, 10 in
    // total.
    const ThemePtr theme = themeOf(R"([
      {"id":"img","type":"raster","source":"img","paint":{"raster-saturation":-0.5,"raster-hue-rotate":40}},
      {"id":"relief","type":"hillshade","source":"dem","paint":{"hillshade-exaggeration":0.8}},
      {"id":"blocks","type":"fill-extrusion","source":"s","source-layer":"l",
       "paint":{"fill-extrusion-color":["match",["get","kind"],"a","#c84030","#3060c8"],"fill-extrusion-opacity":0.7}},
      {"id":"cased","type":"line","source":"s","source-layer":"l","filter":["==",["get","kind"],"cased"],
       "layout":{"line-join":"round"},"paint":{"line-color":"#303030","line-width":2,"line-gap-width":6}},
      {"id":"dashed","type":"line","source":"s","source-layer":"l","filter":["==",["get","kind"],"dashed"],
       "paint":{"line-color":"#ffffff","line-width":3,"line-dasharray":[3,2]}},
      {"id":"offset","type":"line","source":"s","source-layer":"l","filter":["==",["get","kind"],"offset"],
       "paint":{"line-color":"#20a040","line-width":3,"line-offset":8}},
      {"id":"offset-axis","type":"line","source":"s","source-layer":"l","filter":["==",["get","kind"],"offset"],
       "paint":{"line-color":"#000000","line-width":1}},
      {"id":"blurred","type":"line","source":"s","source-layer":"l","filter":["==",["get","kind"],"blurred"],
       "paint":{"line-color":"#ffe000","line-width":8,"line-blur":4}},
      {"id":"dots","type":"circle","source":"s","source-layer":"l",
       "paint":{"circle-radius":12,"circle-color":"#e02080","circle-stroke-width":4,"circle-stroke-color":"#ffffff",
                "circle-blur":["match",["get","kind"],"glow",0.6,0]}}
    ])");
    for (double ratio : {1.0, 2.0}) {
        const auto pixels = renderTile(theme, mixed, ratio, 11);
        ASSERT_TRUE(pixels);
        EXPECT_TRUE(savePng(*pixels, folder + "/mixed_ratio" + std::to_string(static_cast<int>(ratio)) + ".png"));
    }
}

}  // namespace
