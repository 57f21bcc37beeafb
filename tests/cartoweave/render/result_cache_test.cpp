/*
 * Checks how finished tile results are keyed, sized and kept out of reuse. A signature is built
 * from a layer configuration and a pixel ratio, and ResultCache memoises it and hands out a cache
 * whose byte limit is fixed or follows the view size. The feature state tests go from a box test
 * on prepared features, through a prediction made from store memory, to the refusal to store a
 * result drawn from a tile holding a feature with state. configWith and tileWithFeatures build the
 * shared inputs.
 */
#include "cartoweave/src/render/result_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cartoweave/src/render/feature_query.h"
#include "cartoweave/src/text/glyph_source.h"
#include "tests/cartoweave/render/pump_fixture.h"

namespace cartoweave {
namespace {

using testing::NoProvider;

// The providers are deliberately not in name order: roads comes before base. The signature tests
// expect base, raster:hills, roads, so they also prove that sources are sorted after raster names
// get their prefix.
VectorTileLayer configWith(std::vector<std::pair<std::string, PromoteId>> promoteIds) {
    VectorTileLayer c;
    c.theme = std::make_shared<Theme>("pale", std::vector<std::shared_ptr<const ThemeLayer>>{});
    c.tileProviders = std::make_shared<TileProviders>(
        std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>{
            {"roads", std::make_shared<NoProvider>("https://r/{z}/{x}/{y}.pbf")},
            {"base", std::make_shared<NoProvider>("pmtiles:https://a/base.pmtiles")}},
        std::move(promoteIds));
    c.rasterSources = {{"hills", RasterTileSource{std::make_shared<NoProvider>("https://d/{z}/{x}/{y}.png"), 256,
                                                  DemEncoding::terrarium()}}};
    return c;
}

TEST(ResultSignature, NamesEverythingTheDrawingDependsOn) {
    VectorTileLayer c = configWith({});
    // The ratio is written in its shortest form, 2 here and 1.5 further down. A change in number
    // formatting would change the signature of an otherwise equal configuration.
    EXPECT_EQ(resultSignatureOf(c, 2),
              "pale|-1|2|true|screen|null|null|base=pmtiles:https://a/base.pmtiles,raster:hills=https://d/{z}/{x}/"
              "{y}.png,roads=https://r/{z}/{x}/{y}.pbf")
        << "no promote ids: the signature ends after the sources";

    // Sources are sorted in the promote id part too, so base comes before roads although roads is
    // given first. The source layers inside one promote id keep the order they were given, water
    // before poi.
    c = configWith({{"roads", PromoteId::single("osm_id")},
                    {"base", PromoteId::bySourceLayer({{"water", "wid"}, {"poi", "pid"}})}});
    c.renderFlag = false;
    c.glyphSource = std::make_shared<GlyphSource>(nullptr, "https://g/{fontstack}/{range}.pbf");
    EXPECT_EQ(resultSignatureOf(c, 1.5),
              "pale|-1|1.5|false|screen|null|https://g/{fontstack}/{range}.pbf|base=pmtiles:https://a/"
              "base.pmtiles,raster:hills=https://d/{z}/{x}/{y}.png,roads=https://r/{z}/{x}/{y}.pbf|promoteId:"
              "base=PromoteId.bySourceLayer({water: wid, poi: pid}),roads=PromoteId(osm_id)");
}

TEST(ResultSignature, IsMemoisedPerConfigurationAndRatio) {
    ResultCache cache;
    VectorTileLayer c = configWith({});
    const std::string& first = cache.signature(c, 1);
    // signature returns a reference, so the text is copied before a call with another ratio; the
    // comparison then does not depend on what happens to the referenced string.
    const std::string copy = first;
    // Comparing addresses rather than text shows that the second call returned the stored string
    // instead of building an equal one.
    EXPECT_EQ(&cache.signature(c, 1), &first);
    EXPECT_NE(cache.signature(c, 2), copy) << "another monitor's ratio is another signature";
    // The theme is swapped inside the same configuration object, so a memo keyed by the object's
    // address alone would return the old signature here.
    c.theme = std::make_shared<Theme>("other", std::vector<std::shared_ptr<const ThemeLayer>>{});
    EXPECT_EQ(cache.signature(c, 1).substr(0, 6), "other|");
}

TEST(ResultCacheLimit, AutomaticLimitScalesWithTheViewWithinBounds) {
    constexpr std::int64_t MiB = 1024 * 1024;
    struct Case {
        double width, height, ratio;
        std::int64_t bytes;
    };
    // Doubling the ratio quadruples the pixels: 55 MiB at ratio 1 becomes 220 MiB at ratio 2,
    // which is 88 times 2.5 MiB. The first is below the 64 MiB floor and is raised to it, the
    // second is used as it is. A width that is not a number must also end at the floor rather than
    // spread into the limit.
    const Case cases[] = {
        {1920, 1080, 1, 64 * MiB},           // 55 MiB raised to the floor
        {1920, 1080, 2, 88LL * 655360 * 4},  // 220 MiB
        {100, 100, 1, 64 * MiB},
        {3840, 2160, 2, 256 * MiB},  // capped
        {NAN, 100, 1, 64 * MiB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(autoRasterCacheBytesFor(c.width, c.height, c.ratio), c.bytes) << c.width << "x" << c.height;
    }
    VectorTileLayer config = configWith({});
    // An explicit limit replaces the automatic one, which would be 64 MiB for this view. Callers
    // must therefore expect a null cache.
    config.rasterCacheBytes = 0;
    ResultCache off;
    EXPECT_EQ(off.cache(config, 1920, 1080, 1), nullptr) << "a limit of 0 turns the cache off";
}

// A prepared tile with one polygon per (id, minX) in source layer "land".
PreparedTilePtr tileWithFeatures(const TileKey& key, const std::vector<std::pair<std::int64_t, double>>& features) {
    auto tile = std::make_shared<PreparedTile>();
    tile->key = key;
    PreparedSourceLayer layer;
    layer.extent = 256;
    for (const auto& [id, minX] : features) {
        PreparedFeature f;
        f.id = Value::fromInt(id);
        f.type = PreparedGeomType::polygon;
        // There is no ring geometry, so a hit in the tests below can come only from the id and the
        // box set here. The box is 10 units wide, so minX -80 ends at -70.
        f.rings = std::make_shared<FeatureRings>(std::vector<std::vector<float>>{});
        f.properties = ObjectValue::make({});
        f.minX = minX;
        f.maxX = minX + 10;
        f.minY = 0;
        f.maxY = 10;
        layer.features.push_back(std::move(f));
    }
    tile->sourceLayers.emplace_back("land", std::move(layer));
    return tile;
}

TEST(FeatureStateTests, DrawsAnyCountsFeaturesWithinTheSlack) {
    const TileKey display(10, 5, 5);
    // Same zoom, extent 256: feature units are display units.
    const auto tile = tileWithFeatures(TileKey(10, 5, 5), {{1, -80}, {2, -90}});
    // Feature 1 ends 70 units left of the tile, feature 2 ends 80 left.
    EXPECT_TRUE(FeatureQuery::drawsAny(display, tile, "land", {Value::fromInt(1)}, 10));
    // With a slack of 10, a gap of 70 units still counts and one of 80 does not. With no slack the
    // gap of 70 is already too wide, so the slack really extends the reach.
    EXPECT_FALSE(FeatureQuery::drawsAny(display, tile, "land", {Value::fromInt(2)}, 10));
    EXPECT_FALSE(FeatureQuery::drawsAny(display, tile, "land", {Value::fromInt(1)}, 0));
    EXPECT_FALSE(FeatureQuery::drawsAny(display, tile, "roads", {Value::fromInt(1)}, 10));
}

TEST(FeatureStateTests, TilesThatMayShowAStateStayOutOfTheCache) {
    TileResultCache::clearAll();  // the registry is the process's
    auto controller = std::make_shared<VectorTileLayerController>();
    auto stateful = std::make_shared<FillThemeLayer>();
    stateful->id = "selected";
    stateful->source = "base";
    stateful->sourceLayer = "land";
    stateful->readsFeatureState = true;
    VectorTileLayer config = configWith({});
    config.controller = controller;
    config.theme = std::make_shared<Theme>("t", std::vector<std::shared_ptr<const ThemeLayer>>{stateful});
    // The copy shares the controller and providers with config and differs just in its theme, so a
    // different answer for it must come from the layers.
    VectorTileLayer plain = config;
    plain.theme = std::make_shared<Theme>(
        "t", std::vector<std::shared_ptr<const ThemeLayer>>{testing::fillLayer("land", {0, 1, 0, 1})});

    auto store = std::make_shared<testing::FakeVectorSource>(0, 14);
    std::vector<std::pair<std::string, std::shared_ptr<VectorSource>>> stores{{"base", store}};
    const TileKey display(10, 6, 6);
    ResultCache cache;
    EXPECT_FALSE(cache.mayDrawFeatureState(display, config, stores)) << "no feature states at all";

    // The state object is empty, yet its presence is enough: a feature counts as having state
    // whatever the state contains.
    controller->featureStates.setState("base", "land", Value::fromInt(7), ObjectValue::make({}));
    EXPECT_TRUE(cache.mayDrawFeatureState(display, config, stores)) << "data not in memory: it may";
    EXPECT_FALSE(cache.mayDrawFeatureState(display, plain, stores)) << "no layer reads state";

    // Display tile 10/6/6 is drawn from data tile 9/3/3, one zoom lower with both coordinates
    // halved. The box from 10 to 20 lies in the quarter that the display tile shows, so the id
    // alone decides the outcome.
    const auto prepared = tileWithFeatures(TileKey(9, 3, 3), {{1, 10}});
    store->memory[TileKey(9, 3, 3)] = prepared;
    EXPECT_FALSE(cache.mayDrawFeatureState(display, config, stores)) << "feature 7 is not in the tile";
    // mayDrawFeatureState looks ahead through the stores, while drewFeatureState judges the
    // sources that were actually drawn.
    EXPECT_FALSE(cache.drewFeatureState(display, config, {{"base", prepared}}));
    const auto withState = tileWithFeatures(TileKey(9, 3, 3), {{7, 10}});
    store->memory[TileKey(9, 3, 3)] = withState;
    EXPECT_TRUE(cache.mayDrawFeatureState(display, config, stores));
    EXPECT_TRUE(cache.drewFeatureState(display, config, {{"base", withState}}));

    // Such a tile's result is not stored.
    DisplayTile tile(display);
    tile.image = testing::imageOf(4);
    FinishedJob job;
    // The job is marked complete so that the feature state is what keeps its result out.
    job.complete = true;
    job.pixelRatio = 1;
    const PreparedSources sources{{"base", withState}};
    // The job holds a plain pointer, so the sources must outlive the store call.
    job.sources = &sources;
    cache.store(tile, job, nullptr, nullptr, config, 600, 400, 1);
    EXPECT_FALSE(cache.cache(config, 600, 400, 1)->get(display));
    // The same tile and job are stored once the sources lack feature 7, although the fake store
    // still holds the tile with it. The decision follows the job's own sources.
    const PreparedSources other{{"base", prepared}};
    job.sources = &other;
    cache.store(tile, job, nullptr, nullptr, config, 600, 400, 1);
    EXPECT_TRUE(cache.cache(config, 600, 400, 1)->get(display));
}

}  // namespace
}  // namespace cartoweave
