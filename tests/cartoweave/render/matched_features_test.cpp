// Matched features: the tile's own filter results, evaluation when they are
// missing, the memo and its weak keys, and a brute-force filter over real
// prepared tiles.
#include <gtest/gtest.h>

#include <random>

#include "cartoweave/src/pipeline/tile_filters.h"
#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/render/matched_features.h"
#include "cartoweave/src/style/expr/filter_ids.h"
#include "cartoweave/src/style/theme_reader.h"
#include "tests/cartoweave/support/mvt_encoder.h"

using namespace cartoweave;
using cartoweave::render::featureGeometry;
using cartoweave::render::MatchedFeatures;

namespace {

namespace t = cartoweave::testing;

using LayerPtr = std::shared_ptr<const ThemeLayer>;

ThemePtr themeOf(const std::string& layers) {
    return ThemeReader().read(Json::parse(R"({"version":8,"layers":)" + layers + "}"));
}

// One fill layer over source layer "a" with the filter (JSON text).
LayerPtr layerWith(const std::string& filter) {
    const ThemePtr theme =
        themeOf(R"([{"id":"l","type":"fill","source":"s","source-layer":"a","filter":)" + filter + "}]");
    // The layer outlives its theme, as a layer kept by a render job may.
    return theme->layers().at(0);
}

// Properties are given as JSON text and must convert to a value, as the result is dereferenced. A
// ring is a flat list of x, y pairs; the default is one triangle.
PreparedFeature feature(const std::string& properties, PreparedGeomType type = PreparedGeomType::polygon,
                        std::vector<std::vector<float>> rings = {{0, 0, 10, 0, 10, 10}}) {
    PreparedFeature f;
    f.type = type;
    f.properties = *valueFromJson(Json::parse(properties));
    f.rings = std::make_shared<const FeatureRings>(std::move(rings));
    return f;
}

// Source layer "a": classes lake, river, lake.
std::shared_ptr<PreparedTile> waterTile() {
    // Each call makes a new tile object with equal content, which the memo tests use to get a
    // fresh key.
    auto tile = std::make_shared<PreparedTile>();
    tile->key = TileKey(3, 4, 2);
    PreparedSourceLayer a;
    a.features = {feature(R"({"class":"lake","name":"x"})"), feature(R"({"class":"river","name":"y"})"),
                  feature(R"({"class":"lake","name":"z"})")};
    tile->sourceLayers.emplace_back("a", std::move(a));
    return tile;
}

// The reference points into the tile, so the caller has to keep the tile alive while using it. The
// tile must have a source layer "a".
const PreparedSourceLayer& layerA(const PreparedTilePtr& tile) { return *tile->sourceLayer("a"); }

// Keeps the list's order, so comparisons check order as well as membership. Every listed feature
// needs a name, since the lookup is dereferenced unchecked.
std::vector<std::string> names(const render::MatchedFeatureList& list) {
    std::vector<std::string> out;
    for (const PreparedFeature& f : list) out.push_back(f.propertyMap().find("name")->asString());
    return out;
}

// Such an answer changes with the zoom, which is not among the arguments, so the caller gets an
// empty result and has to filter for itself.
TEST(MatchedFeaturesTest, AFilterOfTheZoomGetsNothing) {
    const LayerPtr layer = layerWith(R"([">=", ["zoom"], 5])");
    ASSERT_TRUE(layer->filterReadsZoom);
    const PreparedTilePtr tile = waterTile();
    EXPECT_FALSE(MatchedFeatures::of(layer, tile, layerA(tile)));
}

TEST(MatchedFeaturesTest, EvaluatesOrUsesTheTilesFilterResults) {
    const LayerPtr lakes = layerWith(R"(["==", ["get", "class"], "lake"])");
    // Tile results are stored under this id, so without it the cases below could not be set up.
    ASSERT_TRUE(lakes->filterId);
    struct Case {
        const char* what;
        // Two levels of optional: an empty outer one means the tile has no entry for the id, an
        // empty inner one means every feature matched, and a list holds the matching indices,
        // where an empty list means none.
        std::optional<std::optional<std::vector<std::int32_t>>> result;  // the tile's entry for the id
        std::vector<std::string> expected;
        bool whole;
    };
    // The tile has three features, so valid indices are 0 to 2. The list {2, 1} gives z, y where
    // evaluation would give x, z. With {0, 3} the whole list is dropped and the filter evaluated:
    // keeping just the valid index would give x alone.
    const Case cases[] = {
        {"no result for the id: evaluated", std::nullopt, {"x", "z"}, false},
        // Deliberately not what the filter says: proves it is not evaluated.
        {"the tile's list, in its order", std::vector<std::int32_t>{2, 1}, {"z", "y"}, false},
        {"the tile says every feature", std::optional<std::vector<std::int32_t>>(), {"x", "y", "z"}, true},
        {"the tile says none", std::vector<std::int32_t>{}, {}, false},
        {"an index out of range is not trusted", std::vector<std::int32_t>{0, 3}, {"x", "z"}, false},
        {"nor is a negative one", std::vector<std::int32_t>{-1}, {"x", "z"}, false},
    };
    for (const Case& c : cases) {
        // A new tile for each case, because a second call with the same layer and tile would be
        // answered from the memo. For the same reason the entry is written before the first call.
        const auto tile = waterTile();
        if (c.result) tile->sourceLayers[0].second.filterResults[*lakes->filterId] = *c.result;
        const auto list = MatchedFeatures::of(lakes, tile, layerA(tile));
        ASSERT_TRUE(list) << c.what;
        EXPECT_EQ(names(*list), c.expected) << c.what;
        EXPECT_EQ(list->isWholeLayer(), c.whole) << c.what;
    }
}

// The tile has no filter results, so the filter is evaluated, and accepting all three features
// turns the answer into the whole layer. The style layer is a temporary that is gone after the
// call, yet the list is still read.
TEST(MatchedFeaturesTest, AFilterThatAcceptsAllGivesTheLayersOwnList) {
    const PreparedTilePtr tile = waterTile();
    const auto list = MatchedFeatures::of(layerWith(R"(["has", "name"])"), tile, layerA(tile));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isWholeLayer());
    EXPECT_EQ(&list->sourceFeatures(), &layerA(tile).features);
    EXPECT_EQ(list->size(), 3u);
}

TEST(MatchedFeaturesTest, AnswersOncePerPair) {
    const LayerPtr lakes = layerWith(R"(["==", ["get", "class"], "lake"])");
    const LayerPtr twin = layerWith(R"(["==", ["get", "class"], "lake"])");
    const PreparedTilePtr tile = waterTile();
    const auto first = MatchedFeatures::of(lakes, tile, layerA(tile));
    const auto again = MatchedFeatures::of(lakes, tile, layerA(tile));
    const auto other = MatchedFeatures::of(twin, tile, layerA(tile));
    ASSERT_TRUE(first && again && other);
    // Equal addresses show that the second call returned the stored indices; a new evaluation
    // would have made another array while the first is still held.
    EXPECT_EQ(first->indices()->data(), again->indices()->data());
    EXPECT_NE(first->indices()->data(), other->indices()->data()) << "another layer object is another key";
    EXPECT_EQ(names(*other), names(*first));

    // The source layer has to belong to the given tile. One from another tile is refused even
    // though its content is equal.
    const auto stranger = waterTile();
    EXPECT_THROW(MatchedFeatures::of(lakes, tile, layerA(stranger)), std::invalid_argument);
}

// Drops many tiles against one layer, then many layers against one tile, so each side of the key
// is swept on its own. The memo is shared by the whole process and may hold entries of other
// tests, so the checks are upper bounds rather than exact counts.
TEST(MatchedFeaturesTest, EntriesGoWithTheirTilesAndLayers) {
    const LayerPtr lakes = layerWith(R"(["==", ["get", "class"], "lake"])");
    const PreparedTilePtr kept = waterTile();
    ASSERT_TRUE(MatchedFeatures::of(lakes, kept, layerA(kept)));
    for (int i = 0; i < 2000; ++i) {
        const PreparedTilePtr tile = waterTile();
        ASSERT_TRUE(MatchedFeatures::of(lakes, tile, layerA(tile)));
    }
    EXPECT_LE(MatchedFeatures::memoSize().sourceLayers, 200u) << "dropped tiles are swept";
    // Each style layer is a temporary that dies at the end of its statement, while the tile stays
    // alive.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(MatchedFeatures::of(layerWith(R"(["==", ["get", "class"], "river"])"), kept, layerA(kept)));
    }
    EXPECT_LE(MatchedFeatures::memoSize().styleLayers, 400u) << "dropped style layers are swept";
    // The kept pair survived every sweep.
    EXPECT_EQ(names(*MatchedFeatures::of(lakes, kept, layerA(kept))), (std::vector<std::string>{"x", "z"}));
}

TEST(MatchedFeaturesTest, ALaterObjectAtTheSameAddressIsANewKey) {
    // Aliasing pointers give one address two lifetimes, as a freed tile's
    // storage taken by the next one would.
    const LayerPtr lakes = layerWith(R"(["==", ["get", "class"], "lake"])");
    // The tile lives on the stack and the pointers below only borrow its address; their lifetime
    // is that of the separate owner object.
    PreparedTile storage = *waterTile();
    {
        // When this block ends the owner is gone and weak references to the tile expire, although
        // the address is still valid.
        const auto owner = std::make_shared<int>(1);
        const PreparedTilePtr before(owner, &storage);
        EXPECT_EQ(names(*MatchedFeatures::of(lakes, before, layerA(before))), (std::vector<std::string>{"x", "z"}));
    }
    // A memo that compared addresses alone would still answer x, z here, with indices for three
    // features where there is now one.
    storage.sourceLayers[0].second.features = {feature(R"({"class":"lake","name":"w"})")};
    const auto owner = std::make_shared<int>(2);
    const PreparedTilePtr after(owner, &storage);
    EXPECT_EQ(names(*MatchedFeatures::of(lakes, after, layerA(after))), (std::vector<std::string>{"w"}));

    // Likewise for the style layer.
    const ThemeLayer* address = nullptr;
    // A copy of the layer object, so that its filter can be changed; the cast throws if the theme
    // reader made something other than a fill layer.
    auto rivers = std::make_shared<FillThemeLayer>(dynamic_cast<const FillThemeLayer&>(*lakes));
    rivers->filter = layerWith(R"(["==", ["get", "class"], "river"])")->filter;
    // The copied id still stands for the lake filter and would no longer agree with the river
    // filter set above.
    rivers->filterId.reset();
    FillThemeLayer& layerStorage = *rivers;
    address = rivers.get();
    const PreparedTilePtr tile = waterTile();
    {
        const LayerPtr first(std::make_shared<int>(3), address);
        EXPECT_EQ(names(*MatchedFeatures::of(first, tile, layerA(tile))), (std::vector<std::string>{"y"}));
    }
    // Same address, other filter: the answer has to change from y to x, z, which it does only if
    // the expired owner makes the old entry void.
    layerStorage.filter = lakes->filter;
    const LayerPtr second(std::make_shared<int>(4), address);
    EXPECT_EQ(names(*MatchedFeatures::of(second, tile, layerA(tile))), (std::vector<std::string>{"x", "z"}));
}

TEST(MatchedFeaturesTest, GeometryFiltersSeeTheFeaturesGeometry) {
    // The western half of the world, and a zoom-0 tile of extent 4096.
    const LayerPtr west = layerWith(
        R"(["within", {"type":"Polygon","coordinates":[[[-179,-80],[-1,-80],[-1,80],[-179,80],[-179,-80]]]}])");
    // A filter that needs geometry has no filter id, so the tile cannot carry a result for it and
    // it is evaluated here.
    ASSERT_TRUE(west->usesGeometry);
    ASSERT_FALSE(west->filterId);
    auto tile = std::make_shared<PreparedTile>();
    tile->key = TileKey(0, 0, 0);
    PreparedSourceLayer a;
    // At zoom 0 the tile spans the whole world, so x = 3000 of 4096 is about 84 degrees east and x
    // = 1000 about 92 degrees west; y = 2048 is the equator. Only the second point is inside the
    // polygon.
    a.features = {feature(R"({"name":"east"})", PreparedGeomType::point, {{3000, 2048}}),
                  feature(R"({"name":"west"})", PreparedGeomType::point, {{1000, 2048}})};
    tile->sourceLayers.emplace_back("a", std::move(a));
    const PreparedTilePtr prepared = tile;
    EXPECT_EQ(names(*MatchedFeatures::of(west, prepared, layerA(prepared))), (std::vector<std::string>{"west"}));

    PreparedSourceLayer layer;
    // Differs from the usual 4096, so the check below shows that the extent is taken from the
    // source layer.
    layer.extent = 512;
    const PreparedFeature line = feature("{}", PreparedGeomType::line, {{1, 2, 3, 4}});
    const FeatureGeometry g = featureGeometry(TileKey(14, 8000, 5000), layer, line);
    EXPECT_EQ(g.zoom, 14);
    EXPECT_EQ(g.x, 8000);
    EXPECT_EQ(g.y, 5000);
    EXPECT_EQ(g.extent, 512);
    EXPECT_EQ(g.type, "LineString");
    EXPECT_EQ(g.rings, line.rings) << "the feature's own rings object";
    // Tile keys are 64-bit but the geometry's x and y are int: 2 to the power 40 has to stop at
    // the limits of int instead of wrapping round.
    const FeatureGeometry far =
        featureGeometry(TileKey(40, std::int64_t(1) << 40, -(std::int64_t(1) << 40)), layer, line);
    EXPECT_EQ(far.x, std::numeric_limits<int>::max());
    EXPECT_EQ(far.y, std::numeric_limits<int>::min());
}

// A street-like tile: roads of several classes and widths, some with names,
// points and polygons among them.
Bytes randomTile(std::uint32_t seed, int count) {
    // The generator's sequence is fixed by the C++ standard, and plain remainders are used instead
    // of library distributions, whose results may differ between implementations. A seed therefore
    // gives the same tile everywhere.
    std::mt19937 random(seed);
    const char* classes[] = {"primary", "secondary", "minor", "path"};
    t::MvtLayerSpec roads{"roads", 4096, 2, {}};
    for (int i = 0; i < count; ++i) {
        t::MvtFeatureSpec f;
        // Only 50 ids for thousands of features, so ids repeat and cannot tell features apart; the
        // test compares addresses instead.
        f.id = static_cast<std::uint64_t>(random() % 50);
        const int kind = static_cast<int>(random() % 3);
        const std::int32_t x = static_cast<std::int32_t>(random() % 4096);
        const std::int32_t y = static_cast<std::int32_t>(random() % 4096);
        if (kind == 0) {
            f.type = t::MvtGeomType::point;
            f.parts = {{{x, y}}};
        } else if (kind == 1) {
            f.type = t::MvtGeomType::lineString;
            f.parts = {{{x, y}, {x + 10, y + 5}}};
        } else {
            f.type = t::MvtGeomType::polygon;
            f.parts = {{{x, y}, {x + 10, y}, {x + 10, y + 10}}};
        }
        f.properties.emplace_back("class", std::string(classes[random() % 4]));
        // From 0 to 4 and present on every feature, so "at least 2" picks a part and "at least 0"
        // accepts all.
        f.properties.emplace_back("lanes", static_cast<std::int64_t>(random() % 5));
        // About half the features have a name, which gives the "has" filter something to leave
        // out.
        if (random() % 2 == 0) f.properties.emplace_back("name", std::string("n") + std::to_string(random() % 9));
        roads.features.push_back(std::move(f));
    }
    return t::encodeVectorTile({roads});
}

// Compares the matched features with a direct run of each filter over every feature, for results
// that came with the tile as well as for those evaluated on demand.
TEST(MatchedFeaturesTest, EqualABruteForceFilterOverRealTiles) {
    const ThemePtr theme = themeOf(R"([
        {"id":"primary","type":"line","source":"s","source-layer":"roads","filter":["==",["get","class"],"primary"]},
        {"id":"wide","type":"line","source":"s","source-layer":"roads","filter":[">=",["get","lanes"],2]},
        {"id":"legacy","type":"line","source":"s","source-layer":"roads","filter":["in","class","minor","path"]},
        {"id":"named","type":"symbol","source":"s","source-layer":"roads","filter":["has","name"]},
        {"id":"lines","type":"line","source":"s","source-layer":"roads","filter":["==",["geometry-type"],"LineString"]},
        {"id":"odd","type":"circle","source":"s","source-layer":"roads","filter":["==",["%",["id"],2],1]},
        {"id":"everything","type":"line","source":"s","source-layer":"roads","filter":[">=",["get","lanes"],0]},
        {"id":"zoomed","type":"line","source":"s","source-layer":"roads","filter":[">",["zoom"],3]},
        {"id":"west","type":"circle","source":"s","source-layer":"roads",
         "filter":["within",{"type":"Polygon","coordinates":[[[-179,-80],[-1,-80],[-1,80],[-179,80],[-179,-80]]]}]}
    ])");
    ASSERT_EQ(theme->layers().size(), 9u);

    // Preparation resolves the filters of the feature alone, as a worker does.
    TileFilterPlan plan(theme->layers(), 14, 0);
    CompiledFilters filters;
    // The zoom filter and the "within" filter have no id and are left out, so seven filters are
    // compiled.
    for (const LayerPtr& layer : theme->layers()) {
        if (layer->filterId) filters.addAll({{*layer->filterId, *FilterIds::source(*layer->filterId)}});
    }
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        PrepareInput input;
        input.bytes = randomTile(seed, 3000);
        input.propertyKeys["roads"] = std::nullopt;
        // The first tile goes through the workers' filter results, the others
        // are evaluated here.
        if (seed == 1) input.filterIds = *plan.idsAt(0);
        // Seeds 2 and 3 get neither ids nor compiled filters, so their tiles carry no results and
        // the lists have to come from evaluation.
        const PreparedTilePtr tile = prepareTileSync(input, seed == 1 ? &filters : nullptr);
        const PreparedSourceLayer& roads = *tile->sourceLayer("roads");
        // One entry for each of the nine layers except "zoomed" and "west".
        EXPECT_EQ(roads.filterResults.size(), seed == 1 ? 7u : 0u);
        for (const LayerPtr& layer : theme->layers()) {
            const auto list = MatchedFeatures::of(layer, tile, roads);
            if (layer->filterReadsZoom) {
                EXPECT_FALSE(list) << layer->id;
                continue;
            }
            ASSERT_TRUE(list) << layer->id;
            // Addresses of the tile's own features: equality demands the same objects in the same
            // order, not merely equal content.
            std::vector<const PreparedFeature*> expected;
            for (const PreparedFeature& f : roads.features) {
                // The zoom passed here does not matter, since the one layer that reads it was
                // skipped above.
                FeatureEvalContext context(EvalContext(0, &f.propertyMap(), geometryTypeName(f.type), f.id));
                const FeatureGeometry geometry = featureGeometry(tile->key, roads, f);
                // The context keeps only a pointer, so the geometry has to live until the filter
                // has run.
                context.geometry = &geometry;
                if (toBoolean(layer->filter(context))) expected.push_back(&f);
            }
            std::vector<const PreparedFeature*> actual;
            for (const PreparedFeature& f : *list) actual.push_back(&f);
            EXPECT_EQ(actual, expected) << layer->id << " seed " << seed;
            // The whole-layer mark has to appear exactly when every feature passed, whichever way
            // the list was obtained.
            EXPECT_EQ(list->isWholeLayer(), expected.size() == roads.features.size()) << layer->id;
            // Every filter but one picks a real subset, so the comparison is not vacuous.
            if (layer->id != "everything") {
                EXPECT_LT(list->size(), roads.features.size()) << layer->id;
            }
            // Guards against a filter that matches nothing, for which two empty lists would agree
            // trivially.
            EXPECT_GT(list->size(), 0u) << layer->id;
        }
    }
}

}  // namespace
