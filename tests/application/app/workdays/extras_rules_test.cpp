// The rules of the extra-work offers: the labels' remaining edge cases, the
// one price reader through the three price fields, the form's checks, and the
// report's period, query, money and item texts.
#include <gtest/gtest.h>

#include <QDialog>

#include "application/app/shell/offers_page.h"
#include "application/app/trips/extra_work_labels.h"
#include "application/app/trips/planner/planner_values.h"
#include "application/app/workdays/extra_offer_form.h"
#include "application/app/workdays/extras_report_page.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;

namespace {

// Feeds the extra-work functions hand-written offers, typed amounts, drafts and dates, and
// compares what comes back with exact Spanish texts, cents or paths. No window, service or event
// loop takes part: every test calls the functions directly and reads the returned value. Most
// tests walk a table of cases in which an empty optional stands for "no label", "not readable" or
// "no refusal". The fixture's one job is to fix the interface language before each test, because
// the expected texts are written out in Spanish.
class ExtrasRules : public ::testing::Test {
protected:
    // The language is set through a static call and so outlives a test; setting it each time keeps
    // the expected texts independent of which test ran before.
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};

}  // namespace

TEST_F(ExtrasRules, LabelsOfOffersWithMissingOrOddKeys) {
    // An empty cargo means that no cargo label may be returned at all, which is different from an
    // empty text. For the delivery label the table only says whether there is one; its wording is
    // checked after the loop.
    struct Case {
        const char* offer;
        const char* route;
        std::optional<const char*> cargo;
        bool delivery;
        const char* kind;
        const char* hours;
    };
    // A route_data that is null or an array counts as absent, so the top-level origin and
    // destination are used; when it holds names, they win, and the "x" of the third row is
    // ignored. With a parking the route ends there and the real destination moves to the cargo
    // label: A → P, loaded for D. 2026-02-30 is no calendar day, so it gives no delivery label. An
    // end without a start leaves the hours unconfirmed, while a start alone is shown. A missing
    // run count reads as one trip, and it is ignored for a "jornada".
    const Case cases[] = {
        {R"({"origin": "A", "destination": "B", "route_data": null})", "A → B", std::nullopt, false, "Viaje extra",
         "Horario por confirmar"},
        {R"({"origin": "A", "destination": "B", "route_data": [1]})", "A → B", std::nullopt, false, "Viaje extra",
         "Horario por confirmar"},
        {R"({"route_data": {"origin": {"name": "O"}, "destination": {"name": "D"}}, "destination": "x"})", "O → D",
         std::nullopt, false, "Viaje extra", "Horario por confirmar"},
        {R"({"route_data": {"parking": {"name": "P"}, "destination": {"name": "D"}, "delivery_date": "2026-02-30"},
             "origin": "A", "work_type": "viajes", "run_count": 1, "start_time": null, "end_time": "14:00"})",
         "A → P", "Cargada para D", false, "1 viaje", "Horario por confirmar"},
        {R"({"route_data": {"delivery_date": "2026-12-15"}, "work_type": "viajes", "start_time": "06:00"})", " → ",
         std::nullopt, true, "1 viaje", "06:00"},
        {R"({"work_type": "viajes", "run_count": 3, "start_time": "06:00", "end_time": "14:00"})", " → ", std::nullopt,
         false, "3 viajes", "06:00 – 14:00"},
        {R"({"work_type": "jornada", "run_count": 3})", " → ", std::nullopt, false, "Jornada extra",
         "Horario por confirmar"},
        {R"({"work_type": 7})", " → ", std::nullopt, false, "Viaje extra", "Horario por confirmar"},
    };
    for (const Case& c : cases) {
        // Names the offer's JSON in each failure inside the loop, as the five checks share their
        // lines between all rows.
        SCOPED_TRACE(c.offer);
        const Json offer = parseJson(c.offer);
        EXPECT_EQ(extraRouteLabel(offer), QString::fromUtf8(c.route));
        EXPECT_EQ(extraCargoLabel(offer),
                  c.cargo ? std::optional<QString>(QString::fromUtf8(*c.cargo)) : std::optional<QString>());
        EXPECT_EQ(extraDeliveryLabel(offer).has_value(), c.delivery);
        EXPECT_EQ(extraDescription(offer), QString::fromUtf8(c.kind));
        EXPECT_EQ(extraHours(offer), QString::fromUtf8(c.hours));
    }
    // The delivery label: the full day, then the time as stored.
    const Json delivered = parseJson(R"({"route_data": {"delivery_date": "2026-12-15", "delivery_time": "07:30"}})");
    // The day goes through the same formatter as the label, so this fixes the prefix, the
    // separator and the order of the parts, not how a full day is written.
    EXPECT_EQ(extraDeliveryLabel(delivered), QStringLiteral("Fecha de descarga: ") +
                                                 UiStrings::fullDate(QDate(2026, 12, 15)) + QStringLiteral(" · 07:30"));
}

TEST_F(ExtrasRules, OnePriceReaderForEveryPriceField) {
    // The planner's price, the offers page's price dialog and this form.
    struct Case {
        const char* typed;
        std::optional<std::int64_t> cents;  // as read by all three
        bool extraOffer;                    // the form's range takes it
    };
    // A comma is always the decimal mark here, so "1,000" is one euro, 100 cents, while a dot
    // followed by exactly three digits is refused, since "1.000" could also mean a thousand.
    // Halves round up: "0,125" is 12.5 cents and gives 13. The form's limit is 100000 euros
    // inclusive: "100000,004" rounds to 10000000 cents like the limit itself, yet is refused
    // because the typed amount is above it. The rows with sixteen or more decimals need a
    // comparison of digits, as a double cannot tell 100000.0000000000000001 from 100000.
    const Case cases[] = {
        {"0", 0, true},
        {"100000", 10000000, true},
        {"0,125", 13, true},
        {"19,99", 1999, true},
        {"1,000", 100, true},
        {"1234.50", 123450, true},  // a two-decimal prefill still reads
        {" 200 ", 20000, true},
        {"100000,01", 10000001, false},
        // The bound is the typed amount's, before rounding.
        {"100000,004", 10000000, false},
        {"100000,000", 10000000, true},
        {"99999,996", 10000000, true},
        // However many digits the amount has.
        {"100000,0000000000000001", 10000000, false},
        {"0100000.00000000000000000", 10000000, true},
        {"99999,99999999999999999", 10000000, true},
        {"1.000", std::nullopt, false},
        {"12.500", std::nullopt, false},
        {"12.345", std::nullopt, false},
        {"doscientos", std::nullopt, false},
        {"12 €", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString typed = QString::fromUtf8(c.typed);
        EXPECT_EQ(planner::priceCents(typed), c.cents);
        EXPECT_EQ(ShellOffers::readPriceCents(typed), c.cents);
        EXPECT_EQ(extraOfferPriceCents(typed), c.extraOffer ? c.cents : std::nullopt);
    }
    // Below zero: the planner reads it for its own refusal, the others refuse.
    EXPECT_EQ(planner::priceCents(QStringLiteral("-1")), -100);
    EXPECT_EQ(ShellOffers::readPriceCents(QStringLiteral("-1")), std::nullopt);
    EXPECT_EQ(extraOfferPriceCents(QStringLiteral("-1")), std::nullopt);
}

TEST_F(ExtrasRules, FormChecksBlameEveryFailingFieldAtOnce) {
    // The destination, the parking name and the price stay empty, so they fail in every round of
    // the loop below.
    ExtraOfferDraft draft;
    draft.serviceDate = QDate(2026, 12, 15);
    draft.workType = QStringLiteral("viajes");
    draft.throughParking = true;
    using F = ExtraOfferField;
    // The vectors are compared element by element, so the order of the errors is part of the rule
    // as well as their texts.
    const std::vector<ExtraOfferFieldError> all{{F::RunCount, "Indica entre 1 y 20 viajes"},
                                                {F::Origin, "Completa este campo"},
                                                {F::Destination, "Completa este campo"},
                                                {F::ParkingName, "Completa este campo"},
                                                {F::Price, "Indica un importe válido"}};
    // One below and one above the range, a fraction, nothing and a word all give the same message.
    for (const char* runs : {"0", "21", "2.5", "", "dos"}) {
        draft.runCount = QString::fromUtf8(runs);
        // Blanks around the name do not count: " A " is three characters long but fails as a
        // single letter, while "Ab" passes further down.
        draft.origin = QStringLiteral(" A ");
        EXPECT_EQ(extraOfferFieldErrors(draft), all) << runs;
    }
    // Every value here sits at an accepted edge: 20 is the highest run count, two characters are
    // enough for a name, and a price of zero is valid.
    draft.runCount = QStringLiteral("20");
    draft.origin = QStringLiteral("Ab");
    draft.destination = QStringLiteral("Toledo");
    draft.parkingName = QStringLiteral("P1");
    draft.price = QStringLiteral("0");
    EXPECT_TRUE(extraOfferFieldErrors(draft).empty());
    // The run count and the parking name count only where they are shown.
    draft.workType = QStringLiteral("jornada");
    // Zero runs and an empty parking name were both refused above; they pass now only because the
    // work type and the parking switch no longer ask for them.
    draft.runCount = QStringLiteral("0");
    draft.throughParking = false;
    draft.parkingName.clear();
    EXPECT_TRUE(extraOfferFieldErrors(draft).empty());
}

TEST_F(ExtrasRules, DaysAndHoursAsAWhole) {
    const QString order = QStringLiteral("La descarga no puede ser anterior a la carga.");
    const QString interval = QStringLiteral("Indica un intervalo válido de inicio y fin.");
    struct Case {
        std::optional<QDate> delivery;
        std::optional<QTime> start;
        std::optional<QTime> end;
        std::optional<QString> refusal;
    };
    const QDate day(2026, 12, 15);
    // Both times may be left out, but one without the other is refused, and the end must be later
    // than the start on the same clock day: equal times fail, and so does 22:00 to 06:00.
    // Unloading on the service day itself is allowed; one day earlier is not.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {day, QTime(6, 0), QTime(14, 0), std::nullopt},  // the same day
        {day.addDays(-1), std::nullopt, std::nullopt, order},
        {std::nullopt, QTime(6, 0), std::nullopt, interval},
        {std::nullopt, std::nullopt, QTime(6, 0), interval},
        {std::nullopt, QTime(14, 0), QTime(14, 0), interval},
        {std::nullopt, QTime(22, 0), QTime(6, 0), interval},  // past midnight
    };
    for (const Case& c : cases) {
        ExtraOfferDraft draft;
        draft.serviceDate = day;
        draft.deliveryDate = c.delivery;
        draft.startTime = c.start;
        draft.endTime = c.end;
        EXPECT_EQ(extraOfferTimeError(draft), c.refusal);
    }
}

TEST_F(ExtrasRules, ReportPeriodQueryMoneyAndItems) {
    // The range includes both ends, so the last day has to follow the month's length; 2028 is a
    // leap year and February ends on the 29th.
    EXPECT_EQ(monthOf(QDate(2026, 12, 13)), (DateRange{QDate(2026, 12, 1), QDate(2026, 12, 31)}));
    EXPECT_EQ(monthOf(QDate(2028, 2, 10)), (DateRange{QDate(2028, 2, 1), QDate(2028, 2, 29)}));
    EXPECT_EQ(extrasReportPath(monthOf(QDate(2026, 12, 13)), std::nullopt),
              QStringLiteral("/extras/report?from_date=2026-12-01&to_date=2026-12-31"));
    // The member's id is percent-encoded. Left raw, its "&x=2" would end the value and add a
    // parameter of its own to the query.
    EXPECT_EQ(extrasReportPath(monthOf(QDate(2026, 12, 13)), QStringLiteral("m 1&x=2")),
              QStringLiteral("/extras/report?from_date=2026-12-01&to_date=2026-12-31&member_id=m%201%26x%3D2"));

    // A missing amount counts as zero, while one that is present but not a number shows a dash, so
    // bad data does not pass for 0.00 €.
    const Json report = parseJson(R"({"total_cents": 123456, "price_cents": "x"})");
    EXPECT_EQ(extrasMoney(report, "total_cents"), QStringLiteral("1234.56 €"));
    EXPECT_EQ(extrasMoney(report, "missing"), QStringLiteral("0.00 €"));
    EXPECT_EQ(extrasMoney(report, "price_cents"), QStringLiteral("—"));

    // Completed wins over counted. An item reads as cancelled only when counted is a real false;
    // if it is missing, or the flags are texts such as "true", the item stays accepted.
    const std::pair<const char*, const char*> states[] = {
        {R"({"completed": true, "counted": false})", "Completado"},
        {R"({"completed": false, "counted": false})", "Cancelado / retirado"},
        {R"({"completed": false})", "Aceptado"},
        {R"({"completed": "true", "counted": "false"})", "Aceptado"},
    };
    for (const auto& [item, state] : states) EXPECT_EQ(acceptedExtraState(parseJson(item)), QString::fromUtf8(state));
    EXPECT_EQ(acceptedExtraHeading(parseJson(R"({"title": "T", "reference": "R"})")), QStringLiteral("T"));
    // An empty title is treated like a missing one, so the reference takes its place, and the
    // fixed word comes last.
    EXPECT_EQ(acceptedExtraHeading(parseJson(R"({"title": "", "reference": "R"})")), QStringLiteral("R"));
    EXPECT_EQ(acceptedExtraHeading(parseJson(R"({})")), QStringLiteral("Extra"));
}
