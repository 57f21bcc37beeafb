// The heat-map points of a display tile: which layers are laid out, the
// half-open square of a deeper display tile, multipoints, and where weights
// and radii are settled (per tile, per pass or nowhere).
#include <gtest/gtest.h>

#include "cartoweave/src/render/display_tile.h"
#include "cartoweave/src/render/heatmap_layouter.h"
#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {
namespace {

// zoomOnly is passed through rather than derived from the text, so a caller has to set it to match
// its expression, as the zoom only case below does.
DoubleProp dataDriven(const std::string& text, bool zoomOnly = false) {
    ExpressionParser parser;
    return DoubleProp(parser.parse(Json::parse(text)), 1, zoomOnly);
}

// Takes x and y as one flat list: 10, 10, 20, 20, 30, 30 gives one feature with bounds from 10 to
// 30 on both axes and three runs of one point each.
PreparedFeature pointFeature(std::vector<float> xy, double magnitude) {
    PreparedFeature f;
    f.type = PreparedGeomType::point;
    f.properties = ObjectValue::make({{"mag", Value::fromDouble(magnitude)}});
    // The bounds start inverted so that the first point sets both ends; an empty list would leave
    // them inverted.
    f.minX = f.minY = 1e9;
    f.maxX = f.maxY = -1e9;
    // Testing i + 1 leaves out a last x that has no y.
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
        f.minX = std::min<double>(f.minX, xy[i]);
        f.maxX = std::max<double>(f.maxX, xy[i]);
        f.minY = std::min<double>(f.minY, xy[i + 1]);
        f.maxY = std::max<double>(f.maxY, xy[i + 1]);
    }
    // One run per point, as multipoints are decoded.
    std::vector<std::vector<float>> runs;
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2) runs.push_back({xy[i], xy[i + 1]});
    f.rings = std::make_shared<FeatureRings>(std::move(runs));
    return f;
}

// The default source and the source layer match the names TileFixture stores, so a plain layer
// finds the fixture's points.
std::shared_ptr<HeatmapThemeLayer> layouterHeatLayer(const std::string& id, const std::string& source = "points") {
    auto layer = std::make_shared<HeatmapThemeLayer>();
    layer->id = id;
    layer->source = source;
    layer->sourceLayer = "orders";
    layer->weightReadsZoom = false;
    layer->radiusReadsZoom = false;
    return layer;
}

// data.sources points at the fixture's own member, so a copied or moved fixture would still refer
// to the old object. The display key and the data key are separate so that a tile can be laid out
// from the data of a shallower one.
struct TileFixture {
    PreparedSources sources;
    TilePaintData data;

    TileFixture(TileKey displayKey, TileKey dataKey, std::vector<PreparedFeature> features) {
        auto tile = std::make_shared<PreparedTile>();
        tile->key = dataKey;
        PreparedSourceLayer layer;
        layer.extent = 4096;
        layer.features = std::move(features);
        tile->sourceLayers.emplace_back("orders", std::move(layer));
        sources["points"] = tile;
        data.key = displayKey;
        data.sources = &sources;
    }
};

TEST(HeatmapLayouter, WhichLayersAndTilesGiveRecords) {
    TileFixture tile({5, 0, 0}, {5, 0, 0}, {pointFeature({100, 100}, 1)});
    const auto noLayers = layoutTileHeatmaps(tile.data, Theme("t", {}), 5);
    ASSERT_TRUE(noLayers);
    EXPECT_TRUE(noLayers->empty());
    // A source the tile does not have gives no value at all, unlike the empty list for a theme
    // without layers.
    EXPECT_FALSE(layoutTileHeatmaps(tile.data, Theme("t", {layouterHeatLayer("a", "elsewhere")}), 5));

    auto missingLayer = layouterHeatLayer("m");
    missingLayer->sourceLayer = "absent";
    auto from6 = layouterHeatLayer("from6");
    from6->minzoom = 6;
    auto to10 = layouterHeatLayer("to10");
    to10->maxzoom = 10;
    const Theme theme("t", {layouterHeatLayer("a"), missingLayer, from6, to10});
    struct Case {
        double zoom;
        std::vector<std::string> ids;
    };
    // Zoom 5.5 already takes the layer with minzoom 6, while zoom 5 does not. At zoom 10 the layer
    // with maxzoom 10 is gone, so that limit is exclusive.
    for (const Case& c :
         {Case{5, {"a", "m", "to10"}}, Case{5.5, {"a", "m", "from6", "to10"}}, Case{10, {"a", "m", "from6"}}}) {
        const auto records = layoutTileHeatmaps(tile.data, theme, c.zoom);
        ASSERT_TRUE(records);
        std::vector<std::string> ids;
        for (const auto& r : *records) ids.push_back(r.layer->id);
        EXPECT_EQ(ids, c.ids) << c.zoom;
    }
    // Records keep the theme's order, so at zoom 5 index 0 is layer a and index 1 is layer m.
    const auto records = HeatmapLayouter::layout(tile.data, theme, 5);
    EXPECT_EQ(records[0].coordinates.size(), 2U);
    EXPECT_TRUE(records[1].coordinates.empty());  // its source layer is absent
}

TEST(HeatmapLayouter, PointsOfADeeperDisplayTileInItsOwnSquare) {
    // Display tile two zooms deeper: the square is x 1024..2048, y 0..1024.
    TileFixture tile({7, 1, 0}, {5, 0, 0},
                     {pointFeature({1024 + 512, 0, 1024, 500, 2048, 10}, 1),  // right edge excluded
                      pointFeature({1200, 1024}, 1),                          // bottom edge excluded
                      pointFeature({300, 300}, 1)});                          // outside
    const auto records = HeatmapLayouter::layout(tile.data, Theme("t", {layouterHeatLayer("a")}), 6);
    ASSERT_EQ(records.size(), 1U);
    // The square is 1024 units wide and maps to 256, so offsets are divided by 4: (1536, 0)
    // becomes (128, 0) and (1024, 500) becomes (0, 125). The left and top edges belong to the
    // square.
    EXPECT_EQ(records[0].coordinates, (std::vector<float>{128, 0, 0, 125}));
    EXPECT_FALSE(records[0].weights);
    EXPECT_FALSE(records[0].weightFeatures);
    EXPECT_EQ(records[0].byteSize(), 4 * 4 + 64);
}

TEST(HeatmapLayouter, WeightsAreSettledPerTilePerPassOrNowhere) {
    TileFixture tile({5, 0, 0}, {5, 0, 0}, {pointFeature({10, 10, 20, 20, 30, 30}, 2), pointFeature({40, 40}, 5)});
    struct Case {
        const char* name;
        DoubleProp weight;
        bool readsZoom;
        bool perTile, perPass;
    };
    // A weight is settled in the tile when it reads the feature but not the zoom, and in each pass
    // when it reads both. Without feature data nothing is stored per point, even if the zoom is
    // read.
    const std::vector<Case> cases = {
        {"data-driven", dataDriven(R"(["get", "mag"])"), false, true, false},
        {"data-driven by zoom", dataDriven(R"(["*", ["get", "mag"], ["zoom"]])"), true, false, true},
        {"zoom only", dataDriven(R"(["zoom"])", true), true, false, false},
        {"constant", DoubleProp::constant(3), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = layouterHeatLayer("a");
        layer->weight = c.weight;
        layer->weightReadsZoom = c.readsZoom;
        const auto records = HeatmapLayouter::layout(tile.data, Theme("t", {layer}), 5);
        ASSERT_EQ(records.size(), 1U);
        const HeatmapPoints& points = records[0];
        EXPECT_EQ(points.coordinates.size(), 8U);  // a multipoint of three gives three points
        EXPECT_EQ(points.weights.has_value(), c.perTile);
        if (c.perTile) {
            EXPECT_EQ(*points.weights, (std::vector<float>{2, 2, 2, 5}));
        }
        EXPECT_EQ(points.weightFeatures.has_value(), c.perPass);
        if (c.perPass) {
            EXPECT_EQ(points.weightFeatures->size(), 4U);
            // The points of one multipoint share one feature pointer. These are plain pointers, so
            // the record also holds the tile.
            EXPECT_EQ((*points.weightFeatures)[0], (*points.weightFeatures)[2]);
            EXPECT_TRUE(points.tile);
        }
        EXPECT_FALSE(points.radii);
    }
}

}  // namespace
}  // namespace cartoweave
