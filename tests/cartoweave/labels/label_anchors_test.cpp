// Anchor geometry, variable-anchor offsets, translations and repeat
// suppression of line labels.
#include "cartoweave/src/render/label_anchors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "cartoweave/src/render/placement_memory.h"
#include "cartoweave/src/style/theme_reader.h"

namespace cartoweave {
namespace {

// The fragment must be bare key/value pairs without a leading comma or braces, since it is spliced
// in after text-field; an empty one leaves text-field alone.
std::shared_ptr<const SymbolThemeLayer> anchorLayerWith(const std::string& layout) {
    const ThemePtr theme = ThemeReader().read(Json::parse(
        R"({"version":8,"layers":[{"id":"l","type":"symbol","source":"s","source-layer":"p","layout":{"text-field":"x")" +
        (layout.empty() ? "" : "," + layout) + "}}]}"));
    // The cast is unchecked and relies on the style above declaring its only layer with type
    // "symbol".
    return std::static_pointer_cast<const SymbolThemeLayer>(theme->layers().at(0));
}

// Offsets push the text away from the anchored side, with y growing downwards: "top" at radial
// offset 1 gives (0, 1), "bottom" gives (0, -1).
TEST(LabelAnchors, VariableAnchorOffsets) {
    const EvalContext context(14);
    struct Case {
        std::string layout;
        VariableAnchors expected;
    };
    // A radial offset of 2 is a distance, so a corner anchor gets 2 / √2 on each axis.
    const double k = 1.4142135623730951;
    // Besides the plain radial case, these pin down signs and precedence. For "left", text-offset
    // [-2, 1] yields 2: the sign is dropped and the y part ignored. A radial offset of -3 counts
    // as 0 and still wins over text-offset. The combined anchor-offset property replaces
    // text-variable-anchor and keeps its values as written.
    const Case cases[] = {
        {R"("text-variable-anchor":["top","bottom"],"text-radial-offset":1)", {{"top", 0, 1}, {"bottom", 0, -1}}},
        {R"("text-variable-anchor":["left"],"text-offset":[-2,1])", {{"left", 2, 0}}},
        {R"("text-variable-anchor":["top","right","center"],"text-radial-offset":-3,"text-offset":[4,4])",
         {{"top", 0, 0}, {"right", 0, 0}, {"center", 0, 0}}},
        {R"("text-variable-anchor":["top-left","bottom-right"],"text-radial-offset":2)",
         {{"top-left", k, k}, {"bottom-right", -k, -k}}},
        {R"("text-variable-anchor-offset":["right",[1,2]],"text-variable-anchor":["top"])", {{"right", 1, 2}}},
    };
    for (const Case& c : cases) {
        const auto rulesLayer = anchorLayerWith(c.layout);
        SymbolRules rules(rulesLayer);
        rules.resolve(14);
        const VariableAnchors* anchors = rules.variableAnchors(context);
        ASSERT_TRUE(anchors) << c.layout;
        // Stopping on a size mismatch keeps the indexing below within both lists.
        ASSERT_EQ(anchors->size(), c.expected.size()) << c.layout;
        for (std::size_t i = 0; i < anchors->size(); ++i) {
            EXPECT_EQ((*anchors)[i].anchor, c.expected[i].anchor) << c.layout;
            EXPECT_NEAR((*anchors)[i].x, c.expected[i].x, 1e-12) << c.layout;
            EXPECT_NEAR((*anchors)[i].y, c.expected[i].y, 1e-12) << c.layout;
        }
        EXPECT_EQ(*rules.variableAnchors(context), *anchors);  // asked again: the same
    }
    // An empty anchor list yields a null result, not a pointer to an empty list.
    const auto noneLayer = anchorLayerWith(R"("text-variable-anchor":[])");
    SymbolRules none(noneLayer);
    none.resolve(14);
    EXPECT_FALSE(none.variableAnchors(context));
}

TEST(LabelAnchors, BoxesSitOnTheirSide) {
    struct Case {
        const char* anchor;
        LabelBox box;
    };
    // The anchor names the part of the box that touches the point: "left" at (100, 50) puts the
    // left edge at x 100 and centres the height of 10 as 45 to 55. An unknown name falls back to
    // the centre.
    const Case cases[] = {
        {"left", {100, 45, 140, 55}},        {"right", {60, 45, 100, 55}},    {"top", {80, 50, 120, 60}},
        {"bottom", {80, 40, 120, 50}},       {"center", {80, 45, 120, 55}},   {"top-left", {100, 50, 140, 60}},
        {"bottom-right", {60, 40, 100, 50}}, {"nonsense", {80, 45, 120, 55}},
    };
    for (const Case& c : cases) EXPECT_EQ(LabelAnchors::anchoredRect(c.anchor, {100, 50}, 40, 10), c.box) << c.anchor;
    // Text size 20, radial offset 1: the box's top edge 20 pixels below the point.
    const render::Point top = LabelAnchors::radialShift("top", 1);
    EXPECT_EQ(LabelAnchors::anchoredRect("top", {100, 50 + top.y * 20}, 40, 10).top, 70);
    const render::Point bottom = LabelAnchors::radialShift("bottom", 1);
    EXPECT_EQ(LabelAnchors::anchoredRect("bottom", {100, 50 + bottom.y * 20}, 40, 10).bottom, 30);
    // The pivot is the box's own centre, so a quarter turn swaps the half extents 10 and 5: x
    // becomes 95 to 105, y 40 to 60.
    const LabelBox turned = LabelAnchors::rotatedBounds({90, 45, 110, 55}, std::numbers::pi / 2, {100, 50});
    EXPECT_NEAR(turned.left, 95, 1e-9);
    EXPECT_NEAR(turned.top, 40, 1e-9);
    EXPECT_NEAR(turned.right, 105, 1e-9);
    EXPECT_NEAR(turned.bottom, 60, 1e-9);
}

TEST(LabelAnchors, TranslationTurnsWithTheMapUnlessViewportAnchored) {
    SymbolInstance instance;
    PlacedSymbol placed;
    placed.instance = &instance;
    TileTransform t;
    // With y pointing down, this quarter turn takes (10, 0) to (0, 10).
    t.rotation = std::numbers::pi / 2;
    placed.transform = t;
    const render::Point map = SymbolRules::translation({10, 0}, "map", placed);
    EXPECT_NEAR(map.x, 0, 1e-9);
    EXPECT_NEAR(map.y, 10, 1e-9);  // 10 pixels down
    const render::Point viewport = SymbolRules::translation({10, 0}, "viewport", placed);
    EXPECT_EQ(viewport.x, 10);
    EXPECT_EQ(viewport.y, 0);
    // Without a tile transform, the label's own angle is the only rotation left that could turn
    // the translation.
    placed.transform.reset();
    placed.angle = std::numbers::pi / 2;
    instance.alongLine = true;  // a line label's own angle does not turn it
    EXPECT_EQ(SymbolRules::translation({10}, "map", placed).x, 10);
}

TEST(LabelAnchors, RepeatsAreSuppressedAlongTheSameDirectionOnly) {
    const SymbolPath street({0, 0, 256, 0}, {0, 256});
    const SymbolPath next({256, 0, 512, 0}, {0, 256});
    const SymbolPath parallel({0, 30, 256, 30}, {0, 256});
    // The parallel label below is about 104 pixels from this one, √(100² + 30²), so it is within
    // the limit of 125 and only its sideways position clears it.
    const std::vector<RepeatAnchor> drawn{{{100, 100}, 1, 0, &street}};
    // 100 pixels along on a parallel street 30 pixels away: not a repeat.
    EXPECT_FALSE(LabelAnchors::repeatSuppressed(&drawn, {200, 130}, 0, &parallel, 125, 14));
    // On the straight continuation in the next tile: a repeat.
    EXPECT_TRUE(LabelAnchors::repeatSuppressed(&drawn, {200, 100}, 0, &next, 125, 14));
    // Labels of the same line are spaced by the layout.
    EXPECT_FALSE(LabelAnchors::repeatSuppressed(&drawn, {200, 100}, 0, &street, 125, 14));
    // At half the spacing or beyond, or with no usable spacing.
    EXPECT_FALSE(LabelAnchors::repeatSuppressed(&drawn, {225, 100}, 0, &next, 125, 14));
    // An infinite limit has to be refused explicitly, because a distance of 100 is below it; NaN
    // makes every ordered comparison false, so a plain "too far" test would let it through.
    for (const double half : {0.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_FALSE(LabelAnchors::repeatSuppressed(&drawn, {200, 100}, 0, &next, half, 14));
    // A null list stands for no earlier labels; the other arguments are those that gave a repeat
    // above.
    EXPECT_FALSE(LabelAnchors::repeatSuppressed(nullptr, {200, 100}, 0, &next, 125, 14));
}

}  // namespace
}  // namespace cartoweave
