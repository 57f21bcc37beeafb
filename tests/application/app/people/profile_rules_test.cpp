// The rules of the profile pages that need no service: the identity number,
// the save bodies, the day of trips and its trip cards' stops, and the
// coordinator's month totals.
#include <gtest/gtest.h>

#include <QDateTime>

#include "application/app/people/profile_settings_page.h"
#include "application/app/people/profile_trips.h"
#include "application/app/people/staff_profile_page.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;

namespace {

// Feeds hand-made JSON and form values to the rules behind the profile pages and compares what
// they return, so no window is opened and no request is sent. Trips are plain JSON objects, partly
// built by `tripOn`, and their stops come separately in a map keyed by trip id, where an empty map
// means that nothing is known about the stops. The tests share no data, but the display language
// is a global setting, so the tests that compare translated words set it to Spanish first.
Json tripOn(const char* id, const char* status, const QDate& day, int hour, bool freight = true) {
    // The hour is local and is written as UTC, so the trip falls on `day` in whatever zone the
    // test runs: hour 6 in a zone two hours ahead becomes 04:00 with a Z.
    const QString at = QDateTime(day, QTime(hour, 0)).toUTC().toString(Qt::ISODate);
    Json trip = {{"id", id},
                 {"status", status},
                 {"scheduled_at", at.toStdString()},
                 {"loading_at", at.toStdString()},
                 {"origin", "Zaragoza"},
                 {"destination", "Valencia"},
                 {"activity_kind", freight ? "cargo_transport" : "empty_trailer_movement"}};
    // A freight trip leaves the key out, so the numbering test also covers trips that carry no
    // flag.
    if (!freight) trip["counts_as_freight"] = false;
    return trip;
}

}  // namespace

TEST(ProfileRules, IdentityNumbers) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The pairs around each limit fix the length at 5 to 24 characters: 4 and 25 digits fail, 5
    // and 24 pass. Outer blanks, hyphens and lower case are accepted, while an inner blank, a dot
    // and a letter such as Ñ are not.
    const Case cases[] = {{"1234", false},
                          {"12345", true},
                          {"X1234567L", true},
                          {"x1234567l", true},
                          {"  Y-1234567  ", true},
                          {"1234567890123456789012345", false},
                          {"123456789012345678901234", true},
                          {"1234 5678", false},
                          {"1234.5678", false},
                          {"", false},
                          {"ÑAB12345", false}};
    // Ñ takes two bytes in the source, so decoding as UTF-8 is what makes it reach the rule as one
    // letter.
    for (const Case& c : cases) EXPECT_EQ(validIdentityNumber(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(ProfileRules, SaveBodiesOfTheOwnAndTheSuperiorsPage) {
    // The stored plate differs from the form's "1234ABC" just in blanks and case, which must not
    // count as a change on one's own page.
    const Json member = {{"id", "m-1"}, {"full_name", "Ana Gil"}, {"plate", " 1234abc "}, {"role", "driver"}};
    ProfileFormValues values;
    values.name = QStringLiteral(" Ana Gil ");
    values.phone = QStringLiteral("   ");
    values.plate = QStringLiteral("1234ABC");
    values.identityNumber = QStringLiteral(" x123456l ");
    // `assignments_allowed` is left at its default here, and the superior's body below shows it
    // going out as false.
    values.extras = true;
    values.state = QStringLiteral("paused");

    // Own page: an unchanged plate and name are left out, no rights.
    EXPECT_EQ(profileSaveBody(member, true, values, false),
              (Json{{"telephone", nullptr}, {"identity_number", "X123456L"}}));
    // Superior's page: plate and rights always, the state only when confirmed.
    EXPECT_EQ(profileSaveBody(member, false, values, true), (Json{{"telephone", nullptr},
                                                                  {"identity_number", "X123456L"},
                                                                  {"plate", "1234ABC"},
                                                                  {"extras_allowed", true},
                                                                  {"assignments_allowed", false},
                                                                  {"state", "paused"}}));
    // An emptied plate: null from one's own page, the empty text from a superior's.
    values.plate.clear();
    // The name now differs from the stored one after trimming, so the own page has to send it.
    values.name = QStringLiteral("Ana Gil Ruiz");
    const Json own = profileSaveBody(member, true, values, false);
    // `at` throws when the key is missing, so this passes only for a plate that is present and
    // null, not for one left out.
    EXPECT_TRUE(own.at("plate").is_null());
    EXPECT_EQ(own.at("full_name"), "Ana Gil Ruiz");
    EXPECT_EQ(profileSaveBody(member, false, values, false).at("plate"), "");
    // A coordinator's own page still sends an empty identity number.
    values.identityNumber.clear();
    EXPECT_EQ(profileSaveBody(Json{{"role", "owner"}}, true, values, false).at("identity_number"), "");
}

TEST(ProfileRules, AMemberWithoutAStateCountsAsChanged) {
    EXPECT_TRUE(accessStateChanged(Json{{"id", "m-1"}}, QStringLiteral("active")));
    // A null state is a key that exists, a different case from the missing key above, and it must
    // give the same answer.
    EXPECT_TRUE(accessStateChanged(Json{{"state", nullptr}}, QStringLiteral("active")));
    EXPECT_FALSE(accessStateChanged(Json{{"state", "active"}}, QStringLiteral("active")));
    EXPECT_TRUE(accessStateChanged(Json{{"state", "active"}}, QStringLiteral("blocked")));
}

TEST(ProfileRules, TheDayListsNumberFreightTripsOnly) {
    // Read once, so the trips and the lists use the same date even if midnight passes during the
    // test.
    const QDate today = QDate::currentDate();
    // The input order is mixed on purpose: c is the earliest trip of today but closed, m is no
    // freight, and u2 comes before the nearer u1.
    std::vector<Json> trips = {tripOn("a", "in_progress", today, 6),
                               tripOn("m", "scheduled", today, 9, false),
                               tripOn("b", "scheduled", today, 12),
                               tripOn("c", "closed", today, 3),
                               tripOn("u2", "scheduled", today.addDays(3), 8),
                               tripOn("u1", "scheduled", today.addDays(1), 8)};
    trips[0]["work_order"] = 1;
    trips[1]["work_order"] = 2;
    trips[2]["work_order"] = 3;
    const profile_trips::StopsByTrip stops;
    // The lists hold pointers to trips, not copies, so `trips` has to stay alive and unresized
    // while they are read.
    const profile_trips::TripLists lists = profile_trips::tripLists(trips, stops, today);
    std::vector<std::string> ids;
    for (const Json* t : lists.today) ids.push_back(t->at("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "m", "b", "c"}));
    // Numbers follow the order shown and m gets 0 without using one up: b is number 2 although its
    // `work_order` is 3. The closed c is still counted.
    EXPECT_EQ(profile_trips::tripNumbers(lists.today, stops), (std::vector<int>{1, 0, 2, 3}));
    // An ASSERT and not an EXPECT, because the next line reads the second entry and must not run
    // on a shorter list.
    ASSERT_EQ(lists.order.size(), 2u);
    EXPECT_EQ(lists.order[1]->at("id"), "b");
    // Matches the trips of today that are not closed: a, m and b.
    EXPECT_EQ(lists.active.size(), 3u);
    ASSERT_EQ(lists.upcoming.size(), 2u);
    EXPECT_EQ(lists.upcoming[0]->at("id"), "u1");
}

TEST(ProfileRules, ACardsStopsFromTheTripAndADepositedSegment) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    Json trip = {{"id", "t-1"},
                 {"origin", "Getafe"},
                 {"destination", "Sevilla"},
                 {"scheduled_at", "2026-03-02T06:00:00Z"},
                 {"unloading_at", "2026-03-02T16:00:00Z"}};
    // Without stored stops the card gets two made from the trip itself: origin with
    // `scheduled_at`, since this trip has no `loading_at`, and destination with `unloading_at`.
    Json made = profile_trips::shownStops(trip, {});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].at("kind"), "load");
    EXPECT_EQ(made[0].at("place"), "Getafe");
    EXPECT_EQ(made[0].at("appointment_at"), "2026-03-02T06:00:00Z");
    EXPECT_EQ(made[1].at("place"), "Sevilla");
    EXPECT_EQ(made[1].at("appointment_at"), "2026-03-02T16:00:00Z");
    // Both a missing value and a text that is no time give the dash, so the card has something to
    // show in either case.
    EXPECT_EQ(profile_trips::hour(nullptr), QStringLiteral("—"));
    const Json bad = "mañana";
    EXPECT_EQ(profile_trips::hour(&bad), QStringLiteral("—"));

    trip["status"] = "transferred";
    trip["deposit"] = {{"trip_id", "t-1"},
                       {"state", "stored"},
                       {"stored_at", "2026-03-02T07:40:00Z"},
                       {"parking_name", "Parking Legazpi"},
                       {"parking_address", "Paseo de la Chopera 2"}};
    profile_trips::StopsByTrip stops;
    // Just the loading has a finish time; the unloading was still open when the trailer was left
    // at the deposit.
    stops["t-1"] = Json::array({{{"id", "s-1"}, {"kind", "load"}, {"finished_at", "2026-03-02T06:50:00Z"}},
                                {{"id", "s-2"}, {"kind", "unload"}}});
    const Json segment = profile_trips::shownStops(trip, stops);
    // Still two stops, but not the stored two: the finished s-1 stays, and the deposit takes the
    // place of the open s-2.
    ASSERT_EQ(segment.size(), 2u);
    EXPECT_EQ(segment[0].at("id"), "s-1");
    EXPECT_EQ(segment[1].at("kind"), "other");
    EXPECT_EQ(segment[1].at("business_name"), "Remolque en depósito");
    EXPECT_EQ(segment[1].at("place"), "Parking Legazpi · Paseo de la Chopera 2");
    // The deposit counts as a finished stop, with `stored_at` as its finish time.
    EXPECT_EQ(segment[1].at("finished_at"), "2026-03-02T07:40:00Z");
}

TEST(ProfileRules, StatusLabels) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    EXPECT_EQ(profile_trips::statusLabel(QStringLiteral("open")), QStringLiteral("Completado"));
    EXPECT_EQ(profile_trips::statusLabel(QStringLiteral("transferred")), QStringLiteral("Transporte continuado"));
    // This status and an empty one both read as pending, so the label is not left blank.
    EXPECT_EQ(profile_trips::statusLabel(QStringLiteral("in_depot")), QStringLiteral("Pendiente"));
    EXPECT_EQ(profile_trips::statusLabel(QString()), QStringLiteral("Pendiente"));
}

TEST(ProfileRules, MonthTotals) {
    const auto totals =
        StaffProfilePage::monthTotals(Json{{"days", Json::array({{{"work_minutes", 100.9}, {"worked", true}},
                                                                 {{"work_minutes", 25}, {"worked", false}},
                                                                 "not a day",
                                                                 {{"worked", true}}})}});
    // 100.9 + 25 gives 125, so the fraction is dropped and not rounded up to 126. The day not
    // marked as worked still adds its 25 minutes, the entry that is no object is skipped, and the
    // day without minutes adds nothing.
    EXPECT_EQ(totals.minutes, 125);
    EXPECT_EQ(totals.minutes / 60, 2);
    EXPECT_EQ(totals.minutes % 60, 5);
    // Counts the first and the last entry: the `worked` flag decides, with or without minutes.
    EXPECT_EQ(totals.workedDays, 2);
    EXPECT_EQ(StaffProfilePage::monthTotals(Json::object()).minutes, 0);
    // The month is padded to two digits and the day is dropped.
    EXPECT_EQ(StaffProfilePage::monthText(QDate(2026, 1, 15)), QStringLiteral("2026-01"));
}
