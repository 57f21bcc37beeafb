// Hit testing of drawn labels: drawing order, fading labels, icon and text of
// one symbol, turned point texts, curved labels' character boxes and the
// painter's answer before and after frames.
#include "cartoweave/src/render/label_hit_testing.h"

#include <gtest/gtest.h>

#include <deque>
#include <numbers>

#include "cartoweave/src/render/label_frame.h"
#include "cartoweave/src/style/theme_reader.h"

namespace cartoweave {
namespace {

using geometry::HitArea;
using geometry::Point;

struct Drawn {
    std::deque<SymbolInstance> instances;
    std::vector<DrawableSymbol> list;

    DrawableSymbol& text(LabelBox box, double opacity = 1) {
        DrawableSymbol& d = list.emplace_back();
        d.placed.instance = &instances.emplace_back();
        d.text = std::make_shared<MeasuredText>(TextSize{box.right - box.left, box.bottom - box.top},
                                                std::vector<TextCluster>{});
        d.textBox = box;
        d.opacity = opacity;
        return d;
    }
    std::vector<const SymbolInstance*> at(double x, double y) const { return hitTestLabels(list, HitArea({{x, y}})); }
    const SymbolInstance* instance(std::size_t i) const { return list.at(i).placed.instance; }
};

TEST(LabelHitTesting, TopmostFirstAndFadedOutLabelsNeverHit) {
    Drawn drawn;
    drawn.text({100, 100, 140, 120});
    drawn.text({120, 105, 160, 125});
    drawn.text({125, 100, 135, 130}, 0);        // faded out
    drawn.text({300, 300, 340, 320}, 1.0 / 8);  // fading, still visible
    using List = std::vector<const SymbolInstance*>;
    EXPECT_EQ(drawn.at(130, 110), (List{drawn.instance(1), drawn.instance(0)}));
    EXPECT_EQ(drawn.at(110, 110), (List{drawn.instance(0)}));
    EXPECT_EQ(drawn.at(130, 128), List{});
    EXPECT_EQ(drawn.at(320, 310), (List{drawn.instance(3)}));
    EXPECT_EQ(drawn.at(0, 0), List{});
    // A rectangle over both visible ones in the corner lists each once.
    EXPECT_EQ(hitTestLabels(drawn.list, HitArea({{90, 90}, {500, 90}, {500, 500}, {90, 500}})),
              (List{drawn.instance(3), drawn.instance(1), drawn.instance(0)}));
}

TEST(LabelHitTesting, IconAndTextOfOneSymbolListItOnce) {
    Drawn drawn;
    DrawableSymbol& d = drawn.text({100, 100, 140, 120});
    d.icon = FittedIcon{{90, 95, 150, 125}, {120, 110}, 0, std::nullopt};
    const auto hits = drawn.at(110, 110);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hitQuads(d).size(), 2u);
    // The icon alone reaches further than the text.
    EXPECT_EQ(drawn.at(95, 97).size(), 1u);
    // A turned icon turns about its icon point.
    d.icon->rotation = std::numbers::pi / 2;
    EXPECT_EQ(drawn.at(95, 97).size(), 0u);
    EXPECT_EQ(drawn.at(120, 138).size(), 1u);
}

TEST(LabelHitTesting, TurnedTextIsHitWhereItIsDrawn) {
    Drawn drawn;
    // A 60 × 15 text drawn 50 below its anchor and turned a quarter about
    // its text point (the anchor): it stands 50 left of the anchor, upright.
    DrawableSymbol& d = drawn.text({270, 342.5, 330, 357.5});
    d.placed.screenAnchor = {300, 300};
    d.textPoint = {300, 300};
    d.angle = std::numbers::pi / 2;
    d.scale = 1.5;
    EXPECT_EQ(drawn.at(250, 328).size(), 1u);
    EXPECT_EQ(drawn.at(257, 300).size(), 1u);
    EXPECT_EQ(drawn.at(242, 300).size(), 0u);
    EXPECT_EQ(drawn.at(250, 332).size(), 0u);
    // Neither the bare anchor nor the unturned box.
    EXPECT_EQ(drawn.at(300, 300).size(), 0u);
    EXPECT_EQ(drawn.at(300, 350).size(), 0u);
    // Without an offset the box is centred on the anchor.
    d.textBox = {270, 292.5, 330, 307.5};
    EXPECT_EQ(drawn.at(300, 328).size(), 1u);
    EXPECT_EQ(drawn.at(309, 300).size(), 0u);
}

TEST(LabelHitTesting, CurvedLabelsAreHitOnTheirCharactersOnly) {
    Drawn drawn;
    DrawableSymbol& d = drawn.text({0, 0, 0, 0});
    // Glyph sprites of 24 × 32 atlas pixels: characters of 12 × 16 at scale
    // 1, 20 apart along a line turned by a quarter.
    for (int i = 0; i < 3; ++i) {
        CurvedGlyph g;
        g.glyphIndex = static_cast<std::size_t>(i);
        g.size = {24, 32};
        g.position = {500, 500 + 20.0 * i};
        g.angle = std::numbers::pi / 2;
        d.curvedGlyphs.push_back(g);
    }
    // A measured stand-in glyph has no box.
    d.curvedGlyphs.push_back({nullptr, std::nullopt, {}, {500, 600}, 0});
    EXPECT_EQ(hitQuads(d).size(), 3u);
    EXPECT_EQ(drawn.at(500, 520).size(), 1u);
    EXPECT_EQ(drawn.at(507, 520).size(), 1u);  // turned: 16 across the line
    EXPECT_EQ(drawn.at(500, 530).size(), 0u);  // the gap between two characters
    EXPECT_EQ(drawn.at(500, 600).size(), 0u);
    EXPECT_EQ(drawn.at(0, 0).size(), 0u);  // not the zero text box
    d.scale = 2;                           // the text scale grows the boxes
    EXPECT_EQ(drawn.at(500, 530).size(), 1u);
}

TEST(LabelHitTesting, PainterAnswersFromTheLastFrameOnly) {
    const ThemePtr theme = ThemeReader().read(
        Json::parse(R"({"version":8,"layers":[{"id":"p","type":"symbol","source":"s","source-layer":"p",)"
                    R"("layout":{"text-field":"{name}"}}]})"));
    SymbolInstance s;
    s.layer = std::static_pointer_cast<const SymbolThemeLayer>(theme->layers().at(0));
    s.text = "Depot";
    s.geometryType = "Point";
    LabelPainter painter([](const SymbolInstance&, const EvalContext&, double) {
        return std::make_shared<MeasuredText>(TextSize{40, 19}, std::vector<TextCluster>{});
    });
    const HitArea area({{200, 150}});
    EXPECT_TRUE(painter.hitTestLabels(area).empty());
    PlacedSymbol p;
    p.instance = &s;
    p.labelId = 1;
    p.screenAnchor = {200, 150};
    painter.place({p}, WallTime{} + std::chrono::milliseconds(16), 1, {800, 600}, 14);
    EXPECT_EQ(painter.hitTestLabels(area), (std::vector<const SymbolInstance*>{&s}));
    painter.reset();
    EXPECT_TRUE(painter.hitTestLabels(area).empty());

    // At pixel ratio 2 the frame is drawn into twice the pixels, but labels
    // and queries stay in logical pixels.
    auto symbols = std::make_shared<SymbolList>();
    SymbolInstance& tileSymbol = symbols->emplace_back(s);
    tileSymbol.anchor = {100, 75};
    TileLabelRecord tile;
    tile.symbols = symbols;
    tile.ids = std::make_shared<const LabelIds>(LabelIds{1});
    tile.transform.scale = 2;
    auto buffer = render::PixelBuffer::create(1600, 1200);
    ASSERT_TRUE(buffer);
    const auto canvas = render::makeCanvas(*buffer);
    painter.paint(*canvas, {tile}, 1, WallTime{} + std::chrono::milliseconds(32), 2, 800, 600, 2, 14, true);
    EXPECT_EQ(painter.hitTestLabels(area), (std::vector<const SymbolInstance*>{&tileSymbol}));
    EXPECT_TRUE(painter.hitTestLabels(HitArea({{400, 300}})).empty());
}

}  // namespace
}  // namespace cartoweave
