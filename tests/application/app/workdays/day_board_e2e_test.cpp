// The driver's day board against the fake service: the day in board order
// and its numbering; the 5 s tick only on top and in the foreground, an idle
// poll that redraws nothing, the running stop time; midnight during a
// stalled reload; the progress write (one at a time, a refusal); the order
// of the day (a move, a stale list, its own place); the board closed while
// its reload stalls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "application/app/workdays/driver_journeys.h"
#include "application/components/gradient_button.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_day_board.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

std::string utc(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

WallTime wallOf(const QDateTime& moment) { return WallTime(std::chrono::milliseconds(moment.toMSecsSinceEpoch())); }

class DayBoard : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override { addDayBoardDemo(service); }
    void TearDown() override {
        while (navigator.depth() > 0) navigator.pop();
        service.releaseStalled();
        QTest::qWait(200);
        drainEvents();
    }

    DriverJourneysPage* open(const QString& memberId = QStringLiteral("m-drv1"), bool wait = true) {
        saveSession(memberId);
        api = makeApi();
        runTask(api->restore());
        DriverJourneysArgs args;
        args.api = api.get();
        args.profile = service.member(memberId);
        args.displayName = QStringLiteral("Transportes Demo");
        args.navigator = &navigator;
        args.lifecycle = &lifecycle;
        args.timers = &clock;
        args.clock = &clock;
        auto* page = new DriverJourneysPage(std::move(args));
        navigator.push(page);
        if (wait) {
            EXPECT_TRUE(settled(page));
        }
        return page;
    }
    bool settled(DriverJourneysPage* page) {
        return spinUntil([&] { return !page->loading() && !page->reloading() && !page->progressBusy(); });
    }
    void tick(int seconds = 5) {
        clock.advance(std::chrono::seconds(seconds));
        drainEvents();
    }
    std::vector<RecordedRequest> dayReads() {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : service.requestsTo("GET", QStringLiteral("/trips"))) {
            if (r.rawQuery.startsWith("day=")) out.push_back(r);
        }
        return out;
    }
    static bool isDayRead(const RecordedRequest& r) { return r.path == "/trips" && r.rawQuery.startsWith("day="); }
    static QStringList ids(const std::vector<Json>& trips) {
        QStringList out;
        for (const Json& t : trips) out << QString::fromStdString(records::trip::id(t));
        return out;
    }
    Json* serviceTrip(const char* id) {
        for (Json& t : service.trips()) {
            if (records::trip::id(t) == id) return &t;
        }
        return nullptr;
    }
    dayboard::DayBoardCard* card(DriverJourneysPage* page, const QString& key) {
        return qobject_cast<dayboard::DayBoardCard*>(page->shownCard(key));
    }

    std::shared_ptr<KorvelanApi> api;
    ManualClock clock{wallOf(QDateTime::currentDateTime())};
    Lifecycle lifecycle;
    Navigator navigator;
};

}  // namespace

TEST_F(DayBoard, ShowsTheDayInTheDriversOrderWithTheLaterTripsBetween) {
    DriverJourneysPage* page = open();
    const QStringList keys = page->shownKeys();
    const QStringList head = keys.mid(0, 10);
    EXPECT_EQ(head, QStringList({"ordered-trip-t-101", "ordered-trip-t-108", "ordered-trip-t-102", "ordered-trip-t-103",
                                 "movement-t-109", "upcoming-heading", "upcoming-label-t-107", "upcoming-trip-t-107",
                                 "upcoming-label-t-112", "upcoming-trip-t-112"}));
    // The finished trips follow, numbered on from the freight trips above.
    QStringList finished = keys.mid(10);
    finished.sort();
    EXPECT_EQ(finished, QStringList({"finished-trip-t-104", "finished-trip-t-105", "finished-trip-t-110",
                                     "finished-trip-t-111", "finished-trip-t-113"}));
    EXPECT_EQ(card(page, "ordered-trip-t-103")->inputs().number, 4);
    // The extra of two runs reads as such, not as a bare extra trip.
    QStringList extraTexts;
    for (const QLabel* label : card(page, "ordered-trip-t-108")->findChildren<QLabel*>()) extraTexts << label->text();
    EXPECT_TRUE(std::any_of(extraTexts.begin(), extraTexts.end(), [](const QString& text) {
        return text.startsWith(QStringLiteral("2 viajes"));
    })) << extraTexts.join(u'|').toStdString();
    EXPECT_EQ(card(page, "upcoming-trip-t-112")->inputs().number, 2);
    EXPECT_EQ(page->shownCard("finished-trip-t-104")->property("dayBoardKey"), QStringLiteral("finished-trip-t-104"));
    EXPECT_EQ(card(page, "finished-trip-t-104")->inputs().number, 5) << "numbered on after trip 4";
    // One request for the day, one for the later days, asked with the member.
    ASSERT_EQ(dayReads().size(), 1u);
    EXPECT_EQ(dayReads().front().rawQuery,
              "day=" + QDate::currentDate().toString(Qt::ISODate).toUtf8() + "&include_stops=true&daily_board=true");
    const auto upcoming = service.requestsTo("GET", QStringLiteral("/trips"));
    EXPECT_TRUE(std::any_of(upcoming.begin(), upcoming.end(), [](const RecordedRequest& r) {
        return r.rawQuery.startsWith("member_id=m-drv1&upcoming_after=");
    }));
    EXPECT_FALSE(page->emptyNote()->isVisibleTo(page));
}

TEST_F(DayBoard, TicksOnlyOnTopAndInTheForegroundAndAnIdlePollRedrawsNothing) {
    // Irina's day has no stop being worked on.
    DriverJourneysPage* page = open(QStringLiteral("m-drv2"));
    const int drawn = page->rebuilds();
    tick();
    ASSERT_TRUE(spinUntil([&] { return dayReads().size() == 2 && !page->reloading(); }));
    EXPECT_EQ(page->rebuilds(), drawn) << "nothing new, nothing drawn";

    auto* cover = new QWidget;
    navigator.push(cover);
    tick(20);
    EXPECT_EQ(dayReads().size(), 2u);
    navigator.pop();
    drainEvents();

    lifecycle.setState(LifecycleState::Hidden);
    tick(20);
    EXPECT_EQ(dayReads().size(), 2u);
    // Back in the foreground: a load at once.
    lifecycle.setState(LifecycleState::Resumed);
    ASSERT_TRUE(spinUntil([&] { return dayReads().size() == 3 && !page->reloading(); }));

    // A change on the service is drawn by the next poll.
    (*serviceTrip("t-201"))["origin"] = "Alcorcón";
    tick();
    ASSERT_TRUE(spinUntil([&] { return dayReads().size() == 4 && !page->reloading(); }));
    EXPECT_GT(page->rebuilds(), drawn);
}

TEST_F(DayBoard, TheWaitAtAStopRunsOnWithTheTicks) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    Json& stops = (*serviceTrip("t-102"))["stops"];
    stops[0]["arrived_at"] = utc(now.addSecs(-7 * 60));
    DriverJourneysPage* page = open();
    dayboard::DayBoardCard* shown = card(page, "ordered-trip-t-102");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->runningLabel()->text(), QStringLiteral("Espera carga: 0 h 07 min"));
    auto* button = shown->findChild<GradientButton*>(QStringLiteral("stop-progress"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->label(), QStringLiteral("Entrada carga"));
    for (int i = 0; i < 12; ++i) tick();
    ASSERT_TRUE(settled(page));
    // The same card, its time moved on.
    EXPECT_EQ(card(page, "ordered-trip-t-102"), shown);
    EXPECT_EQ(shown->runningLabel()->text(), QStringLiteral("Espera carga: 0 h 08 min"));
}

TEST_F(DayBoard, MidnightDuringAStalledReloadAsksTheNewDayAndDropsTheOldReply) {
    const QDate today = QDate::currentDate();
    clock.setWallTime(wallOf(QDateTime(today, QTime(23, 59, 50))));
    DriverJourneysPage* page = open();
    ASSERT_TRUE(ids(page->trips()).contains("t-104"));
    service.scriptWhen("GET", isDayRead, FakeReply::stall());
    tick();
    ASSERT_TRUE(service.waitForStalled(1));
    // The next tick is after midnight: the new day is asked once the stalled
    // reload is over, and that reload's reply is dropped.
    tick();
    EXPECT_EQ(page->day(), today.addDays(1));
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return dayReads().size() >= 3 && settled(page); }));
    drainEvents();
    ASSERT_TRUE(settled(page));
    const std::vector<RecordedRequest> reads = dayReads();
    for (std::size_t i = 2; i < reads.size(); ++i) {
        EXPECT_TRUE(reads[i].rawQuery.startsWith("day=" + today.addDays(1).toString(Qt::ISODate).toUtf8()));
    }
    EXPECT_FALSE(ids(page->trips()).contains("t-104")) << "the old day's trip";
    EXPECT_TRUE(ids(page->trips()).contains("t-107"));
    EXPECT_FALSE(ids(page->upcomingTrips()).contains("t-107"));
}

// Reloads never overlap: a silent tick under a shown reload is dropped; a
// shown reload asked under a silent one waits for it, then reads again.
TEST_F(DayBoard, ReloadsNeverOverlap) {
    DriverJourneysPage* page = open();
    std::size_t reads = dayReads().size();
    service.scriptWhen("GET", isDayRead, FakeReply::stall());
    bool shownDone = false;
    launch([](DriverJourneysPage* board, bool* done) -> QCoro::Task<> {
        co_await board->reload();
        *done = true;
    }(page, &shownDone));
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_TRUE(page->loading());
    tick();
    tick();
    EXPECT_EQ(dayReads().size(), reads + 1) << "no silent read under a shown one";
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return shownDone && settled(page); }));
    drainEvents();
    EXPECT_EQ(dayReads().size(), reads + 1);

    reads = dayReads().size();
    service.scriptWhen("GET", isDayRead, FakeReply::stall());
    tick();
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_FALSE(page->loading()) << "a tick shows no progress";
    shownDone = false;
    launch([](DriverJourneysPage* board, bool* done) -> QCoro::Task<> {
        co_await board->reload();
        *done = true;
    }(page, &shownDone));
    drainEvents();
    EXPECT_EQ(dayReads().size(), reads + 1) << "it waits for the silent one";
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return shownDone; }));
    EXPECT_EQ(dayReads().size(), reads + 2);
    ASSERT_TRUE(settled(page));
}

TEST_F(DayBoard, AProgressWriteRunsOnceShowsItselfAndReloads) {
    DriverJourneysPage* page = open();
    const QString path = QStringLiteral("/trips/t-101/stops/s-1012/progress");
    service.script("POST", path, FakeReply::stall());
    GradientButton* button = card(page, "ordered-trip-t-101")->findChild<GradientButton*>("stop-progress");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->label(), QStringLiteral("Entrada descarga"));
    button->click();
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_TRUE(page->progressBusy());
    GradientButton* busy = card(page, "ordered-trip-t-101")->findChild<GradientButton*>("stop-progress");
    EXPECT_EQ(busy->label(), QStringLiteral("Registrando…"));
    // A second press, here or on another card, sends nothing.
    busy->click();
    launch(page->recordProgress(page->trips().front()));
    drainEvents();
    const std::size_t readsBefore = dayReads().size();
    service.releaseStalled();
    ASSERT_TRUE(settled(page));
    ASSERT_EQ(service.requestCount("POST", path), 1);
    EXPECT_EQ(service.lastRequest("POST", path)->json, Json({{"action", "start"}}));
    EXPECT_GT(dayReads().size(), readsBefore);
    GradientButton* next = card(page, "ordered-trip-t-101")->findChild<GradientButton*>("stop-progress");
    EXPECT_EQ(next->label(), QStringLiteral("Salida descarga"));
    EXPECT_FALSE(page->errorLine()->isVisibleTo(page));
}

TEST_F(DayBoard, ARefusedProgressShowsTheRedLineAndDoesNotReload) {
    DriverJourneysPage* page = open();
    const QString path = QStringLiteral("/trips/t-101/stops/s-1012/progress");
    service.script("POST", path, FakeReply::error(409, QStringLiteral("Esta parada no es la siguiente del viaje.")));
    const std::size_t readsBefore = dayReads().size();
    card(page, "ordered-trip-t-101")->findChild<GradientButton*>("stop-progress")->click();
    ASSERT_TRUE(spinUntil([&] { return !page->progressBusy(); }));
    drainEvents();
    EXPECT_EQ(dayReads().size(), readsBefore);
    EXPECT_TRUE(page->errorLine()->isVisibleTo(page));
    // A refusal the program has no text for reads as the generic failure.
    EXPECT_EQ(page->errorLine()->text(),
              UiStrings::serverError(QStringLiteral("Esta parada no es la siguiente del viaje.")));
    EXPECT_EQ(card(page, "ordered-trip-t-101")->findChild<GradientButton*>("stop-progress")->label(),
              QStringLiteral("Entrada descarga"));
}

TEST_F(DayBoard, MovingATripShowsTheNewOrderAtOnceAndWritesItMovementsInPlace) {
    DriverJourneysPage* page = open();
    service.scriptWhen(
        "GET", [](const RecordedRequest& r) { return r.path == "/trip-work-order"; }, FakeReply::stall());
    // Trip 3 to the first place.
    launch(page->moveNumberedTrip(QStringLiteral("t-102"), 1));
    ASSERT_TRUE(service.waitForStalled(1));
    const QStringList moved = {"t-102", "t-109", "t-101", "t-108", "t-103"};
    EXPECT_EQ(ids(page->trips()).mid(0, 5), moved);
    EXPECT_TRUE(page->savingOrder());
    EXPECT_FALSE(page->shownCard("ordered-trip-t-101")->findChild<QWidget*>("trip-order-button")->isEnabled());
    // No poll overwrites the new order meanwhile.
    const std::size_t readsBefore = dayReads().size();
    tick();
    EXPECT_EQ(dayReads().size(), readsBefore);
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !page->savingOrder() && !page->reloading(); }));
    const RecordedRequest* written = service.lastRequest("PATCH", QStringLiteral("/trip-work-order"));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->json->at("trip_ids"), Json({"t-102", "t-109", "t-101", "t-108", "t-103"}));
    EXPECT_EQ(ids(page->trips()).mid(0, 5), moved) << "the service's order after the closing reload";
    EXPECT_EQ(card(page, "ordered-trip-t-102")->inputs().number, 1);
}

TEST_F(DayBoard, AStaleListReturnsToTheOldOrderAndSaysWhy) {
    DriverJourneysPage* page = open();
    const QStringList before = ids(page->trips());
    // Another device changed the order meanwhile.
    service.scriptWhen(
        "GET", [](const RecordedRequest& r) { return r.path == "/trip-work-order"; },
        FakeReply::json(Json{{"trip_ids", {"t-108", "t-101"}}, {"revision", 7}}));
    runTask(page->moveNumberedTrip(QStringLiteral("t-103"), 1));
    EXPECT_EQ(service.requestCount("PATCH", QStringLiteral("/trip-work-order")), 0);
    EXPECT_EQ(ids(page->trips()), before);
    auto* snack = page->window()->findChild<QLabel*>(QStringLiteral("floating-snack"));
    ASSERT_NE(snack, nullptr);
    EXPECT_EQ(snack->text(), QStringLiteral("La lista de viajes ha cambiado. Actualiza e inténtalo de nuevo."));
}

TEST_F(DayBoard, ATripMovedToItsOwnPlaceWritesNothingAndReloadsQuietly) {
    DriverJourneysPage* page = open();
    const std::size_t readsBefore = dayReads().size();
    const int progressBars = page->progressBar()->isVisibleTo(page);
    runTask(page->moveNumberedTrip(QStringLiteral("t-108"), 2));
    ASSERT_TRUE(spinUntil([&] { return !page->reloading(); }));
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trip-work-order")), 0);
    EXPECT_EQ(service.requestCount("PATCH", QStringLiteral("/trip-work-order")), 0);
    EXPECT_EQ(dayReads().size(), readsBefore + 1);
    EXPECT_EQ(page->progressBar()->isVisibleTo(page), bool(progressBars));
    // Moves that are none change nothing.
    runTask(page->moveNumberedTrip(QStringLiteral("t-109"), 1));
    runTask(page->moveNumberedTrip(QStringLiteral("t-101"), 9));
    EXPECT_EQ(dayReads().size(), readsBefore + 1);
}

TEST_F(DayBoard, AFailedFirstLoadShowsTheErrorAndTheEmptyNote) {
    service.scriptWhen("GET", isDayRead, FakeReply::error(500, QStringLiteral("Servicio no disponible.")));
    DriverJourneysPage* page = open();
    EXPECT_FALSE(page->progressBar()->isVisibleTo(page));
    EXPECT_TRUE(page->errorLine()->isVisibleTo(page));
    EXPECT_TRUE(page->emptyNote()->isVisibleTo(page));
    EXPECT_TRUE(page->trips().empty());
}

TEST_F(DayBoard, ClosedWhileItsReloadStallsThenReleased) {
    service.scriptWhen("GET", isDayRead, FakeReply::stall());
    DriverJourneysPage* page = open(QStringLiteral("m-drv1"), false);
    ASSERT_TRUE(service.waitForStalled(1));
    QPointer<DriverJourneysPage> guard(page);
    navigator.pop();
    drainEvents();
    ASSERT_TRUE(guard.isNull());
    service.releaseStalled();
    QTest::qWait(200);
    drainEvents();
    tick(20);
    SUCCEED();
}

// One notch of the wheel up at `at` in `area`'s viewport, delivered as the
// window system delivers it: to the widget under the pointer, then on to its
// parents while none takes it.
void wheelUpAt(QAbstractScrollArea* area, QPoint at) {
    QWidget* viewport = area->viewport();
    QWidget* under = viewport->childAt(at);
    QWidget* target = under ? under : viewport;
    QPointF local = target->mapFrom(viewport, QPointF(at));
    for (QWidget* w = target; w; w = w->parentWidget()) {
        QWheelEvent wheel(local, w->mapToGlobal(local), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Taken when handled and accepted; a disabled control handles nothing.
        const bool handled = QApplication::sendEvent(w, &wheel);
        if ((handled && wheel.isAccepted()) || w->isWindow()) return;
        local += w->pos();
    }
}

// The wheel over any part of the list, a card's stops or buttons included,
// scrolls it back to its top, the 5 s ticks going on meanwhile.
TEST_F(DayBoard, TheWheelScrollsTheListBackToItsTop) {
    DriverJourneysPage* page = open();
    page->resize(420, 640);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    drainEvents();
    QScrollArea* scroll = page->scrollArea();
    QWidget* viewport = scroll->viewport();
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the day fits: nothing to scroll";
    // A stop action on a card in the middle of the list, and the ticks after
    // it, leave the list where it was.
    GradientButton* progress = card(page, "ordered-trip-t-101")->findChild<GradientButton*>("stop-progress");
    ASSERT_NE(progress, nullptr);
    scroll->ensureWidgetVisible(progress, 0, 200);
    drainEvents();
    const int before = bar->value();
    QTest::mouseClick(progress, Qt::LeftButton);
    ASSERT_TRUE(settled(page));
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(bar->value(), before);
    for (const double across : {0.08, 0.3, 0.5, 0.7, 0.92}) {
        SCOPED_TRACE(across);
        bar->setValue(bar->maximum());
        drainEvents();
        for (int notch = 0; notch < 400 && bar->value() > 0; ++notch) {
            wheelUpAt(scroll, QPoint(int(viewport->width() * across), viewport->height() / 2));
            drainEvents();
            if (notch % 8 == 7) tick();
        }
        EXPECT_EQ(bar->value(), 0);
        QWidget* first = page->shownCard(page->shownKeys().first());
        ASSERT_NE(first, nullptr);
        EXPECT_GE(first->mapTo(viewport, QPoint(0, 0)).y(), 0) << "the first card's top is out of view";
    }
}

namespace {

// The board shown in a window, with the pointer resting where the driver aims.
class WhereTheUserAims : public DayBoard {
protected:
    void TearDown() override {
        QCursor::setPos(QPoint(790, 590));
        DayBoard::TearDown();
    }
    DriverJourneysPage* shown() {
        DriverJourneysPage* page = open();
        page->resize(640, 560);
        page->move(0, 0);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page));
        drainEvents();
        return page;
    }
    GradientButton* stepOf(DriverJourneysPage* page, const QString& key) {
        dayboard::DayBoardCard* held = card(page, key);
        return held ? held->findChild<GradientButton*>(QStringLiteral("stop-progress")) : nullptr;
    }
    // Rests the pointer on `button`, which the list shows `below` px under its top.
    static void aimAt(DriverJourneysPage* page, QWidget* button, int below) {
        QScrollBar* bar = page->scrollArea()->verticalScrollBar();
        const int top = button->mapTo(page->scrollArea()->widget(), QPoint(0, 0)).y();
        bar->setValue(top - below);
        drainEvents();
        QCursor::setPos(button->mapToGlobal(button->rect().center()));
        drainEvents();
    }
    static QPoint onScreen(QWidget* widget) { return widget->mapToGlobal(QPoint(0, 0)); }
};

}  // namespace

// The red line shown above the cards on a refusal, and gone with the poll
// after it, moves nothing under the pointer; the refusal stands at least one
// poll period, whatever the polls before then bring.
TEST_F(WhereTheUserAims, ARefusedStepLeavesThePressedButtonWhereItWas) {
    for (const int below : {0, 200}) {
        SCOPED_TRACE(below);
        DriverJourneysPage* page = shown();
        const QString path = QStringLiteral("/trips/t-101/stops/s-1012/progress");
        service.script("POST", path,
                       FakeReply::error(409, QStringLiteral("Esta parada no es la siguiente del viaje.")));
        GradientButton* button = stepOf(page, QStringLiteral("ordered-trip-t-101"));
        ASSERT_NE(button, nullptr);
        aimAt(page, button, below);
        const QPoint before = onScreen(button);
        // A poll is due 2 s after the refusal.
        tick(3);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return page->error().has_value() && !page->progressBusy(); }));
        drainEvents();
        ASSERT_TRUE(page->errorLine()->isVisible());
        EXPECT_EQ(onScreen(button), before);
        EXPECT_EQ(QApplication::widgetAt(QCursor::pos()), button);

        tick(2);  // the poll due: the refusal stands
        ASSERT_TRUE(settled(page));
        EXPECT_TRUE(page->errorLine()->isVisible());
        EXPECT_EQ(onScreen(button), before);

        tick(5);  // the poll after it: the line goes, the button stays
        ASSERT_TRUE(spinUntil([&] { return !page->error().has_value() && settled(page); }));
        drainEvents();
        EXPECT_FALSE(page->errorLine()->isVisible());
        button = stepOf(page, QStringLiteral("ordered-trip-t-101"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(onScreen(button), before);
        EXPECT_EQ(QApplication::widgetAt(QCursor::pos()), button);
        navigator.pop();
        drainEvents();
    }
}

// Traffic closes the trip above the one the driver points at: the poll that
// takes its card away leaves the aimed button under the pointer, and a press
// there records the step of the trip aimed at.
TEST_F(WhereTheUserAims, APollThatRemovesACardAboveLeavesThePressedButtonWhereItWas) {
    DriverJourneysPage* page = shown();
    GradientButton* button = stepOf(page, QStringLiteral("ordered-trip-t-108"));
    ASSERT_NE(button, nullptr);
    aimAt(page, button, 150);
    const QPoint before = onScreen(button);
    Json* above = serviceTrip("t-101");
    ASSERT_NE(above, nullptr);
    (*above)["status"] = "closed";
    tick();
    ASSERT_TRUE(settled(page));
    drainEvents();
    ASSERT_EQ(page->shownKeys().indexOf(QStringLiteral("ordered-trip-t-101")), -1) << "the poll kept the card";
    // The card, renumbered, is made anew: its button stands where the old one did.
    button = stepOf(page, QStringLiteral("ordered-trip-t-108"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(onScreen(button), before);
    ASSERT_EQ(QApplication::widgetAt(QCursor::pos()), button);

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(settled(page));
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/trips/t-108/stops/s-1081/progress")), 1);
}
