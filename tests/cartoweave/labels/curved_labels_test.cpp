// Labels along lines: the walk along the path with exact positions, the ends
// of the path, the bend limit with the incumbent's allowance, reading
// direction and its hysteresis, straight versus curved, and the painter's
// placement of line labels with measured stand-in texts.
#include "cartoweave/src/render/curved_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>

#include "cartoweave/src/render/label_frame.h"
#include "cartoweave/src/style/theme_reader.h"

namespace cartoweave {
namespace {

constexpr double kPi = std::numbers::pi;

// Characters 8 wide at the base size, centred at 4, 12, 20, …; 19 high.
std::vector<TextCluster> clustersOf(std::size_t count) {
    std::vector<TextCluster> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({std::string(1, static_cast<char>('a' + i % 26)), 4.0 + 8.0 * static_cast<double>(i), 8, {}});
    return out;
}

std::shared_ptr<const TextShape> measuredText(std::size_t characters) {
    return std::make_shared<MeasuredText>(TextSize{8.0 * static_cast<double>(characters), 19}, clustersOf(characters));
}

// A path through the points (tile units) with its running lengths.
std::shared_ptr<const SymbolPath> pathOf(const std::vector<render::Point>& points) {
    std::vector<float> xy, distances;
    double run = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) run += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
        xy.push_back(static_cast<float>(points[i].x));
        xy.push_back(static_cast<float>(points[i].y));
        distances.push_back(static_cast<float>(run));
    }
    return std::make_shared<SymbolPath>(std::move(xy), std::move(distances));
}

// Two straight legs of 50 meeting at (50, 0), the second turned by `turn`.
std::shared_ptr<const SymbolPath> bentPath(double turn) {
    return pathOf({{0, 0}, {50, 0}, {50 + 50 * std::cos(turn), 50 * std::sin(turn)}});
}

struct Walk {
    std::shared_ptr<const SymbolPath> path;
    std::vector<TextCluster> clusters = clustersOf(4);
    SittingPlacement placement;
    CurvedLayoutInput in;

    explicit Walk(std::shared_ptr<const SymbolPath> p, double distance = 50) : path(std::move(p)) {
        in.path = path.get();
        in.pathDistance = distance;
        in.transform.scale = 2;
        in.screenAnchor = in.transform.apply(path->pointAt(distance));
        in.placedAngle = path->angleAt(distance);
        in.textSize = {32, 19};
        in.clusters = clusters;
        in.maxAngle = 45 * kPi / 180;
    }
    CurvedLayout run() { return layoutAlongLine(in, placement); }
};

void expectPositions(const CurvedLayout& layout, const std::vector<render::Point>& expected, double angle) {
    ASSERT_EQ(layout.records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(layout.records[i].pos.x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(layout.records[i].pos.y, expected[i].y, 1e-9) << i;
        EXPECT_NEAR(layout.records[i].angle, angle, 1e-12) << i;
    }
}

TEST(CurvedLabels, AnglesNormaliseAndTurnBackwards) {
    struct Case {
        bool backwards;
        double angle, expected;
    } cases[] = {{false, kPi, kPi},
                 {false, -kPi, kPi},
                 {true, kPi, 0},
                 {true, 0, kPi},
                 {true, kPi * 0.9, -kPi * 0.1},
                 {true, -kPi / 2, kPi / 2},
                 {false, 2.5 * kPi, 0.5 * kPi}};
    for (const Case& c : cases) EXPECT_NEAR(orientAngle(c.backwards, c.angle), c.expected, 1e-6) << c.angle;
}

TEST(CurvedLabels, ReadingDirectionHoldsUntilTheCosinePassesTheHysteresis) {
    struct Case {
        std::optional<bool> remembered;
        double cosine;
        bool backwards;
    } cases[] = {
        {std::nullopt, -0.01, true}, {std::nullopt, 0.0, false}, {true, 0.07, true},       {true, 0.09, false},
        {false, -0.07, false},       {false, -0.09, true},       {std::nullopt, -1, true},
    };
    for (const Case& c : cases) {
        SittingPlacement p;
        p.flipped = c.remembered;
        EXPECT_EQ(readsBackwards(p, c.cosine), c.backwards) << c.cosine;
        EXPECT_EQ(p.flipped, c.backwards);
    }
    // A chord hovering around vertical keeps its first direction.
    SittingPlacement p;
    EXPECT_NEAR(uprightAngle(p, kPi / 2 + 0.05), -kPi / 2 + 0.05, 1e-12);  // cos < 0: turned
    EXPECT_NEAR(uprightAngle(p, kPi / 2 - 0.05), -kPi / 2 - 0.05, 1e-12);  // cos 0.05: still turned
    EXPECT_NEAR(uprightAngle(p, kPi / 2 - 0.1), kPi / 2 - 0.1, 1e-12);     // past 0.08: forwards
}

TEST(CurvedLabels, StraightLineGivesExactCharacterPositionsAndOneBox) {
    Walk walk(pathOf({{0, 0}, {100, 0}}));
    walk.in.padding = 2;
    const CurvedLayout layout = walk.run();
    ASSERT_EQ(layout.kind, CurvedLayout::Kind::straight);
    // Half length 32 / 2 / scale 2 = 8 tile units either side of 50.
    expectPositions(layout, {{88, 0}, {96, 0}, {104, 0}, {112, 0}}, 0);
    EXPECT_FALSE(layout.backwards);
    EXPECT_EQ(layout.angle, 0);
    EXPECT_EQ(layout.textBox, (LabelBox{84, -9.5, 116, 9.5}));
    ASSERT_EQ(layout.boxes.size(), 1u);
    EXPECT_EQ(layout.boxes[0], (LabelBox{82, -11.5, 118, 11.5}));
}

TEST(CurvedLabels, TheFarEndMayLandExactlyOnThePathsEnd) {
    for (const auto& [distance, kind] :
         std::vector<std::pair<double, CurvedLayout::Kind>>{{92, CurvedLayout::Kind::straight},
                                                            {92.01, CurvedLayout::Kind::rejected},
                                                            {8, CurvedLayout::Kind::straight},
                                                            {7.99, CurvedLayout::Kind::rejected},
                                                            {std::nan(""), CurvedLayout::Kind::rejected}}) {
        Walk walk(pathOf({{0, 0}, {100, 0}}), distance);
        EXPECT_EQ(walk.run().kind, kind) << distance;
    }
    // A text longer than its whole line is rejected wherever it sits.
    Walk tooLong(pathOf({{0, 0}, {10, 0}}), 5);
    EXPECT_EQ(tooLong.run().kind, CurvedLayout::Kind::rejected);
}

TEST(CurvedLabels, BendLimitBetweenNeighboursAllowsIncumbentsAQuarterMore) {
    // Neighbours either side of the corner turn by the full 50 degrees.
    for (const auto& [limit, kind] : std::vector<std::pair<double, CurvedLayout::Kind>>{
             {45, CurvedLayout::Kind::rejected}, {45 * 1.25, CurvedLayout::Kind::curved}}) {
        Walk walk(bentPath(50 * kPi / 180));
        walk.in.maxAngle = limit * kPi / 180;
        const CurvedLayout layout = walk.run();
        EXPECT_EQ(layout.kind, kind) << limit;
        if (kind == CurvedLayout::Kind::curved) {
            EXPECT_EQ(layout.boxes.size(), 4u);
            EXPECT_NEAR(layout.records[3].angle, 50 * kPi / 180, 1e-6);
        }
    }
}

TEST(CurvedLabels, RightToLeftLinesReadUprightOnlyWithKeepUpright) {
    // A line running right to left; a text offset of one em makes it curved.
    struct Case {
        bool keepUpright;
        double offsetY;
        CurvedLayout::Kind kind;
        std::vector<render::Point> positions;
        double angle;
    } cases[] = {
        // Walked from the end and turned by half a turn: reads left to right,
        // shifted one text size down the screen.
        {true, 1, CurvedLayout::Kind::curved, {{88, 16}, {96, 16}, {104, 16}, {112, 16}}, 0},
        // Follows the line's own direction, upside down, shifted up the screen.
        {false, 1, CurvedLayout::Kind::curved, {{112, -16}, {104, -16}, {96, -16}, {88, -16}}, kPi},
        {true, 0, CurvedLayout::Kind::straight, {{88, 0}, {96, 0}, {104, 0}, {112, 0}}, 0},
    };
    for (const Case& c : cases) {
        Walk walk(pathOf({{100, 0}, {0, 0}}));
        walk.in.keepUpright = c.keepUpright;
        walk.in.offsetY = c.offsetY;
        walk.in.maxAngle = kPi;
        const CurvedLayout layout = walk.run();
        ASSERT_EQ(layout.kind, c.kind) << c.keepUpright << c.offsetY;
        EXPECT_TRUE(layout.backwards);
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            EXPECT_NEAR(layout.records[i].pos.x, c.positions[i].x, 1e-9) << i;
            EXPECT_NEAR(layout.records[i].pos.y, c.positions[i].y, 1e-9) << i;
            EXPECT_NEAR(std::abs(layout.records[i].angle), c.angle, 1e-9) << i;
        }
    }
    // Nearly straight and not kept upright: still turned by the chord.
    Walk straight(pathOf({{100, 0}, {0, 0}}));
    straight.in.keepUpright = false;
    const CurvedLayout layout = straight.run();
    ASSERT_EQ(layout.kind, CurvedLayout::Kind::straight);
    EXPECT_NEAR(layout.angle, 0, 1e-12);
}

TEST(CurvedLabels, KeepUprightRejectsCharactersTurnedPastOneHundredTwentyDegrees) {
    // Legs at 10 and 130 degrees: the chord reads forwards, so the second
    // leg's characters stand at 130 degrees, upside down.
    const double a = 10 * kPi / 180, b = 130 * kPi / 180;
    Walk walk(pathOf({{0, 0},
                      {50 * std::cos(a), 50 * std::sin(a)},
                      {50 * std::cos(a) + 50 * std::cos(b), 50 * std::sin(a) + 50 * std::sin(b)}}));
    walk.in.maxAngle = kPi;
    EXPECT_EQ(walk.run().kind, CurvedLayout::Kind::rejected);
    walk.in.keepUpright = false;
    walk.placement = {};
    EXPECT_EQ(walk.run().kind, CurvedLayout::Kind::curved);
}

TEST(CurvedLabels, SlightBendIsStraightUnlessTheTextIsOffset) {
    Walk walk(bentPath(0.01));
    const CurvedLayout straight = walk.run();
    ASSERT_EQ(straight.kind, CurvedLayout::Kind::straight);
    EXPECT_EQ(straight.boxes.size(), 1u);

    walk.in.offsetY = 1;
    const CurvedLayout curved = walk.run();
    ASSERT_EQ(curved.kind, CurvedLayout::Kind::curved);
    ASSERT_EQ(curved.boxes.size(), 4u);
    // Every character moves one text size (16) perpendicular to its angle.
    for (std::size_t i = 0; i < 4; ++i) {
        const CurvedRecord& r = curved.records[i];
        const render::Point on = walk.in.transform.apply(walk.path->pointAt(42 + walk.clusters[i].centre / 2));
        EXPECT_NEAR(r.pos.x - on.x, -std::sin(r.angle) * 16, 1e-9) << i;
        EXPECT_NEAR(r.pos.y - on.y, std::cos(r.angle) * 16, 1e-9) << i;
        // Each box holds its character's turned rectangle, 8 by 19.2.
        EXPECT_NEAR(curved.boxes[i].right - curved.boxes[i].left,
                    8 * std::abs(std::cos(r.angle)) + 19.2 * std::abs(std::sin(r.angle)), 1e-9);
    }
}

TEST(CurvedLabels, FitsLineChecksBothSidesOfTheAnchor) {
    SymbolInstance s;
    s.path = pathOf({{0, 0}, {100, 0}});
    PlacedSymbol placed;
    placed.instance = &s;
    TileTransform t;
    t.scale = 2;
    placed.transform = t;
    const MeasuredText text({32, 19}, {});
    struct Case {
        double distance, iconWidth;
        bool fits;
    } cases[] = {{50, 0, true},    {8, 0, true},    {7.9, 0, false}, {92, 0, true},
                 {92.1, 0, false}, {50, 200, true}, {50, 201, false}};
    for (const Case& c : cases) {
        s.pathDistance = c.distance;
        EXPECT_EQ(fitsLine(placed, &text, c.iconWidth, 1), c.fits) << c.distance << " " << c.iconWidth;
    }
    placed.transform.reset();
    s.pathDistance = 1000;
    EXPECT_TRUE(fitsLine(placed, &text, 0, 1));
}

TEST(CurvedLabels, GlyphPathCharactersCarryTheirGlyphAndSpriteSize) {
    // Two glyphs of 12 × 16 and 4 × 20 in the 24-pixel em.
    SdfGlyph a, b;
    a.id = 'A';
    a.width = 12;
    a.height = 16;
    a.advance = 14;
    b.id = 'l';
    b.width = 4;
    b.height = 20;
    b.advance = 6;
    auto shared = std::make_shared<ShapedGlyphs::Shared>();
    shared->glyphs = {&a, &b};
    shared->lineOfGlyph = {0, 0};
    shared->lineWidths = {20};
    auto shaped = std::make_shared<const ShapedGlyphs>(shared, std::vector<float>{0, 0, 14, 0}, 20, 24, 1, 0.5);
    const LaidOutText text(
        "Al",
        std::make_shared<GlyphRun>(shaped, std::vector<std::shared_ptr<GlyphRange>>{}, "Stack", 0xFF000000, 0, 0, 0),
        "style", "center");
    ASSERT_EQ(text.clusters().size(), 2u);
    std::vector<CurvedRecord> records;
    for (const TextCluster& c : text.clusters()) records.push_back({0.25, &c, {c.centre, 7}, c.width});
    GlyphTextCache cache;
    const std::vector<CurvedGlyph> glyphs = curvedGlyphs(records, text, &cache, 1);
    ASSERT_EQ(glyphs.size(), 2u);
    // The bitmap (glyph + 3-pixel border each side) at 2/3, doubled.
    EXPECT_EQ(glyphs[0].glyphIndex, 0u);
    EXPECT_NEAR(glyphs[0].size.width, 18 * 4.0 / 3, 1e-12);
    EXPECT_NEAR(glyphs[0].size.height, 22 * 4.0 / 3, 1e-12);
    EXPECT_EQ(glyphs[1].glyphIndex, 1u);
    EXPECT_NEAR(glyphs[1].size.width, 10 * 4.0 / 3, 1e-12);
    EXPECT_FALSE(glyphs[1].glyphText);
    EXPECT_EQ(glyphs[1].angle, 0.25);
    EXPECT_EQ(glyphs[1].position.y, 7);
    EXPECT_EQ(cache.size(), 0u);  // glyph-path characters need no layouts of their own
}

// The painter over line labels with measured texts.
struct LineScene {
    ThemePtr theme;
    std::deque<SymbolInstance> instances;
    LabelPainter painter{
        [](const SymbolInstance& s, const EvalContext&, double) { return measuredText(s.text.size()); }};
    CollisionIndex grid{800, 600};

    explicit LineScene(const std::string& layout = "")
        : theme(ThemeReader().read(
              Json::parse(R"({"version":8,"layers":[{"id":"roads","type":"symbol","source":"s","source-layer":"p",)"
                          R"("layout":{"text-field":"{name}","text-padding":0,"symbol-placement":"line")" +
                          (layout.empty() ? "" : "," + layout) + "}}]}"))) {}

    PlacedSymbol line(std::string text, std::shared_ptr<const SymbolPath> path, double distance, std::uint32_t id) {
        SymbolInstance& s = instances.emplace_back();
        s.layer = std::static_pointer_cast<const SymbolThemeLayer>(theme->layers().at(0));
        s.text = std::move(text);
        s.alongLine = true;
        s.geometryType = "LineString";
        s.path = std::move(path);
        s.pathDistance = distance;
        s.anchor = s.path->pointAt(distance);
        s.angle = s.path->angleAt(distance);
        TileTransform t;
        t.origin = {100, 100};
        t.scale = 2;
        PlacedSymbol p;
        p.instance = &s;
        p.labelId = id;
        p.transform = t;
        p.screenAnchor = t.apply(s.anchor);
        p.angle = s.angle;
        return p;
    }
    std::optional<DrawableSymbol> prepare(const PlacedSymbol& p) {
        return painter.prepare(p, grid, {800, 600}, 14, 14);
    }
};

TEST(CurvedLabels, PainterPlacesCurvedLabelsWithZeroSizedMeasuredGlyphs) {
    LineScene scene(R"("text-offset":[0,1])");
    const std::optional<DrawableSymbol> d = scene.prepare(scene.line("abcd", pathOf({{0, 0}, {100, 0}}), 50, 1));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, nullptr);  // a measured text is carried by its glyphs alone
    EXPECT_EQ(d->angle, 0);
    EXPECT_EQ(d->scale, 1);
    EXPECT_EQ(d->textPoint.x, 200);
    ASSERT_EQ(d->curvedGlyphs.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const CurvedGlyph& g = d->curvedGlyphs[i];
        EXPECT_FALSE(g.glyphText);
        EXPECT_FALSE(g.glyphIndex);
        EXPECT_EQ(g.size.width, 0);
        EXPECT_EQ(g.size.height, 0);
        EXPECT_NEAR(g.position.x, 188 + 8.0 * static_cast<double>(i), 1e-9);
        EXPECT_NEAR(g.position.y, 116, 1e-9);
    }
    // One box per character went into the grid.
    EXPECT_EQ(scene.grid.boxCount(), 4u);
    // The same label elsewhere on the line collides with those boxes.
    EXPECT_FALSE(scene.prepare(scene.line("abcd", pathOf({{0, 0}, {100, 0}}), 52, 2)));
}

TEST(CurvedLabels, PainterRejectsSharpBendsForNewcomersOnlyAndTextsOffTheLine) {
    LineScene scene;
    PlacedSymbol fresh = scene.line("abcd", bentPath(50 * kPi / 180), 50, 1);
    EXPECT_FALSE(scene.prepare(fresh));
    PlacedSymbol incumbent = scene.line("abcd", bentPath(50 * kPi / 180), 50, 2);
    incumbent.incumbent = true;
    const std::optional<DrawableSymbol> d = scene.prepare(incumbent);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->curvedGlyphs.size(), 4u);
    EXPECT_FALSE(scene.prepare(scene.line("abcd", pathOf({{0, 0}, {100, 0}}), 92.5, 3)));
    // A straight line label that fits is drawn as one turned text.
    const std::optional<DrawableSymbol> straight =
        scene.prepare(scene.line("abcd", pathOf({{0, 200}, {100, 200}}), 92, 4));
    ASSERT_TRUE(straight);
    EXPECT_TRUE(straight->curvedGlyphs.empty());
    EXPECT_NE(straight->text, nullptr);
    EXPECT_TRUE(straight->collisionBox);
}

TEST(CurvedLabels, PainterRemembersTheReadingDirectionAcrossFrames) {
    LineScene scene;
    // Nearly vertical, a hair right to left: read backwards and turned.
    const double lean = 0.03;
    auto along = [&](double l, std::uint32_t id) {
        return scene.line("abcd", pathOf({{50, 0}, {50 - 100 * std::sin(l), 100 * std::cos(l)}}), 50, id);
    };
    const std::optional<DrawableSymbol> first = scene.prepare(along(lean, 1));
    ASSERT_TRUE(first);
    EXPECT_TRUE(scene.painter.memory().lookup(1)->flipped.value_or(false));
    // Tilting a little the other way keeps it turned, within the hysteresis.
    scene.grid.reset(800, 600);
    const std::optional<DrawableSymbol> second = scene.prepare(along(-lean, 1));
    ASSERT_TRUE(second);
    EXPECT_TRUE(scene.painter.memory().lookup(1)->flipped.value_or(false));
    EXPECT_NEAR(second->angle, orientAngle(true, kPi / 2 - lean), 1e-6);  // float path
}

// A label drawn along a curve counts as drawn text for repeats, also when
// only its characters carry it (no text of its own): the same name on the
// next tile's piece of the road, closer than half the spacing, is dropped,
// as it is after a straight copy.
TEST(CurvedLabels, CurvedCopiesOfANameAreRepeatsLikeStraightOnes) {
    for (const bool curved : {true, false}) {
        SCOPED_TRACE(curved ? "curved" : "straight");
        LineScene scene(std::string(curved ? R"("text-offset":[0,1],)" : "") +
                        R"("symbol-spacing":250,"text-allow-overlap":true)");
        std::vector<PlacedSymbol> placed = {scene.line("abcd", pathOf({{0, 0}, {100, 0}}), 50, 1),
                                            scene.line("abcd", pathOf({{75, 0}, {175, 0}}), 25, 2)};
        for (std::size_t i = 0; i < placed.size(); ++i) placed[i].order = i;
        const auto& drawn = scene.painter.place(placed, WallTime{} + std::chrono::seconds(1), 1, {800, 600}, 14);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].text == nullptr, curved);
        EXPECT_EQ(drawn[0].curvedGlyphs.empty(), !curved);
    }
}

}  // namespace
}  // namespace cartoweave
