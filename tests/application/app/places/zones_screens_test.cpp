// The zone editor, the pin position page and a place's zone events as a user
// sees them: drawn in real windows on a private Xvfb against the fake
// service's demo data and saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStackedWidget>
#include <QTest>

#include "application/app/fleet/smooth_truck_layer.h"
#include "application/app/place_pages/pin_position_page.h"
#include "application/app/place_pages/zone_editor_page.h"
#include "application/app/place_pages/zone_events_page.h"
#include "application/app/place_pages/zone_fleet_layer.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::places;
using namespace korvelan::testing;

namespace {

// Both tests pass this name to isScreensChild and skip on opposite answers, so in any one process
// only one of them does its work: one starts the child, the other draws.
constexpr const char* kChildVariable = "KORVELAN_ZONES_SCREENS_CHILD";
// The drawing test picks these names by index, 0 to 5, and the starting test turns the same list
// into the files it expects. A new shot needs an entry here and a shoot call with its index, and
// reordering the list renames the pictures.
const QStringList kShots = {QStringLiteral("zone_editor_lines"),    QStringLiteral("zone_editor_closed"),
                            QStringLiteral("zone_editor_exit"),     QStringLiteral("zone_editor_pin_outside"),
                            QStringLiteral("pin_position_parking"), QStringLiteral("zone_events_place")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// A fatal failure here returns from this helper only, so the calling test goes on with its next
// step. The grab takes the window's frame from the screen, and the result of save is checked
// because a picture that can't be written would otherwise go unnoticed.
void shoot(QWidget* window, const QString& name) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();
    EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(name))) << name.toStdString();
}

// The central facility of the demo company and two of its areas.
const LatLng kPin{40.3475, -3.7120};
// A rectangle with its corners in order around the outline. kPin is its exact middle: 40.3475 lies
// halfway between 40.3460 and 40.3490, and -3.7120 halfway between -3.7140 and -3.7100.
const ZonePoints kFacility{{40.3490, -3.7140}, {40.3490, -3.7100}, {40.3460, -3.7100}, {40.3460, -3.7140}};
// A triangle wholly within kFacility, so the closed-zone shot shows one zone lying on another.
const ZonePoints kDock{{40.3482, -3.7117}, {40.3482, -3.7107}, {40.3474, -3.7107}};

Json truck(const char* shift, const char* plate, double lat, double lng) {
    return {{"shift_id", shift},
            {"plate", plate},
            {"driver_name", "Lucía Romero"},
            {"last_position", {{"lat", lat}, {"lng", lng}, {"recorded_at", "2024-07-01T12:05:00Z"}}}};
}

}  // namespace

TEST(ZonesScreens, EditorPositionAndEventsUnderXvfb) {
    // Without this skip, a child that ran this test would start a further child.
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    // The filter matches only the drawing suite. The 900 by 820 window that the child places at
    // (20, 20) ends at (920, 840), within the 1400 by 1000 given here.
    runScreensChild(kChildVariable, QStringLiteral("ZonesScreensChild.*"), paths, QSize(1400, 1000));
}

TEST(ZonesScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // The pictures are grabbed from the screen, so the windows must be real X11 windows; another
    // Qt platform ends the test before anything is drawn.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ServiceFixture fixture;
    auto api = fixture.makeApi();
    const TokenPair tokens = fixture.service.issueTokens(QStringLiteral("m-disp"));
    api->setSession(tokens.accessToken, tokens.refreshToken);
    // Two trucks at the facility and one passing by.
    fixture.service.addSessionRoute(
        "GET", ZoneFleetLayer::kPath, [](const RecordedRequest&, const RouteCaptures&, const QString&) {
            // Against kFacility the first two positions are inside, while sh-3 lies south of
            // 40.3460 and west of -3.7140.
            return FakeReply::json(
                Json::array({truck("sh-1", "4821 HJK", 40.3479, -3.7125), truck("sh-2", "1234 KLM", 40.3466, -3.7108),
                             truck("sh-3", "7750 FGH", 40.3452, -3.7152)}));
        });

    // Declared before the navigator that works on it, so the navigator is destroyed first.
    QStackedWidget window;
    Navigator navigator(&window);
    navigator.setRoot(new QWidget);
    window.resize(900, 820);
    window.move(20, 20);
    window.show();
    // Waits for the map and for all three trucks, since a shot taken earlier could lack them. It
    // uses EXPECT because ASSERT can't be used in a function that returns a value.
    const auto editor = [&](ZoneEditorOptions options) {
        auto* page = new ZoneEditorPage(*api, &navigator, std::move(options));
        navigator.push(page);
        EXPECT_TRUE(
            spinUntil([&] { return page->map()->isReady() && page->trucks()->trucks()->samples().size() == 3; }));
        return page;
    };
    // Turns pixel offsets from the map's centre into a screen point: positive dx is to the right
    // and positive dy is downwards.
    const auto at = [](ZoneEditorPage* page, double dx, double dy) {
        const QSizeF size = page->map()->camera().size();
        return QPointF(size.width() / 2 + dx, size.height() / 2 + dy);
    };

    {
        // "Líneas" with an open outline and its guide line.
        ZoneEditorPage* page = editor({.pin = kPin, .initialZoom = 17, .requirePin = true});
        page->setMode(ZoneDrawingMode::Lines);
        for (const QPointF& corner : {at(page, -160, -120), at(page, 150, -130), at(page, 170, 110)})
            page->tapAt(corner);
        page->hoverAt(at(page, -120, 140));
        shoot(&window, kShots[0]);
        navigator.pop();
    }
    {
        // A closed zone over the facility's other zones and the trucks.
        ZoneEditorPage* page =
            editor({.pin = kPin,
                    .initialCenter = LatLng{40.3471, -3.7122},
                    .initialZoom = 17,
                    .otherZones = {{kFacility, QStringLiteral("facility"), true, Json()},
                                   {kDock, QStringLiteral("dock"), false, Json()}},
                    .initialPoints = {{40.3470, -3.7138}, {40.3470, -3.7128}, {40.3462, -3.7128}, {40.3462, -3.7138}},
                    .allowExitMarking = true});
        shoot(&window, kShots[1]);
        // The same area marked as an exit: drawn unfilled.
        page->setMode(ZoneDrawingMode::Exit);
        // Leaving Exit mode for Move keeps the exit mark, so the picture shows the marked zone
        // with the map back in its plain mode.
        page->setMode(ZoneDrawingMode::Move);
        shoot(&window, kShots[2]);
        navigator.pop();
    }
    {
        // A parking's zone that leaves its pin out.
        ZoneEditorPage* page = editor({.pin = kPin, .initialZoom = 17, .requirePin = true});
        page->setMode(ZoneDrawingMode::Lines);
        // The corners lie 60 to 220 px right of the map's centre and 40 to 180 px below it, so the
        // triangle doesn't reach the centre.
        for (const QPointF& corner : {at(page, 60, 40), at(page, 220, 40), at(page, 220, 180)}) page->tapAt(corner);
        page->closeOutline();
        // Starts the save without waiting for its end; settle then gives the page time to show why
        // it was refused.
        launch(page->save());
        settle();
        shoot(&window, kShots[3]);
        navigator.pop();
    }
    {
        auto* page = new PinPositionPage({40.4168, -3.7038}, *api, &navigator, {.popOnTap = true, .parkingMode = true});
        navigator.push(page);
        ASSERT_TRUE(spinUntil([&] { return page->map()->isReady(); }));
        shoot(&window, kShots[4]);
        navigator.pop();
    }
    {
        auto* page =
            new ZoneEventsPage(*api, placeZoneEventsPath(QStringLiteral("pin-1")),
                               QStringLiteral("Llegadas y salidas · Almacén Central Villaverde"), false, &navigator);
        navigator.push(page);
        // Loading has to be over first, or the picture would show the page before its events.
        ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
        shoot(&window, kShots[5]);
        navigator.pop();
    }
    // Runs what the popped pages left in the event loop while the navigator, the client and the
    // fake service still exist.
    drainEvents();
}
