// The day board's rules without the service: the cards' cases (no stop, one,
// three, docks, a paused trip, a deposit, a refusal), the numbering of the
// list's blocks, the order of the day's trips and the board's texts.
#include <gtest/gtest.h>

#include <QToolButton>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "application/app/trips/stop_labels.h"
#include "application/app/workdays/day_board_stop_list.h"
#include "application/app/workdays/driver_journey_cards.h"
#include "application/app/workdays/driver_journeys.h"
#include "application/components/gradient_button.h"
#include "application/components/incident_pulse_icon.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/wrap_anywhere_label.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::dayboard;

namespace {

// The expected texts below are Spanish literals, so the language is set before each test that goes
// through this fixture. It is set by a static call and not put back afterwards.
class Spanish : public ::testing::Test {
protected:
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};
using DayBoardCards = Spanish;
using DayBoardRules = Spanish;

// A fixed present keeps the waits and times on the cards the same in every run. at() counts from
// the same number of seconds, so the two must change together.
const WallTime kNow = WallTime(std::chrono::seconds(1'760'000'000));

// A time as the service writes it, relative to kNow: at(-7) is seven minutes ago, at(60) an hour
// ahead. The Z in the format is quoted, plain text, so the moment is turned to UTC first;
// otherwise a local hour would be labelled as UTC.
std::string at(int minutesFromNow) {
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(1'760'000'000).addSecs(minutesFromNow * 60);
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

// A stop nobody has reached yet: it has an appointment but no arrived_at, started_at or
// finished_at. Tests add those keys to move it on. An empty business makes the title fall back to
// the place, as in "Parada · Calle 1".
Json stopOf(const char* id, const char* kind, const char* business = "Almacén", const char* place = "Calle 1") {
    return Json{{"id", id}, {"kind", kind}, {"business_name", business}, {"place", place}, {"appointment_at", at(60)}};
}

// A freight trip, under way unless a status is given. Its origin and destination are fixed because
// expected texts such as "Carga · Zaragoza" and "Zaragoza → Valencia" are built from them.
Json tripOf(const char* id, const char* status = "in_progress") {
    return Json{{"id", id},
                {"status", status},
                {"origin", "Zaragoza"},
                {"destination", "Valencia"},
                {"scheduled_at", at(0)},
                {"activity_kind", "cargo_transport"}};
}

// Differs from a trip in its kind and in counts_as_freight. boardEntries gives such an entry the
// number 0, and movedOrder neither moves it nor counts its place.
Json movementOf(const char* id, const char* status = "scheduled") {
    Json t = tripOf(id, status);
    t["activity_kind"] = "empty_trailer_movement";
    t["counts_as_freight"] = false;
    return t;
}

// Everything a card says, in a fixed order: the stop lists' rows first, as the list reports them
// through texts(), then the labels, then the buttons. findChildren does not look at visibility, so
// a hidden label's text is in the result too. Tests that compare the whole list depend on this
// order.
QStringList labels(QWidget* card) {
    QStringList out;
    for (DayBoardStopList* stops : card->findChildren<DayBoardStopList*>()) out << stops->texts();
    for (QLabel* label : card->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) out << label->text();
    }
    for (QPushButton* button : card->findChildren<QPushButton*>()) {
        if (!button->text().isEmpty()) out << button->text();
    }
    return out;
}

// An empty rows, shows or hides leaves that check out. An empty button is different: it demands
// that the card has no progress button at all.
struct CardCase {
    const char* name;
    Json trip;
    Json stops;
    // Expected: the stop rows' keys, the progress button's label ("" when
    // none), a text the card shows and one it does not.
    QStringList rows;
    QString button;
    QString shows;
    QString hides;
};

}  // namespace

// Each case builds its own card at kNow and reads it back through the child widgets. The expected
// rows follow the number of stops: none gives a load and an unload row keyed by the trip's id, one
// gives the same stop's key twice, and from two on each stop has its own row.
TEST_F(DayBoardCards, EachCaseShowsItsRowsButtonAndTexts) {
    Json paused = tripOf("t-p", "paused");
    Json deposit = tripOf("t-d");
    // A deposit on its way leaves the trip's status at "En curso" but takes the progress button
    // away, so no arrival can be reported from the card.
    deposit["deposit"] = {{"trip_id", "t-d"}, {"state", "en_route"}};
    Json refused = stopOf("s-r2", "unload");
    refused["arrived_at"] = at(-3);
    refused["delivery_refusal"] = {{"active", true}};
    Json started = stopOf("s-a1", "load");
    // Seven minutes before kNow with no start is a wait of "0 h 07 min". The arrival being done,
    // the button moves on from "Llegada carga" to "Entrada carga".
    started["arrived_at"] = at(-7);
    Json docked = stopOf("s-m2", "unload");
    // This dock already carries the word, so the card must not put "Muelle" before it a second
    // time.
    docked["dock"] = "Muelle 7";
    Json numbered = stopOf("s-m1", "load");
    // The blanks tell the two layouts apart. With two stops the dock is trimmed and reads "Muelle
    // 4"; with three it is shown as received after the colon, "Muelle:  4 ".
    numbered["dock"] = " 4 ";
    Json other = stopOf("s-3b", "other", "");
    const std::vector<CardCase> cases = {
        {"no stops",
         tripOf("t-0"),
         Json::array(),
         {"stop-line-t-0-load", "stop-line-t-0-unload"},
         "",
         "Carga · Zaragoza",
         "Muelle"},
        {"one stop",
         tripOf("t-1"),
         Json::array({stopOf("s-1", "load")}),
         {"stop-line-s-1", "stop-line-s-1"},
         "Llegada carga",
         "Descarga · Almacén",
         "Muelle"},
        {"three stops",
         tripOf("t-3"),
         Json::array({stopOf("s-3a", "load"), other, stopOf("s-3c", "unload")}),
         {"stop-line-s-3a", "stop-line-s-3b", "stop-line-s-3c"},
         "Llegada carga",
         "Parada · Calle 1",
         "Sin dirección"},
        {"docks, compact",
         tripOf("t-m"),
         Json::array({numbered, docked}),
         {"stop-line-s-m1", "stop-line-s-m2"},
         "Llegada carga",
         "Muelle 7",
         "Muelle Muelle 7"},
        {"dock number, compact",
         tripOf("t-n"),
         Json::array({numbered, stopOf("s-n2", "unload")}),
         {"stop-line-s-m1", "stop-line-s-n2"},
         "Llegada carga",
         "Muelle 4",
         "Muelle: 4"},
        {"docks, full",
         tripOf("t-f"),
         Json::array({numbered, other, docked}),
         {"stop-line-s-m1", "stop-line-s-3b", "stop-line-s-m2"},
         "Llegada carga",
         "Muelle:  4 ",
         "Muelle Muelle 7"},
        {"waiting to load",
         tripOf("t-w"),
         Json::array({started, stopOf("s-w2", "unload")}),
         {"stop-line-s-a1", "stop-line-s-w2"},
         "Entrada carga",
         "Espera carga: 0 h 07 min",
         "Operación"},
        {"paused",
         paused,
         Json::array({started}),
         {"stop-line-s-a1", "stop-line-s-a1"},
         "",
         "En pausa",
         "Espera carga"},
        {"deposit on its way",
         deposit,
         Json::array({stopOf("s-d1", "load")}),
         {"stop-line-s-d1", "stop-line-s-d1"},
         "",
         "En curso",
         "Llegada"},
        {"refused delivery", tripOf("t-r"), Json::array({stopOf("s-r1", "load"), refused}), {}, "", "", ""},
        {"scheduled",
         tripOf("t-s", "scheduled"),
         Json::array({stopOf("s-s1", "load")}),
         {},
         "Llegada carga",
         "Asignado",
         "Carta de porte"},
    };
    for (const CardCase& c : cases) {
        // Names the case in a failure's output, since all of them fail on the same lines.
        SCOPED_TRACE(c.name);
        Json tripWithStops = c.trip;
        // The load is given all three of its times here, so the refused unload becomes the stop in
        // turn. With the load still open the card would offer "Llegada carga", as in the case with
        // one stop, and the refusal would not be tried. The table's expectations are skipped for
        // this case.
        if (QString(c.name) == QLatin1String("refused delivery")) {
            Json finished = c.stops;
            finished[0]["arrived_at"] = at(-60);
            finished[0]["started_at"] = at(-50);
            finished[0]["finished_at"] = at(-40);
            DayBoardCard card({c.trip, finished, 1}, {}, kNow);
            EXPECT_EQ(card.findChild<GradientButton*>("stop-progress"), nullptr);
            continue;
        }
        DayBoardCard card({c.trip, c.stops, 2}, {}, kNow);
        QStringList rows;
        for (DayBoardStopList* stops : card.findChildren<DayBoardStopList*>()) {
            for (const QString& key : stops->stopKeys()) rows << QStringLiteral("stop-line-") + key;
        }
        if (!c.rows.isEmpty()) {
            EXPECT_EQ(rows, c.rows);
        }
        auto* button = card.findChild<GradientButton*>("stop-progress");
        if (c.button.isEmpty()) {
            EXPECT_EQ(button, nullptr);
        } else {
            // The label is read through this pointer next, so a missing button ends the whole
            // test, the remaining cases included.
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->label(), c.button);
        }
        const QString all = labels(&card).join(u'|');
        if (!c.shows.isEmpty()) {
            EXPECT_TRUE(all.contains(c.shows)) << all.toStdString();
        }
        if (!c.hides.isEmpty()) {
            EXPECT_FALSE(all.contains(c.hides)) << all.toStdString();
        }
        EXPECT_EQ(card.findChild<QPushButton*>("trip-heading")->text(), QStringLiteral("Viaje 2"));
    }
}

// The list is one widget that holds the keyboard focus for all its stops and moves it between them
// itself, so the test asks the list which stop is focused instead of asking Qt.
TEST_F(DayBoardCards, StopTitlesAreButtonsForTheKeyboard) {
    std::vector<std::string> opened;
    CardActions actions;
    actions.openTrip = [&](const Json& trip) { opened.push_back(trip.value("id", "")); };
    Json other = stopOf("s-k2", "other", "");
    QWidget window;
    auto* card =
        new DayBoardCard({tripOf("t-k"), Json::array({stopOf("s-k1", "load"), other, stopOf("s-k3", "unload")}), 1},
                         actions, kNow, &window);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget reports hasFocus() only while its window is active, so the key presses wait for
    // that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* stops = card->findChild<DayBoardStopList*>();
    ASSERT_NE(stops, nullptr);
    // The focus comes in as it would by Tab, and the list then begins at its first stop.
    stops->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(stops->hasFocus());
    EXPECT_EQ(stops->rows()[static_cast<std::size_t>(stops->focusedStop())].key, QStringLiteral("s-k1"));
    // The accessible name follows the focused stop, so a screen reader hears that stop and not the
    // list. With a business it reads title, then place; without one the place stands in the title.
    EXPECT_EQ(stops->accessibleName(), QStringLiteral("Carga · Almacén, Calle 1"));
    // Tab walks the stops, Shift+Tab back; Enter and Space open the trip.
    QTest::keyClick(stops, Qt::Key_Tab);
    EXPECT_EQ(stops->rows()[static_cast<std::size_t>(stops->focusedStop())].key, QStringLiteral("s-k2"));
    EXPECT_EQ(stops->accessibleName(), QStringLiteral("Parada · Calle 1"));
    QTest::keyClick(stops, Qt::Key_Return);
    QTest::keyClick(stops, Qt::Key_Backtab);
    EXPECT_EQ(stops->rows()[static_cast<std::size_t>(stops->focusedStop())].key, QStringLiteral("s-k1"));
    QTest::keyClick(stops, Qt::Key_Space);
    // Both stops open the same trip: Enter was pressed on s-k2 and Space on s-k1, and each call
    // carried t-k.
    EXPECT_EQ(opened, std::vector<std::string>({"t-k", "t-k"}));
    // Past the last stop Tab leaves the list.
    QTest::keyClick(stops, Qt::Key_Tab);
    // From s-k1 two presses reach s-k2 and s-k3. The third finds no stop after it and is left to
    // Qt's normal focus order.
    QTest::keyClick(stops, Qt::Key_Tab);
    QTest::keyClick(stops, Qt::Key_Tab);
    EXPECT_FALSE(stops->hasFocus());
}

// The button and its icon exist in both rounds with the same size. Only the movement depends on
// the count: 2 pulses, 0 rests.
TEST_F(DayBoardCards, ARunningTripsIncidentsIconPulsesOnlyWhileSomeAreUnseen) {
    for (const int unseen : {2, 0}) {
        CardInputs inputs{tripOf("t-inc"), Json::array({stopOf("s-i1", "load")}), 1};
        inputs.incidents = unseen;
        DayBoardCard card(inputs, {}, kNow);
        card.show();  // a covered icon stays still
        auto* button = card.findChild<QToolButton*>(QStringLiteral("trip-incidents"));
        ASSERT_NE(button, nullptr);
        auto* icon = button->findChild<IncidentPulseIcon*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->pulsing(), unseen > 0) << unseen;
        EXPECT_EQ(icon->iconSize(), 26);
    }
}

// A transferred trip would read as handed over, but with a stored deposit its title becomes "Tramo
// finalizado", followed by the trailer, the parking and the pickup. There is no pickup in the
// data, hence "Recogida sin asignar".
TEST_F(DayBoardCards, AHandedOverTripThatEndedInADepositIsALegFinished) {
    Json t = tripOf("t-9", "transferred");
    t["trailer_plate"] = "R-1";
    t["deposit"] = {{"trip_id", "t-9"}, {"state", "stored"}, {"stored_at", at(-30)}, {"parking_name", "Parking Norte"}};
    CardInputs inputs{t, Json::array(), 3};
    // Asks for the short card. On the board this flag comes from boardEntries; here it is set by
    // hand because the card is built directly.
    inputs.completed = true;
    DayBoardCard card(inputs, {}, kNow);
    const QStringList shown = labels(&card);
    EXPECT_TRUE(shown.contains(QStringLiteral("Viaje 3 · Tramo finalizado")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Remolque en depósito · R-1")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Parking Norte")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Recogida sin asignar")));

    Json cancelled = tripOf("t-c", "cancelled");
    cancelled["cancellation_reason"] = "El cliente anuló la carga.";
    CardInputs other{cancelled, Json::array(), 4};
    other.completed = true;
    DayBoardCard short_(other, {}, kNow);
    // Comparing the whole list also shows what is absent: labels() collects stop rows and button
    // texts too, so a short card has neither.
    EXPECT_EQ(labels(&short_),
              QStringList({"Viaje 4 · Cancelado", "Zaragoza → Valencia", "El cliente anuló la carga."}));
}

// Freight trips are counted in the order of the list, and a movement takes 0 without using up a
// number. So a, b, m and c get 1, 2, 0 and 3.
TEST_F(DayBoardRules, TheListsBlocksAndTheirNumbers) {
    // Two trips in progress, a movement, a closed freight trip; no later trips.
    StopsByTrip stops;
    std::vector<Json> day = {tripOf("a"), tripOf("b"), movementOf("m"), tripOf("c", "closed")};
    std::vector<BoardEntry> entries = boardEntries(day, {}, stops);
    // The loop below indexes expected by the entries' positions, so the sizes must agree before it
    // runs.
    ASSERT_EQ(entries.size(), 4u);
    const std::vector<std::pair<QString, int>> expected = {
        {"ordered-trip-a", 1}, {"ordered-trip-b", 2}, {"movement-m", 0}, {"finished-trip-c", 3}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].key, expected[i].first);
        EXPECT_EQ(entries[i].number, expected[i].second);
    }
    EXPECT_FALSE(entries[3].completed) << "a finished freight trip keeps its full card";

    // With later trips: they come numbered from 1 after their heading, the
    // finished trips after them.
    entries = boardEntries(day, {tripOf("u1", "scheduled"), tripOf("u2", "paused")}, stops);
    QStringList keys;
    QList<int> numbers;
    for (const BoardEntry& e : entries) {
        keys << e.key;
        numbers << e.number;
    }
    EXPECT_EQ(keys, QStringList({"ordered-trip-a", "ordered-trip-b", "movement-m", "upcoming-heading",
                                 "upcoming-trip-u1", "upcoming-trip-u2", "finished-trip-c"}));
    // Later trips have a count of their own: u1 and u2 are 1 and 2 again, and the finished trip
    // after them still carries 3, its number among the day's trips. The heading is an entry as
    // well, with 0.
    EXPECT_EQ(numbers, QList<int>({1, 2, 0, 0, 1, 2, 3}));

    // A cancelled or handed-over trip and a finished movement get the short card.
    entries =
        boardEntries({tripOf("x", "cancelled"), tripOf("y", "transferred"), movementOf("z", "closed")}, {}, stops);
    for (const BoardEntry& e : entries) EXPECT_TRUE(e.completed) << e.key.toStdString();
}

// A place is counted from 1 among the numbered trips still open. The moved trip is put into that
// shorter list, which then refills the slots of the day around the movements.
TEST_F(DayBoardRules, MovingATripKeepsTheMovementsInPlace) {
    StopsByTrip stops;
    const std::vector<Json> day = {tripOf("1"), movementOf("m"), tripOf("2", "scheduled"), tripOf("3", "scheduled"),
                                   tripOf("f", "closed")};
    const auto idsOf = [](const std::vector<Json>& trips) {
        QStringList out;
        for (const Json& t : trips) out << QString::fromStdString(t["id"].get<std::string>());
        return out;
    };
    // The open trips are 1, 2, 3. Moving 3 to the first place gives 3, 1, 2, and with m staying in
    // the second slot the day reads 3, m, 1, 2. The closed trip is left out of the result.
    const std::optional<std::vector<Json>> moved = movedOrder(day, stops, QStringLiteral("3"), 1);
    ASSERT_TRUE(moved);
    EXPECT_EQ(idsOf(*moved), QStringList({"3", "m", "1", "2"}));
    // The other way round: 1 goes behind 2 and 3, and m keeps the second slot.
    EXPECT_EQ(idsOf(*movedOrder(day, stops, QStringLiteral("1"), 3)), QStringList({"2", "m", "3", "1"}));
    // Not a move: outside the places, the movement, a finished trip.
    for (const auto& [id, place] : std::vector<std::pair<QString, int>>{{"1", 0}, {"1", 4}, {"m", 1}, {"f", 1}}) {
        EXPECT_FALSE(movedOrder(day, stops, id, place)) << id.toStdString() << " to " << place;
    }
}

// A move names its trip by id, so an empty id or one that occurs twice cannot say which trip is
// meant. A movement does not count towards the two.
TEST_F(DayBoardRules, TheOrderButtonNeedsTwoDistinctNumberedTrips) {
    StopsByTrip stops;
    const std::vector<std::pair<const char*, std::vector<Json>>> cases = {
        {"one trip", {tripOf("1"), movementOf("m")}},
        {"a trip without id", {tripOf("1"), tripOf("")}},
        {"the same id twice", {tripOf("1"), tripOf("1", "scheduled")}},
    };
    for (const auto& [name, day] : cases) {
        EXPECT_FALSE(canReorder(numberedTrips(day, stops))) << name;
    }
    EXPECT_TRUE(canReorder(numberedTrips({tripOf("1"), tripOf("2", "in_depot")}, stops)));
}

TEST_F(DayBoardRules, TimesDocksAndStatusLabels) {
    EXPECT_EQ(durationText(65), QStringLiteral("1 h 05 min"));
    // The hours stay even at zero and the minutes are padded to two digits; 65 minutes above is
    // one hour and 05.
    EXPECT_EQ(durationText(7), QStringLiteral("0 h 07 min"));
    // The word is recognised whatever its case and the text is kept as written. A bare number gets
    // the word in front, with a colon in the full layout.
    EXPECT_EQ(dockText(QStringLiteral("MUELLE 3"), true), QStringLiteral("MUELLE 3"));
    EXPECT_EQ(dockText(QStringLiteral("4"), true), QStringLiteral("Muelle 4"));
    EXPECT_EQ(dockText(QStringLiteral("4"), false), QStringLiteral("Muelle: 4"));
    const Json bad = "no es una hora";
    EXPECT_EQ(timeOf(&bad), QStringLiteral("--:--"));
    // A null pointer stands for a field that is not there. It shows the same dashes as a value
    // that cannot be read as a time.
    EXPECT_EQ(timeOf(nullptr), QStringLiteral("--:--"));
    EXPECT_EQ(statusLabel(QStringLiteral("scheduled")), QStringLiteral("Asignado"));
    EXPECT_EQ(statusLabel(QStringLiteral("open")), QStringLiteral("Viaje abierto"));
    // A status without a label of its own is shown as received, so the driver sees a raw word and
    // not a blank.
    EXPECT_EQ(statusLabel(QStringLiteral("in_depot")), QStringLiteral("in_depot"));
}

// A stop's outside texts show as an outside-text label shows them: a run
// longer than anyone writes is cut and broken into lines, not laid out whole
// at every measure on one clipped line.
TEST(DayBoardStopListText, AHostileRunIsCutAndBrokenIntoLines) {
    DayBoardStopList stops({});
    const QString run(50'000, u'W');
    stops.addStop(QStringLiteral("08:00"), run, QStringLiteral("Calle ") + run, QStringLiteral("s-1"), false);
    stops.addDock(run);
    stops.addNote(run, QStringLiteral("note"));
    const QString shown = WrapAnywhereLabel::capped(run);
    // Makes sure the cap really shortens the run. Without it the equalities below would hold for
    // an uncut text as well.
    ASSERT_LT(shown.size(), 2 * WrapAnywhereLabel::kLongestRun);
    EXPECT_EQ(stops.rows()[0].title, shown);
    // The prefix and the run are capped together as one text, so the expected value is built from
    // the joined string and not from the capped run.
    EXPECT_EQ(stops.rows()[0].address, WrapAnywhereLabel::capped(QStringLiteral("Calle ") + run));
    EXPECT_EQ(stops.rows()[1].title, shown);
    EXPECT_EQ(stops.rows()[2].title, shown);
    // Four texts of some 2,000 characters in 300 px: many lines each.
    EXPECT_GT(stops.heightForWidth(300), 4 * 20 * stops.fontMetrics().lineSpacing());
}
