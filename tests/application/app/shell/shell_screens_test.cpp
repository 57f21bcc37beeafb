// Each role's shell as a member sees it, saved as screenshots; and the
// traffic header's switch between its wide and compact layouts.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QToolButton>

#include "application/app/shell/shell_header.h"
#include "application/app/shell/traffic_header.h"
#include "application/app/workdays/traffic_assignments_panel.h"
#include "application/components/activity_badge.h"
#include "tests/application/app/shell/shell_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

class ShellScreens : public ::testing::Test, public ShellFixture {
protected:
    void SetUp() override { QDir().mkpath(QStringLiteral(KORVELAN_SCREENSHOT_DIR)); }
    void save(const QString& name) {
        drainEvents();
        const QString path = QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }
    // Waits for the counts, the offers and the own photo, so the picture is whole.
    void loaded(bool photo) {
        ASSERT_TRUE(settled());
        ASSERT_TRUE(spinUntil([&] { return shell->state().unreadChat() > 0; }));
        if (photo) {
            ASSERT_TRUE(spinUntil([&] { return shell->state().ownPhoto().has_value(); }));
        }
    }
};

}  // namespace

TEST_F(ShellScreens, EachRoleLooksAsItShould) {
    open(QStringLiteral("m-owner"));
    loaded(false);
    save(QStringLiteral("shell_owner_home"));

    open(QStringLiteral("m-disp"));
    loaded(true);
    shell->state().goSection(shell_section::kMembers);
    save(QStringLiteral("shell_dispatcher_members"));
    // The own profile holds the day's assignments and the archive's door.
    shell->state().goSection(shell_section::kProfile);
    ASSERT_TRUE(spinUntil([&] {
        auto* panel = shell->findChild<TrafficAssignmentsPanel*>();
        return panel && !panel->inFlight();
    }));
    save(QStringLiteral("shell_dispatcher_profile"));

    open(QStringLiteral("m-drv1"));
    loaded(true);
    auto* notifications = shell->sectionPage()->findChild<QToolButton*>(QStringLiteral("day-board-notifications"));
    ASSERT_NE(notifications, nullptr);
    auto* badge = qobject_cast<ActivityBadge*>(notifications->parentWidget());
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->count(), 2);
    save(QStringLiteral("shell_driver_home"));
    shell->state().goSection(shell_section::kJourneys);
    ASSERT_TRUE(spinUntil([&] { return shell->header()->avatar()->showsImage(); }));
    save(QStringLiteral("shell_driver_trips"));

    open(QStringLiteral("m-ctr"), QSize(420, 760));
    loaded(false);
    save(QStringLiteral("shell_contractor_home"));
}

TEST_F(ShellScreens, TheTrafficHeaderIsCompactAt859PixelsAndWideAt860) {
    open(QStringLiteral("m-owner"), QSize(859, 640));
    ASSERT_TRUE(settled());
    drainEvents();
    TrafficHeader* header = shell->trafficHeader();
    EXPECT_TRUE(header->compact());
    // Compact: the buttons sit at the right, each as wide as it is high.
    const QRect last = header->button(TrafficHeader::Profile)->geometry();
    EXPECT_EQ(last.width(), last.height());
    EXPECT_LE(header->badge(TrafficHeader::Profile)->geometry().right(), header->width());
    save(QStringLiteral("shell_owner_859"));

    window->resize(860, 640);
    drainEvents();
    EXPECT_FALSE(header->compact());
    EXPECT_EQ(header->button(TrafficHeader::Profile)->width(), 52);
    EXPECT_EQ(header->button(TrafficHeader::Profile)->iconSize(), QSize(26, 26));
    // The six buttons share the right half of the bar.
    EXPECT_GE(header->badge(TrafficHeader::Chat)->x(), header->width() / 2);
    save(QStringLiteral("shell_owner_860"));

    open(QStringLiteral("m-owner"), QSize(1280, 640), 1.31);
    drainEvents();
    EXPECT_TRUE(shell->trafficHeader()->compact()) << "large text";
    open(QStringLiteral("m-owner"), QSize(860, 640), 1.3);
    drainEvents();
    EXPECT_FALSE(shell->trafficHeader()->compact());
}

TEST_F(ShellScreens, OffersAndTheInboxLookAsTheyShould) {
    // Today's and yesterday's headings read as they do for the member.
    clock.setWallTime(std::chrono::system_clock::now());
    open(QStringLiteral("m-drv1"), QSize(900, 900));
    loaded(false);
    shell->state().goSection(shell_section::kOffers);
    ASSERT_TRUE(spinUntil([&] { return window->findChild<QWidget*>(QStringLiteral("offer-of-3")) != nullptr; }));
    save(QStringLiteral("shell_driver_offers"));

    shell->state().goSection(shell_section::kNotifications);
    ASSERT_TRUE(spinUntil([&] { return window->findChild<QWidget*>(QStringLiteral("n-60")) != nullptr; }));
    save(QStringLiteral("shell_driver_inbox"));
}
