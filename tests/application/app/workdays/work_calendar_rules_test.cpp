// The work calendar's rules: the grid's leading cells and month steps, the
// worked time, the permission flags with and without the contractor mode,
// the absence requests' titles, day counts, actions and order, and a day's
// trip summary. Local days are Madrid's.
#include <gtest/gtest.h>

#include "application/app/workdays/work_calendar_rules.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;
using namespace korvelan::work_calendar;

namespace {

// The expected texts are Spanish, so each test runs with that language set.
class WorkCalendarRules : public ::testing::Test {
protected:
    // The language is static state shared by the whole program, so it is set before each test and
    // not left to whatever ran earlier.
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};

}  // namespace

TEST_F(WorkCalendarRules, GridStartsOnMondayAndMonthsRollOverTheYear) {
    // The blanks are the ISO weekday of the month's first day less one: Monday gives 0, Thursday
    // 3, Sunday 6. The day inside the given date plays no part, as 17 June still counts from the
    // 1st.
    const struct {
        QDate month;
        int blanks;
    } grids[] = {
        {QDate(2026, 6, 17), 0},  // 1 June 2026 is a Monday
        {QDate(2026, 3, 9), 6},   // 1 March 2026 is a Sunday
        {QDate(2026, 1, 31), 3},  // a Thursday
    };
    for (const auto& grid : grids)
        EXPECT_EQ(leadingBlanks(grid.month), grid.blanks) << grid.month.toString().toStdString();

    // A step lands on the first of the target month. That avoids days the target may not have, and
    // 31 December plus one is simply 1 January of the next year.
    EXPECT_EQ(monthStep(QDate(2026, 1, 20), -1), QDate(2025, 12, 1));
    EXPECT_EQ(monthStep(QDate(2025, 12, 31), 1), QDate(2026, 1, 1));
    EXPECT_EQ(dayKey(QDate(2026, 3, 7)), QStringLiteral("2026-03-07"));
    // The year is written without padding, so 987 keeps its three digits.
    EXPECT_EQ(monthKey(QDate(987, 11, 2)), QStringLiteral("987-11"));
}

TEST_F(WorkCalendarRules, WorkedTimeWritesMinutesAloneBelowAnHour) {
    // Whole hours drop the minutes, and 135 splits into two hours and 15 minutes. Fractions are
    // cut and not rounded, so 59.9 stays at 59 and never becomes an hour. Text and null count as
    // zero, even when the text holds a number.
    const struct {
        Json minutes;
        const char* shown;
    } cases[] = {
        {0, "0 min"},     {45, "45 min"},   {60, "1 h"},        {135, "2 h 15 min"},
        {59.9, "59 min"}, {"135", "0 min"}, {nullptr, "0 min"},
    };
    for (const auto& c : cases) EXPECT_EQ(workDuration(c.minutes), QString::fromUtf8(c.shown)) << c.minutes.dump();
}

TEST_F(WorkCalendarRules, PermissionFlagsCountOnlyExactValuesAndTheContractorModeDropsAbsences) {
    // The flags lean in opposite directions. Asking and managing need an exact JSON true, so the
    // text "true" and the number 1 grant nothing. Notes are allowed unless the reply says exactly
    // false, so a missing or null value leaves them on. The contractor mode clears both absence
    // flags even when the reply grants them, and leaves notes alone.
    const struct {
        Json reply;
        bool trafficMode;
        Permissions expected;
    } cases[] = {
        {Json::object(), false, {false, false, true}},
        {{{"can_request_vacation", true}, {"can_manage_vacations", true}, {"can_add_notes", false}},
         false,
         {true, true, false}},
        {{{"can_request_vacation", "true"}, {"can_manage_vacations", 1}, {"can_add_notes", nullptr}},
         false,
         {false, false, true}},
        {{{"can_request_vacation", true}, {"can_manage_vacations", true}}, true, {false, false, true}},
    };
    for (const auto& c : cases) {
        const Permissions got = permissions(c.reply, c.trafficMode);
        EXPECT_EQ(got.requestVacation, c.expected.requestVacation) << c.reply.dump();
        EXPECT_EQ(got.manageVacations, c.expected.manageVacations) << c.reply.dump();
        EXPECT_EQ(got.addNotes, c.expected.addNotes) << c.reply.dump();
    }
}

TEST_F(WorkCalendarRules, RequestCardsCountBothDaysAndNameKindAndStatus) {
    // Days are counted with both ends, to minus from plus one: 1 to 3 March is 3, and a single
    // date is 1. A date in another format cannot be read and makes the count 0. Medical leave and
    // days off put their kind before the status, while the other kinds shown have it within a
    // single phrase. An unknown status leaves the label empty, but the separator and the count
    // remain.
    const struct {
        Json request;
        const char* title;
        int days;
    } cases[] = {
        {{{"kind", "medical"}, {"status", "pending"}, {"from_date", "2026-03-01"}, {"to_date", "2026-03-03"}},
         "Baja médica · Solicitud pendiente · 3 días",
         3},
        {{{"kind", "vacation"}, {"status", "approved"}, {"from_date", "2026-03-30"}, {"to_date", "2026-03-30"}},
         "Vacaciones aceptadas · 1 días",
         1},
        // Across the change to summer time: whole calendar days still.
        {{{"kind", "day_off"}, {"status", "rejected"}, {"from_date", "2026-03-28"}, {"to_date", "2026-03-30"}},
         "Día libre · No aceptada · 3 días",
         3},
        {{{"kind", "other"}, {"status", "cancelled"}, {"from_date", "30/03/2026"}, {"to_date", "2026-03-30"}},
         "Solicitud cancelada · 0 días",
         0},
        {{{"status", "odd"}}, " · 0 días", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(requestTitle(c.request), QString::fromUtf8(c.title)) << c.request.dump();
        EXPECT_EQ(vacationDays(c.request), c.days) << c.request.dump();
    }
    EXPECT_EQ(listStatusLabel({{"status", "rejected"}}), QStringLiteral("No aceptada"));
    // The list uses a shorter label than the card's title, which says "Solicitud cancelada" for
    // the same status.
    EXPECT_EQ(listStatusLabel({{"status", "cancelled"}}), QStringLiteral("Cancelada"));
}

TEST_F(WorkCalendarRules, OnlyPendingRequestsHaveActionsByRight) {
    using A = RequestAction;
    const Json pending = {{"status", "pending"}};
    const Json approved = {{"status", "approved"}};
    // Managing outranks asking: whoever holds both rights gets the manager's actions and no
    // Cancel. The vectors are compared in order, so the sequence of the actions is fixed as well.
    // An approved request offers nothing, whatever the rights.
    const struct {
        // Only a reference, so the two requests above must live as long as this table.
        const Json& request;
        bool manage;
        bool request_;
        std::vector<A> actions;
    } cases[] = {
        {pending, true, true, {A::EditDates, A::Approve, A::Reject}},
        {pending, true, false, {A::EditDates, A::Approve, A::Reject}},
        {pending, false, true, {A::Cancel}},
        {pending, false, false, {}},
        {approved, true, true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(requestActions(c.request, c.manage, c.request_), c.actions);
}

TEST_F(WorkCalendarRules, TheFocusedRequestComesFirstAndTheOthersKeepTheirOrder) {
    // The plain string is dropped because it is no request. The id 7 is a number and yet has to
    // match the focus given as text.
    const Json list = Json::array({{{"id", "a"}}, "not a request", {{"id", 7}}, {{"id", "b"}}});
    std::vector<Json> ordered = orderedRequests(list, QStringLiteral("7"));
    ASSERT_EQ(ordered.size(), 3U);
    EXPECT_EQ(ordered[0]["id"], 7);
    EXPECT_EQ(ordered[1]["id"], "a");
    EXPECT_EQ(ordered[2]["id"], "b");
    // Without a focus the list keeps the order of the reply.
    EXPECT_EQ(orderedRequests(list, QString())[0]["id"], "a");
}

TEST_F(WorkCalendarRules, TripSummaryTellsTheDaysPickupsAndDepositsElseTheRoute) {
    const QDate day(2026, 3, 9);
    // Only stops finished on the asked day in Madrid count. The arrival on the 10th and the one
    // whose time cannot be read are left out, while the pickup at 23:30Z on the 8th falls on the
    // 9th at UTC+1.
    const Json movement = {
        {"id", "t1"},
        {"trailer_plate", "R-1"},
        {"activity_recorded", true},
        {"stops",
         Json::array({{{"reference", "RECOGIDA_REMOLQUE"},
                       {"business_name", "Parking Sur"},
                       {"finished_at", "2026-03-08T23:30:00Z"}},  // 00:30 on the 9th in Madrid
                      {{"reference", "EMPTY_AT_LOAD"}, {"place", "Nave 4"}, {"finished_at", "2026-03-09T10:00:00Z"}},
                      {{"reference", "EMPTY_AT_LOAD"}, {"place", "Otro día"}, {"finished_at", "2026-03-10T10:00:00Z"}},
                      {{"reference", "EMPTY_AT_LOAD"}, {"place", "Sin hora"}, {"finished_at", "ayer"}}})},
        {"deposit", {{"trip_id", "t1"}, {"stored_at", "2026-03-09T15:00:00Z"}, {"parking_name", "Depósito Norte"}}}};
    // The lines follow the stops, then the deposit, then the state of the activity. The plate
    // appears for the pickup and the deposit but not for the arrival at the load.
    EXPECT_EQ(tripSummary(movement, day),
              QStringLiteral("Recogida · R-1 · Parking Sur\nLlegada carga · Nave 4\n"
                             "Remolque en depósito · R-1 · Depósito Norte\nActividad registrada"));
    // Another trip's deposit and another day's pickup leave the route.
    const Json freight = {
        {"id", "t2"},
        {"origin", "Zaragoza"},
        {"stops", Json::array({{{"reference", "RECOGIDA_REMOLQUE"}, {"finished_at", "2026-03-10T09:00:00Z"}}})},
        {"deposit", {{"trip_id", "t1"}, {"stored_at", "2026-03-09T15:00:00Z"}}}};
    // A missing destination leaves the arrow with nothing after it, and a trip without recorded
    // activity is shown as planned.
    EXPECT_EQ(tripSummary(freight, day), QStringLiteral("Zaragoza → \nProgramado"));
    EXPECT_EQ(timeText(Json("2026-03-09T07:05:00Z")), QStringLiteral("08:05"));
    // A value that is not text gives a dash in place of a time.
    EXPECT_EQ(timeText(Json(12)), QStringLiteral("—"));
}
