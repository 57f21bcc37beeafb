// The roadside trailers page, a trailer's sheet and the company places on a
// map, as a user sees them: drawn in real windows on a private Xvfb against
// the fake service's demo data and saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QStackedWidget>
#include <QTest>

#include "application/app/fleet/pin_feed.h"
#include "application/app/fleet/pin_layer.h"
#include "application/app/fleet/roadside_trailer_layer.h"
#include "application/app/fleet/roadside_trailer_sheet.h"
#include "application/app/fleet/roadside_trailers_page.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::fleet;
using namespace korvelan::testing;

namespace {

// Two tests work as a pair. The first passes the variable name, a test filter, the expected image
// paths and a screen size to runScreensChild; the second skips itself unless isChild() holds, so
// an ordinary run passes over the drawing. The drawing test logs in against a fake service, builds
// each window in its own block, waits until its data has arrived and then photographs the screen.
// Both sides take their file names from the same list, so a picture renamed there changes for the
// writer and the checker together.
constexpr const char* kChildVariable = "KORVELAN_ROADSIDE_SCREENS_CHILD";
const QStringList kShots = {QStringLiteral("roadside_trailers_page"), QStringLiteral("roadside_trailer_sheet"),
                            QStringLiteral("fleet_pins_madrid")};

// The directory macro must expand to a string literal, because it is joined to "/" at compile
// time.
QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

bool isChild() { return isScreensChild(kChildVariable); }

// A failed ASSERT here leaves this helper but not the calling test, which goes on to its next
// step.
void shoot(QWidget* window, const QString& name) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();
    const QRect rect = window->frameGeometry();
    EXPECT_TRUE(grabScreen(rect).save(shotPath(name))) << name.toStdString();
}

}  // namespace

TEST(RoadsideScreens, PageSheetAndPinsUnderXvfb) {
    if (isChild()) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("RoadsideScreensChild.*"), paths, QSize(1400, 1000));
}

TEST(RoadsideScreensChild, SavesTheScreens) {
    if (!isChild()) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ServiceFixture fixture;
    auto api = fixture.makeApi();
    const TokenPair tokens = fixture.service.issueTokens(QStringLiteral("m-disp"));
    api->setSession(tokens.accessToken, tokens.refreshToken);

    {
        QStackedWidget window;
        Navigator navigator(&window);
        navigator.setRoot(new QWidget);
        auto* page = new RoadsideTrailersPage(*api, &navigator);
        navigator.push(page);
        window.resize(900, 760);
        window.move(20, 20);
        window.show();
        // All three conditions are needed: the rows can be there while the map has not yet moved
        // or a read is still running, and the picture would then show a half-finished page.
        ASSERT_TRUE(spinUntil([&] { return page->centred() && page->list()->count() == 3 && !page->loading(); }));
        shoot(&window, kShots[0]);

        page->openRecord(0);
        auto* sheet = window.findChild<RoadsideTrailerSheet*>();
        ASSERT_NE(sheet, nullptr);
        sheet->resize(460, 520);
        shoot(sheet, kShots[1]);
        sheet->close();
        drainEvents();
    }
    {
        MapOptions options;
        options.initialCenter = LatLng{40.42, -3.65};
        options.initialZoom = 10;
        MapView view(options);
        auto* pins = new PinLayer;
        view.addLayer(pins);
        auto* trailers = new RoadsideTrailerLayer(*api);
        view.addLayer(trailers);
        int deliveries = 0;
        // Declared after the view and the counter, so it is destroyed before them; its callback
        // uses the counter by reference and a layer added to the view.
        ViewportPins feed(
            *api, [] { return true; },
            [&](const Json& list) {
                pins->setPins(list);
                ++deliveries;
            });
        feed.follow(view);
        view.resize(900, 640);
        view.move(20, 20);
        view.show();
        ASSERT_TRUE(spinUntil([&] { return deliveries > 0 && trailers->markers().size() == 3; }));
        EXPECT_GE(pins->markers().size(), 25);
        shoot(&view, kShots[2]);
    }
}
