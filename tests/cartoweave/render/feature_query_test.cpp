/*
 * Checks which features a screen area hits, in what order and how often. Helpers turn short specs
 * into features in data tile units, pack them into a prepared tile and hang that tile on display
 * tiles under a fixed camera; the tests then query an area in screen pixels and compare layer ids
 * and names. The scene points at the fixture's feature states, so a test can change them before or
 * after a query. The last test sends the same kind of query through a controller and a layer that
 * is inserted, built and disposed.
 */
#include "cartoweave/src/render/feature_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "tests/cartoweave/render/pump_fixture.h"

namespace cartoweave {
namespace {

using geometry::HitArea;
using geometry::Point;

// A camera at zoom 10 whose centre is the top-left corner of display tile
// (10, 512, 384), on a 512 × 512 view: that tile covers the screen square
// (256, 256) – (512, 512). Its data tile is (9, 256, 192), extent 4096, of
// which the display tile is the top-left quarter: feature x = 8 × tile x.
ViewCamera camera(double rotation = 0) {
    // At zoom 10 the world is 256 × 1024 = 262144 pixels wide. The centre is pixel (131072,
    // 98304), which gives longitude 0 and latitude of about 40.98.
    const double world = 256.0 * 1024;
    const double x = 512 * 256.0, y = 384 * 256.0;
    const double lon = x / world * 360 - 180;
    // The inverse Web Mercator projection; y grows downwards, hence 1 - 2y / world.
    const double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * y / world))) * 180 / std::numbers::pi;
    return ViewCamera{GridCamera{10, lat, lon, 512, 512}, rotation};
}

// One zoom down halves the indices: 512 / 2 = 256 and 384 / 2 = 192. Both display indices are
// even, which is what makes the display tile the top-left quarter; an odd x would be in the right
// half.
const TileKey kData(9, 256, 192);
const TileKey kDisplay(10, 512, 384);

// Each ring is a flat list x0, y0, x1, y1 and so on. Without an id the prepared feature's id stays
// unset, which changes how repeated finds are merged.
struct FeatureSpec {
    std::optional<std::int64_t> id;
    PreparedGeomType type;
    std::vector<std::vector<float>> rings;  // feature units
    std::string name;
};

PreparedFeature featureOf(const FeatureSpec& spec) {
    PreparedFeature f;
    if (spec.id) f.id = Value::fromInt(*spec.id);
    f.type = spec.type;
    f.rings = std::make_shared<FeatureRings>(spec.rings);
    f.properties = ObjectValue::make({{"name", Value::fromString(spec.name)}});
    // The bounds start inside out, so the first vertex replaces all four. A feature without
    // vertices keeps a minimum above its maximum.
    f.minX = f.minY = 1e9;
    f.maxX = f.maxY = -1e9;
    for (const auto& ring : spec.rings) {
        // Testing i + 1 keeps the unsigned arithmetic from wrapping on an empty ring and skips an
        // odd trailing value.
        for (std::size_t i = 0; i + 1 < ring.size(); i += 2) {
            f.minX = std::min<double>(f.minX, ring[i]);
            f.maxX = std::max<double>(f.maxX, ring[i]);
            f.minY = std::min<double>(f.minY, ring[i + 1]);
            f.maxY = std::max<double>(f.maxY, ring[i + 1]);
        }
    }
    return f;
}

// Makes a tile with a single source layer and keeps the features in the order given, which the
// tests of result order depend on.
PreparedTilePtr tileOf(const TileKey& key, const std::string& layer, const std::vector<FeatureSpec>& specs) {
    auto tile = std::make_shared<PreparedTile>();
    tile->key = key;
    PreparedSourceLayer source;
    for (const auto& spec : specs) source.features.push_back(featureOf(spec));
    tile->sourceLayers.emplace_back(layer, std::move(source));
    return tile;
}

// Four corners, clockwise on screen as y grows downwards. The first is not repeated at the end, so
// the closing side is implied; the offset ring cases depend on this.
std::vector<float> square(float x0, float y0, float x1, float y1) { return {x0, y0, x1, y0, x1, y1, x0, y1}; }

// The source "base" and source layer "land" must match the store name in sceneOf and the layer
// name given to tileOf, or the layer finds no features. The result is not const, so a test can
// still set an offset.
std::shared_ptr<LineThemeLayer> lineLayer(const std::string& id, double width, double gap = 0) {
    auto layer = std::make_shared<LineThemeLayer>();
    layer->id = id;
    layer->source = "base";
    layer->sourceLayer = "land";
    layer->width = DoubleProp::constant(width);
    layer->gapWidth = DoubleProp::constant(gap);
    return layer;
}

std::shared_ptr<CircleThemeLayer> circleLayer(const std::string& id, double radius, double stroke) {
    auto layer = std::make_shared<CircleThemeLayer>();
    layer->id = id;
    layer->source = "base";
    layer->sourceLayer = "land";
    layer->radius = DoubleProp::constant(radius);
    layer->strokeWidth = DoubleProp::constant(stroke);
    return layer;
}

class FeatureQueryTest : public ::testing::Test {
protected:
    // Layers are listed from bottom to top. One prepared tile may be given for several display
    // tiles, which then share it, as happens when a data tile covers more than one of them.
    QueryScene sceneOf(std::vector<std::shared_ptr<const ThemeLayer>> layers,
                       const std::vector<std::pair<TileKey, PreparedTilePtr>>& tiles) {
        QueryScene scene;
        scene.theme = std::make_shared<Theme>("t", std::move(layers));
        // A raw pointer to the fixture's member, which outlives a scene made inside a test body.
        scene.featureStates = &states;
        scene.camera = camera();
        // Its memory stays empty: the prepared tiles reach the query through the display tiles
        // built below.
        scene.stores = {{"base", std::make_shared<testing::FakeVectorSource>(0, 14)}};
        for (const auto& [display, prepared] : tiles) {
            auto tile = std::make_shared<DisplayTile>(display);
            tile->sources = std::make_shared<PreparedSources>(PreparedSources{{"base", prepared}});
            scene.tiles.push_back(tile);
        }
        return scene;
    }

    static HitArea at(double x, double y) { return HitArea({{x, y}}); }
    static HitArea rect(double l, double t, double r, double b) { return HitArea({{l, t}, {r, t}, {r, b}, {l, b}}); }

    // Keeps the order of the results, so comparing the lists checks order as well as content. Each
    // result must have a "name" property, because the find result is dereferenced unchecked.
    static std::vector<std::string> namesOf(const std::vector<RenderedFeature>& found) {
        std::vector<std::string> names;
        names.reserve(found.size());
        for (const auto& f : found) names.push_back(f.layerId + ":" + toStringValue(*f.propertyMap().find("name")));
        return names;
    }

    FeatureStates states;
};

// In tile pixels "wide" spans x 125 to 375 and crosses the tile border at 256, while "small" spans
// 150 to 175 and lies in the first display tile only. The smaller area ends at screen x 510, tile
// x 254, and so stays short of the second tile.
TEST_F(FeatureQueryTest, TopmostLayerFirstAndOneResultPerLayerAndFeature) {
    // A square spanning two display tiles of one data tile, and a later one.
    const auto data = tileOf(kData, "land",
                             {{1, PreparedGeomType::polygon, {square(1000, 100, 3000, 1000)}, "wide"},
                              {2, PreparedGeomType::polygon, {square(1200, 200, 1400, 400)}, "small"}});
    const QueryScene scene =
        sceneOf({testing::fillLayer("low", {1, 0, 0, 1}), testing::fillLayer("high", {0, 0, 1, 1})},
                {{kDisplay, data}, {TileKey(10, 513, 384), data}});
    // In one display tile the feature found later comes first.
    EXPECT_EQ(namesOf(queryRenderedFeatures(scene, rect(256, 256, 510, 510))),
              (std::vector<std::string>{"high:small", "high:wide", "low:small", "low:wide"}));
    // Over both, "wide" is found again later, in the second display tile, and
    // reported there only.
    EXPECT_EQ(namesOf(queryRenderedFeatures(scene, rect(0, 0, 1000, 1000))),
              (std::vector<std::string>{"high:wide", "high:small", "low:wide", "low:small"}));

    // A point inside "wide" but outside "small".
    EXPECT_EQ(namesOf(queryRenderedFeatures(scene, at(256 + 2500 / 8.0, 256 + 900 / 8.0))),
              (std::vector<std::string>{"high:wide", "low:wide"}));
    EXPECT_TRUE(queryRenderedFeatures(scene, at(100, 100)).empty()) << "no tile there";
}

TEST_F(FeatureQueryTest, FeaturesWithoutIdAreOnlyThemselves) {
    const auto one =
        tileOf(kData, "land", {{std::nullopt, PreparedGeomType::polygon, {square(0, 0, 4096, 4096)}, "a"}});
    // Equal to `one` in every property but belonging to data tile row 193. Display row 386 is two
    // tiles below 384 and starts at screen y 768, so the queried area must reach that far down to
    // include it.
    const auto copy = tileOf(TileKey(9, 256, 193), "land",
                             {{std::nullopt, PreparedGeomType::polygon, {square(0, 0, 4096, 4096)}, "a"}});
    const QueryScene scene = sceneOf({testing::fillLayer("fill", {1, 0, 0, 1})},
                                     {{kDisplay, one}, {TileKey(10, 513, 384), one}, {TileKey(10, 512, 386), copy}});
    // The same map in two display tiles once; the copy from another data tile too.
    EXPECT_EQ(queryRenderedFeatures(scene, rect(0, 0, 1024, 1024)).size(), 2U);
}

TEST_F(FeatureQueryTest, GeometryTestsByLayerKind) {
    // One layer, one feature and one area; a hit means exactly one result.
    struct Case {
        const char* name;
        std::shared_ptr<const ThemeLayer> layer;
        FeatureSpec feature;
        HitArea area;
        bool hit;
    };
    // Display point (tx, ty) of the tile is screen (256 + tx, 256 + ty);
    // feature units are eight times the tile's.
    const std::vector<float> line{800, 800, 1600, 800};                          // tile (100,100)-(200,100)
    auto ring = square(400, 400, 1600, 1600);                                    // tile 50..200
    // It turns the opposite way to the outer ring, which makes it a hole. The point at tile (125,
    // 125) is its middle.
    auto hole = std::vector<float>{800, 800, 800, 1200, 1200, 1200, 1200, 800};  // tile 100..150, reversed
    // Width 2 reaches 1 to each side of the moved line. A point at 60.5 is therefore on the side
    // at 60, while x 196 is 6 past the corner at 190 and misses.
    auto offsetLine = lineLayer("o", 2);
    offsetLine->offset = DoubleProp::constant(10);
    const Case cases[] = {
        {"fill, point inside",
         testing::fillLayer("f", {1, 0, 0, 1}),
         {1, PreparedGeomType::polygon, {ring}, "p"},
         at(256 + 60, 256 + 60),
         true},
        {"fill, point in the hole",
         testing::fillLayer("f", {1, 0, 0, 1}),
         {1, PreparedGeomType::polygon, {ring, hole}, "p"},
         at(256 + 125, 256 + 125),
         false},
        {"fill, point outside",
         testing::fillLayer("f", {1, 0, 0, 1}),
         {1, PreparedGeomType::polygon, {ring}, "p"},
         at(256 + 220, 256 + 60),
         false},
        {"fill ignores lines",
         testing::fillLayer("f", {1, 0, 0, 1}),
         {1, PreparedGeomType::line, {line}, "p"},
         at(256 + 150, 256 + 100),
         false},
        {"line, within half its width",
         lineLayer("l", 10),
         {1, PreparedGeomType::line, {line}, "l"},
         at(256 + 150, 256 + 104.5),
         true},
        {"line, beyond half its width",
         lineLayer("l", 10),
         {1, PreparedGeomType::line, {line}, "l"},
         at(256 + 150, 256 + 105.5),
         false},
        {"line with a gap reaches gap/2 + width",
         lineLayer("l", 2, 10),
         {1, PreparedGeomType::line, {line}, "l"},
         at(256 + 150, 256 + 106.5),
         true},
        {"line of width 0, touching",
         lineLayer("l", 0),
         {1, PreparedGeomType::line, {line}, "l"},
         rect(256 + 140, 256 + 99, 256 + 160, 256 + 101),
         true},
        {"line of width 0, near",
         lineLayer("l", 0),
         {1, PreparedGeomType::line, {line}, "l"},
         at(256 + 150, 256 + 100.5),
         false},
        // Offset 10 to the right of the ring's direction: the square 60..190
        // with mitred corners, its closing side included, as drawn.
        {"offset ring, on a side",
         offsetLine,
         {1, PreparedGeomType::polygon, {ring}, "o"},
         at(256 + 125, 256 + 60.5),
         true},
        {"offset ring, on its closing side",
         offsetLine,
         {1, PreparedGeomType::polygon, {ring}, "o"},
         at(256 + 60.5, 256 + 125),
         true},
        {"offset ring, past a corner",
         offsetLine,
         {1, PreparedGeomType::polygon, {ring}, "o"},
         at(256 + 196, 256 + 60),
         false},
        {"circle, within radius and stroke",
         circleLayer("c", 5, 3),
         {1, PreparedGeomType::point, {{800, 800}}, "c"},
         at(256 + 107.5, 256 + 100),
         true},
        {"circle, beyond them",
         circleLayer("c", 5, 3),
         {1, PreparedGeomType::point, {{800, 800}}, "c"},
         at(256 + 108.5, 256 + 100),
         false},
        {"circle of radius 0 never",
         circleLayer("c", 0, 20),
         {1, PreparedGeomType::point, {{800, 800}}, "c"},
         at(256 + 100, 256 + 100),
         false},
    };
    for (const Case& c : cases) {
        // A fresh scene for each case, so a hit cannot come from another case's feature.
        const QueryScene scene = sceneOf({c.layer}, {{kDisplay, tileOf(kData, "land", {c.feature})}});
        EXPECT_EQ(queryRenderedFeatures(scene, c.area).size(), c.hit ? 1U : 0U) << c.name;
    }
}

TEST_F(FeatureQueryTest, RotatedViewMapsTheAreaIntoTheMap) {
    // The right half of the tile right-below the centre; turned 90°
    // clockwise, map right is screen down.
    const auto data = tileOf(kData, "land", {{1, PreparedGeomType::polygon, {square(1024, 0, 2048, 2048)}, "east"}});
    QueryScene scene = sceneOf({testing::fillLayer("f", {1, 0, 0, 1})}, {{kDisplay, data}});
    // Turned this way, a map offset (dx, dy) from the centre appears at screen (256 - dy, 256 +
    // dx).
    scene.camera = camera(90);
    // This point is map offset (200, 100), inside the polygon's tile pixels 128 to 256 by 0 to
    // 256. The next is offset (100, 100), left of 128, and the last is (100, -200), above the
    // tile.
    EXPECT_EQ(queryRenderedFeatures(scene, at(256 - 100, 256 + 200)).size(), 1U);
    EXPECT_TRUE(queryRenderedFeatures(scene, at(256 - 100, 256 + 100)).empty());
    EXPECT_TRUE(queryRenderedFeatures(scene, at(256 + 200, 256 + 100)).empty()) << "where it lies unturned";
}

TEST_F(FeatureQueryTest, ResultsOutliveTheirTileAndCopyTheStateButShareTheProperties) {
    auto stateful = std::make_shared<FillThemeLayer>();
    stateful->id = "f";
    stateful->source = "base";
    stateful->sourceLayer = "land";
    states.setState("base", "land", Value::fromInt(5), ObjectValue::make({{"hover", Value::fromBool(true)}}));
    auto data = tileOf(kData, "land", {{5, PreparedGeomType::polygon, {square(0, 0, 4096, 4096)}, "lake"}});
    // Taken before the query so that the address can be compared with the one in the result; equal
    // addresses show that the properties were not copied.
    const ObjectValue* own = &data->sourceLayers[0].second.features[0].propertyMap();
    QueryScene scene = sceneOf({stateful}, {{kDisplay, data}});
    std::vector<RenderedFeature> found = queryRenderedFeatures(scene, at(300, 300));
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(&found[0].propertyMap(), own) << "a view of the feature's own map";
    EXPECT_EQ(found[0].toString(),
              "RenderedFeature(f, base/land, id: 5, Polygon, {\"name\":\"lake\"}, state: {\"hover\":true})");

    // Replaces the stored state after the query. A result that read the store on demand would now
    // give false.
    states.setState("base", "land", Value::fromInt(5), ObjectValue::make({{"hover", Value::fromBool(false)}}));
    EXPECT_TRUE(found[0].stateMap().find("hover")->asBool()) << "the state as it was at query time";

    // The tile goes (evicted, its display tile dropped): the result stays whole.
    scene.tiles.clear();
    // Both references must go: the display tile held one through its sources, and this local is
    // the other. After that, only what the result itself keeps can hold the name.
    data.reset();
    EXPECT_EQ(toStringValue(*found[0].propertyMap().find("name")), "lake");
}

TEST_F(FeatureQueryTest, LabelsComeBeforeGeometry) {
    const auto data = tileOf(kData, "land", {{1, PreparedGeomType::polygon, {square(0, 0, 4096, 4096)}, "area"}});
    QueryScene scene =
        sceneOf({testing::fillLayer("f", {1, 0, 0, 1}), testing::symbolLayer("names")}, {{kDisplay, data}});
    const Value labelProps = ObjectValue::make({{"name", Value::fromString("town")}});
    // It ignores the area, so the label is reported for any point. The index 1 must stay in step
    // with the theme above, where "names" comes second. The lambda refers to the local scene that
    // stores it, so it must not be used once that scene is gone.
    scene.screenLabels = [&](const HitArea&) {
        return std::vector<ScreenLabelHit>{{scene.theme->layers()[1], Value::fromInt(9), labelProps, "Point"}};
    };
    EXPECT_EQ(namesOf(queryRenderedFeatures(scene, at(300, 300))), (std::vector<std::string>{"names:town", "f:area"}));
}

TEST_F(FeatureQueryTest, ControllerAnswersEmptyWithoutABuiltLayer) {
    // Not given to any layer, so there is nothing to query and the answer is empty rather than a
    // failure.
    VectorTileLayerController alone;
    EXPECT_TRUE(alone.queryRenderedFeaturesInRect(0, 0, 100, 100).empty());

    // Declared ahead of the layer that takes them, and so destroyed after it.
    testing::ManualEngineClock clock;
    ManualFrameClock frames;
    testing::FlatTilePainter painter;
    testing::FakeStores stores;
    // The tile is in memory before the build, so the test answers no request by hand.
    stores.memory["base"] = {
        {kData, tileOf(kData, "land", {{1, PreparedGeomType::polygon, {square(0, 0, 4096, 4096)}, "all"}})}};
    auto controller = std::make_shared<VectorTileLayerController>();
    VectorTileLayer config;
    config.theme = std::make_shared<Theme>(
        "t", std::vector<std::shared_ptr<const ThemeLayer>>{testing::fillLayer("f", {1, 0, 0, 1})});
    config.tileProviders = std::make_shared<TileProviders>(
        std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>{
            {"base", std::make_shared<testing::NoProvider>()}},
        std::vector<std::pair<std::string, PromoteId>>{});
    // The layer gets to know the controller through its configuration, so this has to come before
    // the layer is constructed.
    config.controller = controller;
    testing::PumpedLayer l(clock, frames, painter, stores, config);
    l.layer.insert(std::nullopt);
    EXPECT_TRUE(controller->queryRenderedFeaturesInRect(0, 0, 512, 512).empty()) << "before the first build";
    l.layer.build(camera());
    // Frames run only when pumped; the query below looks at the layer once they have.
    testing::runFrames(frames);
    // The feature has id 1, so finds in several display tiles merge into one result.
    const auto found = controller->queryRenderedFeaturesInRect(0, 0, 512, 512);
    ASSERT_EQ(found.size(), 1U) << "the same feature in four display tiles";
    EXPECT_EQ(found[0].layerId, "f");
    // The test still holds the controller, so it can be asked after its layer is gone.
    l.layer.dispose();
    EXPECT_TRUE(controller->queryRenderedFeaturesInRect(0, 0, 512, 512).empty()) << "after disposal";
}

}  // namespace
}  // namespace cartoweave
