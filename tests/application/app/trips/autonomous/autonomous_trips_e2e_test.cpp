// The autonomous-trips board against the fake service: its sections and
// cards, a section chosen while another loads, the withdrawal with the
// version the user saw, the section after a save, and the 5 s poll that runs
// only in the foreground with the board on top (manual clock, own lifecycle).
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "application/app/trips/autonomous/autonomous_trips_page.h"
#include "application/components/gradient_button.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Collects the text of every label at any depth in the card, hidden ones included, so the tests do
// not depend on the card's layout.
QStringList cardTexts(QWidget* card) {
    QStringList out;
    for (const QLabel* label : card->findChildren<QLabel*>()) out << label->text();
    return out;
}

// Runs the board against the fake service with its own clock, lifecycle and navigator, so that
// time and foreground state change only when a test says so. open() gives a loaded board whose
// withdrawal question is answered by `answer`.
class AutonomousBoard : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
    }
    void TearDown() override {
        // The page uses the api, navigator, lifecycle and clock of this fixture, so it is deleted
        // while they still exist. If it has already gone, the QPointer is null and the delete does
        // nothing.
        delete page.data();
        drainEvents();
    }

    AutonomousTripsPage& open() {
        page = new AutonomousTripsPage(*api, &navigator, nullptr, &lifecycle, clock, clock);
        navigator.setRoot(page);
        // Replaces the real question. `answer` is read at the time of asking, so a test can change
        // it between two withdrawals, and `asked` shows whether the question came up at all.
        page->setConfirmWithdraw([this]() -> QCoro::Task<bool> {
            ++asked;
            co_return answer;
        });
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(spinUntil([&] { return !page->loading() && !page->inFlight(); }));
        return *page;
    }
    // Counts the list requests for one section since the requests were last cleared. Tests compare
    // it before and after a step to see whether the board loaded.
    int lists(const char* scope) {
        const auto& all = service.requests();
        return int(std::count_if(all.begin(), all.end(), [&](const RecordedRequest& r) {
            return r.path == QLatin1String("/autonomous-trips") &&
                   r.queryValue(QStringLiteral("scope")) == QLatin1String(scope);
        }));
    }
    // Waits until no request is under way. It does not look at loading(), so it also suits reloads
    // that leave the current cards in place.
    bool idle() {
        return spinUntil([&] { return !page->inFlight(); });
    }
    QStringList ids() {
        QStringList out;
        for (const Json& t : page->trips()) out << qText(readId(t, "id"));
        return out;
    }

    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
    // A QPointer, because the navigator may delete the page before TearDown does.
    QPointer<AutonomousTripsPage> page;
    int asked = 0;
    bool answer = true;
};

}  // namespace

TEST(AutonomousTripRules, MoneyDistancesDatesAndTheScheduledSection) {
    // The expected texts below are Spanish, so the language is fixed first.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // Prices are whole cents: 5 gives 0.05 € and -250 gives -2.50 €. The row with fifteen digits
    // does not fit in 32 bits. A null or missing price counts as zero, while a text is not parsed
    // and gives a dash.
    const std::pair<Json, const char*> money[] = {{123456, "1234.56 €"},
                                                  {0, "0.00 €"},
                                                  {5, "0.05 €"},
                                                  {-250, "-2.50 €"},
                                                  {100000000000000, "1000000000000.00 €"},
                                                  {"39.000,00 EUR", "—"},
                                                  {nullptr, "0.00 €"}};
    for (const auto& [cents, text] : money)
        EXPECT_EQ(autonomousPrice(Json{{"price_cents", cents}}), QString::fromUtf8(text)) << cents.dump();
    EXPECT_EQ(autonomousPrice(Json::object()), QStringLiteral("0.00 €"));

    // A distance without a source is labelled as manual. 312.45 is shown with one decimal as
    // 312.5, and a null distance stays pending even when a source is given.
    const std::pair<Json, const char*> distances[] = {
        {Json{{"distance_km", 12}}, "12.0 km · distancia manual"},
        {Json{{"distance_km", 312.45}, {"distance_source", "osrm_driving"}}, "312.5 km · estimación por carretera"},
        {Json{{"distance_km", nullptr}, {"distance_source", "osrm_driving"}}, "Kilómetros pendientes"},
        {Json::object(), "Kilómetros pendientes"},
    };
    for (const auto& [record, text] : distances) EXPECT_EQ(autonomousDistance(record), QString::fromUtf8(text));
    EXPECT_EQ(autonomousPerKm(Json{{"eur_per_km", 2.085}}), QStringLiteral("2.09 €/km"));
    EXPECT_EQ(autonomousPerKm(Json{{"eur_per_km", 1}}), QStringLiteral("1.00 €/km"));
    // With no value there is no text at all, so the card can leave the line out.
    EXPECT_FALSE(autonomousPerKm(Json{{"eur_per_km", nullptr}}).has_value());

    EXPECT_EQ(autonomousDate(Json::object(), "scheduled_at"), QStringLiteral("Pendiente"));
    // A date that cannot be parsed reads the same as a missing one.
    EXPECT_EQ(autonomousDate(Json{{"scheduled_at", "mañana"}}, "scheduled_at"), QStringLiteral("Pendiente"));
    // Madrid in summer is two hours ahead of UTC.
    EXPECT_EQ(autonomousDate(Json{{"scheduled_at", "2026-07-03T22:30:00Z"}}, "scheduled_at"),
              QStringLiteral("04/07/2026 00:30"));

    const QDate today(2026, 7, 3);
    // The scheduled status is enough by itself, without any date.
    EXPECT_TRUE(savedAsScheduled(Json{{"status", "scheduled"}}, today));
    // For an available trip the Madrid day decides. 22:30 UTC on 3 July is 00:30 on the 4th there,
    // after today, so it counts as scheduled. One hour earlier, 21:30 UTC, is still 23:30 on the
    // 3rd and does not.
    EXPECT_TRUE(savedAsScheduled(Json{{"status", "available"}, {"scheduled_at", "2026-07-03T22:30:00Z"}}, today));
    EXPECT_FALSE(savedAsScheduled(Json{{"status", "available"}, {"scheduled_at", "2026-07-03T21:30:00Z"}}, today));
    // A null record must give false rather than throw.
    EXPECT_FALSE(savedAsScheduled(Json(nullptr), today));
}

TEST_F(AutonomousBoard, SectionsShowTheirCardsAndTheirControls) {
    AutonomousTripsPage& board = open();
    EXPECT_EQ(ids(), QStringList({"a-demo-1", "a-demo-2"}));
    ASSERT_EQ(board.cards().size(), 2);
    const QStringList first = cardTexts(board.cards()[0]);
    EXPECT_TRUE(first.contains(QStringLiteral("AUT-2401")));
    EXPECT_TRUE(first.contains(QStringLiteral("650.00 €")));
    EXPECT_TRUE(first.contains(QStringLiteral("312.4 km · estimación por carretera")));
    EXPECT_TRUE(first.contains(QStringLiteral("2.08 €/km")));
    const QStringList second = cardTexts(board.cards()[1]);
    EXPECT_TRUE(second.contains(QStringLiteral("Kilómetros pendientes")));
    // Without a known distance there is no price per kilometre, so no label may end in that unit.
    EXPECT_TRUE(std::none_of(second.begin(), second.end(), [](const QString& t) { return t.endsWith("€/km"); }));
    EXPECT_NE(board.cards()[0]->findChild<QPushButton*>(QStringLiteral("autonomous-edit")), nullptr);

    board.chip(QStringLiteral("scheduled"))->click();
    // The click sets loading() at once, so this wait cannot succeed on the previous section's
    // state.
    ASSERT_TRUE(spinUntil([&] { return !board.loading(); }));
    ASSERT_EQ(board.cards().size(), 1);
    const QStringList scheduled = cardTexts(board.cards()[0]);
    EXPECT_TRUE(std::any_of(scheduled.begin(), scheduled.end(),
                            [](const QString& t) { return t.startsWith("Publicación: "); }));
    EXPECT_NE(board.cards()[0]->findChild<QPushButton*>(QStringLiteral("autonomous-edit")), nullptr);
    EXPECT_NE(board.cards()[0]->findChild<QWidget*>(QStringLiteral("autonomous-withdraw")), nullptr);

    board.chip(QStringLiteral("accepted"))->click();
    ASSERT_TRUE(spinUntil([&] { return !board.loading(); }));
    ASSERT_EQ(board.cards().size(), 1);
    EXPECT_TRUE(cardTexts(board.cards()[0]).contains(QStringLiteral("Aceptado · condiciones acordadas")));
    // Accepted terms are fixed, so this card offers neither editing nor withdrawal, unlike the
    // card of the scheduled section.
    EXPECT_EQ(board.cards()[0]->findChild<QPushButton*>(QStringLiteral("autonomous-edit")), nullptr);
    EXPECT_EQ(board.cards()[0]->findChild<QWidget*>(QStringLiteral("autonomous-withdraw")), nullptr);

    // An empty section says so; a failed load shows its text and keeps the cards.
    service.autonomousTrips().erase("a-demo-4");
    board.chip(QStringLiteral("accepted"))->click();
    ASSERT_TRUE(spinUntil([&] { return !board.loading(); }));
    // isVisibleTo asks only about the widgets up to the board. isVisible() would be false here,
    // since the board's window is never shown.
    EXPECT_TRUE(board.findChild<QWidget*>(QStringLiteral("autonomous-empty"))->isVisibleTo(&board));
    board.chip(QStringLiteral("available"))->click();
    ASSERT_TRUE(spinUntil([&] { return !board.loading(); }));
    // This reply is used for one request, so the second load() below gets the normal list and must
    // clear the error.
    service.script("GET", "/autonomous-trips?scope=available", FakeReply::error(500, "Error interno."));
    runTask(board.load());
    EXPECT_TRUE(board.errorText().has_value());
    EXPECT_EQ(board.cards().size(), 2);
    runTask(board.load());
    EXPECT_FALSE(board.errorText().has_value());
}

TEST_F(AutonomousBoard, AChipChosenDuringALoadDropsThatReplyAndLoadsItsOwnSection) {
    // The service holds this reply back until releaseStalled(), which keeps the first load under
    // way during the click.
    service.script("GET", "/autonomous-trips?scope=available", FakeReply::stall());
    // Built here and not through open(), because open() waits for the first load to end and this
    // one is stalled.
    page = new AutonomousTripsPage(*api, &navigator, nullptr, &lifecycle, clock, clock);
    navigator.setRoot(page);
    // The available request must have reached the service before the click, or there would be no
    // late reply to drop.
    ASSERT_TRUE(service.waitForStalled(1));

    page->chip(QStringLiteral("accepted"))->click();
    EXPECT_EQ(page->scope(), QStringLiteral("accepted"));
    EXPECT_TRUE(page->loading());
    // The old section's trips go away at once, so they are not shown under the newly chosen chip.
    EXPECT_TRUE(page->trips().empty());
    EXPECT_EQ(lists("accepted"), 0) << "one load at a time";

    service.releaseStalled();
    // The released reply belongs to the section that was left. It is dropped, and only then is the
    // accepted section requested, so the wait covers both steps.
    ASSERT_TRUE(spinUntil([&] { return !page->loading() && !page->inFlight(); }));
    EXPECT_EQ(lists("accepted"), 1);
    EXPECT_EQ(ids(), QStringList({"a-demo-4"}));
}

TEST_F(AutonomousBoard, WithdrawSendsTheVersionSeenAndAStaleOneIsRefused) {
    AutonomousTripsPage& board = open();
    // A copy, so it keeps version 3 while the board and the service move on.
    const Json first = board.trips()[0];

    answer = false;
    runTask(board.withdraw(first));
    // The question was asked and answered with no, so nothing may be sent.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(service.requestCount("POST", "/autonomous-trips/a-demo-1/withdraw"), 0);

    // Someone changed the record meanwhile: refused, the record stays.
    answer = true;
    // Only the service moves to version 4. The board's record still says 3, and that is what the
    // withdrawal must send.
    service.autonomousTrips()["a-demo-1"]["version"] = 4;
    runTask(board.withdraw(first));
    EXPECT_EQ(service.lastRequest("POST", "/autonomous-trips/a-demo-1/withdraw")->body, R"({"expected_version":3})");
    EXPECT_EQ(board.errorText(), QStringLiteral("La oferta ha cambiado. Vuelve a abrirla."));
    EXPECT_TRUE(ids().contains(QStringLiteral("a-demo-1")));

    // The board's next load brings the new version; withdrawing then works.
    runTask(board.load());
    // Taken from the board after the load, so the request now carries version 4 and matches the
    // service.
    runTask(board.withdraw(board.trips()[0]));
    EXPECT_EQ(service.lastRequest("POST", "/autonomous-trips/a-demo-1/withdraw")->body, R"({"expected_version":4})");
    // A successful withdrawal reads the section again, and the list is checked only when that load
    // has ended.
    ASSERT_TRUE(idle());
    EXPECT_EQ(ids(), QStringList({"a-demo-2"}));
    EXPECT_FALSE(board.errorText().has_value());

    // A record shown without a version is read again for it first.
    Json unversioned = board.trips()[0];
    unversioned.erase("version");
    // Cleared so that the first recorded request is the one made by this withdrawal.
    service.clearRequests();
    runTask(board.withdraw(unversioned));
    // The record has to be read before the withdrawal is sent, so at least two requests are
    // expected. The check also guards the index below.
    ASSERT_GE(service.requests().size(), 2u);
    EXPECT_EQ(service.requests()[0].method, "GET");
    EXPECT_EQ(service.lastRequest("POST", "/autonomous-trips/a-demo-2/withdraw")->body, R"({"expected_version":3})");
}

TEST_F(AutonomousBoard, AfterThePlannerTheBoardShowsTheSectionTheSavedTripBelongsTo) {
    AutonomousTripsPage& board = open();
    std::optional<Json> plannerAnswer;
    TripPlannerArgs seen;
    // Stands in for the planner: it keeps the arguments it was opened with and returns
    // plannerAnswer, which is empty when the user leaves without saving. Both are captured by
    // reference, so the test can change the answer between two edits.
    board.setPlannerOpener([&](TripPlannerArgs args) -> QCoro::Task<std::optional<Json>> {
        seen = args;
        co_return plannerAnswer;
    });

    // Left without saving: the same section is read again.
    service.clearRequests();
    runTask(board.edit(board.trips()[0]));
    EXPECT_TRUE(seen.autonomous);
    ASSERT_TRUE(seen.autonomousTrip.has_value());
    EXPECT_EQ(readId(*seen.autonomousTrip, "id"), "a-demo-1");
    ASSERT_TRUE(seen.trip.has_value());
    EXPECT_EQ((*seen.trip)["reference"], "AUT-2401");
    ASSERT_TRUE(idle());
    EXPECT_EQ(board.scope(), QStringLiteral("available"));
    // Exactly one, counted from the clear above: leaving the planner causes a single reload.
    EXPECT_EQ(lists("available"), 1);

    // A new trip that loads tomorrow belongs to the scheduled section.
    const QString tomorrow = QDateTime(QDate::currentDate().addDays(1), QTime(10, 0)).toUTC().toString(Qt::ISODate);
    // The status is still available, so only tomorrow's date can move the board to the scheduled
    // section.
    plannerAnswer = Json{{"id", "a-9"}, {"status", "available"}, {"scheduled_at", tomorrow.toStdString()}};
    // Without a record the planner opens for a new trip, so neither of the two trip arguments may
    // be set.
    runTask(board.edit(std::nullopt));
    EXPECT_FALSE(seen.autonomousTrip.has_value());
    EXPECT_FALSE(seen.trip.has_value());
    ASSERT_TRUE(idle());
    EXPECT_EQ(board.scope(), QStringLiteral("scheduled"));
    EXPECT_EQ(lists("scheduled"), 1);
    // The saved trip a-9 exists only in the planner's answer and not in the service, so the list
    // holds just the scheduled trip that was already there.
    EXPECT_EQ(ids(), QStringList({"a-demo-3"}));
}

TEST_F(AutonomousBoard, PollsEveryFiveSecondsOnlyOnTopAndInTheForegroundKeepingTheScroll) {
    Json many = Json::array();
    // Thirty records make a list much taller than the 700 pixel window, so there is something to
    // scroll.
    for (int i = 0; i < 30; ++i) {
        many.push_back(Json{{"id", "m-" + std::to_string(i)}, {"status", "available"}, {"price_cents", 1000 + i}});
    }
    // The same list has to answer every poll. With a reply for one request only, the next poll
    // would bring other records, and neither the scroll nor the card could be compared.
    service.script("GET", "/autonomous-trips?scope=available", FakeReply::json(many), FakeKorvelanService::kAlways);
    AutonomousTripsPage& board = open();
    board.resize(560, 700);
    board.show();
    ASSERT_EQ(board.cards().size(), 30);
    QScrollBar* bar = board.scrollArea()->verticalScrollBar();
    // The range must go beyond 600, or the scroll bar would clamp the value set on the next line.
    ASSERT_GT(bar->maximum(), 600);
    bar->setValue(600);

    QWidget* firstCard = board.cards()[0];
    const int before = lists("available");
    // The interval is tested at its edge: 4999 ms bring no request, and one more millisecond makes
    // the full 5000.
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(lists("available"), before);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(spinUntil([&] { return lists("available") == before + 1; }));
    // The reply has to be applied and its events handled before the scroll position and the cards
    // are compared.
    ASSERT_TRUE(idle());
    drainEvents();
    EXPECT_EQ(bar->value(), 600) << "the rebuilt list stays where it was read";
    // This compares the widget itself, not its contents, so a new card for the same record would
    // fail.
    EXPECT_EQ(board.cards()[0], firstCard) << "an unchanged record keeps its card";

    // Covered by a dialog: no requests.
    auto* dialog = new QDialog(&board);
    const Navigator::RouteId overlay = navigator.pushOverlay(dialog);
    // Fifteen seconds are three poll intervals, so a poll that ignored the covering dialog would
    // show up in the count.
    clock.advance(std::chrono::seconds(15));
    drainEvents();
    EXPECT_EQ(lists("available"), before + 1);
    navigator.popTo(overlay);

    // In the background: no requests; back in front: a load at once.
    lifecycle.setState(LifecycleState::Hidden);
    clock.advance(std::chrono::seconds(15));
    drainEvents();
    EXPECT_EQ(lists("available"), before + 1);
    lifecycle.setState(LifecycleState::Resumed);
    // The clock has not moved since the state changed, so this load comes from the return to the
    // foreground and not from the timer.
    ASSERT_TRUE(spinUntil([&] { return lists("available") == before + 2; }));
}

TEST_F(AutonomousBoard, TheWithdrawalQuestionConfirmsThroughItsButtonAndByEnter) {
    // open() would replace the withdrawal question with a prepared answer. The page is built
    // directly here to keep its real dialog.
    page = new AutonomousTripsPage(*api, &navigator, nullptr, &lifecycle, clock, clock);
    navigator.setRoot(page);
    ASSERT_TRUE(spinUntil([&] { return !page->loading() && !page->inFlight(); }));
    // Each pass withdraws the first trip of the list, so the section needs at least two at the
    // start.
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through Eliminar");
        ASSERT_FALSE(page->trips().empty());
        // The id is copied first, since the reload after the withdrawal replaces the list.
        const QString id = qText(readId(page->trips()[0], "id"));
        // Launched, because the withdrawal stays suspended until the dialog is answered below.
        launch(page->withdraw(page->trips()[0]));
        QPointer<QDialog> ask;
        // The dialog is fetched again on each turn until it exists and is visible. The QPointer
        // turns null by itself if the dialog is deleted.
        ASSERT_TRUE(spinUntil([&] { return (ask = page->withdrawDialog()) && ask->isVisible(); }));
        // A fatal failure inside the helper ends only the helper, and this wrapper makes it end
        // the test too.
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(ask, byEnter, ask->findChild<QPushButton*>(QStringLiteral("autonomous-withdraw-confirm"))));
        const QString path = QStringLiteral("/autonomous-trips/") + id + QStringLiteral("/withdraw");
        // The path holds this trip's id, so the count starts at zero in both passes although the
        // requests are not cleared in between.
        ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", path) == 1; }));
        // The board reloads after the withdrawal and lists it no more.
        ASSERT_TRUE(spinUntil([&] { return !page->inFlight() && !ids().contains(id); }));
    }
}
