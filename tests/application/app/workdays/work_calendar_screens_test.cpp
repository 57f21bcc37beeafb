// The work calendar as a driver, a manager and for a contractor, the
// request list, the dispatcher's running shift and the daily board in both
// layouts, with the fake service's demo data: real windows on a private
// Xvfb, read back from the X server and saved under build/screenshots/. The
// test starts the display and runs this program again on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "application/app/workdays/daily_billing_page.h"
#include "application/app/workdays/traffic_work_card.h"
#include "application/app/workdays/work_calendar_page.h"
#include "application/components/ui_theme.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Tells the two tests apart: the one starts this program again as a child, the other draws only
// when it finds itself to be that child.
constexpr const char* kChildVariable = "KORVELAN_WORK_CALENDAR_SCREENS_CHILD";
// The child picks its names by position, so the order here must stay in step with the indexes used
// below. It is not the order of drawing, as the request list at index 3 is taken second.
const QStringList kShots = {
    QStringLiteral("work_calendar_driver"),     QStringLiteral("work_calendar_manager"),
    QStringLiteral("work_calendar_contractor"), QStringLiteral("vacations_sheet"),
    QStringLiteral("traffic_work_card_active"), QStringLiteral("daily_board_wide"),
    QStringLiteral("daily_board_narrow"),
};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// No label is cut: each gets at least the height its text needs at its width.
void expectNothingClipped(QWidget* page) {
    for (QLabel* label : page->findChildren<QLabel*>()) {
        // Hidden and empty labels and those narrower than two pixels show no text that could be
        // cut.
        if (!label->isVisible() || label->text().isEmpty() || label->width() < 2) continue;
        // A wrapped label needs more height the narrower it is, so it is asked for its height at
        // the present width; the others have one fixed hint.
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        // One pixel of slack: a label that needs 20 passes with 19 and fails with 18.
        EXPECT_GE(label->height() + 1, needed) << label->text().toStdString();
    }
}

// A plain helper and not a gtest fixture, because one test draws all the scenes and makes a single
// object of it.
class Screens : public ServiceFixture {
public:
    // The caller owns the result. In each scene it is declared before the navigator and so
    // outlives the pages that use it.
    std::shared_ptr<KorvelanApi> signIn(const QString& me) {
        saveSession(me);
        auto api = makeApi();
        runTask(api->restore());
        return api;
    }

    // Shows the window, lets layout and painting come to rest, checks the labels and only then
    // takes the picture. The fixed pause between the two settles gives the display time to show
    // the last state, because the picture is read from the screen and not from the widget.
    void shoot(QWidget* window, const QString& name) {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
        QTest::qWait(200);
        settle();
        expectNothingClipped(window);
        EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(name))) << name.toStdString();
    }

    // The page gets no environment here and runs on its defaults. It becomes the navigator's root
    // before it is placed and sized, and is returned once its first month is in.
    WorkCalendarPage* calendar(KorvelanApi& api, Navigator& navigator, WorkCalendarOptions options) {
        auto* page = new WorkCalendarPage(api, std::move(options), &navigator);
        navigator.setRoot(page);
        page->move(20, 20);
        page->resize(560, 1150);
        EXPECT_TRUE(spinUntil([&] { return page->loaded() && !page->loading(); }));
        return page;
    }
};

}  // namespace

// The parent's half: it draws nothing itself and hands the child the filter, the paths of the
// expected pictures and the size of the display.
TEST(WorkCalendarScreens, PagesUnderXvfb) {
    // Keeps the child from starting a child of its own should this test ever be run there.
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    // The display has to hold the largest windows at their offsets: the board reaches 1220 by 1120
    // and the calendar page 1170 downwards.
    runScreensChild(kChildVariable, QStringLiteral("WorkCalendarScreensChild.*"), paths, QSize(1400, 1250), 180000);
}

TEST(WorkCalendarScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // The pictures are read back from an X server, so another Qt platform would have nothing to
    // read from.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;
    {
        // A driver's own month, on a worked day with trips and a note.
        auto api = screens.signIn(QStringLiteral("m-drv1"));
        Navigator navigator;
        WorkCalendarOptions options;
        // Goes back from today to a weekday whose day of the month is a multiple of five. From
        // Wednesday 18 March 2026 it passes over the 15th, a Sunday, and stops at the 10th.
        QDate day = QDate::currentDate();
        while (day.day() % 5 != 0 || day.dayOfWeek() > 5) day = day.addDays(-1);
        // Early in a month the search ends in the previous one, as it must on the 3rd. The date is
        // then left unset, so that the page opens on its own default.
        if (day.month() == QDate::currentDate().month()) options.fromDate = day;
        WorkCalendarPage* page = screens.calendar(*api, navigator, options);
        EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("vacation-request"))->isEnabled());
        EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("work-calendar-add-note"))->isEnabled());
        screens.shoot(page, kShots[0]);

        // The request list over the page.
        launch(page->showVacations());
        QDialog* sheet = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            sheet = page->findChild<QDialog*>(QStringLiteral("vacations-sheet"));
            return sheet && sheet->isVisible();
        }));
        sheet->move(40, 40);
        // Every request row ends in its chevron.
        const auto chevrons = sheet->findChildren<QLabel*>(QStringLiteral("vacations-row-chevron"));
        EXPECT_FALSE(chevrons.isEmpty());
        for (const QLabel* chevron : chevrons) EXPECT_TRUE(chevron->isVisible());
        screens.shoot(sheet, kShots[3]);
        // Closing the sheet lets showVacations() finish before the page below it is popped.
        sheet->reject();
        drainEvents();
        navigator.pop();
        drainEvents();
    }
    {
        // A dispatcher on a driver's pending request, as a notification opens it.
        auto api = screens.signIn(QStringLiteral("m-disp"));
        Navigator navigator;
        WorkCalendarOptions options;
        options.memberId = QStringLiteral("m-drv2");
        options.memberName = QStringLiteral("Irina Popescu");
        options.focusRequestId = QStringLiteral("vac-1");
        options.fromDate = QDate::currentDate().addDays(14);
        WorkCalendarPage* page = screens.calendar(*api, navigator, options);
        screens.shoot(page, kShots[1]);
        EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("vacation-approve"))->isVisible());
        // A manager decides on the request and cannot cancel it in the requester's place, so the
        // button must not exist at all, not merely be hidden.
        EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("vacation-cancel")), nullptr);
        navigator.pop();
        drainEvents();

        // A contractor's month: no absences at all.
        options = {};
        options.trafficMode = true;
        options.memberId = QStringLiteral("m-ctr");
        options.memberName = QStringLiteral("Marc Vidal Soler");
        page = screens.calendar(*api, navigator, options);
        // The button for the absence list is not built in this mode, which is why a null pointer
        // is expected.
        EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("vacation-list")), nullptr);
        screens.shoot(page, kShots[2]);
        navigator.pop();
        drainEvents();
    }
    {
        // The dispatcher's own running shift.
        auto api = screens.signIn(QStringLiteral("m-disp"));
        Navigator navigator;
        auto* host = new QWidget;
        theme::setUpPage(host, QStringLiteral("card-host"));
        auto* column = new QVBoxLayout(host);
        column->setContentsMargins(16, 16, 16, 16);
        auto* card = new TrafficWorkCard(*api, std::nullopt, &navigator, {}, host);
        column->addWidget(card);
        // The stretch takes up the spare height, so the card keeps its own at the top of the host.
        column->addStretch(1);
        navigator.setRoot(host);
        host->move(20, 20);
        host->resize(420, 160);
        // The card has to be done both with its load and with any request of its own before its
        // button can be judged.
        ASSERT_TRUE(spinUntil([&] { return !card->loading() && !card->inFlight(); }));
        EXPECT_TRUE(card->actionButton()->isEnabled());
        screens.shoot(host, kShots[4]);
        navigator.pop();
        drainEvents();

        // The daily board, wide and narrow, with the not-started list open.
        auto* board = new DailyBillingPage(*api, nullptr, &navigator);
        navigator.setRoot(board);
        board->move(20, 20);
        board->resize(1200, 1100);
        ASSERT_TRUE(spinUntil([&] { return !board->loading() && !board->inFlight(); }));
        board->show();
        // The board is settled before the click so that the toggle is used on a finished layout,
        // and again afterwards so that the opened list is in the picture.
        settle();
        board->findChild<QPushButton*>(QStringLiteral("daily-billing-not-started-toggle"))->click();
        settle();
        EXPECT_TRUE(board->wide());
        screens.shoot(board, kShots[5]);
        // The same board is only made narrower: at 1200 pixels it reports the wide layout, at 520
        // no longer. The settle before the check lets the resize take effect.
        board->resize(520, 1100);
        board->selectStage(1);
        settle();
        EXPECT_FALSE(board->wide());
        screens.shoot(board, kShots[6]);
        navigator.pop();
        drainEvents();
    }
}
