// The staff directory reached from the shell as the owner sees it, a
// member's menu, a created worker's access summary and a sent invitation:
// drawn in a real window on a private Xvfb and saved under
// build/screenshots/.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/app/people/create_worker_dialog.h"
#include "application/app/people/invite_contractor_page.h"
#include "application/app/shell/members.h"
#include "application/components/gradient_button.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// The parent passes this name to the child run, and both tests use it to decide which of them
// skips.
constexpr const char* kChildVariable = "KORVELAN_PEOPLE_SCREENS_CHILD";
// Positions are used as indices by shoot(), and the parent expects one file per entry, so entries
// and shoot() calls must be changed together.
const QStringList kShots = {QStringLiteral("staff_drivers"), QStringLiteral("member_menu"),
                            QStringLiteral("create_worker_summary"), QStringLiteral("invite_sent")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

class PeopleScreensChild : public ::testing::Test, public ShellFixture {
protected:
    PeopleScreensChild() { service.addStaffDemo(); }
    // Settles, gives the window 150 ms to paint, then settles again before grabbing. The picture
    // is taken from the screen, not from a single widget, so the popup menu and the dialog appear
    // in it where they overlap the window's frame.
    void shoot(int index) {
        settle();
        QTest::qWait(150);
        settle();
        EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(kShots[index])));
    }
};

}  // namespace

// Runs in the normal test process and draws nothing itself. The child is limited by the filter to
// the fixture below, on a display larger than the window it will show.
TEST(PeopleScreens, TheDirectoryItsMenuACreatedWorkerAndAnInvitationUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("PeopleScreensChild.*"), paths, QSize(1400, 900));
}

// The steps form one session and depend on each other: each must close its menu, dialog or page
// before the next control is clicked.
TEST_F(PeopleScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    open(QStringLiteral("m-owner"), QSize(1280, 800));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());
    shell->state().goSection(shell_section::kMembers);
    StaffDirectory* directory = nullptr;
    // The section page may not exist yet, or may be of another type, in which case the cast gives
    // null and polling goes on. Waiting for a known row as well ensures that the list is filled,
    // not merely that loading has stopped.
    ASSERT_TRUE(spinUntil([&] {
        directory = qobject_cast<StaffDirectory*>(shell->sectionPage());
        return directory && !directory->loading() && directory->rowOf(QStringLiteral("m-drv1"));
    }));
    // What a user sees: the rows, the badge, the warnings and the chips.
    ASSERT_NE(directory->rowOf(QStringLiteral("m-drv2")), nullptr);
    shoot(0);

    directory->openMenu(QStringLiteral("m-drv1"));
    ASSERT_TRUE(spinUntil([&] { return directory->menu() && directory->menu()->isVisible(); }));
    // The count is tied to what the owner is offered for this driver, so adding or removing a menu
    // entry means changing it.
    EXPECT_EQ(directory->menu()->actions().size(), 6);
    shoot(1);
    // An open popup takes the mouse input in Qt, so the menu must be gone before the create button
    // is clicked. The wait accepts either a hidden menu or none at all.
    directory->menu()->hide();
    ASSERT_TRUE(spinUntil([&] { return !directory->menu() || !directory->menu()->isVisible(); }));

    QTest::mouseClick(directory->createButton(), Qt::LeftButton);
    ASSERT_TRUE(
        spinUntil([&] { return shell->members().createDialog() && shell->members().createDialog()->isVisible(); }));
    auto* create = qobject_cast<CreateWorkerDialog*>(shell->members().createDialog());
    // Fields are looked up by object name, so renaming one in the dialog breaks this step. The
    // plate is entered in lower case with a space, as a user might type it.
    create->field(QStringLiteral("worker-name"))->input()->setText(QStringLiteral("Pedro Gil Navarro"));
    create->field(QStringLiteral("worker-username"))->input()->setText(QStringLiteral("pedro"));
    create->field(QStringLiteral("worker-password"))->input()->setText(QStringLiteral("Temporal1a"));
    create->field(QStringLiteral("worker-email"))->input()->setText(QStringLiteral("pedro@demo.example"));
    create->field(QStringLiteral("worker-plate"))->input()->setText(QStringLiteral("9876 xyz"));
    QTest::mouseClick(create->findChild<QPushButton*>(QStringLiteral("dialog-confirm")), Qt::LeftButton);
    // The summary can be shown only once the service has answered, so the shot waits for the
    // created worker and not just for the click.
    ASSERT_TRUE(spinUntil([&] { return create->created().has_value(); }));
    shoot(2);
    QTest::mouseClick(create->findChild<QPushButton*>(QStringLiteral("summary-done")), Qt::LeftButton);
    // The dialog has to be gone and the shell back on top before the invitation button, which
    // belongs to the directory underneath, is clicked.
    ASSERT_TRUE(spinUntil([&] { return !shell->members().createDialog(); }));
    ASSERT_TRUE(spinUntil([&] { return navigator->isOnTop(shell); }));

    QTest::mouseClick(directory->findChild<QPushButton*>(QStringLiteral("staff-invite")), Qt::LeftButton);
    InviteContractorPage* invite = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        invite = qobject_cast<InviteContractorPage*>(navigator->widgetOf(navigator->top()));
        return invite != nullptr;
    }));
    invite->emailField()->setText(QStringLiteral("nuevo.autonomo@demo.example"));
    // The send task is run to its end here instead of being started by a click, so the reply can
    // be checked on the next line without polling.
    runTask(invite->send());
    ASSERT_TRUE(invite->reply().has_value());
    shoot(3);
    navigator->pop();
}
