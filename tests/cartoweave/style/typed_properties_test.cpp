/*
 * Checks how typed style properties turn the Value of an expression into a plain C++ value, when
 * they remember that result and what they give when its kind does not fit. Counting expressions
 * share an int with the test, which shows how often a property really evaluated. The remaining
 * tests compile JSON text or build constants and compare results only. Anchor offsets also have
 * their parser called directly.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/typed_properties.h"
#include "style_test_support.h"

using namespace cartoweave;
using namespace cartoweave::testing;

namespace {

// An expression that counts how often it runs and yields a given value.
class CountingNode final : public NodeImpl<CountingNode> {
public:
    CountingNode(Value result, std::shared_ptr<int> calls) : _result(std::move(result)), _calls(std::move(calls)) {}
    Value eval(const EvalContext&) const override {
        ++*_calls;
        return _result;
    }

private:
    Value _result;
    // Shared with the test, because the node moves into the expression and the count must still be
    // readable afterwards.
    std::shared_ptr<int> _calls;
};

CompiledExpression counting(Value result, const std::shared_ptr<int>& calls) {
    return CompiledExpression(makeNode<CountingNode>(std::move(result), calls));
}

CompiledExpression compiled(const std::string& text) {
    ExpressionParser parser;
    return parser.parse(json(text));
}

TEST(StyleTypedProperties, ZoomOnlyHoldersComputeOncePerZoom) {
    auto calls = std::make_shared<int>(0);
    const DoubleProp width(counting(Value::fromDouble(2), calls), 1, true);
    // Only the result for the latest zoom is kept: 10 runs, the second 10 reuses it, 11 runs, and
    // the return to 10 runs again, which makes three calls.
    for (double zoom : {10.0, 10.0, 11.0, 10.0}) EXPECT_EQ(width.eval(EvalContext(zoom)), 2);
    EXPECT_EQ(*calls, 3);

    // A result of the wrong kind is the fallback, and it is remembered as well.
    auto textCalls = std::make_shared<int>(0);
    const DoubleProp fromText(counting(Value::fromString("12"), textCalls), 7, true);
    EXPECT_EQ(fromText.eval(EvalContext(3)), 7);
    EXPECT_EQ(fromText.eval(EvalContext(3)), 7);
    EXPECT_EQ(*textCalls, 1);

    auto featureCalls = std::make_shared<int>(0);
    // With the zoom-only flag false nothing is remembered, since two features at the same zoom may
    // give different results.
    const DoubleProp perFeature(counting(Value::fromDouble(2), featureCalls), 1, false);
    perFeature.eval(EvalContext(1));
    perFeature.eval(EvalContext(1));
    EXPECT_EQ(*featureCalls, 2);

    auto listCalls = std::make_shared<int>(0);
    // The trailing 2 is the required length, which [1, 2] meets, so the list itself is remembered
    // and not the fallback.
    const NumListProp offsets(counting(value("[1, 2]"), listCalls), {0, 0}, true, 2);
    EXPECT_EQ(offsets.eval(EvalContext(4)), (std::vector<double>{1, 2}));
    EXPECT_EQ(offsets.eval(EvalContext(4)), (std::vector<double>{1, 2}));
    EXPECT_EQ(*listCalls, 1);
}

TEST(StyleTypedProperties, ConstantsNeverRunTheirExpression) {
    const DoubleProp d = DoubleProp::constant(3);
    EXPECT_TRUE(d.isConstant());
    EXPECT_FALSE(d.zoomOnly());
    EXPECT_EQ(d.eval(EvalContext(0)), 3);
    // A constant still offers an expression, and it yields the same value as eval.
    EXPECT_EQ(describe(d.expression()(EvalContext(0))), "3");
    EXPECT_EQ(ColorProp::constant(Color::white()).eval(EvalContext(0)), Color::white());
    EXPECT_EQ(StringProp::constant("round").eval(EvalContext(0)), "round");
    const NumListProp list = NumListProp::constant({1, 2});
    ASSERT_TRUE(list.constantValue());
    EXPECT_EQ(list.eval(EvalContext(0)), (std::vector<double>{1, 2}));
    EXPECT_EQ(describe(list.expression()(EvalContext(0))), "[1,2]");
    EXPECT_EQ(StringListProp::constant({"Open Sans"}).eval(EvalContext(0)), std::vector<std::string>{"Open Sans"});
    const AnchorOffsetsProp anchors = AnchorOffsetsProp::constant({{"top", 0, 1}});
    EXPECT_EQ(anchors.eval(EvalContext(0)), (AnchorOffsets{{"top", 0, 1}}));
}

TEST(StyleTypedProperties, ResultsOfTheWrongKindGiveTheFallback) {
    EXPECT_EQ(DoubleProp(compiled(R"("12")"), 5, false).eval(EvalContext(0)), 5);
    EXPECT_EQ(DoubleProp(compiled(R"(["+", 1, 2])"), 5, false).eval(EvalContext(0)), 3);
    EXPECT_EQ(BoolProp(compiled("1"), false, false).eval(EvalContext(0)), false);
    EXPECT_EQ(BoolProp(compiled("true"), false, false).eval(EvalContext(0)), true);
    EXPECT_EQ(ColorProp(compiled(R"("#00f")"), Color::black(), false).eval(EvalContext(0)), (Color{0, 0, 1, 1}));
    EXPECT_EQ(ColorProp(compiled(R"("nope")"), Color::black(), false).eval(EvalContext(0)), Color::black());
    // Text properties convert numbers, so 3.0 becomes "3", while the number property above does
    // not read the text "12" as 12.
    EXPECT_EQ(StringProp(compiled("3.0"), "x", false).eval(EvalContext(0)), "3");
    // Null takes the fallback here, although toStringValue would turn it into an empty text.
    EXPECT_EQ(StringProp(compiled("null"), "x", false).eval(EvalContext(0)), "x");
    EXPECT_EQ(StringProp(compiled(R"(["/", 1, "a"])"), "x", false).eval(EvalContext(0)), "x");
    // One element of the wrong kind rejects the whole list; the "a" is not kept.
    EXPECT_EQ(StringListProp(compiled(R"(["literal", ["a", 1]])"), {"f"}, false).eval(EvalContext(0)),
              std::vector<std::string>{"f"});
    // Three numbers miss the required length 2; without a length, as in the next check, any count
    // is accepted.
    EXPECT_EQ(NumListProp(compiled("[1, 2, 3]"), {0, 0}, false, 2).eval(EvalContext(0)), (std::vector<double>{0, 0}));
    EXPECT_EQ(NumListProp(compiled("[1, 2, 3]"), {0, 0}, false).eval(EvalContext(0)), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(AnchorOffsetsProp(compiled("[1]"), false).eval(EvalContext(0)), std::nullopt);
}

TEST(StyleTypedProperties, AnchorOffsetsParsing) {
    // Offsets are converted and not just read, so "2" gives 2 and true gives 1.
    EXPECT_EQ(AnchorOffsetsProp::parse(value(R"(["top", [0, 1], "left", ["2", true]])")),
              (AnchorOffsets{{"top", 0, 1}, {"left", 2, 1}}));
    EXPECT_EQ(AnchorOffsetsProp::parse(value(R"(["top", [0, 1], "left"])")), std::nullopt);
    EXPECT_EQ(AnchorOffsetsProp::parse(value(R"(["top", [0, "x"]])")), std::nullopt);
    // The text "NaN" does read as a number elsewhere, but an offset has to be a real one.
    EXPECT_EQ(AnchorOffsetsProp::parse(value(R"(["top", [0, "NaN"]])")), std::nullopt);
    EXPECT_EQ(AnchorOffsetsProp::parse(value(R"(["top", [0, 1, 2]])")), std::nullopt);
    EXPECT_EQ(AnchorOffsetsProp::parse(value(R"([5, [0, 1]])")), std::nullopt);
    // An empty list counts as no offsets at all, not as an empty set of them.
    EXPECT_EQ(AnchorOffsetsProp::parse(value("[]")), std::nullopt);
    // Anchor names are not compared with a list of known ones; any text passes.
    EXPECT_EQ(AnchorOffsetsProp::parse(value(R"(["anywhere", [0, 0]])")), (AnchorOffsets{{"anywhere", 0, 0}}));
}

}  // namespace
