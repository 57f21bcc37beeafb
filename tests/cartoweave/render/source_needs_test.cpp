/*
 * Checks how the properties a theme reads are gathered per source and source layer, and how
 * promoted id properties are then added to them. sourceNeedsOf builds the map from the theme's
 * layers; promoteNeededIds edits one source's part of it in place and returns the ids that apply.
 * In a property set, no value means any property, while an empty set means none.
 */
#include "cartoweave/src/render/source_needs.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cartoweave {
namespace {

using Props = std::optional<std::set<std::string>>;

std::shared_ptr<const ThemeLayer> layerOn(std::optional<std::string> source, std::optional<std::string> sourceLayer,
                                          Props properties) {
    auto layer = std::make_shared<LineThemeLayer>();
    layer->source = std::move(source);
    layer->sourceLayer = std::move(sourceLayer);
    layer->usedProperties = std::move(properties);
    return layer;
}

TEST(SourceNeedsTest, MergesPropertySetsPerSourceLayer) {
    // The background layer and the layer without a source layer must leave no entry, so property x
    // appears nowhere in the result.
    const Theme theme("t", {
                               std::make_shared<BackgroundThemeLayer>(),
                               layerOn("base", std::nullopt, Props{{"x"}}),
                               layerOn("base", "roads", Props{{"a"}}),
                               layerOn("base", "roads", Props{{"b"}}),
                               layerOn("base", "water", Props{{"a"}}),
                               layerOn("base", "water", std::nullopt),
                               layerOn("base", "water", Props{{"c"}}),
                               layerOn("other", "poi", Props{std::set<std::string>{}}),
                           });
    const SourceNeeds needs = sourceNeedsOf(theme);
    ASSERT_EQ(needs.size(), 2U);
    const PropertyKeys& base = needs.at("base");
    EXPECT_EQ(base.size(), 2U);
    EXPECT_EQ(base.at("roads"), (Props{{"a", "b"}}));
    // The set {c} comes after the layer that needs any property, so merging must not narrow the
    // entry again.
    EXPECT_EQ(base.at("water"), std::nullopt) << "any property absorbs the sets around it";
    // An empty set still has to produce an entry: the layer is needed even though none of its
    // properties are.
    EXPECT_EQ(needs.at("other").at("poi"), Props{std::set<std::string>{}});
}

TEST(SourceNeedsTest, PromotedIdsJoinOnlyTheNeededLayers) {
    PropertyKeys needs{{"roads", Props{{"a"}}}, {"water", std::nullopt}};
    PropertyKeys byLayer = needs;
    const PromoteId onlyOthers = PromoteId::bySourceLayer({{"poi", "ref"}});
    // poi is not among the needed layers, so its id is neither returned nor added as a new entry.
    EXPECT_TRUE(promoteNeededIds(byLayer, &onlyOthers).empty());
    EXPECT_EQ(byLayer, needs);

    PropertyKeys single = needs;
    const PromoteId everywhere = PromoteId::single("osm_id");
    EXPECT_EQ(promoteNeededIds(single, &everywhere), (PromoteIds{{"roads", "osm_id"}, {"water", "osm_id"}}));
    // A single id applies to both needed layers. It joins the explicit set of roads, while water
    // already admits any property and stays without a set.
    EXPECT_EQ(single.at("roads"), (Props{{"a", "osm_id"}}));
    EXPECT_EQ(single.at("water"), std::nullopt);

    // A null promote id is valid and means that the source promotes nothing.
    EXPECT_TRUE(promoteNeededIds(single, nullptr).empty());
}

}  // namespace
}  // namespace cartoweave
