// The trip vocabulary every list uses: board membership, upcoming trips, the
// day order, day keys in local time (across the daylight-saving changes),
// stage and timing texts, the empty-movement rule, freight numbering, the
// movement times and durations, delivery-note types and directions.
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <cstdlib>
#include <ctime>

#include "application/api/korvelan_api_exception.h"
#include "application/app/trips/albaran_selection.h"
#include "application/app/trips/board_visibility.h"
#include "application/app/trips/empty_movement.h"
#include "application/app/trips/movement_time.h"
#include "application/app/trips/stop_labels.h"
#include "application/app/trips/stop_progress.h"
#include "application/app/trips/trip_edit_policy.h"
#include "application/app/trips/trip_time.h"
#include "application/app/trips/trip_work_order.h"
#include "application/components/stop_address_link.h"
#include "application/configuration/app_configuration.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;

namespace {

// Madrid's time, whatever the machine's: the cases below name its offsets.
class MadridTime : public ::testing::Test {
protected:
    // The C library caches the zone, so tzset must follow the change of TZ or localtime would go
    // on using the old offsets. The interface language is set as well, because the expected texts
    // in this file are Spanish.
    void SetUp() override {
        _previous = qgetenv("TZ");
        qputenv("TZ", "Europe/Madrid");
        tzset();
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
    // Puts TZ back and makes the C library read it again. The language is not put back: it stays
    // Spanish for the tests that run afterwards.
    void TearDown() override {
        qputenv("TZ", _previous);
        tzset();
    }

private:
    QByteArray _previous;
};

Json parse(const char* text) { return parseJson(text); }

// Three consecutive days, so that a board test can ask about a trip's own day and also about its
// neighbours.
const QDate kMarch4(2024, 3, 4);
const QDate kMarch5(2024, 3, 5);
const QDate kMarch6(2024, 3, 6);

}  // namespace

// The key is built from the number of the year as it is: 987 gets no leading zero and 10000 keeps
// five digits, while month and day are padded to two. Keys of years with different lengths
// therefore do not sort as dates.
TEST_F(MadridTime, DayKeysAreLocalCalendarDaysWithThePlainYear) {
    EXPECT_EQ(workDay(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
    EXPECT_EQ(workDay(QDate(987, 12, 1)), QStringLiteral("987-12-01"));
    EXPECT_EQ(workDay(QDate(10000, 1, 9)), QStringLiteral("10000-01-09"));

    // Local midnight falls at 23:00 UTC in winter and 22:00 UTC in summer;
    // the changes (31 March and 27 October 2024) shift it within the night.
    const struct {
        // An instant in UTC, mostly chosen within an hour or so of local midnight. For example
        // 22:59:59Z on 4 March is 23:59:59 in Madrid, still the 4th, and one second later the 5th
        // begins.
        const char* utc;
        const char* day;
    } cases[] = {
        {"2024-03-04T22:59:59Z", "2024-03-04"}, {"2024-03-04T23:00:00Z", "2024-03-05"},
        {"2024-03-30T23:30:00Z", "2024-03-31"},  // 00:30 CET, the night of the change
        {"2024-03-31T01:30:00Z", "2024-03-31"},  // 03:30 CEST, just after it
        {"2024-03-31T21:59:00Z", "2024-03-31"}, {"2024-03-31T22:30:00Z", "2024-04-01"},  // summer: +2
        {"2024-10-26T22:30:00Z", "2024-10-27"},  // 00:30 CEST before the change back
        {"2024-10-27T22:30:00Z", "2024-10-27"},  // 23:30 CET after it
        {"2024-10-27T23:00:00Z", "2024-10-28"},
    };
    for (const auto& c : cases) {
        const auto time = parseServiceTime(QString::fromLatin1(c.utc));
        // Ends the test on a time that does not parse, because the next lines dereference the
        // optional.
        ASSERT_TRUE(time) << c.utc;
        EXPECT_EQ(workDay(localDate(*time)), QString::fromLatin1(c.day)) << c.utc;
        // The day must come out the same whether it is taken directly or from the full local date
        // and time, since callers may use either way.
        EXPECT_EQ(localDate(*time), localDateTime(*time).date()) << c.utc;
    }
}

// A finished trip stands on the days of its recorded activity: activity dates, stop times,
// closing, its own deposit. The planned day counts only when nothing readable was recorded, and
// with no readable plan either, the trip is on no board. In the first case the plan says the 6th,
// yet the trip shows on the 4th and 5th only.
TEST_F(MadridTime, FinishedTripsStandOnTheDaysOfTheirActivity) {
    const struct {
        const char* what;
        const char* trip;
        // The full set of days on which the trip must show, out of the three that are tried; empty
        // means none of them.
        std::vector<QDate> on;
    } cases[] = {
        {"closed: activity date of the 4th and a stop finished on the 5th, planned on the 6th",
         R"({"id":"t","status":"closed","scheduled_at":"2024-03-06T08:00:00Z","activity_dates":["2024-03-04"],
             "stops":[{"finished_at":"2024-03-05T09:00:00Z"},"not a stop",{"arrived_at":"nonsense"}]})",
         {kMarch4, kMarch5}},
        {"cancelled with nothing recorded: its planned day only",
         R"({"id":"t","status":"cancelled","scheduled_at":"2024-03-05T10:00:00Z"})",
         {kMarch5}},
        {"cancelled without a readable plan: no board", R"({"id":"t","status":"cancelled","scheduled_at":"soon"})", {}},
        {"closed at 23:30 UTC on the 4th, already the 5th in Madrid",
         R"({"id":"t","status":"closed","closed_at":"2024-03-04T23:30:00Z"})",
         {kMarch5}},
        {"open with its own deposit stored on the 6th",
         R"({"id":"t","status":"open","scheduled_at":"2024-03-04T08:00:00Z",
             "deposit":{"trip_id":"t","stored_at":"2024-03-06T08:00:00Z"}})",
         {kMarch6}},
        {"transferred with another leg's deposit: planned day only",
         R"({"id":"t","status":"transferred","scheduled_at":"2024-03-04T08:00:00Z",
             "deposit":{"trip_id":"other","stored_at":"2024-03-06T08:00:00Z"}})",
         {kMarch4}},
        {"deposit without a trip id counts for no trip",
         R"({"status":"closed","scheduled_at":"2024-03-04T08:00:00Z","deposit":{"stored_at":"2024-03-06T08:00:00Z"}})",
         {kMarch4}},
        {"numeric ids compare as text",
         R"({"id":7,"status":"closed","deposit":{"trip_id":"7","stored_at":"2024-03-05T08:00:00Z"}})",
         {kMarch5}},
        {"an unreadable closing still counts as no activity",
         R"({"id":"t","status":"closed","scheduled_at":"2024-03-06T08:00:00Z","closed_at":"yesterday"})",
         {kMarch6}},
    };
    for (const auto& c : cases) {
        const Json trip = parse(c.trip);
        EXPECT_TRUE(isFinishedBoardTrip(trip)) << c.what;
        // Every case is tried on all three days, so a day too many fails just as a missing day
        // does.
        for (const QDate& day : {kMarch4, kMarch5, kMarch6}) {
            const bool expected = std::find(c.on.begin(), c.on.end(), day) != c.on.end();
            EXPECT_EQ(belongsToDailyBoard(trip, day), expected) << c.what << " on " << workDay(day).toStdString();
        }
    }
}

// An unfinished trip that was not done stays on today's board however old its plan is, and so does
// one without a readable plan. A plan for a later day keeps it off the board, unless it is already
// in progress.
TEST_F(MadridTime, UnfinishedTripsStayFromTheirPlannedDayOn) {
    // Both predicates take the day as an argument, so the test fixes it and does not depend on the
    // machine's date.
    const QDate today(2024, 3, 5);
    const struct {
        const char* what;
        const char* trip;
        bool onToday;
        // Not simply the opposite of onToday: a trip in depot that is planned for tomorrow is on
        // neither list, because only some statuses count as upcoming.
        bool upcoming;
    } cases[] = {
        {"scheduled for tomorrow", R"({"status":"scheduled","scheduled_at":"2024-03-06T08:00:00Z"})", false, true},
        {"scheduled last week", R"({"status":"scheduled","scheduled_at":"2024-02-27T08:00:00Z"})", true, false},
        {"scheduled today", R"({"status":"scheduled","scheduled_at":"2024-03-05T08:00:00Z"})", true, false},
        {"in progress, planned tomorrow", R"({"status":"in_progress","scheduled_at":"2024-03-06T08:00:00Z"})", true,
         false},
        {"paused, planned tomorrow", R"({"status":"paused","scheduled_at":"2024-03-06T08:00:00Z"})", false, true},
        {"in depot, planned tomorrow", R"({"status":"in_depot","scheduled_at":"2024-03-06T08:00:00Z"})", false, false},
        {"tomorrow local, still today in UTC", R"({"status":"scheduled","scheduled_at":"2024-03-05T23:30:00Z"})", false,
         true},
        {"no plan", R"({"status":"scheduled"})", true, false},
        {"unreadable plan", R"({"status":"paused","scheduled_at":"tomorrow"})", true, false},
        {"no status, planned today", R"({"scheduled_at":"2024-03-05T08:00:00Z"})", true, false},
    };
    for (const auto& c : cases) {
        const Json trip = parse(c.trip);
        EXPECT_EQ(belongsToDailyBoard(trip, today), c.onToday) << c.what;
        EXPECT_EQ(isUpcomingAssignedTrip(trip, today), c.upcoming) << c.what;
    }
}

// Finished and active do not cover everything: in_depot, an empty status and a status in capitals
// belong to neither set. The comparison is therefore exact, and code that treats "not finished" as
// "active" would be wrong for a trip in depot.
TEST(TripStatusSets, FinishedActiveAndEditable) {
    const struct {
        const char* status;
        bool finished;
        bool active;
    } cases[] = {
        {"scheduled", false, true},   {"in_progress", false, true}, {"paused", false, true},
        {"open", true, false},        {"closed", true, false},      {"cancelled", true, false},
        {"transferred", true, false}, {"in_depot", false, false},   {"", false, false},
        {"CLOSED", false, false},
    };
    for (const auto& c : cases) {
        // The inner braces hold a text and a value, which the JSON library takes as a key with its
        // value, so this is an object and not a nested array.
        const Json trip = {{"status", c.status}};
        EXPECT_EQ(isFinishedBoardTrip(trip), c.finished) << c.status;
        EXPECT_EQ(activeWorkTrip(trip), c.active) << c.status;
        // Editing is checked against the active column: the statuses that may be edited are the
        // same ones that count as active work.
        EXPECT_EQ(canEditTrafficTrip(QString::fromUtf8(c.status)), c.active) << c.status;
    }
}

namespace {

// Turns the sorted pointers into plain texts, so that the result no longer depends on the JSON the
// pointers lead into.
QStringList idsOf(const std::vector<const Json*>& trips) {
    QStringList ids;
    for (const Json* t : trips) ids << QString::fromStdString(readId(*t, "id"));
    return ids;
}

// Sorts the same trips twice, once with the keyed sort and once with the pairwise comparator, and
// reports any difference. The two are separate ways to the same order, so a rule changed in one
// must be changed in the other. The pointers lead into `list`, which has to live until the ids
// have been read.
QStringList sorted(const Json& list) {
    std::vector<const Json*> trips;
    for (const Json& t : list) trips.push_back(&t);
    std::vector<const Json*> viaComparator = trips;
    // A stable sort keeps the input order of trips that compare equal, so the keyed sort is
    // expected to do the same.
    std::stable_sort(viaComparator.begin(), viaComparator.end(),
                     [](const Json* a, const Json* b) { return compareProfileTrips(*a, *b) < 0; });
    sortProfileTrips(trips);
    EXPECT_EQ(idsOf(trips), idsOf(viaComparator)) << "the keyed sort and the comparator disagree";
    return idsOf(trips);
}

}  // namespace

// The first difference decides: unfinished trips with a place come first by that place, then the
// rank of the status, then the plan, then the id. Places 2, none and 1 give c, a, b. A closed trip
// with place 1 still follows a scheduled one with place 9, because its place is ignored once it is
// finished.
TEST(DayOrder, WorkOrderThenStatusThenPlanThenId) {
    const struct {
        const char* what;
        const char* trips;
        QStringList order;
    } cases[] = {
        {"work orders 2, none and 1",
         R"([{"id":"a","status":"scheduled","work_order":2},{"id":"b","status":"scheduled"},
             {"id":"c","status":"scheduled","work_order":1}])",
         {"c", "a", "b"}},
        {"a placed scheduled trip before an in-progress one placed later",
         R"([{"id":"a","status":"in_progress","work_order":5},{"id":"b","status":"scheduled","work_order":1}])",
         {"b", "a"}},
        {"finished trips never sort by their place",
         R"([{"id":"a","status":"closed","work_order":1},{"id":"b","status":"scheduled","work_order":9},
             {"id":"c","status":"cancelled","work_order":0}])",
         {"b", "a", "c"}},
        {"status ranks without places",
         R"([{"id":"p","status":"paused"},{"id":"f","status":"open"},{"id":"d","status":"in_depot"},
             {"id":"i","status":"in_progress"},{"id":"s","status":"scheduled"}])",
         {"i", "d", "s", "p", "f"}},
        {"earlier plan first, then ids in code-unit order; numeric text is no place",
         R"([{"id":"b","scheduled_at":"2024-03-05T09:00:00Z"},{"id":"a","scheduled_at":"2024-03-05T10:00:00Z"},
             {"id":"B","scheduled_at":"2024-03-05T10:00:00Z"},{"id":"c","work_order":"1"}])",
         {"b", "B", "a", "c"}},
    };
    // In the last case b is planned at 09:00 and leads; B and a share 10:00, and the capital
    // letter has the lower code unit; c has no plan and its place is text, so it goes last.
    for (const auto& c : cases) EXPECT_EQ(sorted(parse(c.trips)), c.order) << c.what;
}

// The comparator gives a negative, zero or positive number. A trip without a plan sorts after
// every planned one, which the comparison of `late` with `none` checks.
TEST(DayOrder, ScheduledComparisonAndUnreadablePlans) {
    const Json early = parse(R"({"scheduled_at":"2024-03-05T08:00:00Z"})");
    const Json late = parse(R"({"scheduled_at":"2024-03-05T09:00:00+00:00"})");
    const Json none = parse(R"({})");
    EXPECT_LT(compareScheduledTrips(early, late), 0);
    EXPECT_GT(compareScheduledTrips(late, early), 0);
    EXPECT_EQ(compareScheduledTrips(early, early), 0);
    EXPECT_LT(compareScheduledTrips(late, none), 0);

    // Plans that do not parse among equal ranks: whatever the order, the
    // keyed sort neither fails nor loses a trip.
    Json list = Json::array();
    // 7919 shares no factor with 200, so the products modulo 200 visit each id from 0 to 199
    // exactly once, in a scattered order: 0, 119, 38 and so on. Every third plan is unreadable;
    // the others take hours 00 to 09, so the same time occurs many times and the id has to decide.
    for (int i = 0; i < 200; ++i) {
        list.push_back(
            {{"id", std::to_string((i * 7919) % 200)},
             {"status", "scheduled"},
             {"scheduled_at", i % 3 == 0 ? Json("never") : Json("2024-03-05T0" + std::to_string(i % 10) + ":00:00Z")}});
    }
    std::vector<const Json*> trips;
    for (const Json& t : list) trips.push_back(&t);
    sortProfileTrips(trips);
    QStringList ids = idsOf(trips);
    // Once duplicates are gone, 200 ids can remain only if each trip is still there exactly once;
    // a trip that was overwritten by a copy of another would lower the count.
    ids.sort();
    ids.removeDuplicates();
    EXPECT_EQ(ids.size(), 200);
}

// This test runs without the Madrid fixture, so it sets the language itself before it compares any
// text.
TEST(StopTexts, StagesAndTimings) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    const struct {
        const char* stage;
        bool load;
        const char* label;
    } stages[] = {
        {"arrived", true, "Llegada carga"},     {"arrived", false, "Llegada descarga"},
        {"start", true, "Entrada carga"},       {"start", false, "Entrada descarga"},
        {"finish", true, "Salida carga"},       {"finish", false, "Salida descarga"},
        {"anything", false, "Salida descarga"}, {"", true, "Salida carga"},
    };
    // Only "arrived" and "start" have texts of their own. Any other stage, even an empty one, gets
    // the text for leaving, so a misspelt stage shows as "Salida" and raises no error.
    for (const auto& c : stages) {
        EXPECT_EQ(stopStageLabel(QString::fromUtf8(c.stage), c.load), QString::fromUtf8(c.label)) << c.stage;
    }
    // The second argument chooses loading or unloading, the third waiting or operation. The
    // duration is passed in ready-made and is only appended.
    EXPECT_EQ(stopTimingLabel(QStringLiteral("12 min"), true, true), QStringLiteral("Espera carga: 12 min"));
    EXPECT_EQ(stopTimingLabel(QStringLiteral("5 min"), false, true), QStringLiteral("Espera descarga: 5 min"));
    EXPECT_EQ(stopTimingLabel(QStringLiteral("1 h"), true, false), QStringLiteral("Operación carga: 1 h"));
    EXPECT_EQ(stopTimingLabel(QStringLiteral("1 h"), false, false), QStringLiteral("Operación descarga: 1 h"));
    // The labels must follow a change of language at the next call. Only the difference from
    // Spanish is checked, so the English wording can change without breaking this test.
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    EXPECT_NE(stopStageLabel(QStringLiteral("arrived"), true), QStringLiteral("Llegada carga"));
    // The language is shared by the whole process, and later tests here expect Spanish messages
    // without setting it.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));

    // A time that is present is enough, readable or not: "x" counts as reached, while three
    // explicit nulls do not.
    EXPECT_TRUE(stopReached(parse(R"({"started_at":"x"})")));
    EXPECT_FALSE(stopReached(parse(R"({"arrived_at":null,"started_at":null,"finished_at":null})")));
}

// The checks run in a fixed order and the first that applies decides: the declared kind, then an
// explicit false in counts_as_freight, then cargo_transport, and only then the references of the
// stops. So a declared empty movement stays one even with counts_as_freight true, and
// cargo_transport is freight even if its only stop is a trailer pickup.
TEST(EmptyMovement, TheRuleFirstThatApplies) {
    const struct {
        const char* what;
        const char* trip;
        const char* stops;
        bool empty;
    } cases[] = {
        {"declared empty movement", R"({"activity_kind":"empty_trailer_movement","counts_as_freight":true})", "[]",
         true},
        {"not freight, whatever the stops", R"({"counts_as_freight":false,"activity_kind":"cargo_transport"})",
         R"([{"reference":"X"}])", true},
        {"cargo transport without the flag, whatever the stops", R"({"activity_kind":"cargo_transport"})",
         R"([{"reference":"RECOGIDA_REMOLQUE"}])", false},
        {"flag absent is not false", R"({"counts_as_freight":null})", "[]", false},
        {"no stops", R"({})", "[]", false},
        {"only a pickup, blank destination", R"({"destination":"  "})", R"([{"reference":"RECOGIDA_REMOLQUE"}])", true},
        {"only a pickup, no destination", R"({})", R"([{"reference":"RECOGIDA_REMOLQUE"}])", true},
        {"only a pickup, a named destination", R"({"destination":"Valencia"})",
         R"([{"reference":"RECOGIDA_REMOLQUE"}])", false},
        {"first stop at the loading point", R"({})",
         R"([{"reference":"EMPTY_AT_LOAD"},{"reference":"RECOGIDA_REMOLQUE"}])", false},
        {"pickup then loading point, named destination", R"({"destination":"Valencia"})",
         R"([{"reference":"RECOGIDA_REMOLQUE"},{"reference":"EMPTY_AT_LOAD"}])", true},
        {"a freight stop among them", R"({})",
         R"([{"reference":"RECOGIDA_REMOLQUE"},{"reference":"PED-1"},{"reference":"EMPTY_AT_LOAD"}])", false},
        {"entries that are not stops are skipped", R"({})", R"(["x",{"reference":"RECOGIDA_REMOLQUE"}])", true},
    };
    // When the stops decide, one freight reference among them is enough for false. A lone pickup
    // is an empty movement only while the destination is blank, whereas a pickup followed by the
    // loading point is one even with Valencia as destination.
    for (const auto& c : cases) {
        EXPECT_EQ(isEmptyTrailerMovement(parse(c.trip), parse(c.stops)), c.empty) << c.what;
    }
    // The form without a stops argument must also accept a trip that has no stops at all.
    EXPECT_FALSE(isEmptyTrailerMovement(parse(R"({})")));
}

TEST(EmptyMovement, FreightNumbersSkipEmptyMovements) {
    const Json list = parse(R"([{"id":"a","activity_kind":"cargo_transport"},
                                {"id":"b","destination":""},
                                {"id":"c"},
                                {"id":4,"counts_as_freight":false}])");
    std::vector<const Json*> trips;
    for (const Json& t : list) trips.push_back(&t);
    // Keyed by trip id. The first and the last trip have no entry, because their own fields
    // already decide what they are.
    const std::map<std::string, Json> stops = {
        {"b", parse(R"([{"reference":"RECOGIDA_REMOLQUE"}])")},
        {"c", parse(R"([{"reference":"PED-9"}])")},
    };
    // Trip a is freight 1. Trip b is an empty movement and repeats the count reached so far, 1.
    // Trip c is freight 2, and the last trip does not count as freight, so it stays at 2.
    const std::vector<int> expected = {1, 1, 2, 2};
    for (std::size_t i = 0; i < trips.size(); ++i) EXPECT_EQ(freightOrder(trips, i, stops), expected[i]) << i;
    // An index beyond the list is not an error: it gives the count for the whole list.
    EXPECT_EQ(freightOrder(trips, 99, stops), 2);
}

// Times are shown in local time and cut to the minute, not rounded: 23:59:59.999Z becomes 00:59 of
// the next day. A bare date is taken as local midnight, since midnight UTC would show as 01:00.
// Null, unreadable text and numbers all give a dash.
TEST_F(MadridTime, MovementTimesAndDurations) {
    const struct {
        Json value;
        const char* shown;
    } times[] = {
        {"2024-03-05T13:07:00Z", "05/03 14:07"},
        {"2024-03-31T01:30:00Z", "31/03 03:30"},  // the first hour of summer time
        {"2024-12-31T23:59:59.999Z", "01/01 00:59"},
        {"2024-03-05", "05/03 00:00"},
        {nullptr, "—"},
        {"", "—"},
        {"not a time", "—"},
        {1709644020, "—"},
    };
    for (const auto& c : times) EXPECT_EQ(movementTime(c.value), QString::fromUtf8(c.shown)) << c.value.dump();

    const struct {
        Json start;
        Json end;
        const char* shown;
    } spans[] = {
        {"2024-03-05T10:00:00Z", "2024-03-05T09:30:00Z", "0 h 0 min"},
        {"2024-03-05T10:00:00Z", "2024-03-05T12:05:00Z", "2 h 5 min"},
        {"2024-03-05T10:00:00Z", "2024-03-05T10:00:59Z", "0 h 0 min"},
        {"2024-03-30T23:00:00Z", "2024-03-31T03:00:00Z", "4 h 0 min"},  // across the change: real minutes
        {"2024-03-05T10:00:00Z", "2030-01-01T00:00:00Z", "16666 h 40 min"},
        {"2024-03-05T10:00:00Z", nullptr, "—"},
        {"soon", "2024-03-05T10:00:00Z", "—"},
    };
    // Spans are measured between instants, not between clock readings. From 23:00Z to 03:00Z the
    // clock in Madrid goes from 00:00 to 05:00, yet only four hours pass.
    for (const auto& c : spans) {
        EXPECT_EQ(between(c.start, c.end), QString::fromUtf8(c.shown)) << c.start.dump() << " → " << c.end.dump();
    }
}

// The type comes from what follows the last dot, in any letter case, and not from the bytes. So
// "a.pdf.png" is a PNG, and "pdf" without a dot falls back to JPEG like any other unknown name.
TEST(DeliveryNotes, ContentTypesAndUnreadableFiles) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"albaran.PDF", "application/pdf"}, {"foto.PNG", "image/png"},       {"foto.jpeg", "image/jpeg"},
        {"sin punto", "image/jpeg"},        {"a.pdf.png", "image/png"},      {"pdf", "image/jpeg"},
        {".pdf", "application/pdf"},        {"scan.Pdf", "application/pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(albaranContentType(QString::fromUtf8(c.name)), QString::fromUtf8(c.type)) << c.name;
    }

    PickedResult picked = {{QStringLiteral("a.pdf"), 3, QByteArray("pdf")}, {QStringLiteral("b.png"), 2, "pn"}};
    const QList<TripAlbaran> notes = albaransFromPicked(picked);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[1].name, QStringLiteral("b.png"));
    EXPECT_EQ(notes[1].contentType, QStringLiteral("image/png"));
    EXPECT_EQ(notes[1].bytes, QByteArray("pn"));

    // One empty file refuses the whole selection, although the two before it can be read; no
    // partial list is returned.
    picked.append({QStringLiteral("vacío.jpg"), 0, QByteArray()});
    try {
        albaransFromPicked(picked);
        FAIL() << "an empty file was taken";
    } catch (const KorvelanApiException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("No se pudo leer el documento."));
        // The refusal arises before any request is sent, so the exception carries no status code.
        EXPECT_FALSE(error.statusCode());
    }
}

// The address is trimmed and then encoded as one query value. The ampersand in it would otherwise
// end the destination and start another parameter, which the count of three items at the end would
// reveal.
TEST(Directions, TrimmedAddressAtTheConfiguredService) {
    AppConfiguration::setDirectionsServiceForTesting(QUrl(QStringLiteral("https://maps.example.test")));
    const QUrl url = googleMapsDirections(QStringLiteral("  Calle Mayor 5 & 7, Zaragoza  "));
    // The override is shared by the whole process, so it is dropped as soon as the link is built.
    // The last check needs the default service, and so may later tests.
    AppConfiguration::setDirectionsServiceForTesting(std::nullopt);
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.host(), QStringLiteral("maps.example.test"));
    EXPECT_EQ(url.path(), QStringLiteral("/maps/dir/"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("api")), QStringLiteral("1"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("destination"), QUrl::FullyDecoded),
              QStringLiteral("Calle Mayor 5 & 7, Zaragoza"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("travelmode")), QStringLiteral("driving"));
    EXPECT_EQ(query.queryItems().size(), 3);

    EXPECT_EQ(googleMapsDirections(QStringLiteral("x")).host(), QStringLiteral("www.google.com"));
}
