// The profile pages reached from the shell as a user reaches them: a driver
// as traffic sees them, the driver's own day of trips, a colleague
// coordinator, and the own and a superior's settings; drawn in a real window
// on a private Xvfb and saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <cstdlib>
#include <iterator>

#include "application/app/people/member_profile_page.h"
#include "application/app/people/profile_settings_page.h"
#include "application/app/people/staff_profile_page.h"
#include "application/app/shell/members.h"
#include "application/app/shell/own_menu.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/fake_service/fake_day_board.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

constexpr const char* kChildVariable = "KORVELAN_PROFILE_SCREENS_CHILD";
const QStringList kShots = {QStringLiteral("profile_driver"),        QStringLiteral("profile_trips_today"),
                            QStringLiteral("profile_coordinator"),   QStringLiteral("settings_own"),
                            QStringLiteral("settings_superior"),     QStringLiteral("settings_superior_reset"),
                            QStringLiteral("settings_own_password"), QStringLiteral("profile_driver_data")};

// The own profile's three equal buttons, checked in every translation and
// saved in the languages whose words run longest.
const char* const kButtonLanguages[] = {"bg", "de", "en", "ro", "fr", "it", "pl"};
const QStringList kButtonShots = {QStringLiteral("profile_own_buttons_bg"), QStringLiteral("profile_own_buttons_de")};
// The narrowest window in which the profile page needs no sideways scrolling.
constexpr int kNarrowWidth = 800;

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

class ProfileScreensChild : public ::testing::Test, public ShellFixture {
protected:
    ProfileScreensChild() {
        // The demo's trips are today's: the clock reads today too.
        clock.setWallTime(std::chrono::system_clock::now());
        service.addStaffDemo();
        addDayBoardDemo(service);
        // The shell's fixture empties every day; the profiles get the demo's.
        for (const char* id : {"m-drv1", "m-drv2"}) {
            Json list = Json::array();
            for (Json trip : service.trips()) {
                if (trip.value("assigned_member_id", "") != id) continue;
                trip.erase("stops");
                list.push_back(std::move(trip));
            }
            service.script("GET", QStringLiteral("/trips?member_id=%1&include_activity=true").arg(QLatin1String(id)),
                           FakeReply::json(list), FakeKorvelanService::kAlways);
        }
    }
    void shoot(int index) {
        settle();
        QTest::qWait(200);
        settle();
        EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(kShots[index])));
    }
    QWidget* top() { return navigator->widgetOf(navigator->top()); }
    // The lower part of a long page: `shown` brought into view.
    static void scrollTo(QWidget* shown) {
        for (QWidget* up = shown->parentWidget(); up; up = up->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                scroll->ensureWidgetVisible(shown, 0, 40);
                return;
            }
        }
    }
};

}  // namespace

TEST(ProfileScreens, TheProfilesAndSettingsUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("ProfileScreensChild.SavesTheScreens"), paths, QSize(1400, 900));
}

TEST(ProfileScreens, TheOwnProfileButtonsHoldTheirTextUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kButtonShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("ProfileScreensChild.OwnProfileButtons"), paths, QSize(1400, 900));
}

TEST_F(ProfileScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    open(QStringLiteral("m-owner"), QSize(1280, 800));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());

    // A driver as traffic sees them, from the directory's "open member".
    launch(shell->members().showMember(service.member(QStringLiteral("m-drv2"))));
    SelectedDriverProfilePage* driver = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        driver = qobject_cast<SelectedDriverProfilePage*>(top());
        return driver && !driver->loading();
    }));
    EXPECT_TRUE(driver->findChild<QWidget*>(QStringLiteral("profile-add-trip"))->isVisible());
    shoot(0);

    // The superior's settings of that driver, from "Ajustes".
    driver->selectSegment(3);
    shoot(7);
    driver->findChild<QPushButton*>(QStringLiteral("profile-edit"))->click();
    ProfileSettingsPage* superior = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (superior = qobject_cast<ProfileSettingsPage*>(top())) != nullptr; }));
    EXPECT_TRUE(superior->resetButton()->isVisible());
    EXPECT_NE(superior->stateChoice(), nullptr);
    shoot(4);
    scrollTo(superior->resetButton());
    shoot(5);
    navigator->pop();
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return navigator->isOnTop(shell); }));

    // A colleague coordinator.
    launch(shell->members().showMember(service.member(QStringLiteral("m-disp"))));
    StaffProfilePage* staff = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        staff = qobject_cast<StaffProfilePage*>(top());
        return staff && staff->profilePage();
    }));
    shoot(2);
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return navigator->isOnTop(shell); }));

    // The driver's own day of trips and own settings.
    open(QStringLiteral("m-drv1"), QSize(1280, 800));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());
    shell->state().goSection(shell_section::kProfile);
    SelectedDriverProfilePage* own = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        own = qobject_cast<SelectedDriverProfilePage*>(shell->sectionPage());
        // Placed in the list: a card out of the view is made when it comes near.
        return own && !own->loading() && own->tripCards() && own->tripCards()->shows(QStringLiteral("movement-t-109"));
    }));
    auto* scroll = own->findChild<QScrollArea*>(QStringLiteral("profile-scroll"));
    QWidget* firstTrip = own->findChild<QWidget*>(QStringLiteral("profile-trip-t-101"));
    ASSERT_NE(firstTrip, nullptr);
    scroll->ensureWidgetVisible(firstTrip, 0, 0);
    shoot(1);
    ASSERT_NE(shell->ownMenu(), nullptr);
    shell->ownMenu()->choose(QStringLiteral("settings"));
    ProfileSettingsPage* settings = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (settings = qobject_cast<ProfileSettingsPage*>(top())) != nullptr; }));
    EXPECT_TRUE(settings->passwordButton()->isVisible());
    EXPECT_TRUE(settings->securityRow()->isVisible());
    shoot(3);
    scrollTo(settings->passwordButton());
    shoot(6);
    navigator->pop();
}

// "Llamar tráfico" shares a row with "Chat" and "Resumen" in three equal
// buttons; in a narrow window each must still show its whole text.
TEST_F(ProfileScreensChild, OwnProfileButtons) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    for (size_t i = 0; i < std::size(kButtonLanguages); ++i) {
        const QString language = QString::fromLatin1(kButtonLanguages[i]);
        UiStrings::setCurrentLanguage(language);
        open(QStringLiteral("m-drv1"), QSize(kNarrowWidth, 860));
        window->move(20, 20);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(settled());
        shell->state().goSection(shell_section::kProfile);
        SelectedDriverProfilePage* own = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            own = qobject_cast<SelectedDriverProfilePage*>(shell->sectionPage());
            return own && !own->loading();
        }));
        settle();
        auto* call = own->findChild<QPushButton*>(QStringLiteral("profile-call"));
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->text(), korvelan::tr("Llamar tráfico"));
        // The row is shared evenly (the chat button within its badge's room):
        // a text longer than its share would widen its button at the others'
        // cost.
        auto* chatRoom = own->findChild<QPushButton*>(QStringLiteral("profile-chat"))->parentWidget();
        auto* summary = own->findChild<QPushButton*>(QStringLiteral("profile-summary"));
        ASSERT_NE(summary, nullptr);
        EXPECT_LE(std::abs(call->width() - summary->width()), 2) << language.toStdString();
        EXPECT_LE(std::abs(chatRoom->width() - summary->width()), 2) << language.toStdString();
        for (const char* name : {"profile-chat", "profile-call", "profile-summary"}) {
            auto* button = own->findChild<QPushButton*>(QLatin1String(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(button->isVisible()) << name;
            // Wholly inside the page, not pushed out of its right edge.
            const QRect shown(button->mapTo(own, QPoint(0, 0)), button->size());
            EXPECT_TRUE(own->rect().contains(shown))
                << language.toStdString() << " " << name << " lies outside the page";
            // Narrower than its text, icon and margins, the button cuts the text.
            EXPECT_GE(button->width(), button->sizeHint().width())
                << language.toStdString() << " " << name << ": \"" << button->text().toStdString() << "\" is clipped";
        }
        settle();
        QTest::qWait(200);
        if (qsizetype(i) < kButtonShots.size()) {
            EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(kButtonShots[qsizetype(i)])));
        }
    }
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}
