// The quick-start tour's first two steps with their rings, the staff
// directory and a member's page, as an owner sees them: the shell against
// the fake service in a real window on a private Xvfb, read back from the X
// server and saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QTest>

#include "application/app/shell/members.h"
#include "application/app/shell/tour.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Saves four pictures of the shell in a run of its own on a private display. The first test gives
// runScreensChild the second test's filter and the picture paths; the second skips itself unless
// isScreensChild says it is that run. Its shots follow one another, each starting from the state
// the last one left.
constexpr const char* kChildVariable = "KORVELAN_MEMBERS_SCREENS_CHILD";
// The position is the contract: shoot(i) saves under kShots[i], and the parent passes this same
// list on as the expected paths.
const QStringList kShots = {QStringLiteral("shell_tour_step1"), QStringLiteral("shell_tour_step2"),
                            QStringLiteral("shell_members_directory"), QStringLiteral("shell_member_profile")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

class MembersScreensChild : public ::testing::Test, public ShellFixture {
protected:
    // Set in the constructor, before open() builds the shell, as the test waits for the tour
    // without starting it.
    MembersScreensChild() { automaticQuickStart = true; }
    void shoot(int index) {
        settle();
        EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(kShots[index])));
    }
};

}  // namespace

TEST(MembersScreens, TheTourAndAMemberUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("MembersScreensChild.*"), paths, QSize(1400, 900));
}

TEST_F(MembersScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    open(QStringLiteral("m-owner"), QSize(1280, 760));
    // The 1280 x 760 window at (20, 20) ends at 1300 x 780, inside the 1400 x 900 display, so the
    // grab is not cut off.
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(spinUntil([&] { return shell->quickStartGuide() && shell->quickStartGuide()->target(); }));
    QuickStartGuide* tour = shell->quickStartGuide();
    shoot(0);

    QTest::mouseClick(tour->tapArea(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return tour->step() == 1 && tour->target().has_value(); }));
    shoot(1);

    tour->finish(false);
    // No section is chosen after this, so the directory's shot takes the one the tour left open.
    ASSERT_TRUE(spinUntil([&] { return !shell->quickStartGuide() && navigator->isOnTop(shell); }));
    ASSERT_TRUE(spinUntil([&] { return !shell->state().members().empty(); }));
    shoot(2);

    launch(shell->members().showMember(service.member(QStringLiteral("m-drv1"))));
    ASSERT_TRUE(spinUntil([&] { return !navigator->isOnTop(shell); }));
    shoot(3);
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return navigator->isOnTop(shell); }));
}
