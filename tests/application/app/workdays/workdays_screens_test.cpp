// The schedule report, the assignments panel and the archive as a dispatcher
// sees them with the fake service's demo data: real windows on a private
// Xvfb, read back from the X server and saved under build/screenshots/. The
// test starts the display and runs this program again on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "application/app/workdays/journey_schedule_page.h"
#include "application/app/workdays/traffic_archive.h"
#include "application/app/workdays/traffic_assignments_panel.h"
#include "application/components/gradient_button.h"
#include "application/components/lazy_section_list.h"
#include "application/components/ui_theme.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/fleet/stand_in_base_maps.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Both tests must use this same variable: the first hands it to the child run, and each of them
// reads it to decide whether to skip.
constexpr const char* kChildVariable = "KORVELAN_WORKDAYS_SCREENS_CHILD";
// The child picks names by index, so the order matters and a new name belongs at the end. The
// parent turns the whole list into the paths it hands to the child's runner, so each name needs a
// shot that saves it.
const QStringList kShots = {
    QStringLiteral("schedule_report_active"),
    QStringLiteral("schedule_report_transport"),
    QStringLiteral("schedule_report_empty_movement"),
    QStringLiteral("assignments_panel_today"),
    QStringLiteral("traffic_archive_all"),
    QStringLiteral("traffic_archive_filtered"),
    QStringLiteral("assignments_panel_planned_trip"),
};

// The directory macro must expand to a string literal, because it is joined with the slash at
// compile time.
QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// No label is cut: each gets at least the height its text needs at its width.
void expectNothingClipped(QWidget* page) {
    // Hidden labels, empty ones and those under 2 px wide are passed over, as they show no text
    // that could be cut. A wrapping label is measured at its present width, so the page must be
    // laid out before this runs.
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->width() < 2) continue;
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        // One pixel of tolerance absorbs rounding: a label 16 px high passes when its text needs
        // 17, and one of 15 px fails.
        EXPECT_GE(label->height() + 1, needed) << label->text().toStdString();
        // Width matters only without wrapping, since a wrapping label answers a narrow width with
        // more lines, which the height check covers.
        if (!label->wordWrap()) {
            EXPECT_GE(label->width() + 1, label->fontMetrics().horizontalAdvance(label->text()))
                << label->text().toStdString();
        }
    }
}

// Used as a plain object inside one test, not as a test fixture. All screens therefore share one
// service and one session, and a trip planned for a later screen stays in the service from then
// on.
class Screens : public ServiceFixture {
public:
    Screens() {
        // The session must be saved before restore runs, as restore is what signs the API in from
        // the stored data.
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
    }

    // Expects a top-level window, because the grab takes the frame's rectangle on the screen. The
    // pause between the two settles gives late layout and painting time to finish before labels
    // are measured and the picture is taken. A failed assertion leaves only this function, and the
    // caller goes on.
    void shoot(QWidget* page, const QString& name) {
        page->move(20, 20);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
        settle();
        QTest::qWait(200);
        settle();
        expectNothingClipped(page);
        EXPECT_TRUE(grabScreen(page->frameGeometry()).save(shotPath(name))) << name.toStdString();
    }

    void schedule(const QString& tripId, const QString& name, int scrollTo = 0) {
        Navigator navigator;
        JourneyScheduleEnvironment environment;
        environment.routeBaseMap = [](PaleMapLayer::Callbacks callbacks) {
            return new PlainBaseMap(std::move(callbacks));
        };
        auto* page = new JourneySchedulePage(*api, tripId, &navigator, environment);
        navigator.push(page);
        page->resize(520, 1100);
        // Both conditions are needed: a report alone could be there while another load is still
        // running, and an idle page may not have its report yet.
        ASSERT_TRUE(spinUntil([&] { return page->report() && !page->loading(); }));
        page->show();
        settle();
        // Set after the page is shown and settled, since a scroll bar limits its value to its
        // current range, and that range is known only once the content has been laid out.
        page->scrollArea()->verticalScrollBar()->setValue(scrollTo);
        shoot(page, name);
        EXPECT_TRUE(page->downloadButton()->isEnabled());
        // The page holds a pointer to the local navigator, so it is popped and pending events are
        // run while the navigator still exists.
        navigator.pop();
        drainEvents();
    }

    std::shared_ptr<KorvelanApi> api;
};

// The dispatcher's assignments panel as a page of its own, 480 px wide.
TrafficAssignmentsPanel* assignmentsPanelIn(QWidget* host, KorvelanApi& api, Navigator& navigator) {
    // The panel becomes a child of the host, so deleting the host deletes it too. With margins of
    // 16 px it gets 448 of the 480 px, and the stretch below keeps it at the top. Opening a trip
    // does nothing here.
    theme::setUpPage(host, QStringLiteral("panel-host"));
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(16, 16, 16, 16);
    auto* panel = new TrafficAssignmentsPanel(
        std::nullopt, api, [](Json) -> QCoro::Task<> { co_return; }, &navigator, {}, host);
    column->addWidget(panel);
    column->addStretch(1);
    navigator.setRoot(host);
    host->resize(480, 1000);
    return panel;
}

}  // namespace

TEST(WorkdaysScreens, PagesUnderXvfb) {
    // Keeps the child run from starting yet another child. The largest page, 520 by 1100 at (20,
    // 20), ends at 540 by 1120 and so fits in the 1400 by 1200 given below.
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("WorkdaysScreensChild.*"), paths, QSize(1400, 1200), 180000);
}

TEST(WorkdaysScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // Pictures are read from the X server, so another platform plugin would have no windows there
    // to read.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;
    screens.schedule(QStringLiteral("t-101"), kShots[0]);
    screens.schedule(QStringLiteral("t-203"), kShots[1]);
    screens.schedule(QStringLiteral("t-105"), kShots[2]);

    {
        Navigator navigator;
        auto* host = new QWidget;
        auto* panel = assignmentsPanelIn(host, *screens.api, navigator);
        // The panel may be idle before its first request starts, so an idle state alone proves
        // nothing; the list must also have items.
        ASSERT_TRUE(spinUntil([&] { return !panel->inFlight() && !panel->items().empty(); }));
        screens.shoot(host, kShots[3]);
        EXPECT_TRUE(panel->dayButton()->isEnabled());
        navigator.pop();
        delete host;
        drainEvents();
    }
    {
        // A trip the dispatcher plans now is among the day's assignments.
        const QDate today = QDate::currentDate();
        // Turns a local half hour of today into UTC text. In Madrid in winter 21:30 becomes
        // 20:30Z. Both stops stay within the local day, which is the day the panel lists.
        const auto at = [&](int hour) {
            return QDateTime(today, QTime(hour, 30)).toUTC().toString(Qt::ISODate).toStdString();
        };
        // Must finish before the panel is made, so that the panel's own load already finds the
        // trip.
        runTask(screens.api->post(
            QStringLiteral("/trips/plan"),
            {{"reference", "DEMO-7701"},
             {"assigned_member_id", "m-drv2"},
             {"stops", Json::array({{{"kind", "load"}, {"place", "Coslada"}, {"appointment_at", at(21)}},
                                    {{"kind", "unload"}, {"place", "Toledo"}, {"appointment_at", at(23)}}})}}));
        Navigator navigator;
        auto* host = new QWidget;
        auto* panel = assignmentsPanelIn(host, *screens.api, navigator);
        ASSERT_TRUE(spinUntil([&] { return !panel->inFlight() && !panel->items().empty(); }));
        bool listed = false;
        for (const Json& item : panel->items()) listed = listed || item.value("reference", "") == "DEMO-7701";
        EXPECT_TRUE(listed);
        screens.shoot(host, kShots[6]);
        navigator.pop();
        delete host;
        drainEvents();
    }
    {
        Navigator navigator;
        const TripOpener none = [](Json) -> QCoro::Task<> { co_return; };
        auto* page = new TrafficArchivePage(*screens.api, none, none, true, QStringLiteral("m-disp"), &navigator);
        navigator.setRoot(page);
        page->resize(480, 1000);
        ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
        page->show();
        // An idle page has only its list; each card gets its stops separately, and cardData may
        // still give null. Waiting for them keeps a half-filled card out of the picture.
        ASSERT_TRUE(spinUntil([&] {
            const auto* data = page->cardData("h-033");
            return data && data->stops;
        }));
        screens.shoot(page, kShots[4]);
        // Counted from today, as the demo trips move with the current date. The card of h-037 must
        // then have its recorded vehicle as well as its stops before the shot.
        page->setSelectedDate(QDate::currentDate().addDays(-4));
        ASSERT_TRUE(spinUntil([&] {
            const auto* data = page->cardData("h-037");
            return data && data->stops && data->recordedVehicle;
        }));
        settle();
        screens.shoot(page, kShots[5]);
        navigator.pop();
        drainEvents();
    }
}
