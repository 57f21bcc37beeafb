// Icons fitted to their text: whole-sprite fits, content boxes, stretch
// ranges that keep the borders, collapsed and unstretchable content, and the
// mesh the stretched sprite is drawn with.
#include "cartoweave/src/render/icon_text_fit.h"

#include <gtest/gtest.h>

#include <optional>

namespace cartoweave {
namespace {

using Ranges = std::vector<std::pair<double, double>>;

void expectSegments(const std::vector<AxisSegment>& got, const std::vector<AxisSegment>& expected,
                    const std::string& name) {
    ASSERT_EQ(got.size(), expected.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].sourceStart, expected[i].sourceStart, 1e-9) << name << " " << i;
        EXPECT_NEAR(got[i].sourceEnd, expected[i].sourceEnd, 1e-9) << name << " " << i;
        EXPECT_NEAR(got[i].destStart, expected[i].destStart, 1e-9) << name << " " << i;
        EXPECT_NEAR(got[i].destEnd, expected[i].destEnd, 1e-9) << name << " " << i;
    }
}

TEST(IconTextFit, AxisSegments) {
    struct Case {
        std::string name;
        bool fitted;
        std::optional<Ranges> stretch;
        double a, b, extent, contentStart, contentEnd, scale;
        std::vector<AxisSegment> expected;
    } cases[] = {
        // Natural size, centred on the target.
        {"unfitted", false, Ranges{{10, 20}}, 100, 160, 20, 0, 20, 0.5, {{0, 20, 125, 135}}},
        // The whole sprite stretches over the target.
        {"whole", true, std::nullopt, 100, 160, 20, 0, 20, 1, {{0, 20, 100, 160}}},
        // The content box lands on the target, the border outside it scaled alike.
        {"content", true, std::nullopt, 100, 160, 20, 5, 15, 1, {{0, 20, 70, 190}}},
        // Fixed parts inside the content are 10 long: k = (60 - 10) / 10 = 5.
        {"stretch range",
         true,
         Ranges{{10, 20}},
         100,
         160,
         30,
         5,
         25,
         1,
         {{0, 10, 95, 105}, {10, 20, 105, 155}, {20, 30, 155, 165}}},
        // A target narrower than the fixed parts: the stretch collapses.
        {"collapsed", true, Ranges{{10, 20}}, 0, 5, 30, 0, 30, 1, {{0, 10, 0, 10}, {10, 20, 10, 10}, {20, 30, 10, 20}}},
        // Nothing stretchable in the content: the unstretched content (10 to
        // 20, 20 long at scale 2) is centred on the target.
        {"unstretchable content", true, Ranges{{0, 4}}, 0, 100, 30, 10, 20, 2, {{0, 4, 20, 28}, {4, 30, 28, 80}}},
        // Ranges reaching past the sprite are clamped to it.
        {"clamped ranges",
         true,
         Ranges{{-5, 10}, {20, 40}},
         0,
         40,
         30,
         0,
         30,
         1,
         {{0, 10, 0, 15}, {10, 20, 15, 25}, {20, 30, 25, 40}}},
    };
    for (const Case& c : cases)
        expectSegments(fitAxis(c.fitted, c.stretch, c.a, c.b, c.extent, c.contentStart, c.contentEnd, c.scale),
                       c.expected, c.name);
}

TEST(IconTextFit, FittedIcons) {
    IconSprite plain{.sheetX = 40, .sheetY = 60, .width = 20, .height = 10};
    IconSprite boxed = plain;
    boxed.content = IconSprite::Content{5, 2, 15, 8};
    IconSprite stretched{.sheetX = 40, .sheetY = 60, .width = 30, .height = 10};
    stretched.stretchX = Ranges{{10, 20}};
    stretched.content = IconSprite::Content{5, 0, 25, 10};

    struct Case {
        std::string name;
        IconSprite sprite;
        IconFitInput input;
        LabelBox rect;
        bool mesh;
    } cases[] = {
        // Width only: the text's width plus the left (4) and right (2) margins,
        // shifted by the offset (1, 2) icon sizes; the natural height 2 × 10
        // centred on the text's middle plus the offset.
        {"width",
         plain,
         {.mode = IconTextFit::width,
          .iconSize = 2,
          .padding = {1, 2, 3, 4},
          .offset = {1, 2},
          .textBox = {100, 50, 160, 70}},
         {98, 54, 164, 74},
         false},
        {"height",
         plain,
         {.mode = IconTextFit::height, .iconSize = 1, .padding = {1, 2, 3, 4}, .textBox = {100, 50, 160, 70}},
         {120, 49, 140, 73},
         false},
        // The content box maps onto the text box; the border scales with it.
        {"both with content",
         boxed,
         {.mode = IconTextFit::both, .textBox = {100, 50, 160, 70}},
         {70, 50 - 2 * 20.0 / 6, 190, 50 - 2 * 20.0 / 6 + 10 * 20.0 / 6},
         false},
        // A sheet at pixel ratio 2 is half as large on screen when not fitted.
        {"pixel ratio",
         IconSprite{.width = 20, .height = 10, .pixelRatio = 2},
         {.mode = IconTextFit::width, .textBox = {100, 50, 160, 70}},
         {100, 57.5, 160, 62.5},
         false},
        {"stretch ranges",
         stretched,
         {.mode = IconTextFit::width, .textBox = {100, 50, 160, 70}},
         {95, 55, 165, 65},
         true},
    };
    for (const Case& c : cases) {
        IconFitInput input = c.input;
        input.angle = 0.5;
        input.iconPoint = {130, 60};
        const FittedIcon icon = fitIcon(c.sprite, input);
        EXPECT_NEAR(icon.rect.left, c.rect.left, 1e-9) << c.name;
        EXPECT_NEAR(icon.rect.top, c.rect.top, 1e-9) << c.name;
        EXPECT_NEAR(icon.rect.right, c.rect.right, 1e-9) << c.name;
        EXPECT_NEAR(icon.rect.bottom, c.rect.bottom, 1e-9) << c.name;
        EXPECT_EQ(icon.mesh.has_value(), c.mesh) << c.name;
        // The icon turns with whatever angle placement hands it.
        EXPECT_EQ(icon.rotation, 0.5) << c.name;
        EXPECT_EQ(icon.iconPoint.x, 130) << c.name;
    }
}

TEST(IconTextFit, StretchedSpriteMeshStopsAndTriangles) {
    IconSprite sprite{.sheetX = 40, .sheetY = 60, .width = 30, .height = 10};
    sprite.stretchX = Ranges{{10, 20}};
    sprite.content = IconSprite::Content{5, 0, 25, 10};
    const FittedIcon icon = fitIcon(sprite, {.mode = IconTextFit::width, .textBox = {100, 50, 160, 70}});
    ASSERT_TRUE(icon.mesh);
    const IconMesh& mesh = *icon.mesh;
    EXPECT_EQ(mesh.destX, (std::vector<double>{95, 105, 155, 165}));
    EXPECT_EQ(mesh.destY, (std::vector<double>{55, 65}));
    EXPECT_EQ(mesh.sheetX, (std::vector<double>{40, 50, 60, 70}));
    EXPECT_EQ(mesh.sheetY, (std::vector<double>{60, 70}));

    const IconMesh::Vertices v = mesh.vertices();
    ASSERT_EQ(v.positions.size(), 8u);
    EXPECT_EQ(v.positions[5].x, 105);
    EXPECT_EQ(v.positions[5].y, 65);
    EXPECT_EQ(v.texCoords[5].x, 50);
    EXPECT_EQ(v.texCoords[5].y, 70);
    EXPECT_EQ(v.indices, (std::vector<std::uint16_t>{0, 1, 4, 1, 5, 4, 1, 2, 5, 2, 6, 5, 2, 3, 6, 3, 7, 6}));
}

TEST(IconTextFit, ModesFromTheStyle) {
    EXPECT_EQ(iconTextFitOf("width"), IconTextFit::width);
    EXPECT_EQ(iconTextFitOf("height"), IconTextFit::height);
    EXPECT_EQ(iconTextFitOf("both"), IconTextFit::both);
    EXPECT_EQ(iconTextFitOf("none"), IconTextFit::none);
    EXPECT_EQ(iconTextFitOf("stretch"), IconTextFit::none);
}

}  // namespace
}  // namespace cartoweave
