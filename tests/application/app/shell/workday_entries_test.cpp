// The shell's doors into the working-day pages against the fake service: the
// traffic roles' own profile holds the assignments panel and opens the
// archive under "Documentos"; a colleague coordinator's profile does both
// for that member; a trip's detail page opens its schedule report. The own
// traffic card starts and finishes the shift, a colleague's only shows it;
// "Jornada laboral" opens a member's work calendar, a contractor's without
// absences.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "application/app/shell/members.h"
#include "application/app/shell/workday_entries.h"
#include "application/app/trips/board/trip_actions.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "application/app/workdays/journey_schedule_page.h"
#include "application/app/workdays/traffic_archive.h"
#include "application/app/workdays/traffic_assignments_panel.h"
#include "application/app/workdays/traffic_work_card.h"
#include "application/app/workdays/work_calendar_page.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

class WorkdayEntries : public ::testing::Test, public ShellFixture {
protected:
    // Asked anew at each call, because the top changes with each push and pop. The tests also
    // allow for null while a page is on its way.
    QWidget* topPage() { return navigator->widgetOf(navigator->top()); }
};

}  // namespace

TEST_F(WorkdayEntries, TheOwnTrafficProfileHoldsThePanelAndTheArchive) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    shell->state().goSection(shell_section::kProfile);
    TrafficAssignmentsPanel* panel = nullptr;
    // The panel is searched for on each turn, as it may not exist yet right after the change of
    // section, and its first request has to be over too.
    ASSERT_TRUE(spinUntil([&] {
        panel = shell->findChild<TrafficAssignmentsPanel*>();
        return panel && !panel->inFlight();
    }));
    // For the user's own profile the path names no member; the colleague's profile in the next
    // test adds a member_id.
    EXPECT_EQ(panel->requestPath(QDate(2026, 3, 7)), QStringLiteral("/traffic/my-assigned-trips?day=2026-03-07"));
    auto* card = shell->findChild<TrafficWorkCard*>();
    ASSERT_NE(card, nullptr);
    // The action button is what sets the own card apart: a colleague's card has none.
    EXPECT_NE(card->actionButton(), nullptr);
    shell->findChild<QPushButton*>(QStringLiteral("profile-tab-2"))->click();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<TrafficArchivePage*>(topPage()) != nullptr; }));
    auto* archive = qobject_cast<TrafficArchivePage*>(topPage());
    ASSERT_TRUE(spinUntil([&] { return !archive->loading(); }));
    // Read only once the archive has finished loading, so the last request on this path is the
    // archive's and not the panel's earlier one.
    const RecordedRequest* read = service.lastRequest("GET", QStringLiteral("/traffic/my-assigned-trips"));
    ASSERT_NE(read, nullptr);
    // The archive asks for all dates and names the member even though it is the user's own. The
    // raw query is compared, so the order of the parameters counts too.
    EXPECT_EQ(read->rawQuery, "all_dates=true&member_id=m-disp");
    navigator->pop();
    drainEvents();
}

TEST_F(WorkdayEntries, AColleagueCoordinatorsProfileShowsTheirAssignments) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    launch(shell->members().showMember(service.member(QStringLiteral("m-disp"))));
    // launch() does not wait for the page, so the test watches for it by its object name.
    ASSERT_TRUE(spinUntil([&] { return topPage() && topPage()->objectName() == QLatin1String("staff-profile-page"); }));
    TrafficAssignmentsPanel* panel = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (panel = topPage()->findChild<TrafficAssignmentsPanel*>()) != nullptr; }));
    EXPECT_TRUE(panel->requestPath(QDate(2026, 3, 7)).endsWith(QStringLiteral("&member_id=m-disp")));
    auto* card = topPage()->findChild<TrafficWorkCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->actionButton(), nullptr);
    navigator->pop();
    drainEvents();
}

TEST_F(WorkdayEntries, JornadaLaboralOpensTheMembersCalendarAContractorsWithoutAbsences) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    // A driver and a contractor go through the same steps, so only the member differs between the
    // rounds.
    for (const char* id : {"m-drv1", "m-ctr"}) {
        launch(shell->members().showSelectedDriverProfile(service.member(QString::fromLatin1(id))));
        ASSERT_TRUE(
            spinUntil([&] { return topPage() && topPage()->objectName() == QLatin1String("member-profile-page"); }));
        topPage()->findChild<QPushButton*>(QStringLiteral("profile-work-calendar"))->click();
        WorkCalendarPage* calendar = nullptr;
        // Until the calendar is pushed the profile is still on top and the cast gives null, which
        // keeps the wait going.
        ASSERT_TRUE(spinUntil([&] {
            calendar = qobject_cast<WorkCalendarPage*>(topPage());
            return calendar && calendar->loaded() && !calendar->loading();
        }));
        EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/work-calendar"))->queryValue(QStringLiteral("member_id")),
                  QString::fromLatin1(id));
        // The owner manages a driver's absences; a contractor's calendar has none.
        EXPECT_EQ(calendar->canManageVacations(), std::string_view(id) == "m-drv1") << id;
        // Two pages were opened, the profile and the calendar on it, so two pops bring the shell
        // back to where the next round starts.
        navigator->pop();
        navigator->pop();
        drainEvents();
    }
}

TEST_F(WorkdayEntries, ATripsDetailPageOpensItsScheduleReport) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // A record made by hand with an id, a status and a single stop is enough to open the page.
    launch(shell->tripActions().openTrip(
        Json{{"id", "t-101"}, {"status", "in_progress"}, {"stops", Json::array({{{"id", "s-1011"}}})}}));
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<TripStopsPage*>(topPage()) != nullptr; }));
    auto* detail = qobject_cast<TripStopsPage*>(topPage());
    QAbstractButton* schedule = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // Several buttons may carry this name, so the one not hidden within the page is taken.
        for (auto* button : detail->findChildren<QAbstractButton*>(QStringLiteral("trip-schedule"))) {
            if (button->isVisibleTo(detail)) schedule = button;
        }
        return schedule != nullptr;
    }));
    schedule->click();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<JourneySchedulePage*>(topPage()) != nullptr; }));
    auto* page = qobject_cast<JourneySchedulePage*>(topPage());
    // The report must be for the trip that was opened: the id came in with the record and has
    // passed through the detail page.
    EXPECT_EQ(page->tripId(), QStringLiteral("t-101"));
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    navigator->pop();
    navigator->pop();
    drainEvents();
}
