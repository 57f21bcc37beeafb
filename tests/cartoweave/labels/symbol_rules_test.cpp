// Placement rules of a symbol layer: overlap modes, padding insets, the
// z-order key, per-feature properties, and which of text and icon a symbol
// keeps.
#include "cartoweave/src/render/symbol_rules.h"

#include <gtest/gtest.h>

#include <numbers>

#include "cartoweave/src/render/label_frame.h"
#include "cartoweave/src/style/theme_reader.h"

namespace cartoweave {
namespace {

using RuleBoxes = std::vector<LabelBox>;

// The argument is the inside of a JSON object, without braces, and follows the fixed text-field
// after a comma. An empty string adds no comma, since a trailing one would not be valid JSON. The
// cast is unchecked and holds only because the single layer is written with type "symbol". The
// returned pointer shares ownership, so the layer outlives the local theme.
std::shared_ptr<const SymbolThemeLayer> layerWith(const std::string& layout) {
    const ThemePtr theme = ThemeReader().read(Json::parse(
        R"({"version":8,"layers":[{"id":"l","type":"symbol","source":"s","source-layer":"p","layout":{"text-field":"x")" +
        (layout.empty() ? "" : "," + layout) + "}}]}"));
    return std::static_pointer_cast<const SymbolThemeLayer>(theme->layers().at(0));
}

TEST(SymbolRules, PaddingInsetsFromOneToFourValues) {
    struct Case {
        std::vector<double> values;
        Insets insets;  // left, top, right, bottom
    };
    // Values are read in the order top, right, bottom, left, while Insets lists left first. With
    // {1, 2, 3} the top is 1, both sides are 2 and the bottom is 3, giving {2, 1, 2, 3}. A fifth
    // value is ignored, and an empty list gives zero insets.
    const Case cases[] = {
        {{}, {0, 0, 0, 0}},        {{2}, {2, 2, 2, 2}},          {{1, 2}, {2, 1, 2, 1}},
        {{1, 2, 3}, {2, 1, 2, 3}}, {{1, 2, 3, 4}, {4, 1, 2, 3}}, {{1, 2, 3, 4, 5}, {4, 1, 2, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(SymbolRules::insetsOf(c.values), c.insets) << c.values.size();
    // An unset icon-padding is not the same as an empty list: it gives 2 on each side, where the
    // empty list above gives 0.
    const auto rulesLayer = layerWith("");
    SymbolRules rules(rulesLayer);
    rules.resolve(14);
    EXPECT_EQ(rules.iconPadding(EvalContext(14)), (Insets{2, 2, 2, 2}));  // the style's default
}

TEST(SymbolRules, OverlapAndZOrderFollowTheLayer) {
    struct Case {
        std::string layout;
        Overlap text;
        ZOrder order;
    };
    // An explicit text-overlap wins over text-allow-overlap, so the first case stays at never. A
    // sort key sets the order only while symbol-z-order is unset. Sorting by screen y needs text
    // that may overlap or that ignores placement: the last case keeps Overlap::never and still
    // sorts by y.
    const Case cases[] = {
        {R"("text-allow-overlap":true,"text-overlap":"never")", Overlap::never, ZOrder::none},
        {R"("text-allow-overlap":true)", Overlap::always, ZOrder::screenY},
        {R"("text-overlap":"cooperative")", Overlap::cooperative, ZOrder::screenY},
        {R"("symbol-sort-key":["get","rank"])", Overlap::never, ZOrder::sortKey},
        {R"("symbol-sort-key":["get","rank"],"symbol-z-order":"viewport-y")", Overlap::never, ZOrder::none},
        {R"("text-allow-overlap":true,"symbol-z-order":"source")", Overlap::always, ZOrder::none},
        {R"("text-ignore-placement":true)", Overlap::never, ZOrder::screenY},
    };
    // PlacedSymbol holds only a pointer to the instance, so the instance is declared first and
    // outlives it.
    SymbolInstance instance;
    instance.sortKey = 7;
    PlacedSymbol placed;
    placed.instance = &instance;
    placed.screenAnchor = {10, 42};
    const EvalContext context(14);
    for (const Case& c : cases) {
        const auto rulesLayer = layerWith(c.layout);
        SymbolRules rules(rulesLayer);
        rules.resolve(14);
        EXPECT_EQ(rules.textOverlap(context), c.text) << c.layout;
        ASSERT_TRUE(rules.zOrder()) << c.layout;
        EXPECT_EQ(*rules.zOrder(), c.order) << c.layout;
        // The expected key is the instance's sort key 7, the anchor's y of 42, or 0 when there is
        // no order. The three differ from each other and from the anchor's x of 10, so a key taken
        // from the wrong place shows up.
        const double key = c.order == ZOrder::sortKey ? 7 : c.order == ZOrder::screenY ? 42 : 0;
        EXPECT_EQ(rules.zOrderKey(context, placed), key) << c.layout;
    }
}

TEST(SymbolRules, FeatureDependentPropertiesAreEvaluatedPerSymbol) {
    const auto rulesLayer = layerWith(R"("text-rotate":["get","turn"],"text-allow-overlap":["get","free"])");
    SymbolRules rules(rulesLayer);
    rules.resolve(14);
    SymbolInstance instance;
    PlacedSymbol placed;
    placed.instance = &instance;
    placed.angle = 1;
    // The context takes a pointer to this object, so props has to stay alive as long as feature is
    // used. A turn of 90 degrees becomes pi / 2; the placed angle of 1 is not added, because this
    // layer's text is not aligned to the map.
    const Value props = Value::fromObject({{"turn", Value::fromDouble(90)}, {"free", Value::fromBool(true)}});
    const EvalContext feature(14, &props.asObject(), "Point");
    EXPECT_NEAR(rules.pointTextAngle(feature, placed), std::numbers::pi / 2, 1e-12);
    EXPECT_EQ(rules.textOverlap(feature), Overlap::always);
    EXPECT_EQ(rules.textOverlap(EvalContext(14, nullptr, "Point")), Overlap::never);
    EXPECT_FALSE(rules.zOrder());  // overlap depends on the feature

    // Aligned to the map, the text also turns with the placed angle: 30 degrees is pi / 6, plus 1
    // radian.
    const auto mapAlignedLayer = layerWith(R"("text-rotate":30,"text-rotation-alignment":"map")");
    SymbolRules mapAligned(mapAlignedLayer);
    mapAligned.resolve(14);
    EXPECT_NEAR(mapAligned.pointTextAngle(feature, placed), std::numbers::pi / 6 + 1, 1e-12);
}

TEST(SymbolRules, TextAndIconAreKeptByTheirOptionalFlags) {
    // Text box at 0..10, icon box at 20..30; a blocker covers one, both or none.
    struct Case {
        std::string layout;
        bool textBlocked;
        bool iconBlocked;
        std::optional<std::pair<bool, bool>> kept;  // (icon, text)
    };
    // A part may be missing only if its own flag says so. With icon-optional a blocked icon leaves
    // the text standing, but a blocked text drops the whole symbol. When both are blocked nothing
    // is kept, whatever the flags.
    const Case cases[] = {
        {"", false, false, std::pair{true, true}},
        {"", false, true, std::nullopt},
        {R"("icon-optional":true)", false, true, std::pair{false, true}},
        {R"("icon-optional":true)", true, false, std::nullopt},
        {R"("text-optional":true)", true, false, std::pair{true, false}},
        {R"("text-optional":true,"icon-optional":true)", true, false, std::pair{true, false}},
        {R"("text-optional":true,"icon-optional":true)", true, true, std::nullopt},
    };
    LabelPainter painter(LabelPainter::TextMeasure{});
    const EvalContext context(14);
    for (const Case& c : cases) {
        const auto rulesLayer = layerWith(c.layout);
        SymbolRules rules(rulesLayer);
        rules.resolve(14);
        // Each case needs its own grid, because placeBoxes enters the kept boxes into it and they
        // would block the next case.
        CollisionIndex grid(256, 256);
        // Each blocker lies inside one box and clear of the other. It also leaves the corner 1..2
        // of the text box free, so the probe at the end of the loop meets only a text that was
        // kept.
        if (c.textBlocked) grid.insert(RuleBoxes{{5, 5, 6, 6}}, Overlap::never);
        if (c.iconBlocked) grid.insert(RuleBoxes{{25, 5, 26, 6}}, Overlap::never);
        const LabelBox textBox{0, 0, 10, 10}, iconBox{20, 0, 30, 10};
        const std::span<const LabelBox> text(&textBox, 1), icon(&iconBox, 1);
        const auto result = painter.placeBoxes(rules, context, grid, &text, &icon, std::nullopt);
        // This must stop the test on a mismatch, since both optionals are read below. A symbol
        // dropped as expected leaves the loop body at the next line.
        ASSERT_EQ(result.has_value(), c.kept.has_value()) << c.layout << c.textBlocked << c.iconBlocked;
        if (!result) continue;
        EXPECT_EQ(result->icon, c.kept->first) << c.layout;
        EXPECT_EQ(result->text, c.kept->second) << c.layout;
        // What was kept now blocks a later symbol.
        EXPECT_EQ(grid.free(RuleBoxes{{1, 1, 2, 2}}, Overlap::never, {}), !result->text) << c.layout;
    }

    // An ignored text is placed but takes no room.
    const auto ignoringLayer = layerWith(R"("text-ignore-placement":true)");
    SymbolRules ignoring(ignoringLayer);
    ignoring.resolve(14);
    CollisionIndex grid(256, 256);
    const LabelBox textBox{0, 0, 10, 10};
    const std::span<const LabelBox> text(&textBox, 1);
    // A null icon stands for a symbol with text only.
    ASSERT_TRUE(painter.placeBoxes(ignoring, context, grid, &text, nullptr, std::nullopt));
    EXPECT_TRUE(grid.free(text, Overlap::never, {}));
}

}  // namespace
}  // namespace cartoweave
