/*
 * Compiles style filters from JSON text and checks which features pass them, what the parser
 * records about their inputs, and how filter texts become shared numeric ids. The first test runs
 * a table of filter, feature and expected answer through passes(), which builds a fresh parser and
 * context per call. The later tests read the parser's flags, which are filled by parseFilter and
 * so are looked at after it, and follow a filter from text to id, back to text and into a compiled
 * expression.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/expr/filter_ids.h"
#include "style_test_support.h"

using namespace cartoweave;
using namespace cartoweave::testing;

namespace {

bool passes(const std::string& filter, const Feature& feature = {}) {
    ExpressionParser parser;
    const CompiledExpression compiled = parser.parseFilter(json(filter));
    // The context is given the address of this value's map, so the value has to be a named local
    // that lives until compiled(ctx) has run.
    const Value props = value(feature.properties);
    const EvalContext ctx(feature.zoom, &props.asObject(), feature.geometryType, value(feature.id));
    const Value result = compiled(ctx);
    EXPECT_TRUE(result.isBool()) << filter;
    return result.asBool();
}

struct FilterCase {
    std::string filter;
    Feature feature;
    bool expected;
};

TEST(StyleFilter, ExpressionAndLegacyForms) {
    // n is written 1.0 to show that it equals an integer 1, s is text and so fails an ordering
    // against the number 5, and nul is present but null: has finds it, yet it equals null just as
    // a missing property does.
    const Feature park{0, R"({"class": "park", "n": 1.0, "name": "a", "s": "3", "nul": null})", "Polygon", "7"};
    const Feature road{0, R"({"class": "road", "n": 4, "name": "z"})", "LineString"};
    // The operands decide whether a form is legacy: ["in", "class", "a", "park"] looks up the
    // property class, while ["in", "class", ["literal", ["class"]]] searches the array for the
    // word class itself and so passes for a park. Null, an empty array, plain text or an object
    // let the feature through, but an expression that yields 1 or "park" does not.
    const FilterCase cases[] = {
        {"null", park, true},
        {"[]", park, true},
        {"\"x\"", park, true},
        {R"({"a": 1})", park, true},
        {"false", park, false},
        {"true", park, true},
        {R"(["==", "class", "park"])", park, true},
        {R"(["==", "class", "park"])", road, false},
        {R"(["==", ["get", "class"], "park"])", park, true},
        {R"(["==", "class", "park", "x"])", park, false},
        {R"(["==", "$type", "Polygon"])", park, true},
        {R"(["==", "$type", "Polygon"])", road, false},
        {R"(["!=", "$type", "Polygon"])", road, true},
        {R"(["in", "$type", "Point", "LineString"])", road, true},
        {R"(["==", "$id", 7])", park, true},
        {R"(["has", "$id"])", park, true},
        {R"(["has", "$id"])", road, false},
        {R"(["!has", "$id"])", road, true},
        {R"(["has", "$type"])", road, true},
        {R"(["!has", "$type"])", road, false},
        {R"(["has", "nul"])", park, true},
        {R"(["!has", "nul"])", park, false},
        {R"(["!has", "missing"])", park, true},
        {R"(["in", "class", "a", "park"])", park, true},
        {R"(["in", "class", "a", "b"])", park, false},
        {R"(["in", "class", ["literal", ["a"]]])", park, false},
        {R"(["in", "class", ["literal", ["class"]]])", park, true},
        {R"(["!in", "class", "a", "b"])", park, true},
        {R"(["!in", "n", 1])", road, true},
        {R"(["!in", "missing", 1])", park, true},
        {R"(["in", "missing", null])", park, true},
        {R"(["all", ["==", "class", "park"], ["==", ["get", "n"], 1]])", park, true},
        {R"(["all", ["==", "class", "park"], ["==", ["get", "n"], 2]])", park, false},
        {R"(["all"])", park, true},
        {R"(["any"])", park, false},
        {R"(["none"])", park, true},
        {R"(["none", ["==", "class", "road"], false])", park, true},
        {R"(["any", ["==", "class", "road"], null])", park, true},
        {R"(["<", "s", 5])", park, false},
        {R"(["<", "n", 5])", park, true},
        {R"(["<", "missing", 5])", park, false},
        {R"(["<", "name", "m"])", park, true},
        {R"([">=", "name", 5])", park, false},
        {R"([">=", "name", "m"])", road, true},
        {R"(["==", "n", 1])", park, true},
        {R"(["in", "n", 1, 2])", park, true},
        {R"(["!=", "missing", 1])", park, true},
        {R"(["!=", "n", 1])", park, false},
        {R"(["==", "nul", null])", park, true},
        {R"(["==", "missing", null])", park, true},
        {R"(["+", 1, 0])", park, false},  // only exactly true passes
        {R"(["get", "class"])", park, false},
        {R"(["==", ["/", 1, "a"], 1])", park, false},
    };
    for (const auto& c : cases) EXPECT_EQ(passes(c.filter, c.feature), c.expected) << c.filter;
}

TEST(StyleFilter, FlagsOfLegacyForms) {
    ExpressionParser parser;
    parser.parseFilter(
        json(R"(["all", ["==", "$type", "Point"], ["in", "class", "a"], ["has", "$id"], ["!has", "x"]])"));
    // $type and $id are not properties, so they stay out of the set.
    EXPECT_EQ(parser.referencedProperties(), (std::set<std::string>{"class", "x"}));
    EXPECT_TRUE(parser.readsFeature());
    EXPECT_FALSE(parser.readsZoom());
    // A new parser keeps the flags of the filter above out of this check; looking at the geometry
    // type alone does not count as reading the feature.
    ExpressionParser typeOnly;
    typeOnly.parseFilter(json(R"(["has", "$type"])"));
    EXPECT_FALSE(typeOnly.readsFeature());
    ExpressionParser zoom;
    zoom.parseFilter(json(R"([">=", ["zoom"], 5])"));
    EXPECT_TRUE(zoom.readsZoom());
}

TEST(StyleFilter, IdsAreGivenOncePerDistinctText) {
    // The table is process-wide and only grows, and other tests (or this one,
    // repeated) intern filters too: texts naming its current size are new to it
    // whatever ran before.
    const std::size_t before = FilterIds::count();
    const std::string park = "park-" + std::to_string(before);
    const std::string road = "road-" + std::to_string(before);
    const int a = FilterIds::intern(json(R"(["==", "class", ")" + park + R"("])"));
    const int b = FilterIds::intern(json(R"([ "==" , "class",   ")" + park + R"(" ])"));
    const int c = FilterIds::intern(json(R"(["==", "class", ")" + road + R"("])"));
    // Another test may have interned null already, so its id is not compared with a fixed number.
    const int n = FilterIds::intern(json("null"));
    EXPECT_EQ(a, static_cast<int>(before));
    EXPECT_EQ(b, a);
    // The respaced copy took no slot of its own: with 12 entries before, a and b are 12 and c is
    // 13.
    EXPECT_EQ(c, a + 1);
    EXPECT_EQ(FilterIds::source(a), R"(["==","class",")" + park + R"("])");
    EXPECT_EQ(FilterIds::source(n), "null");
    EXPECT_EQ(FilterIds::source(-1), std::nullopt);
    // An id is its text's position in the table, so count() is one past the last.
    EXPECT_EQ(FilterIds::source(static_cast<int>(FilterIds::count())), std::nullopt);

    // A worker compiles the text it receives into the same filter.
    ExpressionParser worker;
    const CompiledExpression compiled = worker.parseFilter(Json::parse(*FilterIds::source(a)));
    const Value props = value(R"({"class": ")" + park + R"("})");
    EXPECT_TRUE(compiled(EvalContext(0, &props.asObject())).asBool());
}

}  // namespace
