// The planner's numbers and times: weights as people type them, the weight
// a trip is opened with, prices in cents, the figure per kilometre, and local
// appointments sent in UTC across the changes of daylight-saving time.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "application/app/trips/planner/planner_values.h"
#include "application/records/price_text.h"

using namespace korvelan;
using namespace korvelan::planner;

namespace {

std::string sent(const QString& typed) {
    const std::optional<Decimal> weight = tripCargoWeight(typed);
    return weight ? decimalJson(*weight).dump() : std::string("refused");
}

QDateTime madrid(int y, int m, int d, int h, int min) {
    return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone("Europe/Madrid"));
}

}  // namespace

TEST(PlannerValues, WeightsAsTypedAndAsSent) {
    const std::pair<QString, std::string> cases[] = {
        {"12500", "12500"},
        {"12 500", "12500"},
        {QString::fromUtf8("12\u00a0500"), "12500"},
        {QString::fromUtf8("12\u202f500"), "12500"},
        {"12.500", "12500"},
        {"1.500", "1500"},
        {"0.500", "0.5"},
        {"12,5", "12.5"},
        {"1,000", "1"},
        {"1.234,5", "1234.5"},
        {"12,500.75", "12500.75"},
        {"100000", "100000"},
        {" 7 ", "7"},
        {"100000,0", "100000"},
        {"100000,5", "refused"},
        {"0", "refused"},
        {"-5", "refused"},
        {"1,2,3", "refused"},
        {"1.2.3", "refused"},
        {"1,5.25", "refused"},
        {"12kg", "refused"},
        {"", "refused"},
        {"   ", "refused"},
        {"1.234.567,5", "refused"},
        {QString::fromUtf8("١٢"), "refused"},
        {"99999999999999999999", "refused"},  // more digits than any integer holds
        {"0,0000000000001", "1e-13"},
        // Fractions longer than any power of ten the limit check holds.
        {"0,0000000000000000001", "1e-19"},
        {"0,00000000000000000001", "1e-20"},
        {"0,000000000000000000000000000000000000000012", "1.2e-41"},
        {"100000,00000000000000000001", "refused"},
    };
    for (const auto& [typed, expected] : cases) EXPECT_EQ(sent(typed), expected) << typed.toStdString();
}

TEST(PlannerValues, WeightOfAServiceValueAsTheFieldStartsWithIt) {
    const std::pair<Json, QString> cases[] = {
        {Json(12500), "12500"},
        {Json(12500.0), "12500"},
        {Json("12500.0"), "12500"},
        {Json(12.5), "12,5"},
        {Json("12.50"), "12,5"},
        {Json(nullptr), ""},
        {Json(1e-7), "0,0000001"},
        {Json(-3.25), "-3,25"},
        // What does not read opens empty, as an unreadable price does: the
        // field never offers a text the user did not type.
        {Json("mucho"), ""},
        {Json("NaN"), ""},
        {Json(1e308), ""},
        {Json("1e+308"), ""},
        {Json(true), ""},
        {Json::array({12500}), ""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(tripCargoWeightText(&value), expected) << value.dump();
    EXPECT_EQ(tripCargoWeightText(nullptr), "");

    // A tiny service value opens as its long fraction and is sent back as it came.
    const Json tiny = Json::parse("1e-20");
    const QString opened = tripCargoWeightText(&tiny);
    EXPECT_EQ(opened, "0,00000000000000000001");
    EXPECT_EQ(sent(opened), "1e-20");
}

TEST(PlannerValues, DistanceOfAServiceValueAsTheFieldStartsWithIt) {
    const std::pair<Json, QString> cases[] = {
        {Json(312.45), "312.45"}, {Json(300.0), "300"}, {Json("12,5"), ""},  {Json(-4), "-4"},
        {Json(1e308), ""},        {Json("NaN"), ""},    {Json(nullptr), ""}, {Json::object(), ""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(serviceDistanceText(&value), expected) << value.dump();
    EXPECT_EQ(serviceDistanceText(nullptr), "");
}

TEST(PlannerValues, ImportedWeightAlwaysCarriesAFraction) {
    EXPECT_EQ(importWeightText(*tripCargoWeight("12500")), "12500.0");
    EXPECT_EQ(importWeightText(*tripCargoWeight("12,5")), "12.5");
}

TEST(PlannerValues, PricesInCentsAndTheFigurePerKilometre) {
    const std::pair<QString, std::optional<std::int64_t>> prices[] = {
        {"12,5", 1250},
        {"0", 0},
        {"-1", -100},
        {"1234,565", 123457},
        {"1234.565", std::nullopt},  // may be a thousands separator
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999", std::nullopt},
    };
    for (const auto& [typed, cents] : prices) EXPECT_EQ(priceCents(typed), cents) << typed.toStdString();

    EXPECT_EQ(euroPerKm(15000, *distanceKm("300")), QStringLiteral("0.50"));
    EXPECT_EQ(euroPerKm(100000, *distanceKm("333,3")), QStringLiteral("3.00"));
    EXPECT_EQ(euroPerKm(100, *distanceKm("3")), QStringLiteral("0.33"));
    EXPECT_EQ(euroPerKm(15000, *distanceKm("0")), std::nullopt);
    EXPECT_EQ(records::euroText(123450), QStringLiteral("1234.50"));
}

TEST(PlannerValues, LocalAppointmentsAreSentInUtcAcrossDaylightSavingChanges) {
    ASSERT_EQ(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Madrid")) << "the test pins TZ";
    const std::pair<QDateTime, QString> cases[] = {
        {madrid(2026, 3, 28, 8, 0), "2026-03-28T07:00:00.000Z"},    // winter time, +01:00
        {madrid(2026, 3, 29, 8, 0), "2026-03-29T06:00:00.000Z"},    // the morning of the change, +02:00
        {madrid(2026, 10, 25, 1, 30), "2026-10-24T23:30:00.000Z"},  // still summer time
        {madrid(2026, 10, 25, 12, 0), "2026-10-25T11:00:00.000Z"},
    };
    for (const auto& [local, utc] : cases) EXPECT_EQ(utcText(local), utc) << local.toString().toStdString();
    // A time read back lands on the same local wall clock.
    const Json read("2026-03-29T06:00:00Z");
    EXPECT_EQ(displayDate(*localTime(&read)), QStringLiteral("29/03/2026 08:00"));
    EXPECT_EQ(displayDate(madrid(2026, 3, 5, 8, 0)), QStringLiteral("05/03/2026 08:00"));
}
