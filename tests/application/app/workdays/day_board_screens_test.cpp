// The driver's day board as conductor1 and conductor2 see it with the fake
// service's demo day: real windows on a private Xvfb, read back from the X
// server and saved under build/screenshots/. The test starts the display and
// runs this program again on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "application/app/trips/board/working_day_control.h"
#include "application/app/workdays/driver_journeys.h"
#include "application/components/gradient_button.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_day_board.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Set in the environment of the second run. It decides which of the two tests below does its work
// and which one skips.
constexpr const char* kChildVariable = "KORVELAN_DAY_BOARD_SCREENS_CHILD";
// The child takes these by position, and not in this order: the refused step, at 5, is shot before
// the reordered day at 2. A new name belongs at the end, or the indexes below must follow.
const QStringList kShots = {
    QStringLiteral("day_board_conductor1"),    QStringLiteral("day_board_stop_running"),
    QStringLiteral("day_board_reordered"),     QStringLiteral("day_board_narrow"),
    QStringLiteral("day_board_conductor2_ro"), QStringLiteral("day_board_refused_step"),
};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// No label is cut: each gets at least the height its text needs at its width.
void expectNothingClipped(QWidget* page) {
    for (QLabel* label : page->findChildren<QLabel*>()) {
        // Hidden labels may not have been laid out, and one narrower than two pixels has no width
        // to measure a text against.
        if (!label->isVisible() || label->text().isEmpty() || label->width() < 2) continue;
        // The driver's and company's names are cut with an ellipsis on purpose.
        if (label->objectName().startsWith(QLatin1String("day-board-driver")) ||
            label->objectName() == QLatin1String("day-board-company"))
            continue;
        // A wrapped label's height depends on the width it was given, so its size hint would be
        // the wrong measure. The check below allows one pixel for rounding.
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height() + 1, needed) << label->text().toStdString();
    }
}

// Not a test fixture but a plain object the child creates once, so the demo day and the changes
// made to it carry over from one opened page to the next.
class Screens : public ServiceFixture {
public:
    Screens() { addDayBoardDemo(service); }

    // The session is stored before restore() reads it. The page goes to the navigator, and the
    // returned pointer is good until close() pops it. The wait covers a reload as well as the
    // first load.
    DriverJourneysPage* open(const QString& memberId, QSize size) {
        saveSession(memberId);
        api = makeApi();
        runTask(api->restore());
        DriverJourneysArgs args;
        args.api = api.get();
        args.profile = service.member(memberId);
        args.displayName = QStringLiteral("Transportes Demo");
        args.navigator = &navigator;
        auto* page = new DriverJourneysPage(std::move(args));
        navigator.push(page);
        page->resize(size);
        EXPECT_TRUE(spinUntil([&] { return !page->loading() && !page->reloading(); }));
        return page;
    }

    // The grab takes what is on the screen at the window's frame, so the page must be exposed and
    // painted by then; hence the events, the pause and the events again. A failed ASSERT leaves
    // this method only, and the test goes on.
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

    void close() {
        while (navigator.depth() > 0) navigator.pop();
        // Lets the popped pages finish being deleted before the next open() replaces the api they
        // were given.
        drainEvents();
    }

    std::shared_ptr<KorvelanApi> api;
    Navigator navigator;
};

}  // namespace

TEST(DayBoardScreens, PagesUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("DayBoardScreensChild.*"), paths, QSize(1400, 1200), 180000);
}

TEST(DayBoardScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // The pictures are read back from an X server, so another Qt platform would have nothing to
    // grab.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    Screens screens;
    DriverJourneysPage* page = screens.open(QStringLiteral("m-drv1"), QSize(520, 1150));
    EXPECT_FALSE(page->shiftControl()->button()->isEnabled());
    EXPECT_EQ(page->shiftControl()->button()->text(), QStringLiteral("Jornada desde el móvil"));
    screens.shoot(page, kShots[0]);
    EXPECT_EQ(page->headerButton(QStringLiteral("chat"))->maximumWidth(), 38);

    // The trip under way, scrolled to its running unload stop.
    QWidget* running = page->shownCard(QStringLiteral("ordered-trip-t-101"));
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(running->findChild<GradientButton*>(QStringLiteral("stop-progress"))->isEnabled());
    page->scrollArea()->ensureWidgetVisible(running->findChild<GradientButton*>(QStringLiteral("stop-progress")));
    screens.shoot(page, kShots[1]);

    // A step the service refuses reads under the pressed button too.
    auto* next = page->shownCard(QStringLiteral("ordered-trip-t-108"))
                     ->findChild<GradientButton*>(QStringLiteral("stop-progress"));
    ASSERT_NE(next, nullptr);
    page->scrollArea()->ensureWidgetVisible(next);
    settle();
    next->click();
    // Both conditions matter: the error alone could be seen while the step is still closing,
    // before the card has its final state.
    EXPECT_TRUE(spinUntil([&] { return page->error().has_value() && !page->progressBusy(); }));
    settle();
    screens.shoot(page, kShots[5]);
    // The card is looked up again by its key after the step, not held from before it.
    auto* refusal =
        page->shownCard(QStringLiteral("ordered-trip-t-108"))->findChild<QLabel*>(QStringLiteral("stop-refusal"));
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(refusal->isVisible());
    // The label's rectangle is carried into the viewport's coordinates. Containing all of it means
    // the driver can read the refusal without scrolling.
    EXPECT_TRUE(page->scrollArea()->viewport()->rect().contains(
        QRect(refusal->mapTo(page->scrollArea()->viewport(), QPoint(0, 0)), refusal->size())));

    // The second trip goes to the first place, counted from 1. The view is then scrolled back to
    // the top, where the change shows.
    runTask(page->moveNumberedTrip(QStringLiteral("t-102"), 1));
    EXPECT_TRUE(spinUntil([&] { return !page->reloading(); }));
    page->scrollArea()->verticalScrollBar()->setValue(0);
    screens.shoot(page, kShots[2]);
    screens.close();

    page = screens.open(QStringLiteral("m-drv1"), QSize(390, 900));
    screens.shoot(page, kShots[3]);
    // At 390 px wide the header's buttons shrink to 32; at 520 they were 38.
    EXPECT_EQ(page->headerButton(QStringLiteral("chat"))->maximumWidth(), 32);
    screens.close();

    // Set before the page is built, so its texts are made in Romanian. It is put back at the end
    // because the setting outlives this object.
    UiStrings::setCurrentLanguage(QStringLiteral("ro"));
    page = screens.open(QStringLiteral("m-drv2"), QSize(520, 1150));
    screens.shoot(page, kShots[4]);
    screens.close();
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}
