// The dispatcher's assignments against the fake service. The panel: its day
// key and member, its lines, the schedule it opens, midnight, a day chosen
// while the previous day's request stalls, the picker's bounds. The archive:
// newest first with its labels, the local-date filter, the recorded driver,
// cards that ask for their stops only once built, what a reload keeps.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "application/app/workdays/journey_schedule_page.h"
#include "application/app/workdays/traffic_archive.h"
#include "application/app/workdays/traffic_assignments_panel.h"
#include "application/components/lazy_section_list.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/fleet/stand_in_base_maps.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"
#include "tests/support/widget_texts.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Goes through epoch milliseconds, so a QDateTime built from a local date and time keeps its
// instant on the manual clock.
WallTime wallAt(const QDateTime& moment) { return WallTime(std::chrono::milliseconds(moment.toMSecsSinceEpoch())); }

// Runs either page against the fake service as member m-disp. Both openers append trip ids to
// `opened`, and both picker stubs answer with `pick` and note their bounds in `offered`, so a test
// sets `pick` first and reads the other two afterwards.
class Assignments : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        // The session has to be saved before restore() runs, since that is what signs the client
        // in.
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
        // The manual clock starts at the real time because the tests compute their expected days
        // from QDate::currentDate(), while the panel takes its day from this clock.
        clock.setWallTime(wallAt(QDateTime::currentDateTime()));
    }
    void TearDown() override {
        // The QPointer is null when the test opened no panel or already destroyed it, and deleting
        // null does nothing.
        delete panel.data();
        while (navigator.depth() > 0) navigator.pop();
        // The client outlives its requests: what is still under way ends
        // before it goes.
        service.releaseStalled();
        // Spins the event loop so that replies just released reach the client while it still
        // exists; the members are destroyed only after TearDown.
        QTest::qWait(300);
        drainEvents();
    }

    // Without a member id the panel shows the signed-in member's own assignments. Pass wait =
    // false when the first request is scripted to stall, as the wait for it to finish could not
    // succeed.
    TrafficAssignmentsPanel& openPanel(std::optional<QString> memberId = std::nullopt, bool wait = true) {
        AssignmentsPanelEnvironment environment;
        environment.lifecycle = &lifecycle;
        // One ManualClock serves as both timers and wall clock, so a single advance() fires the
        // polls and moves the date together.
        environment.timers = &clock;
        environment.clock = &clock;
        environment.routeBaseMap = [](PaleMapLayer::Callbacks callbacks) {
            return new PlainBaseMap(std::move(callbacks));
        };
        // Answers at once with whatever `pick` holds, no day by default, and keeps the three dates
        // the panel offered.
        environment.pickDay = [this](QDate initial, QDate first, QDate last) -> QCoro::Task<std::optional<QDate>> {
            offered = {initial, first, last};
            co_return pick;
        };
        host = new QWidget;
        navigator.setRoot(host);
        // The panel is a child of `host`, so deleting the host destroys it too and clears the
        // QPointer.
        panel = new TrafficAssignmentsPanel(
            std::move(memberId), *api,
            [this](Json trip) -> QCoro::Task<> {
                opened << qText(readId(trip, "id"));
                co_return;
            },
            &navigator, std::move(environment), host);
        if (wait) {
            // EXPECT rather than ASSERT, because the fatal macros return void and this function
            // returns a reference.
            EXPECT_TRUE(spinUntil([&] { return !panel->inFlight(); }));
        }
        return *panel;
    }

    TrafficArchivePage* openArchive(bool wait = true) {
        ArchiveEnvironment environment;
        environment.pickDay = [this](QDate, QDate first, QDate last) -> QCoro::Task<std::optional<QDate>> {
            offered = {QDate(), first, last};
            co_return pick;
        };
        // The same recorder is passed for both openers, so `opened` shows that a trip was opened
        // but not through which of the two.
        const TripOpener record = [this](Json trip) -> QCoro::Task<> {
            opened << qText(readId(trip, "id"));
            co_return;
        };
        auto* page = new TrafficArchivePage(*api, record, record, true, QStringLiteral("m-disp"), &navigator,
                                            std::move(environment));
        navigator.setRoot(page);
        // The list builds cards according to what is in view, so the page needs a fixed size and
        // must be shown before the built counts mean anything.
        page->resize(480, 900);
        page->show();
        if (wait) {
            EXPECT_TRUE(spinUntil([&] { return !page->loading(); }));
        }
        return page;
    }

    // Panel and archive read the same endpoint and the count is cumulative, so tests compare it
    // with a value taken earlier.
    int assignedReads() { return service.requestCount("GET", QStringLiteral("/traffic/my-assigned-trips")); }
    // Returns the query as it was sent, still percent-encoded, which lets a test check the
    // encoding itself. It is empty when nothing was requested yet.
    QString lastQuery() {
        const RecordedRequest* last = service.lastRequest("GET", QStringLiteral("/traffic/my-assigned-trips"));
        return last ? QString::fromLatin1(last->rawQuery) : QString();
    }

    // Members are destroyed in reverse order, so the navigator goes before the lifecycle, the
    // clock and the client that the pages were given.
    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
    QPointer<QWidget> host;
    QPointer<TrafficAssignmentsPanel> panel;
    QStringList opened;
    std::optional<QDate> pick;
    // Initial, first and last day of the latest picker call. The dates stay invalid until a picker
    // is asked, and the archive stub leaves the initial one invalid.
    std::tuple<QDate, QDate, QDate> offered;
};

}  // namespace

TEST_F(Assignments, ThePanelListsTheDayOpensTripsAndSchedules) {
    TrafficAssignmentsPanel& shown = openPanel();
    const QDate today = QDate::currentDate();
    // Comparing the whole query also shows that the dispatcher's own panel sends no member_id.
    EXPECT_EQ(lastQuery(), QStringLiteral("day=") + today.toString(Qt::ISODate));
    ASSERT_GE(shown.cards().size(), 8);
    QStringList lines;
    // Joining each card's labels into one string checks that reference, driver and state sit on
    // the same card, not merely somewhere in the panel.
    for (QWidget* card : shown.cards()) lines << labelTexts(card).join(QStringLiteral(" | "));
    EXPECT_TRUE(lines.contains(QStringLiteral("PED-1001 | Andrés Molina Ruiz · Pendiente")));
    EXPECT_TRUE(lines.contains(QStringLiteral("PED-1003 | Andrés Molina Ruiz · En pausa")));
    EXPECT_TRUE(lines.contains(QStringLiteral("PED-2004 | Irina Popescu · Pendiente de descarga en Parking Henares")));
    EXPECT_TRUE(lines.contains(QStringLiteral("PED-3001 | Oferta aceptada por Marc Vidal Soler · Completado")));
    EXPECT_TRUE(lines.contains(QStringLiteral("PED-3002 | Oferta devuelta por Marc Vidal Soler · Pendiente")));
    // With no driver name the second label is just " · Pendiente", hence the two spaces after the
    // bar once joined.
    EXPECT_TRUE(lines.contains(QStringLiteral("PED-1002-B |  · Pendiente")));
    EXPECT_TRUE(labelTexts(host).contains(QStringLiteral("Viajes asignados por mí")));

    QTest::mouseClick(shown.cards().front(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(opened, QStringList({"t-101"}));
    shown.cards().front()->findChild<QToolButton*>(QStringLiteral("assignment-schedule"))->click();
    ASSERT_EQ(navigator.depth(), 2U);
    auto* schedule = qobject_cast<JourneySchedulePage*>(navigator.widgetOf(navigator.top()));
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->tripId(), QStringLiteral("t-101"));
    // Covered by the schedule, the panel does not poll.
    ASSERT_TRUE(spinUntil([&] { return !schedule->loading(); }));
    // Counted only after the schedule has loaded. Two whole periods then pass, so a timer still
    // running would have come due.
    const int before = assignedReads();
    clock.advance(TrafficAssignmentsPanel::kPollPeriod * 2);
    drainEvents();
    EXPECT_EQ(assignedReads(), before);
    navigator.pop();
    clock.advance(TrafficAssignmentsPanel::kPollPeriod);
    // Uncovered again, the panel polls after one period, and the two periods spent covered are not
    // made up for.
    ASSERT_TRUE(spinUntil([&] { return assignedReads() == before + 1; }));
}

TEST_F(Assignments, AnotherMembersPanelNamesThemEncoded) {
    // The scripted empty list replaces the seeded trips, which also brings up the text for a day
    // without any.
    service.script("GET", QStringLiteral("/traffic/my-assigned-trips"), FakeReply::json({{"items", Json::array()}}));
    openPanel(QStringLiteral("m/1 &x"));
    // The slash, the space and the ampersand must become %2F, %20 and %26; a bare ampersand would
    // end the value and begin another parameter.
    EXPECT_EQ(lastQuery(), QStringLiteral("day=") + QDate::currentDate().toString(Qt::ISODate) +
                               QStringLiteral("&member_id=m%2F1%20%26x"));
    const QStringList texts = labelTexts(host);
    EXPECT_TRUE(texts.contains(QStringLiteral("Viajes asignados")));
    EXPECT_TRUE(texts.contains(QStringLiteral("No hay viajes para esta fecha.")));
}

TEST_F(Assignments, ThePanelFollowsMidnightAndAChosenDayOverAStalledRequest) {
    const QDate today = QDate::currentDate();
    // Ten seconds before midnight, set before the panel opens, so it starts on today and the first
    // poll already falls on the next day.
    clock.setWallTime(wallAt(QDateTime(today, QTime(23, 59, 50))));
    TrafficAssignmentsPanel& shown = openPanel();
    clock.advance(TrafficAssignmentsPanel::kPollPeriod);
    ASSERT_TRUE(spinUntil([&] { return !shown.inFlight(); }));
    EXPECT_EQ(shown.selectedDay(), today.addDays(1));
    EXPECT_EQ(lastQuery(), QStringLiteral("day=") + today.addDays(1).toString(Qt::ISODate));

    // The picker offers 2024-01-01 up to 24 hours from now.
    pick = today.addDays(-1);
    service.script("GET", QStringLiteral("/traffic/my-assigned-trips"),
                   FakeReply::json({{"items", Json::array({{{"id", "late"}, {"reference", "OLD"}}})}}).withDelay(0));
    service.clearScripts();
    service.script("GET", QStringLiteral("/traffic/my-assigned-trips"), FakeReply::stall());
    // Starts a read for tomorrow, the day now shown, and does not wait for it because the reply
    // stalls.
    shown.refreshDay();
    ASSERT_TRUE(service.waitForStalled(1));
    runTask(shown.chooseDay());
    EXPECT_EQ(std::get<1>(offered), QDate(2024, 1, 1));
    // The clock has passed midnight and stands on today + 1, so 24 hours later is today + 2.
    EXPECT_EQ(std::get<2>(offered), today.addDays(2));
    // A day picked by hand ends the following of today, so later polls must leave the selection
    // where it is.
    EXPECT_FALSE(shown.followToday());
    // Taken while the old request is still held, so before + 1 is the read for the chosen day that
    // comes after its release.
    const int before = assignedReads();
    service.releaseStalled(FakeReply::json({{"items", Json::array({{{"id", "late"}, {"reference", "OLD"}}})}}));
    ASSERT_TRUE(spinUntil([&] { return assignedReads() == before + 1 && !shown.inFlight(); }));
    EXPECT_EQ(lastQuery(), QStringLiteral("day=") + today.addDays(-1).toString(Qt::ISODate));
    // The late reply belongs to the day that was left, so its item must not appear under the
    // chosen one.
    for (const Json& item : shown.items()) EXPECT_NE(readText(item, "reference"), "OLD");

    // A past day keeps being polled as it is.
    clock.advance(TrafficAssignmentsPanel::kPollPeriod);
    ASSERT_TRUE(spinUntil([&] { return assignedReads() == before + 2 && !shown.inFlight(); }));
    EXPECT_EQ(shown.selectedDay(), today.addDays(-1));
}

TEST_F(Assignments, ThePanelClosedWhileItsRequestStalls) {
    service.script("GET", QStringLiteral("/traffic/my-assigned-trips"), FakeReply::stall());
    openPanel(std::nullopt, false);
    ASSERT_TRUE(service.waitForStalled(1));
    // Takes the panel down with its request still open. The release that follows then delivers a
    // reply whose requester is gone, which must do no harm.
    delete host.data();
    drainEvents();
    service.releaseStalled();
    drainEvents();
    EXPECT_TRUE(panel.isNull());
}

TEST_F(Assignments, TheArchiveListsNewestFirstWithItsLabelsAndFilter) {
    TrafficArchivePage* page = openArchive();
    ASSERT_GE(page->trips().size(), 40U);
    // Opening the archive must not ask for a day: the bounds are still the invalid defaults.
    EXPECT_EQ(std::get<1>(offered), QDate());
    LazySectionList* list = page->list();
    ASSERT_GT(list->builtItemCount(), 0);
    EXPECT_LT(list->builtItemCount(), list->itemCount());
    QWidget* first = list->itemWidget(0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(labelTexts(first).contains(QStringLiteral("Viaje 1")));
    // The unassigned trip tomorrow is the newest.
    EXPECT_TRUE(labelTexts(first).contains(QStringLiteral("Sin conductor asignado")));
    EXPECT_TRUE(labelTexts(first).contains(QStringLiteral("Matrícula · No registrada")));

    // The closed trip whose recorded vehicle names another driver; a dock
    // of blanks shows no dock line.
    const QDate today = QDate::currentDate();
    page->setSelectedDate(today.addDays(-4));
    ASSERT_EQ(list->itemCount(), 1);
    // The recorded vehicle and the stops are filled in after the card is built, so both have to be
    // there before its labels are read.
    ASSERT_TRUE(spinUntil([&] {
        const auto* data = page->cardData("h-037");
        return data && data->recordedVehicle && data->stops;
    }));
    drainEvents();
    QStringList card = labelTexts(list->itemWidget(0));
    EXPECT_TRUE(card.contains(QStringLiteral("Viaje · Irina Popescu")));
    EXPECT_TRUE(card.contains(QStringLiteral("Matrícula · 5678 BCD")));
    EXPECT_TRUE(card.contains(QStringLiteral("Cerrado")));
    EXPECT_TRUE(card.contains(QStringLiteral("Carga · Cargas Huesca")));
    EXPECT_TRUE(card.contains(QStringLiteral("Descarga · Lleida")));
    EXPECT_FALSE(std::any_of(card.begin(), card.end(), [](const QString& t) { return t.startsWith("Muelle"); }));
    EXPECT_TRUE(labelTexts(page).contains(UiStrings::fullDate(today.addDays(-4))));

    // 23:30 UTC three days ago is a local day later, beside the trip in depot.
    page->setSelectedDate(today.addDays(-2));
    QStringList shownIds;
    for (int i = 0; i < list->itemCount(); ++i) {
        // itemWidget() gives null for a card not built yet, so the loop skips those.
        if (QWidget* item = list->itemWidget(i))
            shownIds << item->findChild<QWidget*>("archive-card")->property("tripId").toString();
    }
    EXPECT_TRUE(shownIds.contains(QStringLiteral("h-036")));
    EXPECT_TRUE(shownIds.contains(QStringLiteral("h-034")));
    QStringList depot;
    for (int i = 0; i < list->itemCount(); ++i) {
        QWidget* item = list->itemWidget(i);
        // Looks the card up by trip id, since several trips share this date and its position is
        // not fixed here.
        if (item && item->findChild<QWidget*>("archive-card")->property("tripId") == QStringLiteral("h-034")) {
            depot = labelTexts(item);
        }
    }
    EXPECT_TRUE(depot.contains(QStringLiteral("Pendiente")));
    page->setSelectedDate(today.addDays(-3));
    for (int i = 0; i < list->itemCount(); ++i) {
        if (QWidget* item = list->itemWidget(i)) {
            EXPECT_NE(item->findChild<QWidget*>("archive-card")->property("tripId"), QStringLiteral("h-036"));
        }
    }

    // All dates again: the trip without a date comes last.
    page->findChild<QPushButton*>(QStringLiteral("archive-all-dates"))->click();
    EXPECT_EQ(list->itemCount(), static_cast<int>(page->trips().size()));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    ASSERT_TRUE(spinUntil(
        [&] {
            // Building more cards can lengthen the scroll range, so the bar is sent to the new
            // maximum on every pass until no card is left unbuilt.
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            return list->builtItemCount() == list->itemCount();
        },
        60000));
    const QStringList last = labelTexts(list->itemWidget(list->itemCount() - 1));
    EXPECT_TRUE(last.contains(QStringLiteral("Fecha · Sin fecha")));

    // A card's button opens its trip, then the page reloads.
    const int reads = service.requestCount("GET", QStringLiteral("/traffic/my-assigned-trips"));
    // Card 0 is still there after the scroll to the end, because the wait above required all the
    // cards to be built.
    list->itemWidget(0)->findChild<QPushButton*>(QStringLiteral("archive-details"))->click();
    ASSERT_TRUE(spinUntil([&] {
        return service.requestCount("GET", QStringLiteral("/traffic/my-assigned-trips")) == reads + 1 &&
               !page->loading();
    }));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(Assignments, TheArchiveAsksOnlyForBuiltCardsAndKeepsWhatTheyLoaded) {
    Json items = Json::array();
    for (int i = 0; i < 10000; ++i) {
        // Odd trips are closed and even ones scheduled, all with one date, so closed trips
        // alternate through the list.
        items.push_back({{"id", "x-" + std::to_string(i)},
                         {"status", i % 2 ? "closed" : "scheduled"},
                         {"assigned_member_id", "m-drv1"},
                         {"scheduled_at", "2025-01-01T08:00:00Z"}});
    }
    // A script otherwise answers one request; this one must also serve the reload at the end of
    // the test.
    service.script("GET", QStringLiteral("/traffic/my-assigned-trips"), FakeReply::json({{"items", items}}),
                   FakeKorvelanService::kAlways);
    // The x- prefix limits the count to the trips made here.
    const auto stopReads = [&] {
        int count = 0;
        for (const RecordedRequest& r : service.requests()) {
            if (r.path.startsWith("/trips/x-") && r.path.endsWith("/stops")) ++count;
        }
        return count;
    };
    const auto traceReads = [&] {
        int count = 0;
        for (const RecordedRequest& r : service.requests()) {
            if (r.path.startsWith("/trips/x-") && r.path.endsWith("/gps-trace")) ++count;
        }
        return count;
    };
    TrafficArchivePage* page = openArchive();
    LazySectionList* list = page->list();
    ASSERT_EQ(list->itemCount(), 10000);
    const int built = list->builtItemCount();
    ASSERT_GT(built, 0);
    ASSERT_LT(built, 100);
    // Each built card asks for its stops, but only closed ones ask for a trace. With 13 built
    // cards, indexes 1, 3, 5, 7, 9 and 11 are closed, which is 6, or 13 / 2.
    ASSERT_TRUE(spinUntil([&] { return stopReads() == built && traceReads() == built / 2; }));
    // The condition above holds as soon as the numbers match, so this pause gives any surplus
    // request time to show up before they are compared again.
    QTest::qWait(100);
    EXPECT_EQ(stopReads(), built);
    EXPECT_EQ(traceReads(), built / 2);

    runTask(page->reload());
    drainEvents();
    // The count is cumulative, so an unchanged value means the reload fetched no stops again for
    // cards that already had them.
    EXPECT_EQ(stopReads(), built);
}

TEST_F(Assignments, TheArchiveClosedWhileItsRequestsStall) {
    // The page counts as loading until the members arrive, so this stall holds it in its first
    // load.
    service.script("GET", QStringLiteral("/members"), FakeReply::stall());
    TrafficArchivePage* page = openArchive(false);
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_TRUE(page->loading());
    navigator.pop();
    delete page;
    drainEvents();
    service.releaseStalled();
    drainEvents();

    service.script("GET", QStringLiteral("/trips/h-037/stops"), FakeReply::stall());
    TrafficArchivePage* second = openArchive();
    // Narrows the list to h-037, so its card is built and sends the stalled stops request. This
    // time the page itself has loaded and only a card's request is open when it is deleted.
    second->setSelectedDate(QDate::currentDate().addDays(-4));
    ASSERT_TRUE(service.waitForStalled(1));
    delete second;
    drainEvents();
    service.releaseStalled();
    drainEvents();
}
