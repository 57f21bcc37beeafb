#include <gtest/gtest.h>

#include "application/records/record_values.h"

#include <limits>

using namespace korvelan;
using namespace korvelan::records;

TEST(RecordValues, EuroTextBecomesCentsWithoutBinaryRounding) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> cents;
    };
    const Case cases[] = {
        {"150", 15000},
        {"12,5", 1250},
        {"12.50", 1250},
        {"0.29", 29},    // 0.29 * 100 is 28.999… in binary floating point
        {"1,005", 101},  // half a cent rounds away from zero
        {"0,125", 13},
        {"19,99", 1999},
        {"1,000", 100},
        {"0.005", 1},             // no whole part to be thousands of
        {"1.005", std::nullopt},  // may be a thousands separator
        {"1.000", std::nullopt},
        {"12.500", std::nullopt},
        {"-12.500", std::nullopt},
        {"1.0050", 101},
        {"-0.001", std::nullopt},  // below zero, though no cent
        {"1.0049999", 100},
        {"-0.015", -2},
        {".5", 50},
        {"7.", 700},
        {"+3", 300},
        {"92233720368547758.07", std::nullopt},  // beyond any int64 once in cents
        {"1000000000000", kMaxCents},            // the ceiling itself
        {"1000000000000.01", std::nullopt},      // a cent beyond it
        {"999999999999,995", kMaxCents},         // rounds up onto it
        {"", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"1e3", std::nullopt},
        {"1.2.3", std::nullopt},
        {" 5", std::nullopt},
        {"5 €", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(centsFromEuroText(c.text), c.cents) << c.text;
}

TEST(RecordValues, CentValuesAreReadFromTheirDecimalForm) {
    const Json values = parseJson(R"([15000, "15000", 15000.0, 150.5, "150.4", -1, "abc", true, null,
                                      [1], 1e300, 100000000000001, 18446744073709551615])");
    const std::optional<std::int64_t> expected[] = {
        15000,        15000,        15000,        151,          150,          -1,          std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    ASSERT_EQ(values.size(), std::size(expected));
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(jsonCents(values[i]), expected[i]) << values[i].dump();
    // Not a number that JSON can carry, but a value a client may build itself.
    EXPECT_EQ(jsonCents(Json(std::numeric_limits<double>::infinity())), std::nullopt);
}

TEST(RecordValues, CoordinatesMustBeFiniteNumbersWithinRange) {
    struct Case {
        const char* object;
        bool valid;
    };
    const Case cases[] = {
        {R"({"lat": 40.4, "lng": -3.7})", true},    {R"({"lat": 90, "lng": 180})", true},
        {R"({"lat": -90, "lng": -180})", true},     {R"({"lat": 90.0001, "lng": 0})", false},
        {R"({"lat": 0, "lng": -180.5})", false},    {R"({"lat": 91, "lng": 0})", false},
        {R"({"lat": "40.4", "lng": -3.7})", false},  // numeric text is not a coordinate
        {R"({"lat": null, "lng": -3.7})", false},   {R"({"lng": -3.7})", false},
        {R"({"lat": 1e400, "lng": 0})", false},     {R"([40.4, -3.7])", false},
    };
    for (const auto& c : cases) {
        Json object;
        try {
            object = parseJson(c.object);
        } catch (const JsonParseError&) {
            object = Json();  // 1e400 does not parse everywhere; then it is no coordinate either
        }
        EXPECT_EQ(coordinate(object).has_value(), c.valid) << c.object;
    }
    const Json nan = {{"lat", std::numeric_limits<double>::quiet_NaN()}, {"lng", 0.0}};
    EXPECT_FALSE(coordinate(nan).has_value());
}
