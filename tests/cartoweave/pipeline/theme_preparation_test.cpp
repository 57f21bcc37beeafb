// Preparation driven by a compiled theme: the filter plan of a source's
// layers, filters resolved on the workers matching the layers' own filters,
// promoted ids; and the glyph source made through the style reader's factory.
#include <gtest/gtest.h>

#include "cartoweave/src/pipeline/platform_executor.h"
#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/style/theme_reader.h"
#include "cartoweave/src/text/glyph_source.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/wait.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;

// Five layers read "base", and the test addresses them by position: 0 primary, 1 wide, 2 by-zoom,
// 3 named, 4 early. Moving a layer changes those indices. The background layer has no source and
// is left out.
const char* kStyle = R"({
  "version": 8,
  "sources": {"base": {"type": "vector", "url": "https://tiles.test/base.json"}},
  "layers": [
    {"id": "bg", "type": "background"},
    {"id": "primary", "type": "line", "source": "base", "source-layer": "roads",
     "filter": ["==", "class", "primary"]},
    {"id": "wide", "type": "line", "source": "base", "source-layer": "roads", "minzoom": 10,
     "filter": ["all", [">=", ["get", "lanes"], 3], ["!=", ["get", "class"], "path"]]},
    {"id": "by-zoom", "type": "line", "source": "base", "source-layer": "roads",
     "filter": ["<", ["zoom"], 12]},
    {"id": "named", "type": "symbol", "source": "base", "source-layer": "places",
     "filter": ["has", "name"], "layout": {"text-field": ["get", "name"]}},
    {"id": "early", "type": "circle", "source": "base", "source-layer": "places", "maxzoom": 5,
     "filter": ["==", ["geometry-type"], "Point"]}
  ]
})";

Bytes tile() {
    t::MvtLayerSpec roads{"roads", 4096, 2, {}};
    // Class and lanes of each road, in feature order; the filter results below are indices into
    // this list.
    const std::vector<std::pair<std::string, std::int64_t>> specs = {
        {"primary", 4}, {"minor", 2}, {"path", 5}, {"primary", 2}, {"trunk", 3}};
    std::uint64_t id = 1;
    for (const auto& [cls, lanes] : specs) {
        // Braced initialisers are evaluated left to right, so id has already been incremented when
        // ref is built: the feature with id 1 gets "R2".
        roads.features.push_back({id++,
                                  t::MvtGeomType::lineString,
                                  {{{0, 0}, {9, 9}}},
                                  {{"class", cls}, {"lanes", lanes}, {"ref", std::string("R") + std::to_string(id)}}});
    }
    t::MvtLayerSpec places{"places", 4096, 2, {}};
    places.features.push_back(
        {7, t::MvtGeomType::point, {{{3, 3}}}, {{"name", std::string("Lyon")}, {"pid", std::int64_t{501}}}});
    // Has no name and a pid of text type, so the "has name" filter passes index 0 alone, and
    // promotion is tried with both an integer and a string.
    places.features.push_back({8, t::MvtGeomType::point, {{{4, 4}}}, {{"pid", std::string("p-9")}}});
    return t::encodeVectorTile({roads, places});
}

TEST(ThemePreparation, WorkersResolveTheThemesFeatureFilters) {
    const ThemePtr theme = ThemeReader().read(Json::parse(kStyle));
    std::vector<std::shared_ptr<const ThemeLayer>> baseLayers;
    for (const auto& layer : theme->layers()) {
        if (layer->source == "base") baseLayers.push_back(layer);
    }
    ASSERT_EQ(baseLayers.size(), 5u);
    EXPECT_FALSE(baseLayers[2]->filterId.has_value());  // reads the zoom
    TileFilterPlan plan(baseLayers, 14, 0);
    // Five layers give four entries: the one that reads the zoom has no filter id, because its
    // outcome cannot be fixed by the feature alone.
    EXPECT_EQ(plan.entries().size(), 4u);

    // At zoom 12 "wide" is in range (from 10) and "early" is not (up to 5), so each source layer
    // lists the ids of its layers active at that zoom.
    const auto ids = plan.idsAt(12);
    ASSERT_NE(ids, nullptr);
    const int primary = *baseLayers[0]->filterId, wide = *baseLayers[1]->filterId;
    const int named = *baseLayers[3]->filterId;
    EXPECT_EQ(ids->at("roads"), (std::vector<std::int32_t>{primary, wide}));
    EXPECT_EQ(ids->at("places"), std::vector<std::int32_t>{named});  // "early" ends at zoom 5
    // At zoom 9 "wide" drops out, but "primary" has no zoom limits and keeps the "roads" entry
    // present.
    EXPECT_EQ(plan.idsAt(9)->count("roads"), 1u);

    PrepareInput input;
    input.zoom = 12;
    input.column = 2000;
    input.row = 1300;
    input.bytes = tile();
    // All properties of "roads" are kept; "places" keeps the name alone, although its ids are
    // promoted from pid.
    input.propertyKeys = {{"roads", std::nullopt}, {"places", std::set<std::string>{"name"}}};
    input.promoteIds = {{"places", "pid"}};
    input.filterIds = *ids;
    PlatformExecutor executor;
    const PreparedTilePtr prepared = testing::waitFor(executor.prepare(input, nullptr, 0));
    ASSERT_NE(prepared, nullptr);

    // Every resolved list agrees with the layer's own filter on each feature.
    for (const auto& layer : baseLayers) {
        if (!layer->filterId || !layer->sourceLayer) continue;
        const PreparedSourceLayer* source = prepared->sourceLayer(*layer->sourceLayer);
        ASSERT_NE(source, nullptr);
        const auto entry = source->filterResults.find(*layer->filterId);
        if (layer->id == "early") {
            // This layer does have a filter id, but idsAt(12) did not list it, so the worker was
            // not asked for it and no entry exists.
            EXPECT_EQ(entry, source->filterResults.end());
            continue;
        }
        ASSERT_NE(entry, source->filterResults.end()) << layer->id;
        std::vector<std::int32_t> expected;
        // Rebuilds the list by running the layer's own filter on the prepared features, at the
        // same zoom 12 the tile was prepared for.
        for (std::size_t i = 0; i < source->features.size(); ++i) {
            const PreparedFeature& f = source->features[i];
            if (layer->matches(EvalContext(12, &f.propertyMap(), geometryTypeName(f.type), f.id))) {
                expected.push_back(static_cast<std::int32_t>(i));
            }
        }
        // A filter that passes every feature is stored as nullopt instead of a full list. In this
        // tile the lists compared are {0, 3}, {0, 4} and {0}, so they take the other branch.
        if (expected.size() == source->features.size()) {
            EXPECT_FALSE(entry->second.has_value()) << layer->id;
        } else {
            ASSERT_TRUE(entry->second.has_value()) << layer->id;
            EXPECT_EQ(*entry->second, expected) << layer->id;
        }
    }
    const auto& roads = prepared->sourceLayer("roads")->filterResults;
    EXPECT_EQ(*roads.at(primary), (std::vector<std::int32_t>{0, 3}));
    // Lanes of at least 3 leave indices 0, 2 and 4 (4, 5 and 3 lanes); index 2 is a path and falls
    // out, which gives {0, 4}.
    EXPECT_EQ(*roads.at(wide), (std::vector<std::int32_t>{0, 4}));

    const auto& places = prepared->sourceLayer("places")->features;
    // The promoted pid replaces the encoded ids 7 and 8 and keeps its type, integer or string.
    EXPECT_EQ(places[0].id.asInt(), 501);
    EXPECT_EQ(places[1].id.asString(), "p-9");
    // The pid served as the id but was not among the kept keys, so the name is the one property
    // left.
    EXPECT_EQ(places[0].propertyMap().size(), 1u);
    EXPECT_EQ(*prepared->sourceLayer("places")->filterResults.at(named), std::vector<std::int32_t>{0});
}

TEST(ThemePreparation, StyleReaderFactoryMakesAGlyphSourceThatFetchesThroughItsLoader) {
    std::vector<std::string> addresses;
    const GlyphSourceFactory factory = GlyphSource::factory();
    // The loader notes the address and returns a task that is already complete, so the addresses
    // can be compared right after preload() without running events.
    auto source = factory("https://glyphs.test/{fontstack}/{range}.pbf", [&](std::string address) {
        addresses.push_back(address);
        return Task<Bytes>::fromValue(Bytes{});
    });
    source->preload({"Noto Sans Regular,Noto Sans Bold", "Open Sans"});
    // One request per font stack, for the first range. Spaces are percent-encoded, while the comma
    // between the fonts of a stack stays as it is.
    EXPECT_EQ(addresses,
              (std::vector<std::string>{"https://glyphs.test/Noto%20Sans%20Regular,Noto%20Sans%20Bold/0-255.pbf",
                                        "https://glyphs.test/Open%20Sans/0-255.pbf"}));
    // A non-owning view of the object that source holds; the cast is needed because rangeOf() is
    // called on the concrete type.
    auto* glyphs = dynamic_cast<GlyphSource*>(source.get());
    ASSERT_NE(glyphs, nullptr);
    const auto range = glyphs->rangeOf("Open Sans", 0);  // an empty message: a range without glyphs
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->glyphs().size(), 0u);
    source->dispose();
    // Null after dispose(), even though the same range was available just before.
    EXPECT_EQ(glyphs->rangeOf("Open Sans", 0), nullptr);
}

}  // namespace
}  // namespace cartoweave
