// Tile preparation: kept layers and properties, ids, filter results, costs,
// gzip, and the per-zoom filter plan.
#include <gtest/gtest.h>

#include "cartoweave/src/core/format_error.h"
#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/style/expr/filter_ids.h"
#include "tests/cartoweave/support/gzip_writer.h"
#include "tests/cartoweave/support/mvt_encoder.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;

// The id is optional so that features can be encoded without one. Each road has the same three
// properties, so tests can count what was kept.
t::MvtFeatureSpec road(std::optional<std::uint64_t> id, const std::string& cls, std::int64_t lanes) {
    return {id,
            t::MvtGeomType::lineString,
            {{{0, 0}, {10, 10}}},
            {{"class", cls}, {"lanes", lanes}, {"name", std::string("r")}}};
}

// Tests rely on this order: roads have ids 0, 7, 8 and classes primary, minor, primary. The
// extents differ between roads (4096) and water (512), so a mixed-up layer would show.
Bytes sampleTile() {
    t::MvtLayerSpec roads{"roads", 4096, 2, {road(0, "primary", 2), road(7, "minor", 1), road(8, "primary", 4)}};
    t::MvtLayerSpec water{
        "water", 512, 2, {{1, t::MvtGeomType::polygon, {{{0, 0}, {5, 0}, {5, 5}}}, {{"kind", std::string("lake")}}}}};
    t::MvtLayerSpec poi{"poi", 4096, 2, {{1, t::MvtGeomType::point, {{{1, 1}}}, {}}}};
    return t::encodeVectorTile({roads, water, poi});
}

// propertyKeys stays empty, which keeps no source layer at all; each test adds the layers it
// wants.
PrepareInput inputFor(Bytes bytes) {
    PrepareInput input;
    input.zoom = 12;
    input.column = 2100;
    input.row = 1400;
    input.bytes = std::move(bytes);
    return input;
}

TEST(TileProcessor, KeepsTheUsedLayersAndProperties) {
    PrepareInput input = inputFor(sampleTile());
    // The three forms of an entry: nullopt keeps all properties, an empty set keeps the features
    // without properties, and a layer with no entry, here "poi", is dropped. "absent" is asked for
    // but not in the tile and produces nothing, so two layers remain.
    input.propertyKeys["roads"] = std::nullopt;
    input.propertyKeys["water"] = std::set<std::string>{};
    input.propertyKeys["absent"] = std::nullopt;
    const PreparedTilePtr tile = prepareTileSync(input);
    EXPECT_EQ(tile->key, TileKey(12, 2100, 1400));
    ASSERT_EQ(tile->sourceLayers.size(), 2u);
    EXPECT_EQ(tile->sourceLayers[0].first, "roads");
    EXPECT_EQ(tile->sourceLayers[1].first, "water");
    const PreparedSourceLayer* roads = tile->sourceLayer("roads");
    ASSERT_EQ(roads->features.size(), 3u);
    EXPECT_EQ(roads->extent, 4096);
    const PreparedFeature& first = roads->features[0];
    EXPECT_EQ(first.type, PreparedGeomType::line);
    EXPECT_TRUE(first.id.isNull());  // id 0
    EXPECT_EQ(roads->features[1].id.asInt(), 7);
    ASSERT_EQ(first.propertyMap().size(), 3u);
    EXPECT_EQ(first.propertyMap().find("class")->asString(), "primary");
    EXPECT_EQ(first.propertyMap().find("lanes")->asInt(), 2);
    // Coordinates are stored flat as x, y pairs: the two points (0, 0) and (10, 10) become four
    // floats.
    EXPECT_EQ(first.geometry().at(0), (std::vector<float>{0, 0, 10, 10}));
    EXPECT_EQ(first.maxX, 10);
    EXPECT_TRUE(roads->filterResults.empty());
    const PreparedSourceLayer* water = tile->sourceLayer("water");
    EXPECT_EQ(water->extent, 512);
    EXPECT_TRUE(water->features.at(0).propertyMap().isEmpty());
    EXPECT_EQ(water->features[0].type, PreparedGeomType::polygon);

    PrepareInput some = inputFor(sampleTile());
    // "other" names no property of the tile and is ignored, leaving one property.
    some.propertyKeys["roads"] = std::set<std::string>{"lanes", "other"};
    const PreparedTilePtr subset = prepareTileSync(some);
    const ObjectValue& props = subset->sourceLayer("roads")->features[2].propertyMap();
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props.find("lanes")->asInt(), 4);
}

TEST(TileProcessor, UnusedLayersGiveAnEmptyTileAndCostsFollowTheEstimate) {
    const PreparedTilePtr none = prepareTileSync(inputFor(sampleTile()));
    EXPECT_TRUE(none->sourceLayers.empty());
    // With no layer kept, just the fixed base amount of the estimate remains.
    EXPECT_EQ(none->cost, 128);

    // One polygon with a ring of 5 points and 3 kept properties, one filter
    // that passes no feature: 128 + (40 + 16) + (144 + 32) + (0 + 16).
    t::MvtLayerSpec layer{"l", 4096, 2, {}};
    layer.features.push_back({1,
                              t::MvtGeomType::polygon,
                              {{{0, 0}, {10, 0}, {10, 10}, {5, 15}, {0, 10}}},
                              {{"a", std::int64_t{1}}, {"b", std::int64_t{2}}, {"c", std::int64_t{3}}}});
    PrepareInput input = inputFor(t::encodeVectorTile({layer}));
    input.propertyKeys["l"] = std::nullopt;
    // The feature has a = 1, so a comparison with 99 passes nothing.
    const int never = FilterIds::intern(Json::parse(R"(["==", ["get", "a"], 99])"));
    input.filterIds = FilterIdLists{{"l", {never}}};
    CompiledFilters filters;
    // The id's text has to be compiled here before the call, because the input carries ids alone;
    // on a worker the texts arrive with the job.
    filters.addAll({{never, *FilterIds::source(never)}});
    const PreparedTilePtr tile = prepareTileSync(input, &filters);
    // The four parts add up to 128 + 56 + 176 + 16 = 376.
    EXPECT_EQ(tile->cost, 376);
    // An empty list means that no feature passes; it must not be confused with nullopt, which
    // means that all pass.
    EXPECT_EQ(tile->sourceLayer("l")->filterResults.at(never), std::vector<std::int32_t>{});
}

TEST(TileProcessor, PromotedIds) {
    t::MvtLayerSpec layer{"places", 4096, 2, {}};
    // The features below all get the encoded id 5, so falling back to it instead of the promoted
    // property would be visible.
    auto place = [](std::uint64_t id, std::vector<std::pair<std::string, t::MvtValue>> props) {
        return t::MvtFeatureSpec{id, t::MvtGeomType::point, {{{1, 1}}}, std::move(props)};
    };
    layer.features.push_back(place(5, {{"ref", std::int64_t{42}}}));
    layer.features.push_back(place(5, {{"ref", true}}));
    layer.features.push_back(place(5, {{"ref", false}}));
    layer.features.push_back(place(5, {{"ref", std::string("A7")}}));
    layer.features.push_back(place(5, {{"ref", 2.5}}));
    layer.features.push_back(place(5, {{"other", std::int64_t{1}}}));
    PrepareInput input = inputFor(t::encodeVectorTile({layer}));
    input.propertyKeys["places"] = std::set<std::string>{};  // the id does not need the property kept
    input.promoteIds["places"] = "ref";
    const PreparedTilePtr tile = prepareTileSync(input);
    const auto& f = tile->sourceLayer("places")->features;
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0].id.asInt(), 42);
    // Booleans become the integers 1 and 0, whereas integers, strings and fractional numbers keep
    // their value and type.
    EXPECT_EQ(f[1].id.asInt(), 1);
    EXPECT_EQ(f[2].id.asInt(), 0);
    EXPECT_EQ(f[3].id.asString(), "A7");
    EXPECT_EQ(f[4].id.asDouble(), 2.5);
    EXPECT_TRUE(f[5].id.isNull());  // missing: the feature's own id is not used
    EXPECT_TRUE(f[0].propertyMap().isEmpty());
}

TEST(TileProcessor, ResolvesFeatureFilters) {
    const int primary = FilterIds::intern(Json::parse(R"(["==", ["get", "class"], "primary"])"));
    // Each sample road has a name and is a line, so this filter and the geometry filter pass the
    // whole layer.
    const int all = FilterIds::intern(Json::parse(R"(["has", "name"])"));
    const int byType = FilterIds::intern(Json::parse(R"(["==", ["geometry-type"], "LineString"])"));
    const int byId = FilterIds::intern(Json::parse(R"(["==", ["id"], 7])"));
    // Not obtained from FilterIds; below it is paired with cut-off JSON to stand for a text that
    // cannot be compiled.
    const int notCompiled = 90000;
    PrepareInput input = inputFor(sampleTile());
    input.propertyKeys["roads"] = std::set<std::string>{"class", "name"};
    input.filterIds = FilterIdLists{{"roads", {primary, all, byType, byId, notCompiled}}, {"water", {primary}}};
    CompiledFilters filters;
    filters.addAll({{primary, *FilterIds::source(primary)},
                    {all, *FilterIds::source(all)},
                    {byType, *FilterIds::source(byType)},
                    {byId, *FilterIds::source(byId)},
                    {notCompiled, "[\"==\", "}});  // unparsable: absent
    // Five texts went in and four were compiled: the unparsable one is skipped and does not stop
    // the others.
    EXPECT_EQ(filters.size(), 4u);
    const PreparedTilePtr tile = prepareTileSync(input, &filters);
    const FilterResults& r = tile->sourceLayer("roads")->filterResults;
    // Indices into the layer's features, not feature ids: the two primary roads are at positions 0
    // and 2, though the ids encoded there are 0 and 8.
    EXPECT_EQ(r.at(primary), (std::vector<std::int32_t>{0, 2}));
    // nullopt stands for "every feature passes", which saves listing all the indices.
    EXPECT_EQ(r.at(all), std::nullopt);
    EXPECT_EQ(r.at(byType), std::nullopt);
    EXPECT_EQ(r.at(byId), std::vector<std::int32_t>{1});
    // A filter that could not be compiled has no entry at all, so a reader can tell it apart from
    // one that passes everything (nullopt) or nothing (an empty list).
    EXPECT_EQ(r.count(notCompiled), 0u);
    // Water is not kept, so its ids are not resolved anywhere.
    EXPECT_EQ(tile->sourceLayer("water"), nullptr);
    // The inline path resolves nothing.
    EXPECT_TRUE(prepareTileSync(input)->sourceLayer("roads")->filterResults.empty());
}

TEST(TileProcessor, GzipAndFailures) {
    PrepareInput input = inputFor(t::gzip(sampleTile()));
    input.propertyKeys["poi"] = std::nullopt;
    // The compressed bytes are given directly; the preparation recognises gzip and unpacks it
    // itself.
    EXPECT_EQ(prepareTileSync(input)->sourceLayer("poi")->features.size(), 1u);

    // Gzip data begins with 1F 8B, so the second byte here rules it out. Read as a tile instead,
    // 0x1F has 7 in its low three bits, which is the wire type named in the message.
    Bytes notGzip{0x1F, 0x8C, 0x00};
    try {
        prepareTileSync(inputFor(notGzip));
        ADD_FAILURE() << "no error";
    } catch (const FormatException& e) {
        EXPECT_EQ(std::string(e.what()), "unsupported wire type 7");  // decoded as a tile
    }
    Bytes corrupt = t::gzip(sampleTile());
    // The first half still begins like gzip, so unpacking is tried and fails; the error has the
    // same type as for a malformed tile, and one catch covers both.
    corrupt.resize(corrupt.size() / 2);
    EXPECT_THROW(prepareTileSync(inputFor(corrupt)), FormatException);
}

TEST(TileFilterPlan, IdsPerZoom) {
    // Each entry is an id, a minimum zoom, a maximum zoom and a source layer. The minimum is
    // included and the maximum is not.
    TileFilterPlan plan({{1, 10, 24, "roads"}, {2, 0, 5, "roads"}, {3, 0, 0.5, "water"}, {1, 0, 24, "roads"}}, 14, 0);
    EXPECT_EQ(plan.idsAt(9)->at("roads"), std::vector<std::int32_t>{1});  // only the 0..24 entry of id 1
    TileFilterPlan narrow({{1, 10, 24, "roads"}, {2, 0, 5, "roads"}, {3, 0, 0.5, "water"}}, 14, 0);
    // When no entry applies, the result is null rather than an empty map, so callers must check it
    // before reading.
    EXPECT_EQ(narrow.idsAt(9), nullptr);
    // Zoom 10 equals the minimum of id 1 and is already inside its range.
    EXPECT_EQ(narrow.idsAt(10)->at("roads"), std::vector<std::int32_t>{1});
    EXPECT_EQ(narrow.idsAt(14)->at("roads"), std::vector<std::int32_t>{1});
    EXPECT_EQ(narrow.idsAt(4)->at("roads"), std::vector<std::int32_t>{2});
    EXPECT_EQ(narrow.idsAt(4)->count("water"), 0u);
    // Zoom 5 equals the maximum of id 2 and is outside, while id 1 does not begin until 10, so
    // nothing applies.
    EXPECT_EQ(narrow.idsAt(5), nullptr);
    const auto atZero = narrow.idsAt(0);
    // Zoom 0 lies below the fractional maximum of 0.5, so water applies here and no longer at zoom
    // 4.
    EXPECT_EQ(atZero->at("water"), std::vector<std::int32_t>{3});
    EXPECT_EQ(atZero->at("roads"), std::vector<std::int32_t>{2});
    EXPECT_EQ(narrow.idsAt(0), atZero);  // memoised
}

}  // namespace
}  // namespace cartoweave
