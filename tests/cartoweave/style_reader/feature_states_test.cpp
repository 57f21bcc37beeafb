/*
 * Checks the store of feature states, which is keyed by source, source layer and feature id. Ids
 * arrive as integers, reals or text, so they are first brought to one form, and both storing and
 * looking up depend on it.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/style/feature_states.h"

using namespace cartoweave;

namespace {

// Names the kind along with the value, because 7 and 7.0 have the same text form and could not be
// told apart by it.
std::string kind(const Value& v) {
    if (v.isInteger()) return "int " + std::to_string(v.asInt());
    if (v.isNumber()) return "real " + numberText(v.asDouble());
    if (v.isString()) return "text " + v.asString();
    return "other " + toStringValue(v);
}

}  // namespace

TEST(FeatureStatesTest, NormalisesIds) {
    // Text becomes an integer only if it is written exactly as that integer would print, so "07",
    // "+7", "-0" and " 7" stay text. 9223372036854775807 is the largest signed 64-bit value; one
    // more stays text too. Reals turn into integers when whole, while 7.5 and infinity remain
    // real.
    const std::pair<Value, std::string> cases[] = {
        {Value::fromInt(7), "int 7"},
        {Value::fromDouble(7.0), "int 7"},
        {Value::fromDouble(-0.0), "int 0"},
        {Value::fromDouble(7.5), "real 7.5"},
        {Value::fromDouble(std::numeric_limits<double>::infinity()), "real Infinity"},
        {Value::fromString("7"), "int 7"},
        {Value::fromString("-7"), "int -7"},
        {Value::fromString("9223372036854775807"), "int 9223372036854775807"},
        {Value::fromString("9223372036854775808"), "text 9223372036854775808"},
        {Value::fromString("07"), "text 07"},
        {Value::fromString("+7"), "text +7"},
        {Value::fromString("-0"), "text -0"},
        {Value::fromString(" 7"), "text  7"},
        {Value::fromString(""), "text "},
        {Value::fromString("abc"), "text abc"},
        {Value::fromBool(true), "other true"},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(kind(FeatureStates::normalizeId(id)), expected) << expected;
    EXPECT_TRUE(std::isnan(FeatureStates::normalizeId(Value::fromDouble(NAN)).asDouble()));
    EXPECT_TRUE(FeatureStates::normalizeId(Value()).isNull());
    // Whole, but past the 64-bit range: stays a real.
    EXPECT_FALSE(FeatureStates::normalizeId(Value::fromDouble(1e30)).isInteger());
}

TEST(FeatureStatesTest, LooksUpByNormalisedId) {
    FeatureStates states;
    const std::string source = "openmaptiles", layer = "place", other = "water";
    const Value seven = Value::fromInt(7);
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(states.revision(), 0u);
    EXPECT_EQ(states.lookup(&source, &layer, &seven), nullptr);

    // Stored under the text "7" but found below by 7, 7.0 and "7" alike. The change also moves the
    // revision from 0 to 1.
    states.setState(source, layer, Value::fromString("7"), ObjectValue::make({{"hover", Value::fromBool(true)}}));
    EXPECT_FALSE(states.isEmpty());
    EXPECT_EQ(states.revision(), 1u);
    for (const Value& id : {Value::fromInt(7), Value::fromDouble(7.0), Value::fromString("7")}) {
        const ObjectValue* state = states.lookup(&source, &layer, &id);
        ASSERT_NE(state, nullptr) << kind(id);
        EXPECT_TRUE(state->find("hover")->asBool());
    }
    // "07" is not the normal form of 7, so it names a different feature.
    const Value eight = Value::fromInt(8), sevenText = Value::fromString("07");
    EXPECT_EQ(states.lookup(&source, &layer, &eight), nullptr);
    EXPECT_EQ(states.lookup(&source, &layer, &sevenText), nullptr);
    EXPECT_EQ(states.lookup(&source, &other, &seven), nullptr);
    EXPECT_EQ(states.lookup(nullptr, &layer, &seven), nullptr);
    EXPECT_EQ(states.lookup(&source, nullptr, &seven), nullptr);
    EXPECT_EQ(states.sourceLayer(nullptr, &layer), nullptr);
    EXPECT_EQ(states.sourceLayer(&source, &other), nullptr);
    // The same search in two steps: fetch the map of one source layer, then ask it for single ids.
    // stateOf accepts a null map, so a layer without states needs no check in between.
    const auto* map = states.sourceLayer(&source, &layer);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(FeatureStates::stateOf(map, nullptr), nullptr);
    EXPECT_EQ(FeatureStates::stateOf(nullptr, &seven), nullptr);
    EXPECT_NE(FeatureStates::stateOf(map, &seven), nullptr);
}
