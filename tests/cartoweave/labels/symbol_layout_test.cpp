// Symbol layout over hand-made prepared tiles: coverage, texts, anchors along
// lines, points, midpoints and centroids, and the path operations.
#include "cartoweave/src/render/symbol_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cartoweave/src/style/theme_reader.h"

namespace cartoweave {
namespace {

// Lays out symbols over tiles built in memory and compares the resulting instances with positions
// worked out by hand. A theme is assembled from JSON text, feature() turns coordinates into
// prepared features, and Fixture puts them in source layer "roads" of source "s", which the
// theme's symbol layers read. Fixture::layout() then runs the layouter for one display tile and
// returns the instances in layout order. The last tests need no tile: they check path lookups,
// script tests and tile bounds on objects filled in directly.
ThemePtr themeOf(const std::string& layers) {
    return ThemeReader().read(Json::parse(R"({"version":8,"layers":)" + layers + "}"));
}

// One symbol layer over source "s", source layer "roads", with the extra
// layout (JSON members) and zoom range.
ThemePtr symbolTheme(const std::string& layout, const std::string& range = "") {
    // The two parameters are pasted in as text: range has to start with its own comma, while
    // layout must not, since its comma is added here.
    return themeOf(R"([{"id":"bg","type":"background"},{"id":"l","type":"symbol","source":"s","source-layer":"roads")" +
                   range + R"(,"layout":{"text-field":"{name}")" + (layout.empty() ? "" : "," + layout) + "}}]");
}

// Each run is a flat list of x, y pairs. The box starts inside out at ±1e9 so that the first pair
// sets all four sides; without any pair it stays inside out.
PreparedFeature feature(const std::string& properties, PreparedGeomType type, std::vector<std::vector<float>> rings) {
    PreparedFeature f;
    f.type = type;
    f.properties = *valueFromJson(Json::parse(properties));
    f.minX = f.minY = 1e9;
    f.maxX = f.maxY = -1e9;
    for (const auto& run : rings) {
        for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
            f.minX = std::min<double>(f.minX, run[i]);
            f.maxX = std::max<double>(f.maxX, run[i]);
            f.minY = std::min<double>(f.minY, run[i + 1]);
            f.maxY = std::max<double>(f.maxY, run[i + 1]);
        }
    }
    // The runs are moved away here, so the bounds have to be taken first.
    f.rings = std::make_shared<const FeatureRings>(std::move(rings));
    return f;
}

// A prepared tile of key `key` whose source layer "roads" has extent 256,
// so extent units are tile units when the display tile is the same key.
struct Fixture {
    // data points at this member, so a Fixture has to stay where it was built; a copy would still
    // refer to the sources of the first object.
    PreparedSources sources;
    TilePaintData data;

    // key names the tile that holds the features and display the tile being laid out. They differ
    // when a parent tile stands in for the display tile.
    explicit Fixture(std::vector<PreparedFeature> features, TileKey key = TileKey(12, 10, 10),
                     TileKey display = TileKey(12, 10, 10)) {
        auto tile = std::make_shared<PreparedTile>();
        tile->key = key;
        PreparedSourceLayer roads;
        roads.extent = 256;
        roads.features = std::move(features);
        tile->sourceLayers.emplace_back("roads", std::move(roads));
        sources["s"] = tile;
        data.key = display;
        data.sources = &sources;
    }

    std::vector<SymbolInstance> layout(const ThemePtr& theme, double zoom = 12) const {
        return SymbolLayouter::layout(data, false, *theme, zoom);
    }
};

// Rounding to thousandths lets the anchors be compared with == in spite of float coordinates.
std::vector<double> xs(const std::vector<SymbolInstance>& list) {
    std::vector<double> out;
    out.reserve(list.size());
    for (const SymbolInstance& s : list) out.push_back(std::round(s.anchor.x * 1000) / 1000);
    return out;
}

// Without exact coverage a layer starting at 12.5 already counts at zoom 12, but not at 11. The
// upper end is exclusive: maxzoom 12 covers 11.9 and not 12. A zoom that is not a number covers
// nothing, even with no range set.
TEST(SymbolLayout, CoverageFollowsTheZoomRange) {
    const struct {
        const char* range;
        double zoom;
        bool covers;
    } cases[] = {
        {R"(,"minzoom":12.5)", 12, true}, {R"(,"minzoom":12.5)", 11, false}, {R"(,"maxzoom":12)", 12, false},
        {R"(,"maxzoom":12)", 11.9, true}, {"", std::nan(""), false},
    };
    const Fixture fixture({feature(R"({"name":"A"})", PreparedGeomType::point, {{10, 10}})});
    for (const auto& c : cases) {
        const ThemePtr theme = symbolTheme("", c.range);
        EXPECT_EQ(SymbolLayouter::anySymbolLayerCovers(*theme, false, c.zoom), c.covers) << c.range << c.zoom;
        // The quick test and the layout itself must agree: one instance where the layer covers the
        // zoom, none elsewhere.
        EXPECT_EQ(fixture.layout(theme, c.zoom).size(), c.covers ? 1u : 0u) << c.range << c.zoom;
    }
    // Exact coverage for tile labels.
    EXPECT_FALSE(SymbolLayouter::anySymbolLayerCovers(*symbolTheme("", R"(,"minzoom":12.5)"), true, 12));
}

TEST(SymbolLayout, TrimsAndTransformsTextsAndKeepsIcons) {
    const Fixture fixture({
        feature(R"({"name":"  Main street\u00a0 ","icon":"bus"})", PreparedGeomType::point, {{10, 10}}),
        feature(R"({"name":"   ","icon":""})", PreparedGeomType::point, {{20, 10}}),
        feature(R"({"name":"   ","icon":"stop"})", PreparedGeomType::point, {{30, 10}}),
        feature(R"({"name":"Mill lane","icon":""})", PreparedGeomType::point, {{40, 10}}),
    });
    const auto list =
        fixture.layout(symbolTheme(R"("text-transform":"uppercase","icon-image":"{icon}","symbol-sort-key":3)"));
    // Four features give three instances: the second has a blank text and an empty icon name, so
    // nothing is left to draw.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].text, "MAIN STREET");
    EXPECT_EQ(list[0].icon, "bus");
    EXPECT_EQ(list[0].sortKey, 3);
    EXPECT_EQ(list[1].text, "");
    EXPECT_EQ(list[1].icon, "stop");
    // The index still counts the dropped feature, so it is 2 although this is the second instance.
    EXPECT_EQ(list[1].featureIndex, 2);
    EXPECT_EQ(list[2].text, "MILL LANE");
    EXPECT_EQ(list[2].icon, std::nullopt);
    EXPECT_EQ(list[2].geometryType, "Point");
}

// Anchors lie at half the line's length plus or minus whole multiples of the spacing. For 250
// units at spacing 100 that is 125 ± 100, giving 25, 125 and 225; at spacing 300 the neighbours
// fall off the line. Spacing 0 and line-center give the middle alone.
TEST(SymbolLayout, AnchorsAlongALineRepeatFromItsMiddle) {
    const struct {
        const char* name;
        std::string layout;
        std::vector<float> line;
        std::vector<double> anchors;
    } cases[] = {
        {"spacing 100", R"("symbol-placement":"line","symbol-spacing":100)", {0, 100, 250, 100}, {25, 125, 225}},
        {"spacing 300", R"("symbol-placement":"line","symbol-spacing":300)", {0, 100, 250, 100}, {125}},
        {"spacing 0", R"("symbol-placement":"line","symbol-spacing":0)", {0, 100, 250, 100}, {125}},
        {"line-center", R"("symbol-placement":"line-center","symbol-spacing":10)", {0, 100, 250, 100}, {125}},
        {"too short", R"("symbol-placement":"line")", {0, 100, 0.8F, 100}, {}},
        // The line leaves the tile: its anchor sequence stays that of the whole
        // line; anchors beyond the edge are missing. 256.5 is dropped, -0.5 kept.
        {"leaves the tile",
         R"("symbol-placement":"line","symbol-spacing":100)",
         {-100.5F, 50, 499.5F, 50},
         {-0.5, 99.5, 199.5}},
        {"ends at the edge",
         R"("symbol-placement":"line","symbol-spacing":100)",
         {-43.5F, 50, 556.5F, 50},
         {56.5, 156.5}},
    };
    for (const auto& c : cases) {
        const Fixture fixture({feature(R"({"name":"Road"})", PreparedGeomType::line, {c.line})});
        const auto list = fixture.layout(symbolTheme(c.layout));
        EXPECT_EQ(xs(list), c.anchors) << c.name;
        for (const SymbolInstance& s : list) {
            EXPECT_TRUE(s.alongLine);
            ASSERT_TRUE(s.path);
            EXPECT_EQ(s.path, list.front().path) << "one path per part";
            // Distances run from the line's true start even when that lies outside the tile: the
            // anchor at -0.5 on the line from -100.5 is 100 along it.
            EXPECT_NEAR(s.pathDistance, s.anchor.x - c.line[0], 1e-3) << c.name;
        }
    }
}

// Instances come layer by layer, then by feature, part and distance along the line, and the
// expected table below relies on that order.
TEST(SymbolLayout, StreetTileGivesItsInstancesInOrder) {
    // A bent street, a two-part street, points, a line with point placement
    // and a multipolygon, the source tile one zoom above the display tile.
    const Fixture fixture(
        {
            feature(R"({"name":"Bent","kind":"line"})", PreparedGeomType::line, {{0, 0, 100, 0, 100, 100}}),
            // The middle part lies outside the tile but still counts.
            feature(R"({"name":"Twin","kind":"line"})", PreparedGeomType::line,
                    {{0, 50, 100, 50}, {0, 300, 100, 300}, {0, 100, 100, 100}}),
            feature(R"({"name":"Stops","kind":"point"})", PreparedGeomType::point, {{10, 20, 30, 40}, {50, 60}}),
            feature(R"({"name":"Lane","kind":"point"})", PreparedGeomType::line, {{0, 50, 100, 50}}),
            feature(R"({"name":"Park","kind":"point"})", PreparedGeomType::polygon,
                    {{20, 20, 60, 20, 60, 60, 20, 60, 20, 20}, {0, 0, 10, 0, 10, 10}}),
        },
        TileKey(11, 5, 5), TileKey(12, 10, 10));
    const ThemePtr theme = themeOf(
        R"([{"id":"lines","type":"symbol","source":"s","source-layer":"roads","filter":["==",["get","kind"],"line"],
              "layout":{"text-field":"{name}","symbol-placement":"line","symbol-spacing":150}},
            {"id":"points","type":"symbol","source":"s","source-layer":"roads","filter":["==",["get","kind"],"point"],
              "layout":{"text-field":"{name}"}}])");
    const auto list = fixture.layout(theme);
    struct Golden {
        int layer;
        const char* text;
        double x, y, angle, distance;
        int feature, part;
    };
    // y grows downwards, so a positive quarter turn points down. The anchor at 200 sits exactly on
    // the corner of "Bent" and takes the direction of the segment that follows.
    const double down = std::numbers::pi / 2;
    // The source tile is the parent: extent units count twice. "Bent" is
    // 400 long, so its anchors lie at 200 ± 150 k along it.
    const Golden expected[] = {
        {0, "Bent", 50, 0, 0, 50, 0, 0},        {0, "Bent", 200, 0, down, 200, 0, 0},
        {0, "Bent", 200, 150, down, 350, 0, 0}, {0, "Twin", 100, 100, 0, 100, 1, 0},
        {0, "Twin", 100, 200, 0, 100, 1, 2},    {1, "Stops", 20, 40, 0, 0, 0, 0},
        {1, "Stops", 60, 80, 0, 0, 0, 1},       {1, "Stops", 100, 120, 0, 0, 0, 2},
        {1, "Lane", 100, 100, 0, 0, 1, 0},      {1, "Park", 80, 80, 0, 0, 2, 0},
    };
    // A size mismatch has to stop the test here, since the loop indexes the table by the list's
    // length.
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const SymbolInstance& s = list[i];
        const Golden& g = expected[i];
        EXPECT_EQ(s.layerIndex, g.layer) << i;
        EXPECT_EQ(s.text, g.text) << i;
        EXPECT_NEAR(s.anchor.x, g.x, 1e-3) << i;
        EXPECT_NEAR(s.anchor.y, g.y, 1e-3) << i;
        EXPECT_NEAR(s.angle, g.angle, 1e-9) << i;
        EXPECT_NEAR(s.pathDistance, g.distance, 1e-3) << i;
        // The index counts the features that pass the layer's own filter: "Stops" is third in the
        // tile but 0 in the points layer.
        EXPECT_EQ(s.featureIndex, g.feature) << i;
        // Parts are numbered before the tile's edge removes any, so the second visible part of
        // "Twin" is 2. For points each coordinate pair is a part, counted on across the runs: 0, 1
        // and 2 for "Stops".
        EXPECT_EQ(s.partIndex, g.part) << i;
        // Instances carry the key of the tile their data came from, not that of the display tile.
        EXPECT_EQ(s.tileKey, TileKey(11, 5, 5));
    }
}

TEST(SymbolLayout, PointPlacementOfLinesAndPolygons) {
    const Fixture fixture({
        // Midpoint of a line with a zero-length first segment.
        feature(R"({"name":"M"})", PreparedGeomType::line, {{10, 10, 10, 10, 30, 10, 30, 50}}),
        // A ring not closed explicitly: the closing edge counts.
        feature(R"({"name":"C"})", PreparedGeomType::polygon, {{0, 0, 90, 0, 90, 90, 0, 90}}),
        // Degenerate ring: its first point.
        feature(R"({"name":"D"})", PreparedGeomType::polygon, {{5, 7, 50, 7, 100, 7}}),
    });
    const ThemePtr points = symbolTheme("");
    const auto list = fixture.layout(points);
    ASSERT_EQ(list.size(), 3u);
    // The line is 0 + 20 + 40 = 60 long, so its midpoint lies 30 along: past the 20 units to the
    // corner and 10 down the last segment, at (30, 20).
    EXPECT_NEAR(list[0].anchor.x, 30, 1e-9);
    EXPECT_NEAR(list[0].anchor.y, 20, 1e-9);
    EXPECT_NEAR(list[1].anchor.x, 45, 1e-9);
    EXPECT_NEAR(list[1].anchor.y, 45, 1e-9);
    // All three points share y = 7, so the ring has no area to divide by and a centroid formula
    // would fail.
    EXPECT_NEAR(list[2].anchor.x, 5, 1e-9);
    EXPECT_NEAR(list[2].anchor.y, 7, 1e-9);
    // Points give nothing with line placement.
    const Fixture stops({feature(R"({"name":"P"})", PreparedGeomType::point, {{10, 10}})});
    EXPECT_TRUE(stops.layout(symbolTheme(R"("symbol-placement":"line")")).empty());
}

TEST(SymbolLayout, TinySpacingAndHugeSegmentsStayBounded) {
    // A segment a million units long crossing the tile at spacing 0.001: the
    // anchors are those of spacing 1 inside the tile window only.
    const Fixture fixture({feature(R"({"name":"Long"})", PreparedGeomType::line, {{-1e6F, 100, 1e6F, 100}})});
    const auto list = fixture.layout(symbolTheme(R"("symbol-placement":"line","symbol-spacing":0.001)"));
    // The line's middle is at x = 0, so the anchors fall on whole units, and both edges count: 0
    // to 256 makes 257. Without the window, spacing 1 alone would give about two million.
    ASSERT_EQ(list.size(), 257u);
    EXPECT_NEAR(list.front().anchor.x, 0, 1e-6);
    EXPECT_NEAR(list.back().anchor.x, 256, 1e-6);
}

TEST(SymbolPathTest, SegmentPointAndAngle) {
    // The second list holds the distance from the start to each point. The repeated point makes
    // segment 1 zero units long, and it has no direction of its own.
    const SymbolPath path({0, 0, 5, 0, 5, 0, 5, 5}, {0, 5, 5, 10});
    const struct {
        double distance;
        std::size_t segment;
        double x, y;
    } cases[] = {
        {-3, 0, 0, 0}, {std::nan(""), 0, 0, 0}, {2.5, 0, 2.5, 0}, {5, 2, 5, 0}, {7.5, 2, 5, 2.5}, {99, 2, 5, 5},
    };
    // Distances are clamped to the path: -3 and not-a-number give the start, 99 the end. Distance
    // 5 fits the end of segment 0 and all of segment 1, yet segment 2 is chosen, so that the angle
    // is defined.
    for (const auto& c : cases) {
        EXPECT_EQ(path.segmentAt(c.distance), c.segment) << c.distance;
        const render::Point p = path.pointAt(c.distance);
        EXPECT_DOUBLE_EQ(p.x, c.x) << c.distance;
        EXPECT_DOUBLE_EQ(p.y, c.y) << c.distance;
    }
    EXPECT_DOUBLE_EQ(path.angleAt(7), std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(path.length(), 10);
}

// The two tests are independent: CJK and Hangul may follow a curve but are not shaped from glyph
// ranges. A single Arabic letter or a character outside the basic plane rules out both, and an
// empty text passes both.
TEST(SymbolInstanceTest, ScriptTestsAndKeys) {
    const struct {
        const char* text;
        bool curveSafe;
        bool glyphShapeable;
    } cases[] = {
        {"Main Street", true, true},
        {"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1", true, true},          // Greek
        {"\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", true, true},  // Cyrillic
        {"\xe5\x8c\x97\xe4\xba\xac", true, false},                         // CJK
        {"\xec\x84\x9c\xec\x9a\xb8", true, false},                         // Hangul
        {"Souk \xd8\xb3", false, false},                                   // one Arabic letter
        {"\xf0\x9f\x98\x80", false, false},                                // outside the basic plane
        {"", true, true},
    };
    for (const auto& c : cases) {
        SymbolInstance s;
        s.text = c.text;
        EXPECT_EQ(s.curveSafe(), c.curveSafe) << c.text;
        EXPECT_EQ(s.glyphShapeable(), c.glyphShapeable) << c.text;
    }
    SymbolInstance s;
    s.layerIndex = 3;
    s.text = "A";
    EXPECT_EQ(s.continuityKey().toString(), "(3, A, null)");
    // Equal addresses show that the key is kept in the instance and handed out by reference, not
    // built anew for each call.
    EXPECT_EQ(&s.continuityKey(), &s.continuityKey());
}

TEST(TileTransformTest, BoundsHoldTheTurnedCorners) {
    TileTransform t;
    t.origin = {100, 50};
    t.scale = 0.5;
    t.rotation = std::numbers::pi / 2;
    // The cosine and sine are set by hand, since std::cos of the rounded quarter turn is not
    // exactly 0.
    t.cos = 0;
    t.sin = 1;
    const render::Rect r = tileBoundsOf(t);
    // At scale 0.5 the tile's 256 units are 128 long. The quarter turn sends the tile's y axis to
    // the left, so x runs from 100 - 128 = -28 to 100, and its x axis down, so y runs from 50 to
    // 178.
    EXPECT_DOUBLE_EQ(r.x, -28);
    EXPECT_DOUBLE_EQ(r.y, 50);
    EXPECT_DOUBLE_EQ(r.width, 128);
    EXPECT_DOUBLE_EQ(r.height, 128);
}

}  // namespace
}  // namespace cartoweave
