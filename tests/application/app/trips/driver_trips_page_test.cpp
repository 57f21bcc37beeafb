// "Mis viajes" and the working-day control: what the page shows for each
// state of the day, what its cards and buttons run, and the control's
// labels, colours and confirmation; then the page in the shell against the
// fake service.
#include <gtest/gtest.h>

#include <QToolButton>

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "application/app/trips/board/driver_trips_page.h"
#include "application/app/trips/board/trip_status_text.h"
#include "application/app/trips/board/working_day_control.h"
#include "application/components/gradient_button.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/records/trip.h"
#include "tests/application/app/trips/trip_board_support.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// What the page's callbacks were asked to do: the trips handed over, in order, and a count for
// each of the other actions.
struct Taps {
    QList<Json> opened;
    int dates = 0;
    int starts = 0;
    int finishes = 0;
};

// The callbacks keep a reference to `taps`, not a copy, so the Taps must outlive the page that
// holds these actions. The tests declare it before the page for that reason.
DriverTripsActions recording(Taps& taps) {
    DriverTripsActions actions;
    actions.openTrip = [&taps](const Json& trip) { taps.opened << trip; };
    actions.chooseDate = [&taps] { ++taps.dates; };
    actions.startShift = [&taps] { ++taps.starts; };
    actions.finishShift = [&taps] { ++taps.finishes; };
    return actions;
}

// `name` has to be the object name of a QLabel inside the card, because the result of the lookup
// is used without a check.
QString cardText(TripCard* card, const char* name) {
    return card->findChild<QLabel*>(QString::fromLatin1(name))->text();
}

class DriverTrips : public ::testing::Test {
protected:
    // The language is global state and StatusTexts leaves it on English, so it is set again before
    // every test; otherwise the Spanish texts below would depend on the order of the tests.
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};

}  // namespace

TEST_F(DriverTrips, StatusTexts) {
    // Six statuses have a wording of their own. "transferred", "in_depot" and the empty string
    // have none and come back as they went in, so an unknown status is shown by its code instead
    // of disappearing.
    const std::pair<const char*, const char*> cases[] = {
        {"scheduled", "Programado"},    {"in_progress", "En curso"}, {"open", "Viaje abierto"},
        {"closed", "Cerrado"},          {"paused", "En pausa"},      {"cancelled", "Cancelado"},
        {"transferred", "transferred"}, {"in_depot", "in_depot"},    {"", ""},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(stateText(QString::fromLatin1(status)), QString::fromUtf8(text));
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // Only the change away from Spanish is checked here, not the English wording. A status without
    // a wording must stay the same in both languages.
    EXPECT_NE(stateText(QStringLiteral("in_progress")), QStringLiteral("En curso"));
    EXPECT_EQ(stateText(QStringLiteral("in_depot")), QStringLiteral("in_depot"));
}

TEST_F(DriverTrips, TheListFollowsTheDay) {
    Taps taps;
    DriverTripsPage page(recording(taps));
    page.resize(480, 700);
    page.show();
    const QDate day(2025, 3, 7);

    // Loading an empty day: the bar only.
    page.setView({day, Json::array(), true});
    EXPECT_EQ(page.dayButton()->label(), QStringLiteral("2025-03-07"));
    // The accessors answer with null when the part is not shown, so a null check stands for "not
    // on the page" throughout this test.
    EXPECT_NE(page.progressBar(), nullptr);
    EXPECT_EQ(page.emptyCard(), nullptr);
    EXPECT_TRUE(page.cards().isEmpty());

    // Loaded and empty: the empty-day card.
    page.setView({day, Json::array(), false});
    EXPECT_EQ(page.progressBar(), nullptr);
    // Asserted, not just expected, because the next line reads the card's label through this
    // pointer.
    ASSERT_NE(page.emptyCard(), nullptr);
    EXPECT_EQ(page.emptyCard()->findChild<QLabel*>()->text(),
              QStringLiteral("No hay viajes programados para este día."));

    // Cards in order, a missing value shown empty.
    const Json trips = Json::array({
        {{"id", "t-1"},
         {"reference", "PED-1"},
         {"status", "in_progress"},
         {"origin", "Zaragoza"},
         {"destination", "Valencia"}},
        {{"id", "t-2"}, {"status", "transferred"}, {"origin", "Getafe"}},
        {{"id", "t-3"}, {"reference", "PED-3"}},
    });
    page.setView({day, trips, false});
    ASSERT_EQ(page.cards().size(), 3);
    EXPECT_EQ(page.emptyCard(), nullptr);
    TripCard* first = page.cards()[0];
    EXPECT_EQ(cardText(first, "trip-card-title"), QStringLiteral("Viaje PED-1"));
    EXPECT_EQ(first->statusLabel()->text(), QStringLiteral("En curso"));
    EXPECT_EQ(first->statusLabel()->palette().color(QPalette::WindowText), theme::kPrimary);
    EXPECT_EQ(cardText(first, "trip-card-origin"), QStringLiteral("Carga · Zaragoza"));
    EXPECT_EQ(cardText(first, "trip-card-destination"), QStringLiteral("Descarga · Valencia"));
    // The second trip has no reference and no destination. The fixed part of each line stays,
    // trailing space included, and only the value is empty: "Viaje " and "Descarga · ".
    EXPECT_EQ(cardText(page.cards()[1], "trip-card-title"), QStringLiteral("Viaje "));
    // The status without a wording reaches the card as its code, the same way stateText() returns
    // it above.
    EXPECT_EQ(page.cards()[1]->statusLabel()->text(), QStringLiteral("transferred"));
    EXPECT_EQ(cardText(page.cards()[1], "trip-card-destination"), QStringLiteral("Descarga · "));
    EXPECT_EQ(page.cards()[2]->statusLabel()->text(), QString()) << "no status, no status text";

    // A reload with trips shown keeps them under the bar.
    page.setView({day, trips, true});
    EXPECT_NE(page.progressBar(), nullptr);
    EXPECT_EQ(page.cards().size(), 3);

    // A click and Enter open the card's trip; the day button asks for a day.
    page.setView({day, trips, false});
    // The view was just set again, so the events this queued are handled before the mouse and the
    // keyboard reach the new cards.
    drainEvents();
    QTest::mouseClick(page.cards()[1], Qt::LeftButton);
    page.cards()[2]->setFocus();
    QTest::keyClick(page.cards()[2], Qt::Key_Return);
    ASSERT_EQ(taps.opened.size(), 2);
    // The whole record is compared: the card hands on the trip as it was given to setView(),
    // missing fields included, so the receiver can rely on more than the id.
    EXPECT_EQ(taps.opened[0], trips[1]);
    EXPECT_EQ(records::trip::id(taps.opened[1]), "t-3");
    page.dayButton()->click();
    EXPECT_EQ(taps.dates, 1);
}

TEST_F(DriverTrips, TheWorkingDayButtonStartsOnThePhone) {
    Taps taps;
    DriverTripsPage page(recording(taps));
    page.show();
    page.setView({QDate(2025, 3, 7), Json::array(), false});
    EXPECT_EQ(page.shiftButton()->label(), QStringLiteral("Iniciar jornada"));
    EXPECT_FALSE(page.gpsWarning()->isVisible());
    // Two clicks in a row give two starts and no finish. The button neither locks nor turns into
    // the finish button by itself; its state changes only with the next setView().
    page.shiftButton()->click();
    page.shiftButton()->click();
    EXPECT_EQ(taps.starts, 2);
    EXPECT_EQ(taps.finishes, 0);

    // What a running day would show, for the phone's sake.
    page.setView({QDate(2025, 3, 7), Json::array(), false, true, true});
    EXPECT_EQ(page.shiftButton()->label(), QStringLiteral("Fin de jornada · Detener GPS"));
    EXPECT_TRUE(page.gpsWarning()->isVisible());
    // The view set above ends in two more true values, which the earlier ones left at their
    // defaults. With them the same button carries the finish label, the warning shows, and a click
    // runs finishShift instead of startShift.
    page.shiftButton()->click();
    EXPECT_EQ(taps.finishes, 1);
}

TEST_F(DriverTrips, TheShiftControlShowsItsState) {
    struct Case {
        const char* name;
        ShiftControl::Inputs inputs;
        const char* label;
        bool enabled;
        bool warning;
    };
    // A toggle that finishes at once. No row clicks the button, so here it only matters whether a
    // toggle is present.
    const auto toggle = []() -> QCoro::Task<> { co_return; };
    // The rows are meant to be read in pairs. The first two differ only in the toggle, which does
    // not enable a day run from the phone. "idle" and "no toggle" also differ only there: the
    // label is the same, but the button is enabled only when it has something to run.
    const Case cases[] = {
        {"the carrier's profile", {false, true, false, false, {}}, "Jornada desde el móvil", false, false},
        {"from the phone with a toggle", {false, true, false, false, toggle}, "Jornada desde el móvil", false, false},
        {"busy", {false, false, false, true, toggle}, "Procesando…", false, false},
        {"idle", {false, false, false, false, toggle}, "Empezar jornada", true, false},
        {"no toggle", {false, false, false, false, {}}, "Empezar jornada", false, false},
        {"running with a GPS problem", {true, false, true, false, toggle}, "Finalizar jornada", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShiftControl control(c.inputs);
        control.resize(360, 120);
        control.show();
        // Visibility, height and the grabbed pixel are read below, so the events of showing and
        // laying out the control have to run first.
        drainEvents();
        EXPECT_EQ(control.button()->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(control.button()->isEnabled(), c.enabled);
        EXPECT_EQ(control.warning()->isVisible(), c.warning);
        EXPECT_EQ(control.gpsLocated(), c.inputs.active);
        EXPECT_GE(control.button()->height(), ShiftControl::kMinimumButtonHeight);
        // One pixel stands for the fill: half way across, clear of the side edges, and four pixels
        // down, near the top and off the text. The colour follows `active` alone, so the disabled
        // rows are expected in the idle colour too.
        const QColor fill = control.button()->grab().toImage().pixelColor(control.button()->width() / 2, 4);
        EXPECT_EQ(fill, c.inputs.active ? theme::kShiftActive : theme::kShiftIdle);
    }
}

TEST_F(DriverTrips, TheShiftControlAsksFirstAndAlwaysEndsItsBusyState) {
    int toggles = 0;
    bool fail = false;
    // The toggle reads `fail` and `toggles` by reference, so the test can change the outcome
    // between rounds without building another control.
    ShiftControl control({false, false, false, false, [&]() -> QCoro::Task<> {
                              ++toggles;
                              if (fail) throw std::runtime_error("no");
                              co_return;
                          }});
    control.show();
    // Runs one whole confirmation: opens the question, checks the busy state behind it, answers,
    // and waits for the end. True means that confirm() returned, which includes a cancelled
    // question; false means that it threw.
    const auto answer = [&](const char* button) {
        // Empty means still running, which a plain bool could not tell from a failure. The value
        // is shared because the coroutine may still hold it after this helper has given up waiting
        // and returned.
        auto result = std::make_shared<std::optional<bool>>();
        // The coroutine takes what it needs as parameters, which are copied into its frame.
        // Captures would live in the lambda object, which is gone at the end of this statement
        // while the coroutine is still waiting for an answer.
        launch([](ShiftControl* c, std::shared_ptr<std::optional<bool>> r) -> QCoro::Task<> {
            try {
                QCoro::Task<> confirming = c->confirm();
                co_await std::move(confirming);
                *r = true;
            } catch (const std::exception&) {
                *r = false;
            }
        }(&control, result));
        EXPECT_TRUE(spinUntil([&] { return control.dialog() && control.dialog()->isVisible(); }));
        // The control is already busy while the question is open, before the toggle has run, so a
        // second click cannot open a second question.
        EXPECT_EQ(control.button()->text(), QStringLiteral("Procesando…"));
        EXPECT_FALSE(control.button()->isEnabled());
        EXPECT_EQ(control.dialog()->windowTitle(), QStringLiteral("Empezar jornada"));
        // No button: Enter answers.
        if (button) control.dialog()->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        else answerDialog(control.dialog(), true);
        EXPECT_TRUE(spinUntil([&] { return result->has_value(); }));
        return result->value_or(false);
    };
    // Cancelling is a normal end: confirm() returns without an exception, and the count stays at
    // 0.
    EXPECT_TRUE(answer("shift-dialog-cancel"));
    EXPECT_EQ(toggles, 0);
    EXPECT_TRUE(answer("shift-dialog-confirm"));
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(answer(nullptr));
    EXPECT_EQ(toggles, 2) << "Enter confirms";
    fail = true;
    EXPECT_FALSE(answer("shift-dialog-confirm")) << "the failure goes on to the caller";
    // The failing toggle counts as well, because it adds to the count before it throws: one by the
    // button, one by Enter, one that failed.
    EXPECT_EQ(toggles, 3);
    // The exception must not leave the control locked: after it the button is enabled again and
    // back to its idle label.
    EXPECT_FALSE(control.ownBusy());
    EXPECT_TRUE(control.button()->isEnabled());
    EXPECT_EQ(control.button()->text(), QStringLiteral("Empezar jornada"));
}

// --- In the shell ---------------------------------------------------------------------

class DriverTripsInShell : public ::testing::Test, public TripBoardFixture {
protected:
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    // Looks the page up on each call instead of keeping a pointer, and gives null while the shell
    // shows a section of another type. The tests therefore check it once after goSection().
    DriverTripsPage* page() { return qobject_cast<DriverTripsPage*>(shell->sectionPage()); }
};

TEST_F(DriverTripsInShell, ShowsTheDayAndOpensItsTrips) {
    open(QStringLiteral("m-drv2"));
    ASSERT_TRUE(settled());
    shell->state().goSection(QStringLiteral("journeys"));
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->objectName(), QStringLiteral("driver-trips-page"));
    EXPECT_EQ(page()->dayButton()->label(), shell->state().selectedDay().toString(QStringLiteral("yyyy-MM-dd")));
    // The page is there as soon as the section is, but its cards come with the answer of the
    // service, so they are waited for.
    ASSERT_TRUE(spinUntil([&] { return !page()->cards().isEmpty(); }));
    TripCard* running = nullptr;
    // Found by id, so the test does not depend on where the service places this trip in the day's
    // list.
    for (TripCard* card : page()->cards()) {
        if (records::trip::id(card->trip()) == "t-206") running = card;
    }
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->statusLabel()->text(), QStringLiteral("En curso"));
    QTest::mouseClick(running, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return actions().sheet() && actions().sheet()->isVisible(); }));
    actions().sheet()->reject();
    // The trip has to be idle before the requests are cleared, or a late request of the closed
    // sheet would be counted against the button below.
    ASSERT_TRUE(idle(QStringLiteral("t-206")));

    // "Iniciar jornada" only says where a day starts, every time.
    service.clearRequests();
    for (int i = 0; i < 2; ++i) {
        // Hidden before each click, so that a round does not begin with the message of the round
        // before.
        shell->snackBar()->hide();
        page()->shiftButton()->click();
        EXPECT_EQ(snackText(), QStringLiteral("Inicia la jornada con GPS desde el móvil del camión."));
    }
    EXPECT_EQ(tripRequests(), 0);
    EXPECT_FALSE(page()->gpsWarning()->isVisible());
    EXPECT_EQ(page()->shiftButton()->label(), QStringLiteral("Iniciar jornada"));

    // The visible reload does what F5 does: the day's trips are read again.
    ASSERT_TRUE(page()->reloadButton()->isVisibleTo(page()));
    EXPECT_EQ(page()->reloadButton()->toolTip(), QStringLiteral("Actualizar"));
    page()->reloadButton()->click();
    // The request is recorded before its answer has been taken in, so the count alone is too
    // early; the wait also needs the end of the refresh.
    ASSERT_TRUE(spinUntil([&] { return tripRequests() == 1 && !shell->state().refreshing(); }));
    EXPECT_EQ(service.lastRequest("GET", "/trips")->rawQuery,
              "day=" + shell->state().selectedDay().toString(QStringLiteral("yyyy-MM-dd")).toLatin1());
}

TEST_F(DriverTripsInShell, AChosenDayIsLoadedAndADismissedPickerChangesNothing) {
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(settled());
    shell->state().goSection(QStringLiteral("journeys"));
    ASSERT_NE(page(), nullptr);
    // The test clock's day lies before the picker's range; a day within it.
    const QDate today(2025, 6, 2);
    shell->state().setSelectedDay(today);
    // Opens the picker through the day button and returns it once it is shown. The result is null
    // when the dialog does not appear in time, so each caller asserts on it before use.
    const auto picker = [&] {
        page()->dayButton()->click();
        QDialog* dialog = nullptr;
        EXPECT_TRUE(spinUntil([&] { return (dialog = shownDialog(QStringLiteral("trip-day-picker"))); }));
        return dialog;
    };

    QDialog* dialog = picker();
    ASSERT_NE(dialog, nullptr);
    auto* calendar = dialog->findChild<QCalendarWidget*>();
    EXPECT_EQ(calendar->selectedDate(), today);
    EXPECT_EQ(calendar->minimumDate(), QDate(2024, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2035, 1, 1));
    service.clearRequests();
    dialog->reject();
    drainEvents();
    // Dismissing must leave no trace: neither another selected day nor a read of the trips.
    EXPECT_EQ(shell->state().selectedDay(), today);
    EXPECT_EQ(tripRequests(), 0);

    // The dismissed dialog has to be gone first, because picker() searches by name and could
    // otherwise return the old one.
    ASSERT_TRUE(spinUntil([&] { return shownDialog(QStringLiteral("trip-day-picker")) == nullptr; }));
    dialog = picker();
    ASSERT_NE(dialog, nullptr);
    const QDate chosen(2025, 3, 7);
    dialog->findChild<QCalendarWidget*>()->setSelectedDate(chosen);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    // Counts only reads of /trips for the chosen day, so other requests made meanwhile do not
    // disturb the expected single read.
    const auto dayReads = [&] {
        return std::count_if(service.requests().begin(), service.requests().end(), [](const RecordedRequest& r) {
            return r.path == QLatin1String("/trips") && r.rawQuery == "day=2025-03-07";
        });
    };
    ASSERT_TRUE(spinUntil([&] { return dayReads() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return !shell->state().refreshing(); }));
    EXPECT_EQ(shell->state().selectedDay(), chosen);
    EXPECT_EQ(page()->dayButton()->label(), QStringLiteral("2025-03-07"));
    // That day's list: the trip under way is there, the one unloaded today is not.
    QStringList shown;
    // The ids are gathered only after the refresh has ended; earlier, the cards could still be
    // those of the previous day.
    for (TripCard* card : page()->cards()) shown << QString::fromStdString(records::trip::id(card->trip()));
    EXPECT_TRUE(shown.contains(QStringLiteral("t-304")));
    EXPECT_FALSE(shown.contains(QStringLiteral("t-305")));

    // Enter on the calendar picks its day too.
    ASSERT_TRUE(spinUntil([&] { return shownDialog(QStringLiteral("trip-day-picker")) == nullptr; }));
    dialog = picker();
    ASSERT_NE(dialog, nullptr);
    calendar = dialog->findChild<QCalendarWidget*>();
    // A day other than the 7th chosen above, so the wait at the end cannot be met by the selection
    // already in place.
    calendar->setSelectedDate(QDate(2025, 3, 10));
    calendar->setFocus();
    // A fatal failure inside the helper only leaves the helper, so this wrapper is what stops the
    // test there.
    ASSERT_NO_FATAL_FAILURE(answerDialog(calendar, true));
    ASSERT_TRUE(spinUntil([&] { return shell->state().selectedDay() == QDate(2025, 3, 10); }));
}
