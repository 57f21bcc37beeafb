// The traffic work-shift card and the daily board of drivers against the
// fake service, on a manual clock: the shift's length in both forms, finish
// asks and start does not, a running load dropped by an action, another
// member's card without a button, a shift without id that sends nothing;
// the board's day key, its ticks only on top and in the foreground, a new
// day while the old request stalls, a failure that keeps the rows, the two
// layouts at 950 and 949 px, and each closed during a stalled request.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "application/app/workdays/daily_billing_page.h"
#include "application/app/workdays/traffic_work_card.h"
#include "application/app/workdays/work_calendar_rules.h"
#include "application/core/service_time.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// A task that is finished as soon as it runs, for the board's callback, which has to return one.
QCoro::Task<> done() { co_return; }

Json boardTrip(const char* id, const char* status, const char* origin, const char* destination) {
    return {{"id", id}, {"status", status}, {"origin", origin}, {"destination", destination}, {"stops", Json::array()}};
}

// A board with every stage, the not-started list, and two traffic rows the
// board leaves out, as the service might send it.
Json everyStage() {
    // Ten rows, several with fields missing on purpose of coverage: no trips, no plate, no counts.
    // The layout test relies on the completed counts: 3, 3 and 4 for m-ctr, m-drv4 and m-drv5 make
    // the three drivers it expects in stage 2. Changing a count here can change those labels.
    Json drivers = Json::array();
    // With 2 completed this row stays just below the stage for three or more.
    drivers.push_back({{"id", "m-drv1"},
                       {"full_name", "Andrés Molina Ruiz"},
                       {"role", "driver"},
                       {"plate", "1234 KLM"},
                       {"completed", 2},
                       {"in_progress", 1},
                       {"pending", 1},
                       {"paused", 0},
                       {"shift_state", "active"},
                       {"trips", Json::array({boardTrip("t-101", "in_progress", "Zaragoza", "Valencia"),
                                              boardTrip("t-102", "pending", "Valencia", "Murcia")})}});
    Json deposited = boardTrip("t-201", "in_progress", "Huesca", "Lleida");
    // The deposit is added before the trip goes into the row, because the array holds a copy.
    deposited["deposit"] = {{"state", "stored"}, {"trip_id", "t-201"}, {"parking_name", "Depósito Norte"}};
    drivers.push_back({{"id", "m-drv2"},
                       {"full_name", "Irina Popescu"},
                       {"role", "driver"},
                       {"plate", "5678 BCD"},
                       {"completed", 0},
                       {"in_progress", 1},
                       {"pending", 0},
                       {"shift_state", "active"},
                       {"trips", Json::array({deposited})}});
    // Exactly 3 completed, the lowest count of that stage. This is also the card the layout test
    // clicks.
    drivers.push_back({{"id", "m-ctr"},
                       {"full_name", "Marc Vidal Soler"},
                       {"role", "contractor"},
                       {"plate", "9012 FGH"},
                       {"completed", 3},
                       {"in_progress", 0},
                       {"pending", 0},
                       {"shift_state", "finished"},
                       {"trips", Json::array({boardTrip("t-301", "closed", "Teruel", "Castellón")})}});
    // Has 3 completed and 2 still pending: the pending work does not keep it out of the stage for
    // three or more.
    drivers.push_back({{"id", "m-drv4"},
                       {"full_name", "Beatriz Lozano Ortiz"},
                       {"role", "driver"},
                       {"plate", "3344 JKL"},
                       {"completed", 3},
                       {"pending", 2},
                       {"shift_state", "active"},
                       {"trips", Json::array({boardTrip("t-401", "pending", "Calatayud", "Soria")})}});
    drivers.push_back({{"id", "m-drv5"},
                       {"full_name", "Diego Sanz Pardo"},
                       {"role", "driver"},
                       {"plate", "7788 MNP"},
                       {"completed", 4},
                       {"shift_state", "finished"}});
    drivers.push_back({{"id", "m-drv6"},
                       {"full_name", "Elena Ruiz Campos"},
                       {"role", "driver"},
                       {"completed", 0},
                       {"pending", 0},
                       {"shift_state", "finished"},
                       {"trips", Json::array({boardTrip("t-601", "paused", "Alcañiz", "Reus")})}});
    drivers.push_back({{"id", "m-drv7"},
                       {"full_name", "Fernando Gil Marín"},
                       {"role", "driver"},
                       {"plate", "1122 QRS"},
                       {"completed", 0},
                       {"pending", 0},
                       {"shift_state", "active"}});
    drivers.push_back({{"id", "m-drv8"},
                       {"full_name", "Gloria Navarro Vidal"},
                       {"role", "contractor"},
                       {"plate", "5566 TVW"},
                       {"shift_state", "none"},
                       {"trips", Json::array({boardTrip("t-801", "scheduled", "Tarragona", "Lleida")})}});
    // With 5 completed the owner would make that stage four strong, so the expected three also
    // shows that this row is left out.
    drivers.push_back({{"id", "m-owner"}, {"full_name", "Lucía Prado Ferrer"}, {"role", "owner"}, {"completed", 5}});
    drivers.push_back({{"id", "m-disp"}, {"full_name", "Tomás Herrero Gil"}, {"role", "dispatcher"}, {"completed", 1}});
    return {{"drivers", drivers}};
}

// Fixture for both the card and the board. A test calls signIn first: api is null until then, and
// card() and board() dereference it. One manual clock serves as timer source and as wall clock, so
// advancing it moves the ticks and the time of day together.
class TrafficDay : public ::testing::Test, public ServiceFixture {
protected:
    // The pages go first, then the held replies are released and given real time to arrive while
    // the client still exists.
    void TearDown() override {
        while (navigator.depth() > 0) navigator.pop();
        service.releaseStalled();
        QTest::qWait(200);
        drainEvents();
    }
    // The wall clock is set to the real time, then moves by the tests' own steps. The length of a
    // running shift is counted against it, so the text of 2 h 5 min depends on this line.
    void signIn(const QString& me) {
        saveSession(me);
        api = makeApi();
        runTask(api->restore());
        clock.setWallTime(std::chrono::system_clock::now());
    }
    // Puts the card in a host widget, since the navigator is given a page and the card is a part
    // of one. No memberId means the signed-in member's own shift; an id asks for that member's.
    TrafficWorkCard* card(std::optional<QString> memberId, bool wait = true) {
        auto* host = new QWidget;
        TrafficWorkCardEnvironment environment{&lifecycle, &clock, &clock};
        auto* shown = new TrafficWorkCard(*api, std::move(memberId), &navigator, environment, host);
        navigator.push(host);
        if (wait) {
            // Both are awaited: a request whose result no longer counts can still be in flight
            // after the card has stopped loading.
            EXPECT_TRUE(spinUntil([&] { return !shown->loading() && !shown->inFlight(); }));
        }
        return shown;
    }
    // Opens the board with a callback that notes each opened driver in opened, so a click on a
    // card can be checked without a further page.
    DailyBillingPage* board(bool wait = true) {
        DailyBillingEnvironment environment;
        environment.lifecycle = &lifecycle;
        environment.timers = &clock;
        environment.clock = &clock;
        auto* page = new DailyBillingPage(
            *api,
            [this](Json member) {
                opened.push_back(std::move(member));
                return done();
            },
            &navigator, environment);
        navigator.push(page);
        if (wait) {
            EXPECT_TRUE(spinUntil([&] { return !page->loading() && !page->inFlight(); }));
        }
        return page;
    }
    // Counts the reads of every day together; a test that cares about the day looks at the query
    // of the last request.
    int boardReads() {
        return static_cast<int>(service.requestsTo("GET", QStringLiteral("/fleet/daily-activity")).size());
    }
    int shiftReads() {
        return static_cast<int>(service.requestsTo("GET", QStringLiteral("/traffic/shifts/current")).size());
    }
    // Waits for the finish question and answers it by the button's object name, or by Enter when
    // the name is empty. The card's act() must have been started with launch, because it waits for
    // this answer. A failed ASSERT leaves this helper, not the test that called it.
    void answerFinish(TrafficWorkCard* shown, const QString& button) {
        QDialog* ask = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            // Looked up anew on each turn, as the dialog exists only some time after act() has
            // begun.
            ask = shown->findChild<QDialog*>(QStringLiteral("traffic-work-finish"));
            return ask && ask->isVisible();
        }));
        // No button: Enter answers.
        if (button.isEmpty()) answerDialog(ask, true);
        else ask->findChild<QPushButton*>(button)->click();
    }

    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
    std::vector<Json> opened;
};

}  // namespace

TEST_F(TrafficDay, TheShiftReadsItsLengthInHoursAndMinutes) {
    signIn(QStringLiteral("m-disp"));
    TrafficWorkCard* own = card(std::nullopt);
    // 125 minutes: two whole hours and the 5 left over.
    EXPECT_EQ(own->statusLine()->text(), QStringLiteral("Jornada activa · 2 h 5 min"));
    ASSERT_NE(own->actionButton(), nullptr);
    EXPECT_EQ(own->actionButton()->text(), QStringLiteral("Finalizar jornada"));
    EXPECT_TRUE(own->actionButton()->isEnabled());

    // The owner's last shift, seen by the dispatcher: no button.
    TrafficWorkCard* other = card(QStringLiteral("m-owner"));
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/traffic/shifts/current"))->rawQuery,
              QByteArray("member_id=m-owner"));
    // 480 minutes: with nothing left over, the minutes are not written.
    EXPECT_EQ(other->statusLine()->text(), QStringLiteral("Última jornada · 8 h"));
    EXPECT_EQ(other->actionButton(), nullptr);

    // Taken once, so the start times and the calculation share the same instant.
    const WallTime now = clock.now();
    const auto at = [&](std::chrono::minutes offset) {
        // Cutting to microseconds can move the time back by less than one, so a start 45 minutes
        // ago still gives 45 whole minutes.
        return formatUtcTime(std::chrono::time_point_cast<std::chrono::microseconds>(now) + offset).toStdString();
    };
    // In order: a start 30 minutes ahead gives 0 and not -30; a running shift counts up to now; an
    // ended shift without a finish time gives 0; from 08:00:00 to 16:00:59 gives 480, as the 59
    // seconds are dropped.
    const struct {
        Json shift;
        qint64 minutes;
    } cases[] = {
        {{{"active", true}, {"started_at", at(std::chrono::minutes(30))}}, 0},
        {{{"active", true}, {"started_at", at(std::chrono::minutes(-45))}}, 45},
        {{{"active", false}, {"started_at", "2026-03-01T08:00:00Z"}}, 0},
        {{{"active", false}, {"started_at", "2026-03-01T08:00:00Z"}, {"finished_at", "2026-03-01T16:00:59Z"}}, 480},
    };
    for (const auto& c : cases) EXPECT_EQ(TrafficWorkCard::shiftMinutes(c.shift, now), c.minutes) << c.shift.dump();
    // The hours are written even when they are 0, while minutes of 0 are left out.
    EXPECT_EQ(TrafficWorkCard::shiftDuration(45), QStringLiteral("0 h 45 min"));
    EXPECT_EQ(TrafficWorkCard::shiftDuration(0), QStringLiteral("0 h"));
}

TEST_F(TrafficDay, FinishingAsksStartingDoesNotAndAnActionDropsARunningLoad) {
    signIn(QStringLiteral("m-disp"));
    TrafficWorkCard* own = card(std::nullopt);
    // launch, not runTask: act() stops at the question, and the answer comes from the next line.
    launch(own->act());
    answerFinish(own, QStringLiteral("traffic-work-finish-back"));
    drainEvents();
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/traffic/shifts/sh-1/finish")), 0);

    launch(own->act());
    answerFinish(own, QString());  // by Enter
    ASSERT_TRUE(spinUntil(
        [&] { return service.lastRequest("POST", QStringLiteral("/traffic/shifts/sh-1/finish")) && !own->busy(); }));
    const RecordedRequest* finish = service.lastRequest("POST", QStringLiteral("/traffic/shifts/sh-1/finish"));
    ASSERT_NE(finish, nullptr);
    // The shift is named in the path; the body is an empty object.
    EXPECT_EQ(*finish->json, Json::object());
    EXPECT_EQ(own->actionButton()->text(), QStringLiteral("Iniciar jornada"));

    // A tick's load stalls; the start goes on at once and wins.
    service.script("GET", QStringLiteral("/traffic/shifts/current"), FakeReply::stall());
    // One period starts the load that is then held, so the start below runs with that request
    // still out.
    clock.advance(TrafficWorkCard::kRefreshPeriod);
    ASSERT_TRUE(service.waitForStalled(1));
    // runTask can be used here, as starting puts no question and does not wait for the held load.
    runTask(own->act());
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/traffic/shifts/start")), 1);
    EXPECT_EQ(own->findChild<QDialog*>(QStringLiteral("traffic-work-finish")), nullptr);
    ASSERT_TRUE(own->shift().value("active", false));
    service.releaseStalled();
    // The dropped load still counts as in flight until its reply is in. Waiting for that makes the
    // next check cover the moment after its arrival.
    ASSERT_TRUE(spinUntil([&] { return !own->inFlight(); }));
    EXPECT_TRUE(own->shift().value("active", false)) << "the old load's reply is dropped";
    EXPECT_EQ(own->actionButton()->text(), QStringLiteral("Finalizar jornada"));
}

TEST_F(TrafficDay, AShiftWithoutIdSendsNoFinishAndCoveredCardsDoNotTick) {
    signIn(QStringLiteral("m-disp"));
    service.script("GET", QStringLiteral("/traffic/shifts/current"),
                   FakeReply::json({{"active", true}, {"started_at", "2026-03-01T08:00:00Z"}}));
    TrafficWorkCard* own = card(std::nullopt);
    // The card shows an active shift without an id, so the question is still asked; the failure
    // comes after the yes.
    launch(own->act());
    answerFinish(own, QStringLiteral("traffic-work-finish-yes"));
    ASSERT_TRUE(spinUntil([&] { return own->errorText().has_value(); }));
    // No path is given, so this rules out a POST to any address, not just to a finish.
    EXPECT_EQ(service.lastRequest("POST"), nullptr);
    EXPECT_FALSE(own->actionButton()->isEnabled());

    // Kept as a base, so the checks below speak of new reads and do not depend on how many came
    // before.
    const int reads = shiftReads();
    navigator.push(new QWidget);
    clock.advance(TrafficWorkCard::kRefreshPeriod * 2);
    drainEvents();
    EXPECT_EQ(shiftReads(), reads);
    navigator.pop();
    // The scripted reply was used up by the first load; this tick gets the usual shift, with its
    // id.
    clock.advance(TrafficWorkCard::kRefreshPeriod);
    ASSERT_TRUE(spinUntil([&] { return shiftReads() == reads + 1 && !own->inFlight(); }));
    EXPECT_FALSE(own->errorText()) << "a good load clears the failure";
}

TEST_F(TrafficDay, TheBoardAsksForItsDayAndTicksOnlyOnTopInTheForeground) {
    signIn(QStringLiteral("m-disp"));
    DailyBillingPage* page = board();
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/fleet/daily-activity"))->queryValue(QStringLiteral("day")),
              work_calendar::dayKey(page->selectedDay()));
    // Owner and dispatcher rows are left out.
    std::size_t drivers = 0;
    // The expected number is counted from the fake's own members, so it follows when members are
    // added there. A member without a role counts as a driver.
    for (const QString& id : service.memberIds()) {
        const std::string role = service.member(id).value("role", "driver");
        if (role != "owner" && role != "dispatcher") ++drivers;
    }
    EXPECT_EQ(page->drivers().size(), drivers);
    EXPECT_EQ(page->drivers().front()["full_name"], "Andrés Molina Ruiz");

    // The reads add up through the test: 1 on opening, 2 by this tick, 3 on resume, 4 for the
    // failure, 5 for the good load after it.
    clock.advance(DailyBillingPage::kRefreshPeriod);
    ASSERT_TRUE(spinUntil([&] { return boardReads() == 2 && !page->inFlight(); }));
    navigator.push(new QWidget);
    clock.advance(DailyBillingPage::kRefreshPeriod * 2);
    drainEvents();
    EXPECT_EQ(boardReads(), 2);
    navigator.pop();
    // Hidden right after the cover is gone, with the clock at rest, so it is the state alone that
    // holds back the next two periods.
    lifecycle.setState(LifecycleState::Hidden);
    clock.advance(DailyBillingPage::kRefreshPeriod * 2);
    drainEvents();
    EXPECT_EQ(boardReads(), 2);
    lifecycle.setState(LifecycleState::Resumed);
    // No tick is needed: the return to the foreground loads by itself.
    ASSERT_TRUE(spinUntil([&] { return boardReads() == 3 && !page->inFlight(); }));

    // A failure keeps the rows and says so; the next good tick removes it.
    service.script("GET", QStringLiteral("/fleet/daily-activity"), FakeReply::error(500, QStringLiteral("x")));
    clock.advance(DailyBillingPage::kRefreshPeriod);
    ASSERT_TRUE(spinUntil([&] { return boardReads() == 4 && !page->inFlight(); }));
    ASSERT_TRUE(page->errorText());
    EXPECT_EQ(*page->errorText(),
              QStringLiteral("No se pudo actualizar. Conservamos la última información disponible."));
    EXPECT_EQ(page->drivers().size(), drivers);
    clock.advance(DailyBillingPage::kRefreshPeriod);
    ASSERT_TRUE(spinUntil([&] { return boardReads() == 5 && !page->inFlight(); }));
    EXPECT_FALSE(page->errorText());
}

TEST_F(TrafficDay, ANewDayClearsTheOldRowsAndItsLoadFollowsTheStalledOne) {
    signIn(QStringLiteral("m-disp"));
    DailyBillingPage* page = board();
    const QDate today = page->selectedDay();
    service.script("GET", QStringLiteral("/fleet/daily-activity"), FakeReply::stall());
    // This tick takes the stalling reply, which leaves the next script for the load of the new
    // day.
    clock.advance(DailyBillingPage::kRefreshPeriod);
    ASSERT_TRUE(service.waitForStalled(1));

    const QDate other = today.addDays(-3);
    // The new day's load is made to fail so that it brings no rows. Rows on the board at the end
    // could then come from the stalled reply alone, and an empty board shows that it was dropped.
    service.script("GET", QStringLiteral("/fleet/daily-activity"), FakeReply::error(500, QStringLiteral("x")));
    // launch, because this load cannot end while the old request is held.
    launch(page->showDay(other));
    EXPECT_TRUE(page->loading());
    EXPECT_TRUE(page->drivers().empty()) << "nothing of the other day under the new date";
    // Still 2: the new day's request is not sent beside the old one but waits for it to end.
    EXPECT_EQ(boardReads(), 2);
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return boardReads() == 3 && !page->inFlight() && !page->loading(); }));
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/fleet/daily-activity"))->queryValue(QStringLiteral("day")),
              work_calendar::dayKey(other));
    EXPECT_TRUE(page->drivers().empty()) << "the stalled reply was for the day no longer shown";
    EXPECT_TRUE(page->errorText());
}

TEST_F(TrafficDay, TheStagesStandSideBySideFrom950Pixels) {
    signIn(QStringLiteral("m-disp"));
    // kAlways keeps this board for later loads too, where a plain script serves one request.
    service.script("GET", QStringLiteral("/fleet/daily-activity"), FakeReply::json(everyStage()),
                   FakeKorvelanService::kAlways);
    DailyBillingPage* page = board();
    // Qt holds back the resize event of a hidden widget, so the page is shown before its width is
    // changed.
    page->show();
    page->resize(950, 800);
    // 950 itself is already wide; one pixel less gives the narrow layout, where the lanes are gone
    // and buttons choose the stage.
    EXPECT_TRUE(page->wide());
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("daily-billing-lane-2")), nullptr);
    page->resize(949, 800);
    EXPECT_FALSE(page->wide());
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("daily-billing-lane-2")), nullptr);
    auto* stage = page->findChild<QPushButton*>(QStringLiteral("daily-billing-stage-2"));
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->accessibleName(), QStringLiteral("3+ completados, 3 Conductores"));
    // One driver takes the singular, Conductor, where the stage above has Conductores.
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("daily-billing-stage-1"))->accessibleName(),
              QStringLiteral("Para planificar, 1 Conductor"));
    stage->click();
    EXPECT_EQ(page->selectedStage(), 2);
    auto* first = page->findChild<QPushButton*>(QStringLiteral("daily-billing-card-m-ctr"));
    ASSERT_NE(first, nullptr);
    first->click();
    drainEvents();
    // ASSERT, since front() on an empty vector is undefined behaviour.
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened.front()["id"], "m-ctr");
}

TEST_F(TrafficDay, ClosedWhileTheirRequestsStallLateRepliesTouchNothing) {
    signIn(QStringLiteral("m-disp"));
    service.script("GET", QStringLiteral("/fleet/daily-activity"), FakeReply::stall());
    service.script("GET", QStringLiteral("/traffic/shifts/current"), FakeReply::stall());
    board(false);
    card(std::nullopt, false);
    // Both requests have reached the service before the pages close; otherwise a page could go
    // before its request was out.
    ASSERT_TRUE(service.waitForStalled(2));
    // The card's host is on top and goes first, then the board.
    navigator.pop();
    navigator.pop();
    drainEvents();
    service.releaseStalled();
    // Real time for the released replies to arrive. The test's main proof is that it gets past
    // this point with both pages closed.
    QTest::qWait(200);
    drainEvents();
    EXPECT_EQ(navigator.depth(), 0U);
}
