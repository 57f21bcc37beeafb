// The label frame over hand-placed symbols with measured stand-in texts:
// culling and zoom gates, text sizes, edges, line labels, placement order,
// duplicate copies, the memory's ageing, fades, remembered anchors, and a
// whole street view placed, repeated and panned.
#include "cartoweave/src/render/label_frame.h"

#include <gtest/gtest.h>

#include <deque>
#include <numbers>
#include <random>

#include "cartoweave/src/render/label_identity.h"
#include "cartoweave/src/render/symbol_layout.h"
#include "cartoweave/src/style/theme_reader.h"

namespace cartoweave {
namespace {

// 8 pixels per character and 19 high at the 16-pixel base size.
std::shared_ptr<const TextShape> measure(const SymbolInstance& s, const EvalContext&, double) {
    // Width counts bytes, so the arithmetic in the tests holds for plain ASCII names: "Quay"
    // measures 32 × 19. The evaluation context and the number are ignored, so a layer's text-size
    // changes a box only through the scale applied to it later.
    return std::make_shared<MeasuredText>(TextSize{8.0 * static_cast<double>(s.text.size()), 19},
                                          std::vector<TextCluster>{});
}

// The argument is spliced in as the whole value of "layers", so callers must bring the square
// brackets themselves.
ThemePtr frameThemeOf(const std::string& layers) {
    return ThemeReader().read(Json::parse(R"({"version":8,"layers":)" + layers + "}"));
}

// The two optional parts are joined differently. Extra goes into the layer object as it is and
// must start with a comma, while layout gets its comma here and must not have one. The zero
// padding keeps gaps around the text out of the tests' pixel arithmetic.
std::string symbolLayer(const std::string& id, const std::string& layout, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","type":"symbol","source":"s","source-layer":"p")" + extra +
           R"(,"layout":{"text-field":"{name}","text-padding":0)" + (layout.empty() ? "" : "," + layout) + "}}";
}

// One painter lives as long as the scene, so incumbents and remembered anchors carry over from one
// frame call to the next. Tests use this on purpose, which makes the order of their calls matter.
struct Scene {
    ThemePtr theme;
    // A deque does not move its elements when it grows at the end. The references handed out by
    // symbol() and the pointers kept in placed symbols therefore stay valid while a test adds more
    // symbols; a vector would break them.
    std::deque<SymbolInstance> instances;
    LabelPainter painter{measure};
    WallTime now{};
    ViewportSize viewport{800, 600};

    explicit Scene(const std::string& layers) : theme(frameThemeOf("[" + layers + "]")) {}

    // The feature index is the count after insertion, so symbols are numbered from 1 in order of
    // creation. Tests put a symbol ahead of these by setting 0 or -1. The stored object is not
    // const, so casting the const away from the returned reference to adjust a symbol is allowed.
    const SymbolInstance& symbol(std::string text, int layerIndex = 0, bool alongLine = false) {
        SymbolInstance& s = instances.emplace_back();
        s.layer = std::static_pointer_cast<const SymbolThemeLayer>(theme->layers().at(layerIndex));
        s.layerIndex = layerIndex;
        s.text = std::move(text);
        s.alongLine = alongLine;
        s.geometryType = alongLine ? "LineString" : "Point";
        s.featureIndex = static_cast<std::int32_t>(instances.size());
        return s;
    }
    // The angle is copied at this moment, so a test that turns a symbol has to set its angle
    // before calling this. The instance itself is kept by pointer.
    static PlacedSymbol at(const SymbolInstance& s, std::uint32_t id, double x, double y) {
        PlacedSymbol p;
        p.instance = &s;
        p.labelId = id;
        p.screenAnchor = {x, y};
        p.angle = s.angle;
        return p;
    }
    // The order is overwritten with the position in the list, so the sequence in which a test
    // lists its symbols is part of the input. The result is a reference, and the tests finish
    // reading it before they ask for another frame.
    const std::vector<DrawableSymbol>& frame(std::vector<PlacedSymbol> placed, double zoom = 14) {
        for (std::size_t i = 0; i < placed.size(); ++i) placed[i].order = i;
        now += std::chrono::milliseconds(16);
        return painter.place(placed, now, 1, viewport, zoom);
    }
    std::vector<std::uint32_t> winners(std::vector<PlacedSymbol> placed, double zoom = 14) {
        const auto& drawn = frame(std::move(placed), zoom);
        std::vector<std::uint32_t> ids;
        ids.reserve(drawn.size());
        for (const DrawableSymbol& d : drawn) ids.push_back(d.placed.labelId);
        return ids;
    }
};

// Each expectation runs a frame of its own, with only the listed symbols competing, so a label
// that goes missing was dropped by a gate and not by a collision.
TEST(LabelFrame, CullZoomGateAndTextSize) {
    Scene scene(symbolLayer("a", "") + "," + symbolLayer("b", "", R"(,"minzoom":12,"maxzoom":15)") + "," +
                symbolLayer("tiny", R"("text-size":0.5)") + "," + symbolLayer("huge", R"("text-size":200)"));
    const SymbolInstance& a = scene.symbol("Quay");
    // The three positions bracket a margin of 150 pixels around the 800 × 600 viewport: x = -149
    // is kept, x = -151 is dropped, and y = 751 lies just past 600 + 150.
    EXPECT_EQ(scene.winners({Scene::at(a, 1, -149, 300)}).size(), 1u);
    EXPECT_TRUE(scene.winners({Scene::at(a, 1, -151, 300)}).empty());
    EXPECT_TRUE(scene.winners({Scene::at(a, 1, 400, 751)}).empty());

    const SymbolInstance& b = scene.symbol("Dock", 1);
    // The zoom range includes its minimum and excludes its maximum: 12 passes and 15 does not.
    EXPECT_EQ(scene.winners({Scene::at(b, 2, 400, 300)}, 12).size(), 1u);
    EXPECT_TRUE(scene.winners({Scene::at(b, 2, 400, 300)}, 15).empty());

    EXPECT_TRUE(scene.winners({Scene::at(scene.symbol("Pier", 2), 3, 400, 300)}).empty());
    const auto& huge = scene.frame({Scene::at(scene.symbol("Pier", 3), 4, 400, 300)});
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(huge[0].scale, 6);  // laid out at 96
    // "Pier" is 4 × 8 = 32 wide at the base size. A text-size of 200 would give a scale of 12.5,
    // but the limit of 96 gives 96 / 16 = 6 and a box 192 wide.
    EXPECT_EQ(huge[0].textBox.right - huge[0].textBox.left, 32 * 6);
}

TEST(LabelFrame, NeverBoxesDoNotOverlapAndAvoidEdgesKeepsLabelsInTheirTile) {
    Scene scene(symbolLayer("a", "") + "," + symbolLayer("edges", R"("symbol-avoid-edges":true)"));
    const SymbolInstance& first = scene.symbol("Harbour");
    const SymbolInstance& second = scene.symbol("Harbour");
    const SymbolInstance& apart = scene.symbol("Harbour");
    // Centred boxes of 56 × 19 put the first label at y 90.5 to 109.5 and the third at 110.5 to
    // 129.5. The second, at 95.5 to 114.5, overlaps both. The third wins only because a label that
    // loses leaves no box behind.
    EXPECT_EQ(
        scene.winners({Scene::at(first, 1, 100, 100), Scene::at(second, 2, 120, 105), Scene::at(apart, 3, 100, 120)}),
        (std::vector<std::uint32_t>{1, 3}));  // 19 high: 120 only touches

    PlacedSymbol edge = Scene::at(scene.symbol("Harbour", 1), 4, 250, 128);
    TileTransform tile;  // the tile covers 0..256 on screen
    edge.transform = tile;
    EXPECT_TRUE(scene.winners({edge}).empty());  // 56 wide at 250 crosses x = 256
    // Centred on 128 the same text spans 100 to 156, well inside the tile. Nothing but the anchor
    // changes, so the earlier refusal came from the tile edge.
    edge.screenAnchor.x = 128;
    EXPECT_EQ(scene.winners({edge}).size(), 1u);
}

TEST(LabelFrame, LineLabelsTurnUprightOrStayFlatInViewportAlignment) {
    Scene scene(symbolLayer("map", R"("symbol-placement":"line")") + "," +
                symbolLayer("flat", R"("symbol-placement":"line","text-rotation-alignment":"viewport")"));
    SymbolInstance& line = const_cast<SymbolInstance&>(scene.symbol("Ring Road", 0, true));
    // 0.9π is 162 degrees, which would put the text upside down. Half a turn more gives 1.9π, or
    // 18 degrees short of a full turn, and that reads left to right.
    line.angle = std::numbers::pi * 0.9;  // runs right to left
    SymbolInstance& flat = const_cast<SymbolInstance&>(scene.symbol("Ring Road", 1, true));
    flat.angle = std::numbers::pi / 4;
    const auto& drawn = scene.frame({Scene::at(line, 1, 100, 100), Scene::at(flat, 2, 400, 400)});
    ASSERT_EQ(drawn.size(), 2u);
    // The line under this label runs at 45 degrees, yet viewport alignment ignores that and draws
    // the text level.
    EXPECT_EQ(drawn[0].angle, 0);  // the later layer goes first
    EXPECT_NEAR(drawn[1].angle, std::numbers::pi * 1.9, 1e-12);
    // The decision to turn the label is kept in the painter's memory under its label id. It is
    // optional there, so an entry without a decision reads as not turned.
    EXPECT_TRUE(scene.painter.memory().lookup(1)->flipped.value_or(false));
}

// A straight line label follows its reading direction whether or not the
// style keeps text upright: running right to left it is turned half a turn.
TEST(LabelFrame, StraightLineLabelsReadUprightWithOrWithoutKeepUpright) {
    for (const char* keep : {"true", "false"}) {
        SCOPED_TRACE(keep);
        // A new scene for each setting starts with an empty memory, so the turn remembered in the
        // first pass cannot decide the second.
        Scene scene(symbolLayer("map", std::string(R"("symbol-placement":"line","text-keep-upright":)") + keep));
        SymbolInstance& line = const_cast<SymbolInstance&>(scene.symbol("Ring Road", 0, true));
        line.angle = std::numbers::pi * 0.9;  // runs right to left
        const auto& drawn = scene.frame({Scene::at(line, 1, 100, 100)});
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_NEAR(drawn[0].angle, std::numbers::pi * 1.9, 1e-12);
        EXPECT_TRUE(scene.painter.memory().lookup(1)->flipped.value_or(false));
    }
}

// The texts span x 72 to 128 and 172 to 228, so they do not meet, and overlap is allowed besides.
// Only the repeat rule is left to drop the second: equal texts 100 pixels apart where the spacing
// asks for 250.
TEST(LabelFrame, RepeatsOfALineTextAreDroppedExceptOnRetainedTiles) {
    Scene scene(symbolLayer("roads", R"("symbol-placement":"line","symbol-spacing":250,"text-allow-overlap":true)"));
    const auto one = std::make_shared<SymbolPath>(std::vector<float>{0, 0, 256, 0}, std::vector<float>{0, 256});
    const auto two = std::make_shared<SymbolPath>(std::vector<float>{256, 0, 512, 0}, std::vector<float>{0, 256});
    SymbolInstance& a = const_cast<SymbolInstance&>(scene.symbol("Main St", 0, true));
    SymbolInstance& b = const_cast<SymbolInstance&>(scene.symbol("Main St", 0, true));
    a.path = one;
    b.path = two;
    EXPECT_EQ(scene.winners({Scene::at(a, 1, 100, 100), Scene::at(b, 2, 200, 100)}), (std::vector<std::uint32_t>{1}));
    PlacedSymbol retained = Scene::at(b, 2, 200, 100);
    retained.retained = true;
    const auto& drawn = scene.frame({Scene::at(a, 1, 100, 100), retained});
    ASSERT_EQ(drawn.size(), 2u);
    // The retained copy is drawn without a repeat key, although it sits at the very spot where it
    // was refused a frame earlier.
    EXPECT_FALSE(drawn[1].repeatKey);
}

TEST(LabelFrame, OrderFavoursLaterLayersIncumbentsAndTheDrawnCopy) {
    Scene scene(symbolLayer("low", R"("symbol-sort-key":0)") + "," + symbolLayer("high", R"("symbol-sort-key":9)"));
    const SymbolInstance& low = scene.symbol("Depot", 0);
    const SymbolInstance& high = scene.symbol("Depot", 1);
    // Later layer wins over an earlier one, whatever the sort keys.
    EXPECT_EQ(scene.winners({Scene::at(low, 1, 100, 100), Scene::at(high, 2, 102, 100)}),
              (std::vector<std::uint32_t>{2}));

    // Equal newcomer vs incumbent of one layer: the incumbent stays.
    const SymbolInstance& newcomer = scene.symbol("Depot", 0);
    // The other label has feature index 1, so -1 puts the newcomer ahead of it. It is also listed
    // first below, which leaves incumbency as the only thing in the old label's favour.
    const_cast<SymbolInstance&>(newcomer).featureIndex = -1;  // would go first by feature order
    // This frame has to come first. Label 2 won the one before, so label 1 becomes the incumbent
    // only by being drawn here alone.
    EXPECT_EQ(scene.winners({Scene::at(low, 1, 100, 100)}), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(scene.winners({Scene::at(newcomer, 3, 102, 100), Scene::at(low, 1, 100, 100)}),
              (std::vector<std::uint32_t>{1}));

    // Two copies of one label from a parent and a child tile: one is drawn,
    // and the copy drawn before keeps competing first.
    SymbolInstance& parent = const_cast<SymbolInstance&>(scene.symbol("Yard", 0));
    // Both copies get label id 5 when placed. They stand 200 pixels apart, so they cannot collide,
    // and only the shared id limits them to one.
    SymbolInstance& child = const_cast<SymbolInstance&>(scene.symbol("Yard", 0));
    parent.tileKey = TileKey(13, 1, 1);
    child.tileKey = TileKey(14, 2, 2);  // deeper tiles go first
    const auto& first = scene.frame({Scene::at(parent, 5, 300, 300), Scene::at(child, 5, 500, 300)});
    ASSERT_EQ(first.size(), 1u);
    // The parent is listed first and was created first, so the deeper tile key is what decides for
    // the child.
    EXPECT_EQ(first[0].placed.instance, &child);
    // The child's spot is now taken by another label; the parent copy does not
    // jump in ahead of the drawn copy's turn.
    const SymbolInstance& blocker = scene.symbol("Blocking label", 1);
    const auto& second =
        scene.frame({Scene::at(parent, 5, 300, 300), Scene::at(child, 5, 500, 300), Scene::at(blocker, 6, 500, 300)});
    // The blocker is 14 × 8 = 112 wide and covers x 444 to 556, with the child's 484 to 516 inside
    // it. It belongs to the later layer and goes first, the child then fails, and the parent takes
    // the free spot at 300.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].placed.instance, &parent);  // the drawn copy lost, then the parent won

    // Ghost-only symbols never compete nor become incumbents.
    PlacedSymbol ghost = Scene::at(scene.symbol("Gone", 0), 7, 600, 500);
    ghost.ghostOnly = true;
    EXPECT_TRUE(scene.winners({ghost}).empty());
    EXPECT_FALSE(scene.painter.placedIds().contains(7));
}

TEST(LabelFrame, MemoryForgetsLabelsAfterNinetyFrames) {
    Scene scene(symbolLayer("a", R"("text-variable-anchor":["top","right"])"));
    const SymbolInstance& s = scene.symbol("Quay");
    const SymbolInstance& other = scene.symbol("Dock");
    scene.frame({Scene::at(s, 1, 100, 100)});
    // Ageing is counted in placed frames, so another label is placed far away to keep frames
    // passing without touching label 1.
    for (int i = 0; i < 90; ++i) scene.frame({Scene::at(other, 2, 400, 400)});
    EXPECT_NE(scene.painter.memory().lookup(1), nullptr);  // frame F + 90
    scene.frame({Scene::at(other, 2, 400, 400)});
    EXPECT_EQ(scene.painter.memory().lookup(1), nullptr);  // frame F + 91
    // Label 2 was placed in the frame just before, so it is the reset, not age, that empties both
    // the memory and the set of incumbents.
    scene.painter.reset();
    EXPECT_EQ(scene.painter.memory().size(), 0u);
    EXPECT_TRUE(scene.painter.placedIds().empty());
}

TEST(LabelFrame, RememberedAnchorIsTriedFirst) {
    Scene scene(symbolLayer("a", R"("text-variable-anchor":["top","right"],"text-radial-offset":1)"));
    const SymbolInstance& s = scene.symbol("Quay");
    // Twenty characters make 160 pixels, far wider than the 32 of "Quay". With the "top" anchor
    // both texts hang below their points, only 5 pixels apart in height and 19 high, so they
    // overlap. With "right", "Quay" moves to the left of its point and above the blocker's text.
    SymbolInstance& blocker = const_cast<SymbolInstance&>(scene.symbol("XXXXXXXXXXXXXXXXXXXX"));
    blocker.featureIndex = 0;  // placed first
    // The label's "top" side is taken by an earlier label: it wins on "right".
    const auto& first = scene.frame({Scene::at(blocker, 2, 100, 105), Scene::at(s, 1, 100, 100)});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(scene.painter.memory().lookup(1)->anchor, "right");
    EXPECT_EQ(first[1].textBox.right, 100 - 16);  // 16 pixels left of the point
    // Alone, it stays on "right" although "top" would fit.
    const auto& second = scene.frame({Scene::at(s, 1, 100, 100)});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].textBox.right, 100 - 16);
    EXPECT_EQ(scene.painter.memory().lookup(1)->anchor, "right");
}

TEST(LabelFrame, LabelsFadeOutInEighthsBelowTheirMaximumZoom) {
    // A layer that sets no maximum zoom has nothing to fade towards and stays fully opaque, even
    // at 23.99.
    EXPECT_EQ(LabelPainter::layerFade(*frameThemeOf("[" + symbolLayer("a", "") + "]")->layers()[0], 23.99), 1);
    Scene scene(symbolLayer("a", "", R"(,"minzoom":10,"maxzoom":15)") + "," + symbolLayer("b", ""));
    const SymbolInstance& fading = scene.symbol("Quay");
    const SymbolInstance& later = scene.symbol("Quay", 1);
    const auto& at148 = scene.frame({Scene::at(fading, 1, 100, 100)}, 14.8);
    ASSERT_EQ(at148.size(), 1u);
    // Opacity moves in whole eighths: 0.2 below the maximum of 15 gives six of them, and 0.01
    // below gives none.
    EXPECT_EQ(at148[0].opacity, 6.0 / 8);
    // Drawn invisible at 14.99 but still holding its place (the other layer
    // is placed first, so it comes from an earlier theme layer here).
    Scene blocking(symbolLayer("b", "") + "," + symbolLayer("a", "", R"(,"minzoom":10,"maxzoom":15)"));
    // The fading layer is the later one in this theme, so its label is placed first. Both labels
    // share one point, so the single result with opacity 0 shows that an invisible label still
    // keeps the other out.
    const auto& at1499 = blocking.frame(
        {Scene::at(blocking.symbol("Quay", 1), 1, 100, 100), Scene::at(blocking.symbol("Quay"), 2, 100, 100)}, 14.99);
    ASSERT_EQ(at1499.size(), 1u);
    EXPECT_EQ(at1499[0].opacity, 0);
    (void)later;
}

TEST(LabelFrame, PaintPlacesTheTilesSymbolsAndHandsTheWinnersToDrawing) {
    Scene scene(symbolLayer("a", ""));
    auto symbols = std::make_shared<SymbolList>();
    for (const char* name : {"Quay", "Dock"}) {
        // The list holds its own copies of the scene's symbols, and the drawn instances come from
        // this list. The reference is used only until the next symbol is added.
        SymbolInstance& s = symbols->emplace_back(scene.symbol(name));
        s.anchor = {100, 50};
    }
    (*symbols)[1].anchor = {10, 200};
    TileLabelRecord tile;
    tile.symbols = symbols;
    // Ids belong to symbols by position: 1 is "Quay" and 2 is "Dock".
    tile.ids = std::make_shared<const LabelIds>(LabelIds{1, 2});
    tile.transform.origin = {20, 10};
    tile.transform.scale = 2;
    // The copy shares the symbol list and transform, so the ghost's labels lie exactly on the
    // tile's. If they competed, they could take the places of ids 1 and 2.
    TileLabelRecord ghost = tile;
    ghost.ghostOnly = true;
    ghost.ids = std::make_shared<const LabelIds>(LabelIds{3, 4});
    TileLabelRecord unidentified = tile;  // its ids are not assigned yet
    unidentified.ids = nullptr;

    std::vector<DrawableSymbol> drawn;
    // The callback stands in for real drawing and keeps a copy of the winners, with the second
    // frame overwriting the first.
    scene.painter.setDrawing([&](render::Canvas&, const std::vector<DrawableSymbol>& d, bool, double) { drawn = d; });
    // The buffer may be tiny because nothing is drawn into it. Placement goes by the 800 × 600
    // passed to paint: with a 64 pixel viewport, the point at x = 220 would fall outside the 150
    // pixel margin.
    auto buffer = render::PixelBuffer::create(64, 64);
    ASSERT_TRUE(buffer);
    const auto canvas = render::makeCanvas(*buffer);
    for (int frame = 0; frame < 2; ++frame)
        scene.painter.paint(*canvas, {ghost, tile, unidentified}, 6, WallTime{}, 7, 800, 600, 1, 14, true);
    EXPECT_EQ(scene.painter.placementCount(), 2u);  // the same revision and size still place again
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].placed.labelId, 1u);
    // The tile's origin plus its scale times the anchor: 20 + 2 × 100 = 220 across, and 10 + 2 ×
    // 50 = 110 down.
    EXPECT_EQ(drawn[0].textPoint.x, 220);
    EXPECT_EQ(drawn[0].textPoint.y, 110);
    // Two ghost symbols stand ahead of "Dock" in the list of tiles, yet its order is 1, so they
    // are not counted.
    EXPECT_EQ(drawn[1].placed.order, 1u);
}

// One throttle is carried through all the calls, and each answer depends on the last placement
// that was allowed. The calls cannot be reordered.
TEST(PlacementThrottle, PlacesOnChangesNoMoreOftenThanTheInterval) {
    using namespace std::chrono_literals;
    PlacementThrottle throttle;
    const WallTime t0{};
    const ViewportSize size{800, 600};
    EXPECT_TRUE(throttle.shouldPlace(1, 100ms, t0, size));
    EXPECT_FALSE(throttle.shouldPlace(1, 100ms, t0 + 200ms, size));  // nothing changed
    // This time is earlier than the previous call's but later than the last placement at t0, so it
    // does not count as the clock going back. Refusals leave the reference time alone.
    EXPECT_FALSE(throttle.shouldPlace(2, 100ms, t0 + 50ms, size));   // too soon
    EXPECT_TRUE(throttle.deferred());
    // The interval is inclusive: exactly 100 ms after t0 is enough. The change refused at 50 ms is
    // still pending and is placed now, which also clears the deferred flag.
    EXPECT_TRUE(throttle.shouldPlace(2, 100ms, t0 + 100ms, size));
    EXPECT_FALSE(throttle.deferred());
    // Only 10 ms have passed and the revision is the same, so the new size alone overrides both
    // checks.
    EXPECT_TRUE(throttle.shouldPlace(2, 100ms, t0 + 110ms, {640, 480}));  // resized
    EXPECT_TRUE(throttle.shouldPlace(2, 100ms, t0, {640, 480}));          // the clock went back
    // With an interval of zero it places even though revision, time and size all equal those of
    // the call before.
    EXPECT_TRUE(throttle.shouldPlace(2, 0ms, t0, {640, 480}));
}

// A street view: 1400 named points and 600 named streets of one tile laid out
// for placement at 256 pixels per tile unit scaled by 3.
struct StreetView {
    PreparedSources sources;
    TilePaintData data;
    ThemePtr theme;
    std::shared_ptr<const SymbolList> symbols;
    std::shared_ptr<const LabelIds> ids;

    StreetView() {
        // The fixed seed gives the same sequence on each run. The standard leaves the
        // distribution's exact results to the library, so the test below uses lower bounds instead
        // of exact counts.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> at(0, 4096);
        auto tile = std::make_shared<PreparedTile>();
        tile->key = TileKey(14, 8000, 5000);
        PreparedSourceLayer pois, roads;
        // The run is a flat list of x, y pairs. The bounds start inverted at ±1e9 so that the
        // first point replaces them, and they must be read before the run is moved into the rings.
        auto feature = [](std::string name, PreparedGeomType type, std::vector<float> run) {
            PreparedFeature f;
            f.type = type;
            f.properties = Value::fromObject({{"name", Value::fromString(std::move(name))}});
            f.minX = f.minY = 1e9;
            f.maxX = f.maxY = -1e9;
            for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
                f.minX = std::min<double>(f.minX, run[i]);
                f.maxX = std::max<double>(f.maxX, run[i]);
                f.minY = std::min<double>(f.minY, run[i + 1]);
                f.maxY = std::max<double>(f.maxY, run[i + 1]);
            }
            f.rings = std::make_shared<const FeatureRings>(std::vector<std::vector<float>>{std::move(run)});
            return f;
        };
        for (int i = 0; i < 1400; ++i)
            pois.features.push_back(
                feature("Place " + std::to_string(i), PreparedGeomType::point, {at(random), at(random)}));
        // Names repeat after 300, so each one belongs to two streets, i and i + 300. A street has
        // 2 to 6 points, and each step moves up to 256 units either way, because 4096 / 8 - 256 =
        // 256.
        for (int i = 0; i < 600; ++i) {
            std::vector<float> run;
            float x = at(random), y = at(random);
            for (int k = 0; k < 2 + i % 5; ++k) {
                run.push_back(x);
                run.push_back(y);
                x += at(random) / 8 - 256;
                y += at(random) / 8 - 256;
            }
            roads.features.push_back(feature("Street " + std::to_string(i % 300), PreparedGeomType::line, run));
        }
        tile->sourceLayers.emplace_back("pois", std::move(pois));
        tile->sourceLayers.emplace_back("roads", std::move(roads));
        sources["s"] = tile;
        data.key = tile->key;
        // This points at the object's own member, so a copied or moved view would still refer to
        // the sources of the old one.
        data.sources = &sources;
        theme = ThemeReader().read(Json::parse(R"({"version":8,"layers":[
          {"id":"roads","type":"symbol","source":"s","source-layer":"roads",
           "layout":{"text-field":"{name}","symbol-placement":"line","symbol-spacing":120}},
          {"id":"pois","type":"symbol","source":"s","source-layer":"pois",
           "layout":{"text-field":"{name}","text-variable-anchor":["top","bottom","left","right"],
                     "text-radial-offset":0.5,"text-size":12}}]})"));
        symbols = std::make_shared<const SymbolList>(SymbolLayouter::layout(data, false, *theme, 14));
        LabelIdentityIndex identity;
        // The index is local and starts empty, so no earlier holdings affect the ids. Entry i of
        // the ids belongs to entry i of the symbols, which placed() relies on.
        ids = identity.assign(data.key, *symbols, {});
    }

    // Moves the whole tile dx pixels to the right: with dx = 1 an anchor at (100, 50) lands on
    // (301, 150). The results point into this view's symbols, so the view must outlive them.
    std::vector<PlacedSymbol> placed(double dx) const {
        TileTransform t;
        t.origin = {dx, 0};
        t.scale = 3;
        std::vector<PlacedSymbol> out;
        for (std::size_t i = 0; i < symbols->size(); ++i) {
            const SymbolInstance& s = (*symbols)[i];
            PlacedSymbol p;
            p.instance = &s;
            p.labelId = (*ids)[i];
            p.screenAnchor = t.apply(s.anchor);
            p.angle = s.angle;
            p.transform = t;
            p.order = i;
            out.push_back(p);
        }
        return out;
    }
};

std::vector<std::uint32_t> idsOf(const std::vector<DrawableSymbol>& drawn) {
    std::vector<std::uint32_t> ids;
    ids.reserve(drawn.size());
    for (const DrawableSymbol& d : drawn) ids.push_back(d.placed.labelId);
    // Sorting removes the drawing order, so comparisons look only at which labels won. The set
    // intersection in the pan check also needs sorted input.
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(LabelFrame, StreetViewIsDisjointRepeatableAndSteadyUnderAPan) {
    const StreetView view;
    ASSERT_GT(view.symbols->size(), 1500u);
    LabelPainter painter(measure);
    // 768 is 256 × 3, so at dx = 0 the tile fills the viewport exactly.
    const ViewportSize viewport{768, 768};
    WallTime now{};
    const auto winners = idsOf(painter.place(view.placed(0), now, 1, viewport, 14));
    ASSERT_GT(winners.size(), 200u);

    const auto& drawn = painter.drawn();
    // Each pair is tested once, on the boxes the painter itself used for collisions.
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        ASSERT_TRUE(drawn[i].collisionBox);
        for (std::size_t j = i + 1; j < drawn.size(); ++j)
            ASSERT_FALSE(drawn[i].collisionBox->collides(*drawn[j].collisionBox)) << i << " and " << j;
    }

    // Here the winners compete as incumbents, while the new painter below has no past. Both must
    // give the same set, so the result depends on neither.
    EXPECT_EQ(idsOf(painter.place(view.placed(0), now + std::chrono::milliseconds(16), 1, viewport, 14)), winners);
    LabelPainter fresh(measure);
    EXPECT_EQ(idsOf(fresh.place(view.placed(0), now, 1, viewport, 14)), winners);

    const auto panned = idsOf(painter.place(view.placed(1), now + std::chrono::milliseconds(32), 1, viewport, 14));
    std::vector<std::uint32_t> kept;
    std::set_intersection(winners.begin(), winners.end(), panned.begin(), panned.end(), std::back_inserter(kept));
    // At the smallest count allowed above, 201 winners, 0.99 × 201 = 198.99, so at least 199 must
    // survive a pan of one pixel and two may change.
    EXPECT_GE(static_cast<double>(kept.size()), 0.99 * static_cast<double>(winners.size()));
}

}  // namespace
}  // namespace cartoweave
