// Company places in the shell as a user sees them: photo markers on the fleet
// map, the place sheet for a dispatcher and for a driver, and the sheet that
// distributes a place, against the fake service in a real window on a
// private Xvfb, saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>

#include "application/app/fleet/fleet_page.h"
#include "application/app/places/place_record.h"
#include "application/app/shell/place_operations.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

constexpr const char* kChildVariable = "KORVELAN_PLACES_SHELL_SCREENS_CHILD";
const QStringList kShots = {QStringLiteral("places_photo_markers"), QStringLiteral("place_sheet_dispatcher"),
                            QStringLiteral("place_distribution_sheet"), QStringLiteral("place_sheet_driver")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

class PlacesShellScreensChild : public ::testing::Test, public ShellFixture {
protected:
    void shoot(int index) {
        settle();
        EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(kShots[index])));
    }
    Json pin(const char* id) { return runTask(api->get(QStringLiteral("/pins/") + QLatin1String(id))); }
};

}  // namespace

TEST(PlacesShellScreens, MarkersAndSheetsUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("PlacesShellScreensChild.*"), paths, QSize(1400, 900));
}

TEST_F(PlacesShellScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    open(QStringLiteral("m-disp"), QSize(1280, 760));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());
    fleet::FleetState& fleet = shell->state().fleet();
    auto* page = shell->findChild<fleet::FleetPage*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(spinUntil([&] { return fleet.mapReady(); }));
    fleet.setShowCompanies(true);
    fleet.mapController().move(LatLng{40.375, -3.655}, 14);
    // The places of the area with their photos read, once the feed's pause
    // after the camera move has passed.
    drainEvents();
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(spinUntil([&] {
        int photos = 0;
        for (const Json& place : fleet.pins()) {
            if (places::pin::hasPhoto(place) && fleet.pinPhotos().bytes(places::pin::id(place))) ++photos;
        }
        return photos >= 3;
    })) << fleet.pins().size()
        << " places, " << service.requestCount("GET", QStringLiteral("/pins")) << " reads";
    shoot(0);

    ASSERT_TRUE(spinUntil([&] { return !shell->state().members().empty(); }));
    launch(shell->places().showWarehousePin(pin("pin-2")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    shoot(1);
    shell->places().placeSheet()->close();
    drainEvents();

    launch(shell->places().shareWarehousePin(pin("pin-2")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().shareSheet() != nullptr; }));
    shoot(2);
    shell->places().shareSheet()->close();
    drainEvents();

    open(QStringLiteral("m-drv1"), QSize(1280, 760));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());
    launch(shell->places().showWarehousePin(pin("pin-4")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    shoot(3);
    shell->places().placeSheet()->close();
    drainEvents();
}
