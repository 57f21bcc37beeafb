/*
 * Pins down how loosely typed JSON is read: typed readers with defaults, numbers as text, whole
 * numbers clamped to a range, and parsing that throws on bad input. The readers return a fallback
 * for a missing or unsuitable field, whereas parseJson reports failure with JsonParseError.
 */
#include <gtest/gtest.h>

#include <limits>

#include "application/core/json_value.h"

using namespace korvelan;

TEST(JsonValue, ReadersGiveDefaultsAndIdsAsText) {
    const Json record = parseJson(R"({"id": 12, "ref": "12", "price": 2.5, "count": "7",
                                      "name": null, "ok": true, "tags": [1], "meta": {"a": 1}})");
    EXPECT_EQ(readId(record, "id"), "12");
    // A numeric 12 and the text "12" are the same id.
    EXPECT_TRUE(sameId(record["id"], record["ref"]));
    EXPECT_FALSE(sameId(record["name"], record["missing"]));  // two absent ids are not one id
    EXPECT_EQ(readText(record, "price"), "2.5");
    EXPECT_EQ(readText(record, "name", "—"), "—");
    EXPECT_EQ(readText(record, "missing"), "");
    EXPECT_EQ(readInt(record, "count"), 7);
    EXPECT_EQ(readInt(record, "name", -1), -1);
    EXPECT_DOUBLE_EQ(readDouble(record, "price"), 2.5);
    EXPECT_TRUE(readBool(record, "ok"));
    // The id is 12: a nonzero number does not count as true.
    EXPECT_FALSE(readBool(record, "id"));
    EXPECT_EQ(readList(record, "tags").size(), 1u);
    EXPECT_TRUE(readList(record, "meta").empty());
    EXPECT_EQ(readMap(record, "meta").size(), 1u);
    EXPECT_TRUE(readMap(Json::array(), "meta").is_object());
}

// A whole number and a decimal stay distinct, so 3 and 3.0 print differently; 1e21 comes back with
// an explicit plus sign.
TEST(JsonValue, NumbersKeepTheirSentForm) {
    const Json v = parseJson(R"([3, 3.0, 0.1, -0, 1e21, 123456789012345])");
    EXPECT_EQ(numberText(v[0]), "3");
    EXPECT_EQ(numberText(v[1]), "3.0");
    EXPECT_EQ(numberText(v[2]), "0.1");
    EXPECT_EQ(numberText(v[4]), "1e+21");
    EXPECT_EQ(numberText(v[5]), "123456789012345");
}

TEST(JsonValue, BoundedWholeNumbersNeverLeaveTheirRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut toward zero before the range applies, so -2.9 gives -2, and infinities
    // land on the nearest end. Text yields no value even when it looks numeric, unlike readInt,
    // which turns "7" into 7.
    const std::pair<Json, std::optional<std::int64_t>> cases[] = {
        {Json(7), 7},
        {Json(-7), -5},
        {Json(2.9), 2},
        {Json(-2.9), -2},
        {Json(1e300), 100},
        {Json(-1e300), -5},
        {Json(inf), 100},
        {Json(-inf), -5},
        {Json(std::numeric_limits<std::uint64_t>::max()), 100},
        {Json(std::numeric_limits<std::int64_t>::min()), -5},
        {Json("7"), std::nullopt},
        {Json(nullptr), std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(boundedWhole(value, -5, 100), expected) << value.dump();
    // The widest range holds the ends of a 64-bit integer without overflow.
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // 1e19 exceeds the largest signed 64-bit value, about 9.22e18, so the range check has to come
    // before the cast.
    EXPECT_EQ(boundedWhole(Json(1e19), lowest, highest), highest);
    EXPECT_EQ(boundedWhole(Json(-1e19), lowest, highest), lowest);
    EXPECT_EQ(boundedWhole(Json(std::numeric_limits<std::uint64_t>::max()), lowest, -1), -1);
}

TEST(JsonValue, RefusesMalformedAndTooDeepInput) {
    EXPECT_THROW(parseJson("{\"a\": "), JsonParseError);
    EXPECT_THROW(parseJson("<html>"), JsonParseError);
    // The brackets balance, so only nesting depth can cause the refusal; the same text passes once
    // the limit is raised to 300.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_THROW(parseJson(deep), JsonParseError);
    EXPECT_NO_THROW(parseJson(deep, 300));
}
