// The autonomous-trips board as a user sees it, in a real window on a
// private Xvfb, one picture per section, saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "application/app/trips/autonomous/autonomous_trips_page.h"
#include "platform/ui/lifecycle.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Both tests ask isScreensChild() about this one name and skip on opposite answers, so in a given
// process one of them runs its body and the other is skipped.
constexpr const char* kChildVariable = "KORVELAN_AUTONOMOUS_SCREENS_CHILD";
const QStringList kSections = {QStringLiteral("available"), QStringLiteral("scheduled"), QStringLiteral("accepted")};

// The parent test expects its pictures at these paths and the child saves to them, so both must
// build the name here: "available" gives autonomous_available.png in KORVELAN_SCREENSHOT_DIR.
QString shotPath(const QString& section) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/autonomous_") + section + QStringLiteral(".png");
}

class AutonomousScreensChild : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        // The session is saved before the client is built and restored, so the page of the test
        // starts over an api whose restore() has already run.
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
    }
    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Lifecycle lifecycle;
};

}  // namespace

TEST(AutonomousScreens, EachSectionUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& section : kSections) paths << shotPath(section);
    runScreensChild(kChildVariable, QStringLiteral("AutonomousScreensChild.*"), paths, QSize(1200, 1000));
}

TEST_F(AutonomousScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    AutonomousTripsPage page(*api, nullptr, nullptr, &lifecycle, clock, clock);
    page.resize(560, 900);
    page.move(20, 20);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    for (const QString& section : kSections) {
        page.chip(section)->click();
        // A click on a chip may start a load, so the picture waits until the page neither loads
        // nor has a request in flight.
        ASSERT_TRUE(spinUntil([&] { return !page.loading() && !page.inFlight(); }));
        settle();
        // The picture is cut from the screen at the window's frame, so the window has to be
        // exposed and settled by now. EXPECT lets the remaining sections be drawn when one cannot
        // be saved.
        EXPECT_TRUE(grabScreen(page.frameGeometry()).save(shotPath(section))) << section.toStdString();
    }
}
