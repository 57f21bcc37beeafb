// Company places as a user sees them: the place dialog drawn in a real window
// on a private Xvfb against the fake service's demo data and saved under
// build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTest>

#include "application/app/place_pages/warehouse_pin_dialog.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::places;
using namespace korvelan::testing;

namespace {

// Tells the two roles of this test program apart: with the variable set the process draws, without
// it the process starts the one that draws.
constexpr const char* kChildVariable = "KORVELAN_PLACES_SCREENS_CHILD";
// Read by both processes: the parent passes these paths to the child's run, and the child saves
// its picture under the first name, so the order matters.
const QStringList kShots = {QStringLiteral("place_dialog_full")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

void shootWidget(QWidget* widget, const QString& name) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    settle();
    // Takes the picture from the screen, not from the widget, so it includes the window frame and
    // shows what was really painted there.
    EXPECT_TRUE(grabScreen(widget->frameGeometry()).save(shotPath(name))) << name.toStdString();
}

}  // namespace

TEST(PlacesScreens, DialogUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    // The filter restricts the child to the drawing test below.
    runScreensChild(kChildVariable, QStringLiteral("PlacesScreensChild.*"), paths, QSize(1400, 1000));
}

TEST(PlacesScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // On another Qt platform there would be no X display to take the picture from, so the test
    // stops before opening a window.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // A plain TEST has no fixture class, so the fake service is held as a local object that
    // outlives the client and the window.
    ServiceFixture fixture;
    auto api = fixture.makeApi();
    const TokenPair tokens = fixture.service.issueTokens(QStringLiteral("m-disp"));
    api->setSession(tokens.accessToken, tokens.refreshToken);

    QStackedWidget window;
    Navigator navigator(&window);
    navigator.setRoot(new QWidget);
    window.resize(900, 820);
    window.move(20, 20);
    window.show();
    {
        // The warehouse with a photo, other names and notes, in full mode.
        WarehousePinDialogOptions options;
        options.zoneAutomation = true;
        options.pin = runTask(api->get(QStringLiteral("/pins/pin-2")));
        options.position = {40.3690, -3.6460};
        auto* dialog = new WarehousePinDialog(*api, &navigator, std::move(options), &window);
        navigator.pushOverlay(dialog);
        dialog->resize(520, 760);
        dialog->move(120, 40);
        dialog->show();
        // The photo arrives after the dialog is shown; a picture taken earlier would lack it.
        ASSERT_TRUE(spinUntil([&] { return dialog->photo().has_value(); }));
        shootWidget(dialog, kShots[0]);
        dialog->close();
    }
}
