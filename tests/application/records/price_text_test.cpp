// The one way a price reaches the screen: euros with two decimals and a
// point, or the dash for what cannot be read, never 0.00; an amount left out
// is the dash, or none where a page reads it so.
#include <gtest/gtest.h>

#include "application/records/price_text.h"
#include "application/records/record_values.h"

#include <string_view>

using namespace korvelan;
using namespace korvelan::records;

TEST(PriceText, EurosOrTheDash) {
    const std::pair<std::int64_t, const char*> euros[] = {
        {123450, "1234.50"}, {0, "0.00"}, {5, "0.05"}, {-250, "-2.50"}, {kMaxCents, "1000000000000.00"}};
    for (const auto& [cents, text] : euros) EXPECT_EQ(euroText(cents), QString::fromUtf8(text)) << cents;

    const std::pair<const char*, const char*> records[] = {
        {R"({"p": 15000})", "150.00"},
        {R"({"p": "15000"})", "150.00"},
        {R"({"p": 0})", "0.00"},
        {R"({})", "—"},
        {R"({"p": null})", "—"},
        {R"({"p": "39.000,00 EUR"})", "—"},
        {R"({"p": true})", "—"},
        {R"({"p": 1e300})", "—"},
        {R"({"p": 100000000000001})", "—"},
        {R"("not a record")", "—"},
    };
    for (const auto& [record, text] : records) {
        const Json value = parseJson(record);
        EXPECT_EQ(priceText(value, "p"), QString::fromUtf8(text)) << record;
        const QString shown = QString::fromUtf8(text);
        EXPECT_EQ(euroPriceText(value, "p"), shown == kUnreadableValue ? shown : shown + QStringLiteral(" €"))
            << record;
        // Left out (no member, or null) is none where the page says so;
        // what is there and cannot be read stays the dash.
        const bool missing = record == std::string_view(R"({})") || record == std::string_view(R"({"p": null})");
        EXPECT_EQ(euroPriceText(value, "p", MissingAmount::Zero),
                  missing ? QStringLiteral("0.00 €") : euroPriceText(value, "p"))
            << record;
    }
}

TEST(PriceText, TheDashStandsAloneWithoutItsUnit) {
    EXPECT_EQ(dashWithoutUnit(QStringLiteral("Precio total: — €")), QStringLiteral("Precio total: —"));
    EXPECT_EQ(dashWithoutUnit(QStringLiteral("Prix total : —\u00a0€")), QStringLiteral("Prix total : —"));
    EXPECT_EQ(dashWithoutUnit(QStringLiteral("Precio total: 12.34 €")), QStringLiteral("Precio total: 12.34 €"));
}
