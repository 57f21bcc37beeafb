// The signed-in dispatcher's fleet map as a user sees it: twelve trucks of
// the simulated fleet, one of them selected with its card open, then the
// company places of the map's area, in a real window on a private Xvfb,
// saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

#include "application/app/fleet/fleet_display_controls.h"
#include "application/app/fleet/fleet_page.h"
#include "application/i18n/ui_strings.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/fake_service/fake_fleet.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::fleet;
using namespace korvelan::testing;

namespace {

constexpr const char* kChildVariable = "KORVELAN_FLEET_PAGE_SCREENS_CHILD";
const QStringList kShots = {QStringLiteral("fleet_dispatcher_map"), QStringLiteral("fleet_dispatcher_places")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

class FleetPageScreensChild : public ::testing::Test, public ShellFixture {};

}  // namespace

TEST(FleetPageScreens, TheDispatcherMapUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("FleetPageScreensChild.*"), paths, QSize(1600, 1000));
}

TEST_F(FleetPageScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    clock.setWallTime(WallTime(std::chrono::milliseconds(service.fleetSimulation().now().toMSecsSinceEpoch())));
    open(QStringLiteral("m-disp"), QSize(1440, 900));
    window->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    FleetState& fleet = shell->state().fleet();
    ASSERT_TRUE(spinUntil([&] { return fleet.fleetRows().size() == 12 && !fleet.fleetCatalog().empty(); }));
    auto* page = qobject_cast<FleetPage*>(shell->sectionPage());
    ASSERT_NE(page, nullptr);

    // The truck at a customer's dock, selected with its card and shift read.
    runTask(fleet.selectTruck(fleet.fleetRows()[4]));
    ASSERT_TRUE(spinUntil([&] { return !fleet.shiftLoadingId() && fleet.shiftLoadedAt().has_value(); }));
    // The whole fleet in view, clear of the panels over the map.
    std::vector<LatLng> points;
    for (const Json& row : fleet.fleetRows()) {
        const Json& road = row["motion"]["road_position"];
        points.push_back({road["lat"].get<double>(), road["lng"].get<double>()});
    }
    ASSERT_TRUE(fleet.mapController().fitCamera(
        CameraFit{*LatLngBounds::around(points), QMarginsF(40, 120, 40, 110), 14.0, std::nullopt}));
    page->trucks()->settle();
    settle();
    QTest::qWait(300);
    settle();
    const QRect frame = window->frameGeometry();
    const QImage shot = grabScreen(frame);
    EXPECT_TRUE(shot.save(shotPath(kShots[0])));

    // The company places of the map's box, asked for by the ready map: the
    // parkings' drops, known places large and the others small.
    fleet.deselect();
    page->displayControls()->companiesButton()->click();
    // The feed waits for the camera to rest on the shell's clock.
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(std::chrono::milliseconds(100));
        return fleet.mapReady() && page->placesLayer()->markers().size() >= 5;
    })) << "ready "
        << fleet.mapReady() << ", places " << fleet.pins().size();
    page->trucks()->settle();
    settle();
    QTest::qWait(300);
    settle();
    EXPECT_TRUE(grabScreen(frame).save(shotPath(kShots[1])));
}
