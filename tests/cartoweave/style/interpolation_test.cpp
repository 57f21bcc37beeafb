/*
 * Checks how values are blended or stepped between stops, in the expression operators and in the
 * older function objects with a stops list. Most cases are table rows of expression, zoom,
 * properties and expected text, run by runInterpolationTable through evaluate(), where a failed
 * evaluation reads as Err. Separate checks cover parser warnings and exceptions, and the last test
 * passes PropertyOptions to parseForProperty to see how a property's own limits change the
 * outcome.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/style/expr/color.h"
#include "cartoweave/src/style/expr/expression_parser.h"
#include "style_test_support.h"

#include <cmath>

using namespace cartoweave;
using namespace cartoweave::testing;

namespace {

struct InterpolationCase {
    std::string expression;
    double zoom;
    std::string expected;
    // The default lets rows that depend on zoom alone leave the properties out.
    std::string properties = "{}";
};

void runInterpolationTable(const std::vector<InterpolationCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(evaluate(c.expression, {c.zoom, c.properties}), c.expected) << c.expression << " at " << c.zoom;
}

// Matches zoom 5 between stops at 0 and 10. The expected text comes from lerpColor itself, so the
// rows using it show that the operator picks the right colour space, not that the colour
// arithmetic is right.
std::string halfway(const Color& a, const Color& b, ColorSpace space) { return colorText(lerpColor(a, b, space, 0.5)); }

TEST(StyleInterpolation, NaNInputNeverMakesANaNColour) {
    // 0 / 0 feeds NaN into the interpolation: the colour stands at its interval's
    // first stop instead of carrying NaN into its text form or into drawing.
    for (const char* name : {"interpolate", "interpolate-lab", "interpolate-hcl"}) {
        const std::string expression =
            std::string(R"([")") + name + R"(", ["linear"], ["/", 0, 0], 0, "red", 10, "blue"])";
        EXPECT_EQ(evaluate(expression), "rgba(255,0,0,1.0)") << name;
    }
    const double nan = std::nan("");
    EXPECT_EQ(colorText(Color{nan, nan, nan, nan}), "rgba(0,0,0,0.0)");
    // Channels are clamped before they are written: 1e300 becomes 255, -1e300 becomes 0, and 0.5 *
    // 255 = 127.5 rounds up to 128.
    EXPECT_EQ(colorText(Color{1e300, -1e300, 0.5, 1e300}), "rgba(255,0,128,1.0)");
}

TEST(StyleInterpolation, ExpressionForms) {
    const std::string linear = R"(["interpolate", ["linear"], ["zoom"], 0, 0, 10, 100])";
    const Color red{1, 0, 0, 1};
    const Color blue{0, 0, 1, 1};
    // With base 2 over the span 0 to 2, zoom 1 is (2^1 - 1) / (2^2 - 1) = 1/3 of the way, so 30
    // gives 10. An unusable base, a bezier lacking control values or a bare "linear" falls back to
    // the straight line. Arrays blend item by item: equal texts are kept, while differing texts or
    // lengths give Err. Plain texts cannot be blended either, yet zoom 0 sits on the first stop
    // and returns its output untouched.
    runInterpolationTable({
        {linear, 5, "50"},
        {linear, -1, "0"},
        {linear, 20, "100"},
        {linear, 10, "100"},
        {R"(["interpolate", ["linear"], ["zoom"], 0, 0, 10, 100, 20, 0])", 10, "100"},
        {R"(["interpolate", ["linear"], ["zoom"], 0, 0, 10, 100, 20, 0])", 15, "50"},
        {R"(["interpolate", ["exponential", 2], ["zoom"], 0, 0, 2, 30])", 1, "10"},
        {R"(["interpolate", ["exponential", "x"], ["zoom"], 0, 0, 10, 100])", 5, "50"},
        {R"(["interpolate", ["cubic-bezier", 0, 0], ["zoom"], 0, 0, 10, 100])", 2.5, "25"},
        {R"(["interpolate", "linear", ["zoom"], 0, 0, 10, 100])", 5, "50"},
        {R"(["interpolate", ["linear"], ["zoom"], 5, "red"])", 0, "\"red\""},
        {R"(["interpolate", ["linear"], ["zoom"], 0, "red", 10, "blue"])", 5, halfway(red, blue, ColorSpace::Rgb)},
        {R"(["interpolate-lab", ["linear"], ["zoom"], 0, "red", 10, "blue"])", 5, halfway(red, blue, ColorSpace::Lab)},
        {R"(["interpolate-hcl", ["linear"], ["zoom"], 0, "red", 10, "blue"])", 5, halfway(red, blue, ColorSpace::Hcl)},
        {R"(["interpolate", ["linear"], ["zoom"], 0, "a", 10, "b"])", 0, "\"a\""},
        {R"(["interpolate", ["linear"], ["zoom"], 0, "a", 10, "b"])", 5, "Err"},
        {R"(["interpolate", ["linear"], ["zoom"], 0, ["literal", [0, "x"]], 10, ["literal", [10, "x"]]])", 5,
         R"([5,"x"])"},
        {R"(["interpolate", ["linear"], ["zoom"], 0, ["literal", [0, "x"]], 10, ["literal", [10, "y"]]])", 5, "Err"},
        {R"(["interpolate", ["linear"], ["zoom"], 0, ["literal", [0]], 10, ["literal", [1, 2]]])", 5, "Err"},
        {R"(["interpolate", ["linear"], ["get", "n"], 0, 0, 10, 10])", 0, "Err"},
        {R"(["interpolate", ["linear"], ["get", "n"], 0, 0, 10, 10])", 0, "3", R"({"n": 3})"},
        {R"(["interpolate", ["linear"], ["zoom"], 0, 0, "10", 100])", 5, "50"},
        {R"(["interpolate", ["linear"], ["zoom"], 0, ["get", "a"], 10, 100])", 5, "55", R"({"a": 10})"},
        {R"(["interpolate", ["linear"], ["zoom"], 0, 7])", 3, "7"},
    });
    // The easing curve through (0, 0) and (1, 1) follows the line (to the solver's precision).
    ExpressionParser bezier;
    const CompiledExpression eased =
        bezier.parse(json(R"(["interpolate", ["cubic-bezier", 0, 0, 1, 1], ["zoom"], 0, 0, 10, 100])"));
    for (double zoom : {1.0, 2.5, 5.0, 9.0}) EXPECT_NEAR(eased(EvalContext(zoom)).asDouble(), zoom * 10, 1e-4);
    // This curve starts slowly, so half of the input range yields about 32 rather than 50.
    const CompiledExpression easeIn =
        bezier.parse(json(R"(["interpolate", ["cubic-bezier", 0.42, 0, 1, 1], ["zoom"], 0, 0, 10, 100])"));
    EXPECT_LT(easeIn(EvalContext(5)).asDouble(), 50);

    ExpressionParser p;
    // The lone 0 is a stop input without an output, which leaves no complete stop.
    p.parse(json(R"(["interpolate", ["linear"], ["zoom"], 0])"));
    EXPECT_EQ(p.warnings(), std::vector<std::string>{"interpolate needs stops"});
}

TEST(StyleInterpolation, Steps) {
    const std::string step = R"(["step", ["zoom"], "a", 5, "b", 10, "c"])";
    // A stop takes effect at its own input, so 5 already gives "b" and 9.9 still does. NaN reaches
    // no stop and gets the base output, while a missing property is an error.
    runInterpolationTable({
        {step, 4, "\"a\""},
        {step, 5, "\"b\""},
        {step, 9.9, "\"b\""},
        {step, 10, "\"c\""},
        {R"(["step", ["zoom"], "a"])", 3, "\"a\""},
        {R"(["step", ["zoom"], "a", "5", "b"])", 5, "\"b\""},
        {R"(["step", ["get", "n"], "a", 5, "b"])", 5, "Err"},
        {R"(["step", ["/", 0, 0], "a", 5, "b"])", 5, "\"a\""},
    });
    ExpressionParser p;
    p.parse(json(R"(["step", ["zoom"]])"));
    EXPECT_EQ(p.warnings(), std::vector<std::string>{"step needs input and base output"});
    ExpressionParser q;
    // With no stops the input cannot change the result, so the expression counts as constant
    // despite naming zoom.
    EXPECT_NE(q.parse(json(R"(["step", ["zoom"], "a"])")).constantValue(), nullptr);
}

TEST(StyleInterpolation, LegacyFunctions) {
    // Without a type, numbers and colours blend but texts step. Where stops share a key the first
    // one counts: kind "a" gives 1, and n = 5 gives 5 by blending from [0, 0], where [0, 5] would
    // give 7.5. The default stands in for an unmatched category, a text where a number is needed,
    // or unusable stops. An identity function without a property passes the zoom on, and an object
    // with none of the known keys is returned as a literal.
    runInterpolationTable({
        {R"({"stops": [[0, 1], [10, 11]]})", 5, "6"},
        {R"({"stops": [[0, 1], [10, 11]], "type": "interval"})", 5, "1"},
        {R"({"stops": [[0, 1], [10, 11]], "type": "interval"})", 10, "11"},
        {R"({"stops": [[0, "a"], [10, "b"]]})", 5, "\"a\""},
        {R"({"stops": [[0, "red"], [10, "blue"]]})", 5, "rgba(128,0,128,1.0)"},
        {R"({"stops": [[0, 0], [2, 30]], "base": 2})", 1, "10"},
        {R"({"stops": [[0, 1]]})", 7, "1"},
        {R"({"stops": ["bad"], "default": 4})", 7, "4"},
        {R"({"property": "kind", "type": "categorical", "stops": [["a", 1], ["a", 2], [1, 3]], "default": 0})", 0, "1",
         R"({"kind": "a"})"},
        {R"({"property": "kind", "type": "categorical", "stops": [["a", 1], ["a", 2], [1, 3]], "default": 0})", 0, "3",
         R"({"kind": 1.0})"},
        {R"({"property": "kind", "type": "categorical", "stops": [["a", 1], ["a", 2], [1, 3]], "default": 0})", 0, "0",
         R"({"kind": "z"})"},
        {R"({"property": "n", "stops": [[0, 0], [0, 5], [10, 10]]})", 0, "5", R"({"n": 5})"},
        {R"({"property": "n", "stops": [[0, 0], [0, 5], [10, 10]], "default": 7})", 0, "7", R"({"n": "x"})"},
        {R"({"type": "identity", "property": "name"})", 0, "\"Main\"", R"({"name": "Main"})"},
        {R"({"type": "identity", "property": "name", "default": "?"})", 0, "\"?\""},
        {R"({"type": "identity"})", 3, "3"},
        {R"({"foo": 1})", 0, R"({"foo":1})"},
        {R"({"property": "x"})", 0, "null"},
    });
    const std::string composite =
        R"({"property": "n", "stops": [[{"zoom": 0, "value": 0}, 0], [{"zoom": 0, "value": 10}, 10],
            [{"zoom": 10, "value": 0}, 100], [{"zoom": 10, "value": 10}, 200]]})";
    // The value is blended within each zoom stop first, giving 5 at zoom 0 and 150 at zoom 10, and
    // then between them: (5 + 150) / 2 = 77.5. Beyond zoom 10 the last result holds.
    EXPECT_EQ(evaluate(composite, {5, R"({"n": 5})"}), "77.5");
    EXPECT_EQ(evaluate(composite, {0, R"({"n": 5})"}), "5");
    EXPECT_EQ(evaluate(composite, {20, R"({"n": 5})"}), "150");

    ExpressionParser p;
    p.parse(json(R"({"property": "x"})"));
    EXPECT_EQ(p.warnings(), std::vector<std::string>{R"(unsupported legacy function {"property":"x"})"});
    // A property or type that is not text throws, unlike the incomplete function above and the bad
    // zoom below, which produce a warning.
    EXPECT_THROW(p.parse(json(R"({"property": 5, "stops": [[0, 1]]})")), StyleFormatError);
    EXPECT_THROW(p.parse(json(R"({"type": 5})")), StyleFormatError);
    ExpressionParser q;
    q.parse(json(R"({"stops": [[{"zoom": "x", "value": 1}, 1]]})"));
    EXPECT_EQ(q.warnings().size(), 1u);
}

TEST(StyleInterpolation, ParseForPropertySteppedAndEnumerated) {
    ExpressionParser parser;
    const Json stops = json(R"({"stops": [[0, "a"], [10, "b"]]})");
    ExpressionParser::PropertyOptions stepped;
    stepped.interpolated = false;
    const auto interval = parser.parseForProperty(stops, stepped);
    EXPECT_EQ(describe(interval.expression(EvalContext(10))), "\"b\"");
    EXPECT_FALSE(stops.contains("type"));  // the document's object is left as it was

    const Json numbers = json(R"({"stops": [[0, 0], [10, 10]]})");
    // The same numeric stops step to 0 or blend to 5 depending on the options alone.
    EXPECT_EQ(describe(parser.parseForProperty(numbers, stepped).expression(EvalContext(5))), "0");
    EXPECT_EQ(describe(parser.parseForProperty(numbers).expression(EvalContext(5))), "5");

    const Json composite = json(
        R"({"property": "n", "stops": [[{"zoom": 0, "value": 0}, 0], [{"zoom": 0, "value": 10}, 10],
            [{"zoom": 10, "value": 0}, 100], [{"zoom": 10, "value": 10}, 200]]})");
    const auto steppedComposite = parser.parseForProperty(composite, stepped);
    const Value props = value(R"({"n": 5})");
    // Both dimensions step: zoom 5 stays with the stops of zoom 0, and n = 5 stays with value 0,
    // so the output is 0; zoom 10 moves on to 100.
    EXPECT_EQ(describe(steppedComposite.expression(EvalContext(5, &props.asObject()))), "0");
    EXPECT_EQ(describe(steppedComposite.expression(EvalContext(10, &props.asObject()))), "100");
    EXPECT_FALSE(steppedComposite.zoomOnly);
    EXPECT_TRUE(steppedComposite.readsZoom);

    ExpressionParser::PropertyOptions cap;
    cap.enumValues = std::vector<std::string>{"butt", "round", "square"};
    // Accepting everything here means that "bevel" can be turned away by enumValues alone.
    cap.accepts = [](const Value&) { return true; };
    const auto identity =
        parser.parseForProperty(json(R"({"type": "identity", "property": "cap", "default": "butt"})"), cap);
    const Value bevel = value(R"({"cap": "bevel"})");
    const Value round = value(R"({"cap": "round"})");
    EXPECT_EQ(describe(identity.expression(EvalContext(0, &bevel.asObject()))), "\"butt\"");
    EXPECT_EQ(describe(identity.expression(EvalContext(0, &round.asObject()))), "\"round\"");

    ExpressionParser::PropertyOptions numbersOnly;
    // Here the predicate does the rejecting: the text "wide" is no number, so the function's
    // default of 1 is used.
    numbersOnly.accepts = [](const Value& v) { return v.isNumber(); };
    const auto width =
        parser.parseForProperty(json(R"({"type": "identity", "property": "w", "default": 1})"), numbersOnly);
    const Value text = value(R"({"w": "wide"})");
    EXPECT_EQ(describe(width.expression(EvalContext(0, &text.asObject()))), "1");
}

}  // namespace
