/*
 * Compiles expression texts and checks their results, warnings and reported dependencies. Most
 * cases are table rows: runTable hands the expression and a feature to evaluate and compares the
 * text that comes back, where "Err" marks an evaluation error and "null" a real null. As a rule,
 * an expression the compiler refuses becomes null plus a warning, while bad operands met during
 * evaluation give Err. Tests about warnings, constant folding or what an expression reads use
 * ExpressionParser directly. Its read flags add up over successive parses, so a fresh parser is
 * needed wherever a flag is expected to be unset.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/expr/filter_ids.h"
#include "style_test_support.h"

#include <vector>

using namespace cartoweave;
using namespace cartoweave::testing;

namespace {

// The feature may be left out of a row, which then runs on a default one. Where given, its parts
// are zoom, properties as JSON text, geometry type and id, in that order.
struct Case {
    std::string expression;
    std::string expected;
    Feature feature = {};
};

// Uses EXPECT, so one wrong row does not hide the rows after it, and prints the expression to
// identify the row.
void runTable(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.expression, c.feature), c.expected) << c.expression;
}

// The parser is taken by value, so with the default argument each call starts without earlier
// warnings, and a parser passed in by a caller is not changed.
std::vector<std::string> warningsOf(const std::string& expression, ExpressionParser parser = ExpressionParser()) {
    parser.parse(json(expression));
    return parser.warnings();
}

TEST(StyleExpression, LiteralsAndConstants) {
    // A literal returns its content untouched, so ["get","x"] stays an array even though the
    // feature has an x. A semiliteral evaluates nested expressions but keeps arrays that do not
    // start with an operator as data, and an error inside it makes the whole result an error.
    // Operator names are case-sensitive: "Get" is refused.
    runTable({
        {"null", "null"},
        {"3", "3"},
        {"\"red\"", "\"red\""},  // stays a text until a colour is needed
        {"[1, 2, 3]", "[1,2,3]"},
        {R"(["literal", ["get", "x"]])", R"(["get","x"])", {0, R"({"x": 5})"}},
        {R"(["literal", {"a": 1}, "ignored"])", R"({"a":1})"},
        {"[]", "null"},
        {R"(["Get", "x"])", "null"},
        {R"(["a", "b"])", "null"},
        {R"(["semiliteral", ["a", ["get", "x"]]])", R"(["a",7])", {0, R"({"x": 7})"}},
        {R"(["semiliteral", ["a", ["/", 1, "a"]]])", "Err"},
        {R"(["semiliteral", ["a", "b"]])", R"(["a","b"])"},
        {R"(["semiliteral", 1, 2])", "null"},
    });
    // The refusals above look like ordinary nulls in the table; these lines prove that each one is
    // also reported.
    EXPECT_EQ(warningsOf("[]"), std::vector<std::string>{"empty expression"});
    EXPECT_EQ(warningsOf(R"(["Get", "x"])"), std::vector<std::string>{"unsupported operator \"Get\""});
    EXPECT_EQ(warningsOf(R"(["a", "b"])"), std::vector<std::string>{"unsupported operator \"a\""});
    EXPECT_EQ(warningsOf(R"(["semiliteral", 1, 2])"),
              std::vector<std::string>{"semiliteral needs exactly one argument"});

    ExpressionParser parser;
    // A non-null constantValue means the expression was folded while compiling, with no context
    // needed.
    EXPECT_NE(parser.parse(json(R"(["semiliteral", ["a", "b"]])")).constantValue(), nullptr);
    // One compiled literal hands out the same array every time; two literals are two arrays.
    const CompiledExpression literal = parser.parse(json(R"(["literal", [1]])"));
    // Identity matters because == on arrays compares nodes, not content, as the Comparisons test
    // shows.
    EXPECT_TRUE(literal(EvalContext(0)).sameNode(literal(EvalContext(1))));
    EXPECT_FALSE(literal(EvalContext(0)).sameNode(*parser.parse(json(R"(["literal", [1]])")).constantValue()));
    // The count is pinned on purpose: adding or removing an operator must change this number too.
    // The loop then checks that the list and the name lookup agree.
    EXPECT_EQ(ExpressionParser::operatorNames().size(), 88u);
    for (auto name : ExpressionParser::operatorNames()) EXPECT_TRUE(ExpressionParser::isOperatorName(name)) << name;
}

TEST(StyleExpression, TypeNamesAssertionsAndCoercions) {
    // An array type names its element type and length, and falls back to value when elements
    // differ: [1] and [2,3] have different lengths, so their list is array<value, 2>. Assertions
    // such as string or array return the first argument of the right type, and a null length
    // accepts any length. Conversions go on to the next argument only when one cannot be
    // converted: null converts to 0, so the "5" after it is never used. An argument that is itself
    // an error ends the search with Err.
    runTable({
        {R"(["typeof", ["literal", []]])", "\"array<value, 0>\""},
        {R"(["typeof", ["literal", [1, 2, 3]]])", "\"array<number, 3>\""},
        {R"(["typeof", ["literal", [[1, 2], [3, 4]]]])", "\"array<array<number, 2>, 2>\""},
        {R"(["typeof", ["literal", [[1], [2, 3]]]])", "\"array<value, 2>\""},
        {R"(["typeof", ["to-color", "red"]])", "\"color\""},
        {R"(["typeof", ["literal", {"a": 1}]])", "\"object\""},
        {R"(["typeof", null])", "\"null\""},
        {R"(["typeof", ["/", 1, "a"]])", "Err"},
        {R"(["array", "object", ["literal", [1]]])", "[1]"},
        {R"(["array", "number", 2, ["literal", [1, 2, 3]]])", "Err"},
        {R"(["array", "number", 3, ["literal", [1, 2, 3]]])", "[1,2,3]"},
        // Lengths beyond any list are never met (and never converted out of range).
        {R"(["array", "number", 1e300, ["literal", []]])", "Err"},
        {R"(["array", "number", 18446744073709551615, ["literal", []]])", "Err"},
        {R"(["array", "number", 1e19, ["literal", []]])", "Err"},
        {R"(["array", "string", ["literal", [1]], ["literal", ["a"]]])", R"(["a"])"},
        {R"(["array", "number", null, ["literal", [1]], ["literal", [2]]])", "[1]"},
        {R"(["number", "7", 7])", "7"},
        {R"(["string", ["/", 1, "a"], "x"])", "Err"},
        {R"(["string", 1, "x"])", "\"x\""},
        {R"(["boolean", 1])", "Err"},
        {R"(["object", ["literal", {"a": 1}]])", R"({"a":1})"},
        {R"(["number"])", "Err"},
        {R"(["to-number", null, "5"])", "0"},
        {R"(["to-number", "abc", "5"])", "5"},
        {R"(["to-number", "abc"])", "Err"},
        {R"(["to-number", " 2.5 "])", "2.5"},
        {R"(["to-number", true])", "1"},
        {R"(["to-string"])", "\"\""},
        {R"(["to-string", 3.0])", "\"3\""},
        {R"(["to-string", ["to-color", "red"]])", "\"rgba(255,0,0,1.0)\""},
        {R"(["to-string", ["literal", ["a", 1]]])", R"("[\"a\",1]")"},
        {R"(["to-boolean", ""])", "false"},
        {R"(["to-boolean", "0"])", "true"},
        {R"(["to-boolean"])", "false"},
        {R"(["to-color", "nope", "#00f"])", "rgba(0,0,255,1.0)"},
        {R"(["to-color", "nope"])", "Err"},
        {R"(["to-color", ["literal", [0, 255, 0]]])", "rgba(0,255,0,1.0)"},
    });
}

TEST(StyleExpression, DataAccess) {
    // The id is given as JSON text, so "42" becomes the number 42 and not a text.
    const Feature f{7, R"({"name": "Main", "n": null, "obj": {"a": 2}})", "Polygon", "42"};
    // get cannot tell a null property from a missing one, as both give null; has can, and is true
    // for n. A name that is not a text is an error, whereas a missing name is not. With a second
    // argument, the lookup uses that object in place of the feature.
    runTable({
        {R"(["get", "name"])", "\"Main\"", f},
        {R"(["get", "missing"])", "null", f},
        {R"(["get", 5])", "Err", f},
        {R"(["get", ["concat", "na", "me"]])", "\"Main\"", f},
        {R"(["get", "a", ["literal", {"a": 2}]])", "2", f},
        {R"(["get", "a", "notanobject"])", "Err", f},
        {R"(["has", "n"])", "true", f},
        {R"(["has", "missing"])", "false", f},
        {R"(["has", "b", ["literal", {"a": 2}]])", "false", f},
        {R"(["properties"])", R"({"name":"Main","n":null,"obj":{"a":2}})", f},
        {R"(["id"])", "42", f},
        {R"(["id"])", "null"},
        {R"(["geometry-type"])", "\"Polygon\"", f},
        {R"(["geometry-type"])", "\"\""},
        {R"(["zoom"])", "7", f},
        {R"(["feature-state", "hover"])", "null", f},
        {R"(["feature-state", 3])", "Err", f},
        {R"(["heatmap-density"])", "0", f},
        {R"(["line-progress"])", "0"},
        {R"(["accumulated"])", "0"},
        {R"(["elevation"])", "null"},
        {R"(["is-supported-script", "x"])", "true"},
        {R"(["resolved-locale", ["collator", {}]])", "\"en\""},
        {R"(["collator", {}])", "null"},
    });

    ExpressionParser p;
    p.parse(json(R"(["get", 5])"));
    // The number 5 names no property, so the parser cannot list what is read and reports all
    // properties.
    EXPECT_TRUE(p.readsAllProperties());
    EXPECT_TRUE(p.readsFeature());
    ExpressionParser q;
    q.parse(json(R"(["get", "a", ["literal", {"a": 2}]])"));
    // A lookup in a literal object does not touch the feature, so it must not make the expression
    // depend on one.
    EXPECT_FALSE(q.readsFeature());
    EXPECT_TRUE(q.referencedProperties().empty());
    q.parse(json(R"(["all", ["has", "x"], ["==", ["get", "y"], 1], ["feature-state", "s"]])"));
    // Names are gathered from nested operators as well. The "s" is missing because feature state
    // is tracked by its own flag.
    EXPECT_EQ(q.referencedProperties(), (std::set<std::string>{"x", "y"}));
    EXPECT_FALSE(q.readsAllProperties());
    EXPECT_TRUE(q.readsFeatureState());
}

TEST(StyleExpression, FeatureStateAndDensityComeFromAFeatureContext) {
    ExpressionParser parser;
    const CompiledExpression state = parser.parse(json(R"(["feature-state", "hover"])"));
    const CompiledExpression density = parser.parse(json(R"(["heatmap-density"])"));
    // Must outlive the context, which keeps a bare pointer to the object inside it.
    const Value stateMap = value(R"({"hover": true})");
    FeatureEvalContext ctx;
    ctx.featureState = &stateMap.asObject();
    ctx.heatmapDensity = 0.25;
    EXPECT_EQ(describe(state(ctx)), "true");
    EXPECT_EQ(describe(density(ctx)), "0.25");
    // The same compiled expression also accepts a plain context; with no state to look in, it
    // gives null and not an error.
    EXPECT_EQ(describe(state(EvalContext(0))), "null");
}

TEST(StyleExpression, GlobalStateIsFixedWhenCompiled) {
    // The state is handed over at construction, since its values are built into the expressions as
    // constants.
    ExpressionParser parser(json(R"({"mode": "dark", "list": [1, 2]})"));
    const CompiledExpression mode = parser.parse(json(R"(["global-state", "mode"])"));
    // ASSERT stops the test here, because the next line dereferences the pointer.
    ASSERT_NE(mode.constantValue(), nullptr);
    EXPECT_EQ(describe(*mode.constantValue()), "\"dark\"");
    EXPECT_EQ(describe(parser.parse(json(R"(["global-state", "list"])"))(EvalContext(0))), "[1,2]");
    EXPECT_EQ(describe(parser.parse(json(R"(["global-state", "nope"])"))(EvalContext(0))), "null");
    // Names are recorded whether or not the state has them, so "nope" is listed although it
    // evaluated to null.
    EXPECT_EQ(parser.globalStateNames(), (std::set<std::string>{"mode", "list", "nope"}));
    EXPECT_TRUE(parser.readsGlobalState());
    EXPECT_EQ(warningsOf(R"(["global-state", "mode", 1])"),
              std::vector<std::string>{"global-state needs one property name"});
}

TEST(StyleExpression, VariablesAndControl) {
    // Bindings of one let do not see each other: b is bound to ["var","a"] before a is visible, so
    // the whole is null, while a nested let sees the outer names and may shadow them. all and any
    // stop at the first deciding value, so the 1 after false is never checked, but after true it
    // gives Err. In match the last of two equal labels wins, numbers compare by value (2.0 meets
    // 2), and a missing property meets a null label. coalesce skips nulls but not errors.
    runTable({
        {R"(["let", "a", 1, "b", ["var", "a"], ["var", "b"]])", "null"},
        {R"(["let", "a", 1, ["let", "a", 2, ["var", "a"]]])", "2"},
        {R"(["let", "a", 1, ["let", "b", 2, ["+", ["var", "a"], ["var", "b"]]]])", "3"},
        {R"(["let", "a", ["/", 1, "x"], ["var", "a"]])", "Err"},
        {R"(["let", "a", 1])", "null"},  // the last element was taken as a value: no body
        {R"(["let", "a", 1, "b"])", "\"b\""},
        {R"(["var", "x"])", "null"},
        {R"(["let", "1", 5, ["var", 1]])", "5"},
        {R"(["!", null])", "Err"},
        {R"(["!", false])", "true"},
        {R"(["all"])", "true"},
        {R"(["any"])", "false"},
        {R"(["all", true, 1])", "Err"},
        {R"(["all", false, 1])", "false"},
        {R"(["any", false, true, 1])", "true"},
        {R"(["any", false, "x"])", "Err"},
        {R"(["case", ["==", 1, 1], "a"])", "\"a\""},
        {R"(["case", false, "a"])", "null"},
        {R"(["case", null, "a", "b"])", "Err"},
        {R"(["case", false, "a", true, "b", "c"])", "\"b\""},
        {R"(["case", false, "a", "c"])", "\"c\""},
        {R"(["match", 2.0, [1, 2], "low", "high"])", "\"low\""},
        {R"(["match", "x", "x", 1, "x", 2, 0])", "2"},
        {R"(["match", "a", "b", "c"])", "\"c\""},
        {R"(["match", ["/", 1, "a"], 1, 2, 3])", "Err"},
        {R"(["match", ["get", "k"], "a", 1, 2])", "1", {0, R"({"k": "a"})"}},
        {R"(["match", ["get", "k"], "a", 1, 2])", "2", {0, R"({"k": "b"})"}},
        {R"(["match", ["get", "k"], 3, "three", "other"])", "\"three\"", {0, R"({"k": 3.0})"}},
        {R"(["match", ["get", "k"], [null], "none", "some"])", "\"none\""},
        {R"(["match", ["literal", [1]], [1], "one", "other"])", "\"other\""},
        {R"(["coalesce", null, ["/", 1, "a"], 5])", "Err"},
        {R"(["coalesce", null, ["get", "x"], 5])", "5"},
        {R"(["coalesce"])", "null"},
    });
    EXPECT_EQ(warningsOf(R"(["match", 1, 2])"), std::vector<std::string>{"match needs input and fallback"});
}

TEST(StyleExpression, Comparisons) {
    // Equality across types is simply false, while ordering across types is an error, and so is
    // ordering a missing property. Arrays are equal only when they are the same node, so two
    // equal-looking literals differ but a variable equals itself. NaN makes every ordering here
    // false, even against NaN. Texts are ordered by UTF-16 units: U+FF21 is the single unit FF21,
    // and U+1F600 starts with the unit D83D, so the first is greater despite its smaller code
    // point.
    runTable({
        {R"(["==", 1, 1.0])", "true"},
        {R"(["==", "1", 1])", "false"},
        {R"(["!=", null, 0])", "true"},
        {R"(["==", null, null])", "true"},
        {R"(["==", ["literal", [1]], ["literal", [1]]])", "false"},
        {R"(["let", "a", ["literal", [1]], ["==", ["var", "a"], ["var", "a"]]])", "true"},
        {R"(["==", ["to-color", "red"], ["to-color", "#f00"]])", "true"},
        {R"(["==", ["/", 1, "a"], 1])", "Err"},
        {R"(["!=", ["/", 1, "a"], 1])", "Err"},
        {R"(["==", ["get", "n"], 2])", "true", {0, R"({"n": 2.0})"}},
        {R"(["<", "a", "b"])", "true"},
        {R"(["<", 1, "2"])", "Err"},
        {R"(["<", ["get", "n"], 5])", "Err"},
        {R"(["<", ["get", "n"], 5])", "true", {0, R"({"n": 4})"}},
        {R"([">=", ["get", "n"], 5])", "Err", {0, R"({"n": "9"})"}},
        {R"(["<", ["/", 0, 0], 1])", "false"},
        {R"([">=", ["/", 0, 0], ["/", 0, 0]])", "false"},
        {R"(["<=", "b", "b"])", "true"},
        {R"([">", "\uff21", "\ud83d\ude00"])", "true"},  // UTF-16 order, not code point order
        {R"(["<", "a", "b", ["collator", {}]])", "true"},
    });
}

TEST(StyleExpression, ArraysAndTexts) {
    // Positions count code points: in the text of an emoji followed by "ab", b is at 2, where
    // UTF-16 units would give 3. A negative start counts from the end and stops at the beginning,
    // so -5 on "abc" searches from 0. slice limits an end such as 1e300 to the length and gives an
    // empty text when the end comes before the start, but at refuses any index that is fractional
    // or outside the list. concat turns null into nothing, and format leaves images out of its
    // text.
    runTable({
        {R"(["in", "b", "abc"])", "true"},
        {R"(["in", "", ""])", "false"},
        {R"(["in", "", "x"])", "true"},
        {R"(["in", 1, ["literal", [1.0, 2]]])", "true"},
        {R"(["in", 1.0, ["literal", [1, 2]]])", "true"},
        {R"(["in", null, ["literal", [null]]])", "true"},
        {R"(["in", "x", ["literal", ["a"]]])", "false"},
        {R"(["in", ["literal", [1]], ["literal", [[1]]]])", "Err"},
        {R"(["in", ["/", 1, "a"], ["literal", ["a"]]])", "Err"},
        {R"(["in", "a", 5])", "Err"},
        {R"(["in", "a", 0])", "false"},
        {R"(["in", 1, "x1.0"])", "true"},
        {R"(["in", null, "nullable"])", "true"},
        {R"(["in", ["get", "k"], ["get", "list"]])", "true", {0, R"({"k": 2, "list": [1, 2.0]})"}},
        {R"(["in", ["/", 1, "a"], "abc"])", "Err"},
        {R"(["index-of", "b", ["literal", ["a", "b", "b"]], 2])", "2"},
        {R"(["index-of", "b", ["literal", ["a", "b"]], -1])", "1"},
        {R"(["index-of", "c", "abc", -5])", "2"},
        {R"(["index-of", "z", "abc"])", "-1"},
        {R"(["index-of", 2, ["literal", [1, 2.0]]])", "1"},
        {R"(["index-of", "b", "\ud83d\ude00ab"])", "2"},
        {R"(["index-of", "b", "abc", "1"])", "Err"},
        {R"(["index-of", ["literal", []], "abc"])", "Err"},
        {R"(["index-of", "a", 5])", "Err"},
        {R"(["at", 1.5, ["literal", [1, 2, 3]]])", "Err"},
        {R"(["at", 2, ["literal", [1, 2, 3]]])", "3"},
        {R"(["at", 3, ["literal", [1, 2, 3]]])", "Err"},
        {R"(["at", -1, ["literal", [1, 2, 3]]])", "Err"},
        {R"(["slice", "h\u00e9llo", 1, 3])", "\"\u00e9l\""},
        {R"(["slice", "\ud83d\ude00ab", 1])", "\"ab\""},
        {R"(["slice", ["literal", [1, 2, 3, 4]], -2])", "[3,4]"},
        {R"(["slice", "abc", 2, 1])", "\"\""},
        {R"(["slice", "abc", "1"])", "Err"},
        {R"(["slice", "abc", 1, 1e300])", "\"bc\""},
        {R"(["slice", 5, 1])", "Err"},
        {R"(["length", "\ud83d\ude00a"])", "2"},
        {R"(["length", ["literal", [1, 2]]])", "2"},
        {R"(["length", 5])", "Err"},
        {R"(["concat", "a", 1, null, true])", "\"a1true\""},
        {R"(["concat", "x", ["get", "n"]])", "\"x2.5\"", {0, R"({"n": 2.5})"}},
        {R"(["concat", "x", ["/", 1, "a"]])", "Err"},
        {R"(["concat", ["literal", [1]], ["to-color", "red"]])", "\"[1]rgba(255,0,0,1.0)\""},
        {R"(["format", "a", {"text-color": "blue"}, ["image", "b"], "c"])", "\"ac\""},
        {R"(["format", ["get", "n"], {"font-scale": 2}])", "\"5\"", {0, R"({"n": 5})"}},
        {R"(["join", ["literal", ["a", "b"]], "-"])", "\"a-b\""},
        {R"(["join", ["literal", ["a", 1]], "-"])", "Err"},
        {R"(["split", "a,b,", ","])", R"(["a","b",""])"},
        {R"(["split", "ab", ""])", R"(["a","b"])"},
        {R"(["split", 1, ","])", "Err"},
        {R"(["upcase", "stra\u00dfe"])", "\"STRASSE\""},
        {R"(["downcase", "\u00c9T\u00c9"])", "\"\u00e9t\u00e9\""},
        {R"(["upcase", 1])", "Err"},
        {R"(["image", "marker"])", "\"marker\""},
        {R"(["image", 3])", "Err"},
    });
    ExpressionParser p;
    // Constant arguments of mixed types, null included, must still fold into one constant.
    EXPECT_NE(p.parse(json(R"(["concat", "a", 1, null, true])")).constantValue(), nullptr);
}

TEST(StyleExpression, NumberFormat) {
    // A fractional digit count is cut, not rounded: 1.9 becomes 1, so 1.23456 prints as 1.2 and
    // not 1.23. An option of the wrong type is an evaluation error, but naming both a currency and
    // a unit is refused when compiling and gives null.
    runTable({
        {R"(["number-format", 1234.5, {"locale": "en", "min-fraction-digits": 2}])", "\"1,234.50\""},
        {R"(["number-format", 1234.5, {"locale": "de"}])", "\"1.234,5\""},
        {R"(["number-format", 2, {"locale": "en", "unit": "kilometer"}])", "\"2 km\""},
        {R"(["number-format", 3, {"locale": "en", "currency": "EUR"}])", "\"€3.00\""},
        {R"(["number-format", 1.23456, {"max-fraction-digits": ["get", "d"]}])", "\"1.2\"", {0, R"({"d": 1.9})"}},
        {R"(["number-format", "x", {}])", "Err"},
        {R"(["number-format", 1, {"locale": 5}])", "Err"},
        {R"(["number-format", 1, {"min-fraction-digits": "2"}])", "Err"},
        {R"(["number-format", 1, {"currency": "EUR", "unit": "meter"}])", "null"},
    });
    EXPECT_EQ(warningsOf(R"(["number-format", 1, {"currency": "EUR", "unit": "meter"}])"),
              std::vector<std::string>{"number-format: currency and unit exclude each other"});
    // Leaving the options out and passing something that is not an object lead to the same
    // warning.
    EXPECT_EQ(warningsOf(R"(["number-format", 1])"),
              std::vector<std::string>{"number-format needs a number and options"});
    EXPECT_EQ(warningsOf(R"(["number-format", 1, 2])"),
              std::vector<std::string>{"number-format needs a number and options"});
}

TEST(StyleExpression, ColoursAndMathematics) {
    // Constant channels out of range are caught while compiling and give null, whereas the same
    // 300 read from a feature can only fail during evaluation and gives Err. The remainder keeps
    // the sign of the left operand, so -7 % 3 is -1. round moves halves away from zero, so 2.5
    // becomes 3 and -2.5 becomes -3. An empty min or max returns the infinity that any number
    // would replace, and a NaN among the arguments of max spreads to the result.
    runTable({
        {R"(["rgb", 255, 0, 0, 0.5])", "rgba(255,0,0,0.5019607843137255)"},
        {R"(["rgba", 255, 0, 0])", "rgba(255,0,0,1.0)"},
        {R"(["rgb", 300, 0, 0])", "null"},
        {R"(["rgb", ["get", "r"], 0, 0])", "Err", {0, R"({"r": 300})"}},
        {R"(["rgb", ["get", "r"], 0, 0])", "rgba(10,0,0,1.0)", {0, R"({"r": 10})"}},
        {R"(["rgb", ["get", "r"], 0])", "Err", {0, R"({"r": 10})"}},
        {R"(["to-rgba", "blue"])", "[0,0,255,1]"},
        {R"(["to-rgba", "nope"])", "Err"},
        {R"(["-", 5])", "-5"},
        {R"(["-", 5, 2, 1])", "3"},
        {R"(["-"])", "Err"},
        {R"(["+"])", "0"},
        {R"(["*"])", "1"},
        {R"(["+", 1, 2, 3.5])", "6.5"},
        {R"(["*", 2, 3])", "6"},
        {R"(["/", 1, 0])", "Infinity"},
        {R"(["/", 0, 0])", "NaN"},
        {R"(["%", -7, 3])", "-1"},
        {R"(["%", 1, 0])", "NaN"},
        {R"(["^", 2, 10])", "1024"},
        {R"(["+", 1, "2"])", "Err"},
        {R"(["abs", ["-", 0]])", "0"},
        {R"(["min"])", "Infinity"},
        {R"(["max"])", "-Infinity"},
        {R"(["min", 3, 1, 2])", "1"},
        {R"(["max", 3, ["/", 0, 0], 2])", "NaN"},
        {R"(["round", 2.5])", "3"},
        {R"(["round", -2.5])", "-3"},
        {R"(["round", -1.5])", "-2"},
        {R"(["ceil", 1.2])", "2"},
        {R"(["floor", -1.2])", "-2"},
        {R"(["sqrt", -1])", "NaN"},
        {R"(["log10", 1000])", "2.9999999999999996"},
        {R"(["log2", 8])", "3"},
        {R"(["ln", ["e"]])", "1"},
        {R"(["sin", 0])", "0"},
        {R"(["acos", 2])", "NaN"},
        {R"(["pi"])", "3.141592653589793"},
        {R"(["ln2"])", "0.6931471805599453"},
        {R"(["abs", "x"])", "Err"},
    });
    const auto w = warningsOf(R"(["rgb", 300, 0, 0])");
    // Exactly one warning is required before the next line reads the first element.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], "rgb channels out of range: [300,0,0]");
}

TEST(StyleExpression, ParseForPropertyReportsWhatItReads) {
    // One parser is used for three properties on purpose, to show that the returned flags describe
    // a single property while the parser's own flags cover everything parsed so far.
    ExpressionParser parser;
    const auto constant = parser.parseForProperty(json("5"));
    EXPECT_FALSE(constant.readsZoom);
    // zoomOnly means that no feature is needed, so it holds for a constant that does not even read
    // the zoom.
    EXPECT_TRUE(constant.zoomOnly);
    const auto feature = parser.parseForProperty(json(R"(["get", "x"])"));
    EXPECT_FALSE(feature.zoomOnly);
    const auto zoom = parser.parseForProperty(json(R"(["interpolate", ["linear"], ["zoom"], 0, 1, 10, 2])"));
    EXPECT_TRUE(zoom.readsZoom);
    EXPECT_TRUE(zoom.zoomOnly);  // even after the feature-reading property above
    EXPECT_TRUE(parser.readsFeature());
    EXPECT_TRUE(parser.readsZoom());
    const auto state = ExpressionParser(json(R"({"w": 3})")).parseForProperty(json(R"(["global-state", "w"])"));
    // Global state is already fixed by compiling, so it does not count as a dependency on the
    // feature.
    EXPECT_TRUE(state.zoomOnly);
}

TEST(StyleExpression, DeepNestingIsRefusedWithAWarning) {
    // Far beyond the compiler's limit, and deep enough that one stack frame per level could
    // exhaust the stack.
    constexpr int kDepth = 100000;
    std::string text;
    for (int i = 0; i < kDepth; ++i) text += R"(["!", )";
    text += "true";
    text += std::string(kDepth, ']');
    const Json deep = Json::parse(text);
    ExpressionParser parser;
    const CompiledExpression e = parser.parse(deep);
    // A single warning is expected for the whole expression, not one for each level.
    EXPECT_EQ(parser.warnings(), std::vector<std::string>{"expression nested too deeply"});
    EXPECT_EQ(describe(e(EvalContext(0))), "null");

    // The content of a literal is data, not operators, yet converting it would descend just as
    // deep, so the limit has to hold there as well.
    std::string literal = R"(["literal", )" + std::string(kDepth, '[') + std::string(kDepth, ']') + "]";
    ExpressionParser p2;
    EXPECT_EQ(describe(p2.parse(Json::parse(literal))(EvalContext(0))), "null");
    EXPECT_EQ(p2.warnings(), std::vector<std::string>{"expression nested too deeply"});

    ExpressionParser p3;
    std::string filter;
    for (int i = 0; i < kDepth; ++i) filter += R"(["all", )";
    filter += R"(["==", "a", 1])" + std::string(kDepth, ']');
    const CompiledExpression f = p3.parseFilter(Json::parse(filter));
    // The innermost test would hold for a = 1, so "false" shows that a filter that is refused
    // matches nothing, and not everything. The temporary value lives until the end of the full
    // expression, so the pointer to its object stays valid during the call.
    EXPECT_EQ(describe(f(EvalContext(0, &value(R"({"a": 1})").asObject()))), "false");
    EXPECT_FALSE(p3.warnings().empty());

    // An argument nested too deeply is refused before anything copies or prints it.
    ExpressionParser p4;
    // An object shaped like a legacy function takes a different path into the parser than an
    // operator array, here with the depth hidden in an ordinary member.
    const std::string deepArg =
        R"({"property": "x", "a": )" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
    ExpressionParser::PropertyOptions stepped;
    // Turning interpolation off sends the value through the handling of stepped properties.
    stepped.interpolated = false;
    EXPECT_EQ(describe(p4.parseForProperty(Json::parse(deepArg), stepped).expression(EvalContext(0))), "null");
    EXPECT_EQ(p4.warnings(), std::vector<std::string>{"expression nested too deeply"});
    // Interning applies the limit too: the refused filter is stored as "false", matching the
    // result of parseFilter above.
    EXPECT_EQ(FilterIds::source(FilterIds::intern(Json::parse(filter))), "false");

    // Well within the limit compiles normally.
    std::string fine;
    // Each of the 50 levels adds 1 to the innermost 0, so the result also proves that no level was
    // dropped.
    for (int i = 0; i < 50; ++i) fine += R"(["+", 1, )";
    fine += "0" + std::string(50, ']');
    EXPECT_EQ(evaluate(fine), "50");
}

}  // namespace
