// A recorded route as a user sees it: blue, amber and red road segments, a
// stretch drawn apart, the stops, the start and the truck; then the same trip
// in the satellite view with the imagery's credits. Drawn in a real window on
// a private Xvfb and saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QStackedWidget>
#include <QTest>
#include <cmath>

#include "application/app/fleet/road_map.h"
#include "application/app/fleet/route_map.h"
#include "application/app/fleet/satellite_view.h"
#include "application/components/map_colours.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/vector_layers.h"
#include "tests/application/app/fleet/stand_in_base_maps.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::fleet;
using namespace korvelan::testing;

namespace {

// The first test starts the run that draws and names the images it must leave behind; the second
// does the drawing and skips itself elsewhere. One window serves all the pictures: the recorded
// route is matched by the fake service and photographed, then satellite view is switched on over
// the same map, and finally the dialog with the imagery sources is opened. Each picture waits for
// its own sign of readiness. The satellite switch and the imagery hosts are shared by the whole
// process, so the test puts them back at the end.
constexpr const char* kChildVariable = "KORVELAN_ROUTE_MAP_SCREENS_CHILD";
const QStringList kShots = {QStringLiteral("recorded_route_segments"), QStringLiteral("recorded_route_satellite"),
                            QStringLiteral("recorded_route_satellite_sources")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

}  // namespace

TEST(RouteMapScreens, SegmentsUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("RouteMapScreensChild.*"), paths, QSize(1000, 800));
}

TEST(RouteMapScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ServiceFixture fixture;
    auto api = fixture.makeApi();
    const TokenPair tokens = fixture.service.issueTokens(QStringLiteral("m-disp"));
    api->setSession(tokens.accessToken, tokens.refreshToken);

    Json points = Json::array();
    // One point a minute from 08:10 to 08:33, running south-east. The last, i = 23, lies at
    // 40.3202, -3.6325.
    for (int i = 0; i < 24; ++i) {
        points.push_back({{"lat", 40.4168 - 0.0042 * i},
                          {"lng", -3.7038 + 0.0031 * i},
                          {"at", QStringLiteral("2024-03-05T08:%1:00Z").arg(10 + i, 2, 10, QChar('0')).toStdString()}});
    }
    HistoricalRoadMapOptions options;
    options.tripId = QStringLiteral("t-demo");
    options.driverName = QStringLiteral("Lucía Romero");
    options.plate = QStringLiteral("4821-BCD");
    options.recordedPoints = points;
    options.blackStops = Json::parse(R"([{"lat": 40.3790, "lng": -3.6760, "minutes": 25}])");
    bool ready = false;
    // The flag is declared before the window, so it outlives the map that may call this.
    options.onReady = [&] { ready = true; };
    RouteMapEnvironment environment;
    environment.baseMap = [](PaleMapLayer::Callbacks callbacks) { return new PlainBaseMap(std::move(callbacks)); };

    QStackedWidget window;
    auto* map = new HistoricalRoadMap(*api, options, environment);
    // The window takes ownership of the map, so the map is not deleted separately.
    window.addWidget(map);
    window.resize(720, 520);
    window.move(20, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The service matches the route after the first read; the next poll finds it.
    ASSERT_TRUE(spinUntil(
        [&] { return fixture.service.requestCount("GET", QStringLiteral("/trips/t-demo/road-trace")) == 1; }));
    // Moves the service's clock, not the test's. It waits until the first read has been counted,
    // so that this read still happens at the earlier time.
    fixture.service.setClockOffset(10);
    ASSERT_TRUE(spinUntil([&] { return ready; }));
    const QList<Polyline>& lines = map->innerMap()->segmentLayer()->polylines();
    QSet<QRgb> colours;
    for (const Polyline& line : lines) colours.insert(line.color.rgba());
    // Comparing sets ignores how many segments there are and in which order, but fails if one of
    // the three colours is missing or a fourth appears.
    EXPECT_EQ(colours, QSet<QRgb>({theme::map::kRecordedRoad.rgba(), theme::map::kSlowed.rgba(),
                                   theme::map::kCongested.rgba()}));
    settle();
    const QImage shot = grabScreen(window.frameGeometry());
    EXPECT_TRUE(shot.save(shotPath(kShots[0])));

    // The satellite switch turned on: the trip's route over the imagery of the
    // development service's stand-ins, the Spanish national imagery included.
    setImageryHosts(ImageryHosts::development(fixture.service.baseUrl()));
    satelliteViewEnabled().setValue(true);
    RecordedRouteMap* inner = map->innerMap();
    // There is no wait in between, so the imagery has to exist as soon as the switch changes.
    ASSERT_NE(inner->imagery(), nullptr);
    TileLayer* mosaic = inner->imagery()->mosaicLayer();
    ASSERT_TRUE(spinUntil([&] {
        // Fetched again on each pass because it may still be null at first, whereas the mosaic
        // layer exists from the start.
        TileLayer* national = inner->imagery()->nationalLayer();
        return mosaic->isSettled() && national && national->isSettled();
    }));
    EXPECT_EQ(inner->imagery()->nationalLayer()->options().identity, QStringLiteral("aerial-es"));
    auto* credit = inner->findChild<MapImageryAttribution*>();
    ASSERT_NE(credit, nullptr);
    EXPECT_TRUE(credit->satellite());
    ASSERT_NE(credit->source(), nullptr);
    EXPECT_TRUE(credit->isVisible());
    settle();
    EXPECT_TRUE(grabScreen(window.frameGeometry()).save(shotPath(kShots[1])));

    // The call returns while the dialog is still open, which lets the test wait for it, photograph
    // it and close it.
    QDialog* sources = credit->openSources();
    ASSERT_TRUE(spinUntil([&] { return sources->isVisible(); }));
    settle();
    EXPECT_TRUE(grabScreen(sources->frameGeometry()).save(shotPath(kShots[2])));
    sources->close();
    // The switch goes off before the hosts change, so the open map does not show imagery while
    // they point at the production services.
    satelliteViewEnabled().setValue(false);
    setImageryHosts(ImageryHosts::production());
}
