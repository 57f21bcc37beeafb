// Hill shading: the programs' lookup and its failure, shade parameters,
// neighbour rules, borders from neighbours, the slope cache, and pixels of
// flat and sloped ground at pixel ratios 1 and 2.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/render/hillshade.h"
#include "tests/cartoweave/render/raster_fixture.h"

using namespace cartoweave;
using namespace cartoweave::render;
using namespace cartoweave::render::testing;

namespace {

constexpr double kPi = std::numbers::pi;

// The programs are shared by the whole process, and a failed load is remembered too. Resetting
// before and after each test keeps one test's lookup from deciding what the next one draws.
class HillshadeTest : public ::testing::Test {
protected:
    void SetUp() override { HillshadePrograms::resetForTests(); }
    void TearDown() override {
        HillshadePrograms::resetForTests();
        // A test's sink may refer to its own local variables; left in place, it would write into
        // them after they are gone.
        setLogSink({});
    }
};

// The cast is unchecked, so the theme's first layer must be a hillshade. The reference is only as
// good as the theme: a temporary one lasts to the end of the full expression, so callers take what
// they need within it.
const HillshadeThemeLayer& hillshadeLayer(const ThemePtr& theme) {
    return static_cast<const HillshadeThemeLayer&>(*theme->layers().at(0));
}

// `paint` is the text of a JSON object, pasted in as it is; "{}" leaves every paint property at
// its default.
ThemePtr shadeTheme(const std::string& paint) {
    return themeOf(R"([{"id":"h","type":"hillshade","source":"dem","paint":)" + paint + "}]");
}

// The raster has the tile's own key, so it covers the tile exactly. Its name "dem" must match the
// source in shadeTheme, and the encoding is needed too: without one the layer draws nothing.
TileInput demInput(const std::function<double(int, int)>& elevation, TileKey key = TileKey(12, 2000, 1400)) {
    TileInput input;
    input.key = key;
    input.content.rasters["dem"] = RasterTile{key, demImage(64, elevation)};
    input.encodings["dem"] = DemEncoding::terrarium();
    return input;
}

TEST_F(HillshadeTest, ProgramsThatDoNotLoadDrawNothing) {
    std::vector<std::string> lines;
    setLogSink([&](LogLevel, std::string_view line) { lines.emplace_back(line); });
    // Returning a string instead of a program reports a failure, and that text ends up in
    // parentheses in the log line.
    EXPECT_FALSE(HillshadePrograms::load(
        [](const std::string& key) -> std::variant<HillshadeProgram, std::string> { return "no asset " + key; }));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "hillshade layers are not drawn: their shaders did not load (no asset shaders/hillshade_prepare.frag)");
    // Not retried: the builtin kernels are not looked at again.
    EXPECT_FALSE(HillshadePrograms::load());
    const TileInput input = demInput([](int x, int) { return x * 10.0; });
    // The result is empty because the hillshade is the theme's only layer and draws nothing; with
    // a background below it, the same input gives an image.
    EXPECT_FALSE(renderTile(shadeTheme("{}"), input, 1));
    // The rest of the tile is drawn as usual.
    EXPECT_TRUE(renderTile(themeOf(R"([{"id":"b","type":"background"},
                                      {"id":"h","type":"hillshade","source":"dem"}])"),
                           input, 1));
}

TEST_F(HillshadeTest, ProgramsAreFoundUnderEitherFolder) {
    // Only "shaders/" holds them here.
    const HillshadeProgramLookup builtin = builtinHillshadePrograms();
    const HillshadePrograms* programs =
        HillshadePrograms::load([&](const std::string& key) -> std::variant<HillshadeProgram, std::string> {
            if (key.rfind("shaders/", 0) != 0) return "not here";
            // The built-in lookup knows its programs by the package path, so "shaders/a.frag" is
            // passed on as "packages/cartoweave/shaders/a.frag".
            return builtin("packages/cartoweave/" + key);
        });
    ASSERT_TRUE(programs);
    // A successful load is kept, and loaded() hands out the same object.
    EXPECT_EQ(HillshadePrograms::loaded(), programs);
}

TEST_F(HillshadeTest, ShadeParameters) {
    // Angles come out in radians, directions with a half turn added and not wrapped: 180° becomes
    // 2π. Three directions make three lights, and the single altitude of 30° serves them all.
    const ShadeParameters multi =
        ShadeParameters::of(hillshadeLayer(shadeTheme(R"({"hillshade-method":"multidirectional",
            "hillshade-illumination-direction":[0,90,180],"hillshade-illumination-altitude":[30]})")),
                            EvalContext(10), 0.5);
    EXPECT_EQ(multi.method, 4);
    ASSERT_EQ(multi.lightCount, 3);
    EXPECT_NEAR(multi.directions[2], kPi + kPi, 1e-12);
    for (double altitude : multi.altitudes) EXPECT_NEAR(altitude, 30 * kPi / 180, 1e-12);

    // Without a method the number is 0, the same as for "standard" below. Only the first of the
    // two directions is used, and the altitude of -10° is raised to 0.
    const ShadeParameters single =
        ShadeParameters::of(hillshadeLayer(shadeTheme(R"({"hillshade-illumination-direction":[335,90],
            "hillshade-illumination-altitude":[-10]})")),
                            EvalContext(10), 0.5);
    EXPECT_EQ(single.method, 0);
    EXPECT_EQ(single.lightCount, 1);
    EXPECT_NEAR(single.directions[0], (335 + 180) * kPi / 180, 1e-12);
    EXPECT_DOUBLE_EQ(single.altitudes[0], 0);
    // The upper limit is 90°, so 120° gives π / 2.
    EXPECT_NEAR(ShadeParameters::of(hillshadeLayer(shadeTheme(R"({"hillshade-illumination-altitude":120})")),
                                    EvalContext(10), 0.5)
                    .altitudes[0],
                kPi / 2, 1e-12);
    struct Method {
        const char* name;
        int value;
    };
    for (const Method& m : {Method{"basic", 1}, Method{"combined", 2}, Method{"igor", 3}, Method{"standard", 0}}) {
        EXPECT_EQ(
            ShadeParameters::of(hillshadeLayer(shadeTheme(R"({"hillshade-method":")" + std::string(m.name) + R"("})")),
                                EvalContext(10), 0.5)
                .method,
            m.value)
            << m.name;
    }
}

TEST_F(HillshadeTest, NeighbourRules) {
    using Offsets = std::vector<std::pair<int, int>>;
    // Zoom 12 over a zoom 10 raster (a quarter of its side).
    EXPECT_EQ(HillshadeRenderer::neighboursNeeded({12, 400, 400}, {10, 100, 100}),
              (Offsets{{-1, -1}, {0, -1}, {-1, 0}}));
    // Raster (10, 100, 100) covers zoom 12 tiles 400 to 403 both ways. Tile 400 touches the left
    // and top edges and 403 the right and bottom ones, while 401 touches none and needs no
    // neighbour. The lists are compared in order: top row first, left to right.
    EXPECT_TRUE(HillshadeRenderer::neighboursNeeded({12, 401, 401}, {10, 100, 100}).empty());
    EXPECT_EQ(HillshadeRenderer::neighboursNeeded({12, 403, 403}, {10, 100, 100}), (Offsets{{1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(HillshadeRenderer::neighboursNeeded({10, 100, 100}, {10, 100, 100}).size(), 8u);

    // Zoom 3 has rows and columns 0 to 7. Rows end at the poles, so going above 0 or below 7 gives
    // no key; columns wrap, so -1 becomes 7 and 8 becomes 0.
    EXPECT_FALSE(HillshadeRenderer::neighbourKey({3, 2, 0}, 0, -1));
    EXPECT_FALSE(HillshadeRenderer::neighbourKey({3, 2, 7}, 1, 1));
    EXPECT_EQ(HillshadeRenderer::neighbourKey({3, 0, 4}, -1, 0), TileKey(3, 7, 4));
    EXPECT_EQ(HillshadeRenderer::neighbourKey({3, 7, 4}, 1, 1), TileKey(3, 0, 5));

    // At zoom 14 the exponent is 0.3 smaller, which makes the scale 2^0.3, about 1.23, times
    // larger. At 15 and 20 that term is gone.
    EXPECT_DOUBLE_EQ(HillshadeRenderer::slopeScale(512, 14), 512 / std::exp2(28.2562 - 0.3 - 14));
    EXPECT_DOUBLE_EQ(HillshadeRenderer::slopeScale(512, 15), 512 / std::exp2(28.2562 - 15));
    EXPECT_DOUBLE_EQ(HillshadeRenderer::slopeScale(512, 20), 512 / std::exp2(28.2562 - 20));
}

TEST_F(HillshadeTest, BorderFromNeighbours) {
    const DecodedImage centre = rgbaImage(4, [](int, int) { return 0x101010ffu; });
    const DecodedImage right = rgbaImage(4, [](int x, int) { return x == 0 ? 0x200000ffu : 0x300000ffu; });
    const DecodedImage small = rgbaImage(2, [](int, int) { return 0x400000ffu; });
    const std::optional<RgbaImage> b = HillshadeRenderer::bordered(centre, [&](int dx, int dy) -> const DecodedImage* {
        if (dx == 1 && dy == 0) return &right;
        if (dx == -1 && dy == 0) return &small;  // another size: ignored
        return nullptr;
    });
    // A 4-pixel image gets two more pixels on each side, 4 + 2 + 2 = 8. The centre fills columns 2
    // to 5, and the right neighbour's columns 0 and 1 land in 6 and 7.
    ASSERT_TRUE(b);
    ASSERT_EQ(b->size, 8);
    auto red = [&](int x, int y) {
        return b->bytes[(static_cast<std::size_t>(y) * 8 + static_cast<std::size_t>(x)) * 4];
    };
    EXPECT_EQ(red(6, 3), 0x20);  // the right neighbour's first column
    EXPECT_EQ(red(7, 3), 0x30);  // and its second
    EXPECT_EQ(red(0, 3), 0x10);  // the left edge replicated
    EXPECT_EQ(red(3, 0), 0x10);  // the top edge replicated
    // A raster one pixel wide gives no image, even with no neighbour lookup supplied.
    EXPECT_FALSE(HillshadeRenderer::bordered(rgbaImage(1, [](int, int) { return 0u; }), nullptr));
}

// Flat ground is shaded evenly; ground rising to the east is lit by a light
// from the west and shadowed by one from the east.
TEST_F(HillshadeTest, FlatAndSlopedGround) {
    for (double ratio : {1.0, 2.0}) {
        const TileInput flat = demInput([](int, int) { return 500.0; });
        const auto even = renderTile(themeOf(R"([{"id":"b","type":"background","paint":{"background-color":"#808080"}},
                                               {"id":"h","type":"hillshade","source":"dem"}])"),
                                     flat, ratio, 11);
        ASSERT_TRUE(even);
        // One sample near a corner is the reference; those close to the other edges would differ
        // if the missing neighbours made a false slope there.
        const std::uint32_t first = probe(*even, 10, 10, ratio);
        for (double x : {10.0, 100.0, 250.0})
            for (double y : {10.0, 128.0, 245.0}) EXPECT_EQ(probe(*even, x, y, ratio), first) << x << " " << y;

        // The ground rises by 40 for each pixel to the east, so the slope faces west.
        const TileInput slope = demInput([](int x, int) { return 40.0 * x; });
        // The transparent accent leaves only highlight or shadow colour in the pixel, which the
        // exact colour checks below need.
        auto shaded = [&](int direction) {
            return renderTile(shadeTheme(R"({"hillshade-illumination-direction":)" + std::to_string(direction) +
                                         R"j(,"hillshade-exaggeration":1,"hillshade-accent-color":"rgba(0,0,0,0)"})j"),
                              slope, ratio, 11);
        };
        const auto fromWest = shaded(270);
        const auto fromEast = shaded(90);
        ASSERT_TRUE(fromWest && fromEast);
        const std::uint32_t lit = probe(*fromWest, 128, 128, ratio);
        const std::uint32_t dark = probe(*fromEast, 128, 128, ratio);
        // Lit: highlight white; in shadow: black. Both clearly visible.
        EXPECT_GT(lit >> 24, 40u) << describe(lit);
        // The alpha is in the top byte and colours are premultiplied, so in pure white the red
        // equals the alpha.
        EXPECT_EQ((lit >> 16) & 0xff, lit >> 24) << describe(lit);
        EXPECT_GT(dark >> 24, 40u) << describe(dark);
        EXPECT_EQ(dark & 0xffffffu, 0u) << describe(dark);
        // Exaggeration above 1 is used as 1; 0 draws nothing.
        const auto three = renderTile(shadeTheme(R"j({"hillshade-illumination-direction":270,
            "hillshade-exaggeration":3,"hillshade-accent-color":"rgba(0,0,0,0)"})j"),
                                      slope, ratio, 11);
        ASSERT_TRUE(three);
        EXPECT_EQ(probe(*three, 128, 128, ratio), lit);
        EXPECT_FALSE(renderTile(shadeTheme(R"({"hillshade-exaggeration":0})"), slope, ratio, 11));
    }
}

// Slopes are made once per raster, image and neighbour set.
TEST_F(HillshadeTest, SlopeImagesAreCached) {
    TileInput input = demInput([](int x, int y) { return 10.0 * x + 5.0 * y; });
    const ThemePtr theme = shadeTheme("{}");
    renderTile(theme, input, 1, 11);
    renderTile(theme, input, 2, 11);
    // The pixel ratio is not part of what identifies a slope image, so both renders share one. The
    // exact counts hold only if the cache starts empty, as earlier tests in the same process make
    // slopes too.
    EXPECT_EQ(HillshadeRenderer::cachedSlopeImages(), 1u);
    // A neighbour arriving changes the border, so the slopes are made again.
    input.content.neighbourRasters["dem"] = {
        RasterTile{TileKey(12, 2001, 1400), demImage(64, [](int, int) { return 900.0; })}};
    renderTile(theme, input, 1, 11);
    // The earlier entry stays beside the new one, hence two.
    EXPECT_EQ(HillshadeRenderer::cachedSlopeImages(), 2u);
    // No encoding for the source: nothing is drawn.
    input.encodings.clear();
    EXPECT_FALSE(renderTile(theme, input, 1, 11));
}

}  // namespace
