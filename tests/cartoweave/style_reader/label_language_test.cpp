/*
 * Checks the rewriting of map labels into a chosen language. localizeTextField wraps the parts of
 * a text field that read a name in a coalesce, which tries the name in that language first and
 * falls back to the original part. localizeStyle applies this to the symbol layers of a whole
 * style and replaces resolved-locale by the language. Both return an empty result when nothing
 * changes, so a caller then keeps its input.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/style/label_language.h"

using namespace cartoweave;

namespace {

Json json(const std::string& text) { return Json::parse(text); }

// The text field after rewriting, as compact JSON; "same" when unchanged.
std::string rewritten(const std::string& field) {
    const auto out = localizeTextField(json(field), "es");
    return out ? out->dump() : "same";
}

// Builds the expected wrapper around e, which must itself be JSON text: both spellings, name:es
// and name_es, come before the original expression.
std::string pref(const std::string& e) { return R"(["coalesce",["get","name:es"],["get","name_es"],)" + e + "]"; }

}  // namespace

TEST(LabelLanguageTest, RewritesTextFields) {
    // Names with only separators between them are wrapped once as a group, so "{name:latin}
    // {name:nonlatin}" gives one translated name instead of two. Surrounding text such as the
    // brackets in "Calle ({name_en})" stays outside. In case and match only the outputs are
    // wrapped, not the conditions. In a zoom function the first stop's output becomes the step
    // default, so its zoom 3 disappears and only 8 remains. If every stop is a name, the whole
    // step is wrapped once.
    const std::pair<std::string, std::string> cases[] = {
        // Templates.
        {R"("{name}")", pref(R"(["get","name"])")},
        {R"("Road {ref}")", "same"},
        {R"("plain text")", "same"},
        {R"j("Calle ({name_en})")j", R"j(["concat","Calle (",)j" + pref(R"(["get","name_en"])") + R"j(,")"])j"},
        {R"("{name:latin} {name:nonlatin}")", pref(R"(["concat",["get","name:latin"]," ",["get","name:nonlatin"]])")},
        // Expressions.
        {R"(["get","name"])", pref(R"(["get","name"])")},
        {R"(["get","ref"])", "same"},
        {R"(["coalesce",["get","name:latin"],["get","name"]])",
         pref(R"(["coalesce",["get","name:latin"],["get","name"]])")},
        {R"(["case",["has","ref"],["get","ref"],["get","name"]])",
         R"(["case",["has","ref"],["get","ref"],)" + pref(R"(["get","name"])") + "]"},
        {R"(["match",["get","class"],"city",["upcase",["get","name"]],"-"])",
         R"(["match",["get","class"],"city",["upcase",)" + pref(R"(["get","name"])") + R"(],"-"])"},
        // Text around the names stays outside the preference.
        {R"j(["concat","(",["get","name"]," / ",["get","name:en"],")"])j",
         R"j(["concat","(",)j" + pref(R"(["concat",["get","name"]," / ",["get","name:en"]])") + R"j(,")"])j"},
        {R"(["concat",["get","name"]," ",["get","name:en"]])",
         pref(R"(["concat",["get","name"]," ",["get","name:en"]])")},
        {R"(["to-string",["get","name"]])", R"(["to-string",)" + pref(R"(["get","name"])") + "]"},
        {R"(["format",["get","name"],{"font-scale":1.2}])",
         R"(["format",)" + pref(R"(["get","name"])") + R"(,{"font-scale":1.2}])"},
        // Legacy zoom functions with text stops.
        {R"({"stops":[[3,"{ref}"],[8,"{name}"]]})",
         R"(["step",["zoom"],["get","ref"],8,)" + pref(R"(["get","name"])") + "]"},
        {R"({"stops":[[3,"{name:en}"],[8,"{name}"]]})",
         pref(R"(["step",["zoom"],["get","name:en"],8,["get","name"]])")},
        {R"({"stops":[[3,"{name}"]]})", pref(R"(["get","name"])")},
        {R"({"stops":[[3,"10"],[8,"20"]]})", "same"},
        {R"({"stops":[[3,"red"],[8,"blue"]]})", "same"},
        {R"({"property":"name","stops":[[3,"{name}"]]})", "same"},
        {R"({"type":"categorical","stops":[[3,"{name}"]]})", "same"},
        {R"({"stops":[[3,5]]})", "same"},
        {R"(42)", "same"},
    };
    for (const auto& [field, expected] : cases) EXPECT_EQ(rewritten(field), expected) << field;
}

TEST(LabelLanguageTest, FoldsResolvedLocaleOutsideLiterals) {
    // Layer b holds resolved-locale twice: inside a literal, where it is plain data, and in a
    // nested object, where it is an expression.
    const Json style = json(R"({"version":8,"layers":[
        {"id":"a","type":"fill","filter":["==",["resolved-locale",["collator",{}]],"de"]},
        {"id":"b","type":"fill","filter":["==",["literal",["resolved-locale"]],"x"],
         "paint":{"fill-color":{"k":["resolved-locale"]}}}]})");
    const auto out = localizeStyle(style, "es");
    ASSERT_TRUE(out);
    // The whole call is replaced, its collator argument included.
    EXPECT_EQ((*out)["layers"][0]["filter"].dump(), R"(["==",["literal","es"],"de"])");
    EXPECT_EQ((*out)["layers"][1]["filter"], style["layers"][1]["filter"]);
    EXPECT_EQ((*out)["layers"][1]["paint"]["fill-color"]["k"].dump(), R"(["literal","es"])");
    EXPECT_EQ((*out)["version"], 8);
}

TEST(LabelLanguageTest, RewritesOnlySymbolLayersAndLeavesTheInputAlone) {
    const Json style = json(R"({"layers":[
        {"id":"f","type":"fill","layout":{"text-field":"{name}"}},
        {"id":"s","type":"symbol","layout":{"text-field":"{name}","text-size":12}},
        "not a layer",
        {"id":"r","type":"symbol","layout":{"text-field":"{ref}"}}]})");
    // A copy to compare with later, which shows that the rewrite works on its own document.
    const Json before = style;
    const auto out = localizeStyle(style, "es");
    ASSERT_TRUE(out);
    EXPECT_EQ(style, before);
    // A fill layer keeps its text-field even though it names {name}, because only symbol layers
    // are rewritten.
    EXPECT_EQ((*out)["layers"][0], style["layers"][0]);
    EXPECT_EQ((*out)["layers"][1]["layout"]["text-field"].dump(), pref(R"(["get","name"])"));
    EXPECT_EQ((*out)["layers"][1]["layout"]["text-size"], 12);
    // Entries that are not objects pass through at their old index.
    EXPECT_EQ((*out)["layers"][2], "not a layer");
    EXPECT_EQ((*out)["layers"][3], style["layers"][3]);
}

TEST(LabelLanguageTest, StylesWithoutNamesComeBackUnchanged) {
    EXPECT_FALSE(localizeStyle(json(R"({"layers":[{"type":"line","paint":{"line-color":"red"}},
        {"type":"symbol","layout":{"text-field":"{ref}"}}]})"),
                               "es"));
    // Layers that are not an array, a layout that is not an object and a root that is not an
    // object are all left alone without an exception.
    EXPECT_FALSE(localizeStyle(json(R"({"layers":{}})"), "es"));
    EXPECT_FALSE(localizeStyle(json(R"({"layers":[{"type":"symbol","layout":"none"}]})"), "es"));
    EXPECT_FALSE(localizeStyle(json(R"([1,2])"), "es"));
}

TEST(LabelLanguageTest, UsesTheGivenLanguage) {
    // The language goes into both field names, so nothing is tied to the "es" used above.
    EXPECT_EQ(localizeTextField(json(R"("{name}")"), "de")->dump(),
              R"(["coalesce",["get","name:de"],["get","name_de"],["get","name"]])");
}
