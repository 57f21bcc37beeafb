// The extras report of the demo company: six extras accepted this month
// (conductor1 three, conductor2 two, autonomo one), of both kinds, with and
// without hours, a delivery day and a trip; one completed, one no longer
// counted, one without a trip. The totals are counted from the same rows.
#include <QDate>
#include <algorithm>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Serves a list of extra jobs with totals for a range of dates, from rows held in memory. The rows
// are built once, when the route is installed, and dated in the month of that day. Each request
// then goes through them in one pass: it settles whose rows may be seen, filters by member and by
// date, and adds up the totals from the same rows it returns. The handler only reads the shared
// rows, so one request leaves nothing behind for the next.
Json demoExtras() {
    const QDate today = QDate::currentDate();
    // The day is capped at the month's length, so a row dated 31 would fall on the 30th in April
    // instead of giving an invalid date and an empty string.
    const auto day = [&today](int d) {
        return QDate(today.year(), today.month(), std::min(d, today.daysInMonth())).toString(Qt::ISODate).toStdString();
    };
    const auto place = [](const char* name) { return Json{{"name", name}}; };
    // The rows differ on purpose in which keys they carry. A nullptr becomes a JSON null, so of-r2
    // has a start_time without a value, while of-r3 has no trip_id or route_data key at all.
    // Prices are whole cents: 9550 is 95.50.
    return Json::array({
        {{"id", "of-r1"},
         {"member_id", "m-drv1"},
         {"reference", "EXT-1101"},
         {"title", "Extra de sábado"},
         {"work_type", "jornada"},
         {"service_date", day(3)},
         {"start_time", "06:00"},
         {"end_time", "14:00"},
         {"origin", "Zaragoza"},
         {"destination", "Valencia"},
         {"route_data", {{"origin", place("Zaragoza")}, {"destination", place("Valencia")}}},
         {"price_cents", 21000},
         {"driver_name", "Andrés Molina Ruiz"},
         {"plate", "1234 KLM"},
         {"trip_id", "t-106"},
         {"completed", true},
         {"counted", true},
         {"description", "Carga en muelle 4"}},
        {{"id", "of-r2"},
         {"member_id", "m-drv1"},
         {"reference", "EXT-1102"},
         {"work_type", "viajes"},
         {"run_count", 3},
         {"service_date", day(9)},
         {"start_time", nullptr},
         {"end_time", nullptr},
         {"origin", "Getafe"},
         {"destination", "Guadalajara"},
         {"route_data",
          {{"origin", place("Getafe")},
           {"parking", place("Parking Villaverde")},
           {"destination", place("Guadalajara")},
           {"delivery_date", day(10)},
           {"delivery_time", "07:30"}}},
         {"price_cents", 36000},
         {"driver_name", "Andrés Molina Ruiz"},
         {"plate", "1234 KLM"},
         {"trip_id", "t-102"},
         {"completed", false},
         {"counted", true}},
        {{"id", "of-r3"},
         {"member_id", "m-drv1"},
         {"reference", "EXT-1103"},
         {"work_type", "viajes"},
         {"run_count", 1},
         {"service_date", day(15)},
         {"start_time", "08:00"},
         {"end_time", "12:30"},
         {"origin", "Huesca"},
         {"destination", "Lleida"},
         {"price_cents", 9550},
         {"driver_name", "Andrés Molina Ruiz"},
         {"plate", "1234 KLM"},
         {"completed", false},
         {"counted", true}},
        {{"id", "of-r4"},
         {"member_id", "m-drv2"},
         {"reference", "EXT-1104"},
         {"title", "Refuerzo Toledo"},
         {"work_type", "viajes"},
         {"service_date", day(5)},
         {"start_time", "07:00"},
         {"end_time", "15:00"},
         {"origin", "Madrid"},
         {"destination", "Toledo"},
         {"route_data", {{"origin", place("Madrid")}, {"destination", place("Toledo")}}},
         {"price_cents", 18000},
         {"driver_name", "Irina Popescu"},
         {"plate", "5678 BCD"},
         {"trip_id", "t-201"},
         {"completed", false},
         {"counted", false}},
        {{"id", "of-r5"},
         {"member_id", "m-drv2"},
         {"reference", "EXT-1105"},
         {"work_type", "jornada"},
         {"service_date", day(20)},
         {"start_time", nullptr},
         {"end_time", nullptr},
         {"origin", "Getafe"},
         {"destination", "Sevilla"},
         {"route_data", {{"origin", place("Getafe")}, {"destination", place("Sevilla")}, {"delivery_date", day(21)}}},
         {"price_cents", 25000},
         {"driver_name", "Irina Popescu"},
         {"plate", "5678 BCD"},
         {"trip_id", "t-203"},
         {"completed", false},
         {"counted", true},
         {"description", "Descarga con cita"}},
        {{"id", "of-r6"},
         {"member_id", "m-ctr"},
         {"reference", "EXT-1106"},
         {"title", "Extra Castellón"},
         {"work_type", "jornada"},
         {"service_date", day(12)},
         {"start_time", "05:30"},
         {"end_time", "13:30"},
         {"origin", "Tarragona"},
         {"destination", "Castellón"},
         {"route_data", {{"origin", place("Tarragona")}, {"destination", place("Castellón")}}},
         {"price_cents", 30000},
         {"driver_name", "Marc Vidal Soler"},
         {"plate", "9012 FGH"},
         {"trip_id", "t-301"},
         {"completed", true},
         {"counted", true}},
    });
}

}  // namespace

void FakeKorvelanService::installExtrasRoutes() {
    // The handler's copy of this pointer keeps the rows alive after this method returns.
    auto extras = std::make_shared<Json>(demoExtras());
    addSessionRoute(
        "GET", "/extras/report",
        [this, extras](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            // The role is looked up at each request, from the member whose session it is.
            const std::string role = memberText(member(me), "role");
            const bool traffic = role == "owner" || role == "dispatcher";
            const QDate from =
                QDate::fromString(request.queryValue(QStringLiteral("from_date")).value_or(QString()), Qt::ISODate);
            const QDate to =
                QDate::fromString(request.queryValue(QStringLiteral("to_date")).value_or(QString()), Qt::ISODate);
            // A missing date is parsed from an empty string, which gives an invalid QDate, so it
            // is refused here like a malformed one. Equal dates pass and ask for a single day.
            if (!from.isValid() || !to.isValid() || to < from)
                return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
            // Without a member_id this stays unset, and an owner or dispatcher gets the rows of
            // all members. For other roles the caller's own id replaces whatever was asked for.
            std::optional<QString> whose = request.queryValue(QStringLiteral("member_id"));
            // Drivers read their own extras only.
            if (!traffic) whose = me;
            const QDate today = QDate::currentDate();
            Json items = Json::array();
            long long cents = 0;
            int counted = 0;
            int completed = 0;
            int month = 0;
            for (const Json& extra : *extras) {
                if (whose && QString::fromStdString(memberText(extra, "member_id")) != *whose) continue;
                const QDate day =
                    QDate::fromString(QString::fromStdString(memberText(extra, "service_date")), Qt::ISODate);
                const bool counts = extra.value("counted", true);
                // This comes before the range check, so the month's total follows the member
                // filter but not the dates asked for.
                if (counts && day.year() == today.year() && day.month() == today.month()) ++month;
                // Both ends are included: from the 5th to the 12th takes the rows of days 5, 9 and
                // 12.
                if (day < from || day > to) continue;
                items.push_back(extra);
                // A row that doesn't count is still listed, but adds nothing to the totals, so
                // items can be longer than total_extras.
                if (!counts) continue;
                ++counted;
                // The default is 0LL because its type is also the type the value is read as, which
                // keeps the sum in long long.
                cents += extra.value("price_cents", 0LL);
                if (extra.value("completed", false)) ++completed;
            }
            // For a dispatcher asking for the whole current month, items has six rows,
            // total_extras is 5, total_cents is 121550 (of-r4's 18000 is left out) and
            // completed_extras is 2. For m-drv2 alone it is two rows, 1 extra and 25000 cents.
            return FakeReply::json({{"items", items},
                                    {"total_extras", counted},
                                    {"total_cents", cents},
                                    {"completed_extras", completed},
                                    {"month_total_extras", month}});
        });
}

}  // namespace korvelan::testing
