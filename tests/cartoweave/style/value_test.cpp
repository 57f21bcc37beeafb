/*
 * Pins down the rules by which style values convert, compare and print, and with them the
 * evaluation context and the UTF-16 text functions. Two families of readers are set against each
 * other: the "to" functions convert between kinds, while the "as" functions accept only a value
 * that already has the right kind. Both report failure as nullopt. The key tests join equality,
 * normalisation and hashing, which have to agree for lookups to work.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/expr/unicode_text.h"
#include "cartoweave/src/style/expr/value.h"
#include "style_test_support.h"

#include <cmath>
#include <limits>

using namespace cartoweave;
using namespace cartoweave::testing;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StyleValue, Truthiness) {
    for (const Value& v : {Value(), Value::fromBool(false), Value::fromDouble(0), Value::fromDouble(-0.0),
                           Value::fromDouble(kNaN), Value::fromInt(0), Value::fromString("")})
        EXPECT_FALSE(toBoolean(v)) << describe(v);
    // Any text that is not empty is true, even "0" and "false", and so are empty arrays and
    // objects. The error value is true as well, so truthiness alone does not reveal a failed
    // evaluation.
    for (const Value& v : {Value::fromString("0"), Value::fromString("false"), value("[]"), value("{}"),
                           Value::fromColor(Color::black()), Value::error(), Value::fromDouble(HUGE_VAL)})
        EXPECT_TRUE(toBoolean(v)) << describe(v);
}

TEST(StyleValue, NumberReading) {
    EXPECT_EQ(toNumber(Value::fromString(" 12.5 ")), 12.5);
    EXPECT_EQ(toNumber(Value::fromString("abc")), std::nullopt);
    EXPECT_EQ(toNumber(Value::fromString("1e3")), 1000);
    EXPECT_EQ(toNumber(Value::fromString("-.5")), -0.5);
    // Beyond the range of a double, the text reads as infinity instead of failing.
    EXPECT_EQ(toNumber(Value::fromString("1e400")), HUGE_VAL);
    EXPECT_EQ(toNumber(Value::fromString("1.2.3")), std::nullopt);
    EXPECT_EQ(toNumber(Value::fromString("0x10")), std::nullopt);
    EXPECT_EQ(toNumber(Value::fromBool(true)), 1);
    // A NaN that is already a number is refused, yet the text "NaN" on the next line does read as
    // NaN.
    EXPECT_EQ(toNumber(Value::fromDouble(kNaN)), std::nullopt);
    EXPECT_TRUE(std::isnan(*toNumber(Value::fromString("NaN"))));
    EXPECT_EQ(toNumber(Value::fromString("-Infinity")), -HUGE_VAL);
    EXPECT_EQ(toNumber(Value()), std::nullopt);
    // No conversion here, unlike toNumber, which would give 12 for this text.
    EXPECT_EQ(asNumber(Value::fromString("12")), std::nullopt);
    EXPECT_EQ(asNumber(Value::fromInt(12)), 12);
    // Infinity is refused by asNumber, although toNumber yields it from text.
    EXPECT_EQ(asNumber(Value::fromDouble(HUGE_VAL)), std::nullopt);
}

TEST(StyleValue, ColourReadingOfArrays) {
    EXPECT_EQ(toColor(value("[255, 0, 0]")), (Color{1, 0, 0, 1}));
    // Alpha is given from 0 to 1 but snaps to steps of 1/255: 0.5 * 255 = 127.5, which rounds up
    // to 128. The next check shows the same rounding for a channel.
    EXPECT_EQ(toColor(value("[255, 0, 0, 0.5]")), (Color{1, 0, 0, 128 / 255.0}));
    EXPECT_EQ(toColor(value("[127.5, 0, 0]"))->r, 128 / 255.0);
    // In turn: a channel above 255, too few entries, alpha above 1, a text channel and too many
    // entries.
    for (const char* bad : {"[256, 0, 0]", "[255, 0]", "[255, 0, 0, 2]", "[\"255\", 0, 0]", "[1, 2, 3, 1, 1]"})
        EXPECT_EQ(toColor(value(bad)), std::nullopt) << bad;
    EXPECT_EQ(toColor(Value::fromString("red")), (Color{1, 0, 0, 1}));
    EXPECT_EQ(toColor(Value::error()), std::nullopt);
}

TEST(StyleValue, TextForms) {
    EXPECT_EQ(toStringValue(Value::fromDouble(3.0)), "3");
    EXPECT_EQ(toStringValue(Value::fromDouble(-0.0)), "0");
    EXPECT_EQ(toStringValue(Value::fromDouble(0.1)), "0.1");
    EXPECT_EQ(toStringValue(Value::fromDouble(2.5)), "2.5");
    EXPECT_EQ(toStringValue(Value::fromDouble(1.0 / 3)), "0.3333333333333333");
    // Very small and very large numbers switch to an exponent without padding zeros, as JavaScript
    // prints them.
    EXPECT_EQ(toStringValue(Value::fromDouble(1e-7)), "1e-7");
    EXPECT_EQ(toStringValue(Value::fromDouble(1e21)), "1e+21");
    EXPECT_EQ(toStringValue(Value::fromDouble(123456789012.25)), "123456789012.25");
    // This is 2^53 + 1, which a double cannot hold, so integers must be printed without passing
    // through one.
    EXPECT_EQ(toStringValue(Value::fromInt(9007199254740993)), "9007199254740993");
    EXPECT_EQ(toStringValue(Value::fromDouble(kNaN)), "NaN");
    EXPECT_EQ(toStringValue(Value::fromDouble(-HUGE_VAL)), "-Infinity");
    EXPECT_EQ(toStringValue(Value::fromColor({1, 0, 0, 1})), "rgba(255,0,0,1.0)");
    EXPECT_EQ(toStringValue(Value::fromColor({0, 0, 1, 128 / 255.0})), "rgba(0,0,255,0.5019607843137255)");
    EXPECT_EQ(toStringValue(value(R"(["a", 1, null, 2.5, true])")), R"(["a",1,null,2.5,true])");
    // The real 1.0 prints as 1 inside a container too, and quotes in keys are escaped.
    EXPECT_EQ(toStringValue(value(R"({"a": true, "q\"": [1.0]})")), R"({"a":true,"q\"":[1]})");
    // Colours and errors have no JSON form of their own, so inside an array they appear as quoted
    // text.
    EXPECT_EQ(toStringValue(Value::fromArray({Value::fromColor(Color::black()), Value::error()})),
              R"x(["rgba(0,0,0,1.0)","evalError"])x");
    EXPECT_EQ(toStringValue(Value()), "");
    EXPECT_EQ(toStringValue(Value::error()), "evalError");
}

TEST(StyleValue, ListReading) {
    EXPECT_EQ(asNumberList(value("[1, \"2\"]")), std::nullopt);
    EXPECT_EQ(asNumberList(value("[1, 2]"), 3), std::nullopt);
    EXPECT_EQ(asNumberList(value("[1, 2.5]"), 2), (std::vector<double>{1, 2.5}));
    // An empty array is a valid empty list, not a failure.
    EXPECT_EQ(asNumberList(value("[]")), std::vector<double>{});
    EXPECT_EQ(asNumberList(value("3")), std::nullopt);
    EXPECT_EQ(asStringList(value(R"(["a", "b"])")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(asStringList(value(R"(["a", 1])")), std::nullopt);
}

TEST(StyleValue, IntegersAndRealsAreOneNumberAsKeys) {
    EXPECT_TRUE(looseEquals(Value::fromInt(1), Value::fromDouble(1.0)));
    EXPECT_FALSE(looseEquals(Value::fromDouble(kNaN), Value::fromDouble(kNaN)));
    EXPECT_FALSE(looseEquals(Value::fromString("1"), Value::fromInt(1)));
    const Value a = value("[1]");
    // Arrays are equal only to themselves: the same array matches, while a second one parsed from
    // the same text does not.
    EXPECT_TRUE(looseEquals(a, a));
    EXPECT_FALSE(looseEquals(a, value("[1]")));
    // Whole reals become integers as keys, so 2 and 2.0 find the same entry. Equal keys must also
    // hash alike, which the following checks confirm, including -0.0 against 0.
    const Value k = normalizeKey(Value::fromDouble(2.0));
    EXPECT_TRUE(k.isInteger());
    EXPECT_EQ(ValueKeyHash{}(k), ValueKeyHash{}(Value::fromDouble(2.0)));
    EXPECT_TRUE(ValueKeyEqual{}(k, Value::fromInt(2)));
    EXPECT_EQ(ValueKeyHash{}(normalizeKey(Value::fromDouble(-0.0))), ValueKeyHash{}(Value::fromInt(0)));
}

TEST(StyleValue, ObjectsKeepOrderAndReplaceRepeatedKeys) {
    // A small and a large object must behave alike, so both sizes run the same checks.
    for (int size : {3, 40}) {
        std::vector<ObjectValue::Entry> entries;
        for (int i = 0; i < size; ++i) entries.emplace_back("k" + std::to_string(i), Value::fromInt(i));
        // The repeated key replaces the value but keeps the first position: k1 stays at index 1,
        // and the size does not grow.
        entries.emplace_back("k1", Value::fromString("again"));
        const Value o = ObjectValue::make(std::move(entries));
        ASSERT_EQ(o.asObject().size(), static_cast<std::size_t>(size));
        EXPECT_EQ(o.asObject().entries()[1].first, "k1");
        EXPECT_EQ(o.asObject().find("k1")->asString(), "again");
        EXPECT_EQ(o.asObject().find("k2")->asInt(), 2);
        EXPECT_EQ(o.asObject().find("missing"), nullptr);
    }
}

TEST(StyleValue, DeepJsonIsRefused) {
    std::string text(500, '[');
    text += std::string(500, ']');
    // 500 nested arrays exceed the limit of 64 and give nullopt, while two levels still fit a
    // limit of 2.
    EXPECT_EQ(valueFromJson(json(text), 64), std::nullopt);
    EXPECT_TRUE(valueFromJson(json("[[1]]"), 2).has_value());
}

TEST(StyleValue, WithVarsLaysNewBindingsOverOld) {
    const EvalContext base(3);
    const EvalContext first = base.withVars({{"a", Value::fromInt(1)}});
    // The new bindings hide older ones of the same name only in the returned context; first keeps
    // a = 1 and never sees b.
    const EvalContext second = first.withVars({{"a", Value::fromInt(2)}, {"b", Value::fromInt(3)}});
    EXPECT_EQ(second.variable("a")->asInt(), 2);
    EXPECT_EQ(second.variable("b")->asInt(), 3);
    EXPECT_EQ(first.variable("a")->asInt(), 1);
    EXPECT_EQ(first.variable("b"), nullptr);
    EXPECT_EQ(base.variable("a"), nullptr);
    EXPECT_EQ(second.zoom, 3);

    FeatureEvalContext feature;
    feature.heatmapDensity = 0.5;
    // The copy must remain a feature context and carry its other fields along, not shrink to a
    // plain EvalContext.
    const FeatureEvalContext withA = feature.withVars({{"a", Value()}});
    EXPECT_TRUE(withA.isFeatureContext());
    EXPECT_EQ(withA.heatmapDensity, 0.5);
}

TEST(StyleText, Utf16OrderAndCodePoints) {
    using namespace cartoweave::unicode;
    EXPECT_LT(compareUtf16("a", "b"), 0);
    EXPECT_LT(compareUtf16("ab", "abc"), 0);
    EXPECT_EQ(compareUtf16("é", "é"), 0);
    // U+1F600 is a surrogate pair (D83D DE00), so it sorts before U+FF21.
    EXPECT_LT(compareUtf16("\xF0\x9F\x98\x80", "\xEF\xBC\xA1"), 0);
    EXPECT_GT(compareUtf16("x\xEF\xBC\xA1", "x\xF0\x9F\x98\x80"), 0);
    // The literal is split because a hex escape takes in every hex digit after it, and "a" is one.
    EXPECT_EQ(codePointCount("\xF0\x9F\x98\x80"
                             "a"),
              2u);
    // The bounds count code points and the end is exclusive: 1 to 3 takes the two-byte é and the
    // first l.
    EXPECT_EQ(codePointSlice("h\xC3\xA9llo", 1, 3), "\xC3\xA9l");
    EXPECT_EQ(indexOfUtf16("\xF0\x9F\x98\x80"
                           "ab",
                           "b", 0),
              2);  // after 3 units: 2 code points
    // A start past the end finds nothing and is not an error.
    EXPECT_EQ(indexOfUtf16("abc", "c", 5), -1);
    EXPECT_EQ(split("a,b,", ","), (std::vector<std::string>{"a", "b", ""}));
    // An empty separator cuts between UTF-16 units, so one emoji gives two pieces although it is
    // one code point.
    EXPECT_EQ(split("\xF0\x9F\x98\x80", "").size(), 2u);
    EXPECT_EQ(fromUtf16(toUtf16("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
    // Upper case can lengthen the text: ß becomes SS.
    EXPECT_EQ(toUpper("stra\xC3\x9F"
                      "e"),
              "STRASSE");
    EXPECT_EQ(toLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
