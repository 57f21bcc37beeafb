// Zones: the outline's geometry, drawing and saving in the zone editor, the
// fleet's trucks on a zone map, the pin position page and the zones' GPS
// events, against the fake service on a manual clock.
#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "application/app/fleet/smooth_truck_layer.h"
#include "application/app/place_pages/pin_position_page.h"
#include "application/app/place_pages/zone_editor_page.h"
#include "application/app/place_pages/zone_events_page.h"
#include "application/app/place_pages/zone_fleet_layer.h"
#include "application/app/place_pages/zone_geometry.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/run_task.h"
#include "tests/support/wait.h"

namespace korvelan::places {
namespace {

using namespace korvelan::testing;
using namespace std::chrono_literals;

// One degree on each side, written as latitude and longitude. The first vertex isn't repeated at
// the end: the side from the last vertex back to the first is implied.
const ZonePoints kSquare{{0, 0}, {0, 1}, {1, 1}, {1, 0}};

// The southern and western sides belong to a zone, the northern and eastern ones don't. By that
// rule (1, 0.5), outside this square, would be inside a square resting on its northern side, so
// neighbours don't both claim a point on a shared side.
TEST(ZoneGeometry, EvenOddWithoutToleranceAtTheBoundary) {
    const struct {
        LatLng point;
        bool inside;
    } cases[] = {
        {{0.5, 0.5}, true},  {{0, 0.5}, true},   // southern side
        {{0.5, 0}, true},                        // western side
        {{1, 0.5}, false},   {{0.5, 1}, false},  // northern and eastern sides
        {{1.5, 0.5}, false}, {{-0.1, 0.5}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zoneContains(c.point, kSquare), c.inside) << c.point.latitude << ", " << c.point.longitude;
    }
    // An outline without vertices contains nothing and is no error.
    EXPECT_FALSE(zoneContains({0.5, 0.5}, {}));
}

TEST(ZoneGeometry, InteriorPointOfASquareACrescentAndNothing) {
    // The mean of the vertices is the answer when it lies inside the outline, as it does here.
    EXPECT_EQ(zoneInteriorPoint(kSquare), (LatLng{0.5, 0.5}));
    // A crescent opening to the east: the vertices' mean lies in its mouth.
    const ZonePoints crescent{{0, 0}, {0, 4}, {1, 4}, {1, 1}, {3, 1}, {3, 4}, {4, 4}, {4, 0}};
    // Makes sure the crescent really needs the fallback. The mean is 16/8 = 2 and 18/8 = 2.25, and
    // at latitude 2 the crescent only spans longitudes 0 to 1.
    ASSERT_FALSE(zoneContains(LatLng{2, 2.25}, crescent));
    const LatLng inside = zoneInteriorPoint(crescent);
    EXPECT_TRUE(zoneContains(inside, crescent));
    // The first vertex, 1 % of the way towards the mean (2, 2.25).
    EXPECT_DOUBLE_EQ(inside.latitude, 0.02);
    // From the vertex (0, 0): 0 + 0.01 × 2 = 0.02 and 0 + 0.01 × 2.25 = 0.0225.
    EXPECT_DOUBLE_EQ(inside.longitude, 0.0225);
    // A flat outline has no inside.
    EXPECT_THROW(zoneInteriorPoint({{0, 0}, {0, 1}, {0, 2}}), std::invalid_argument);
    // Having no vertices is refused with the same exception as a flat outline, so a caller must
    // have an outline with an area before asking for a point in it.
    EXPECT_THROW(zoneInteriorPoint({}), std::invalid_argument);
}

// Builds one row of the vehicles reply. The time is a parameter so that the signal text can be
// tested with an unreadable one; the default is 12:05 UTC, 14:05 in the tests' zone.
Json truckRow(const char* shift, const char* plate, double lat, double lng, const char* at = "2024-07-01T12:05:00Z") {
    return {{"shift_id", shift},
            {"plate", plate},
            {"driver_name", "Lucía Romero"},
            {"last_position", {{"lat", lat}, {"lng", lng}, {"recorded_at", at}}}};
}

// Gives each test a signed-in client, a window with a navigator, and a clock and lifecycle that
// move only when the test moves them. The fake service sits in the base class, so it is built
// before these members and destroyed after them.
class ZonesTest : public ::testing::Test, public ServiceFixture {
protected:
    ZonesTest() {
        api = makeApi();
        const TokenPair tokens = service.issueTokens(QStringLiteral("m-disp"));
        api->setSession(tokens.accessToken, tokens.refreshToken);
        // The handler reads vehicles anew for each request, so a test changes the next reply just
        // by assigning that member.
        service.addSessionRoute(
            "GET", ZoneFleetLayer::kPath,
            [this](const RecordedRequest&, const RouteCaptures&, const QString&) { return FakeReply::json(vehicles); });
        // The tests tap by pixel offsets, as far as 330 px right and 250 px below the map's
        // centre, so a smaller window could put those points off the map.
        window.resize(900, 760);
        navigator.setRoot(new QWidget);
    }
    // The pages were given the client, the clock and the lifecycle, which are destroyed only after
    // this body. Popping the pages and draining the events here lets them go while those objects
    // still exist.
    ~ZonesTest() override {
        window.hide();
        navigator.popToFirst();
        drainEvents();
    }

    // Counts every GET of the path, whatever the answer, so a read that fails with a 500 counts
    // too.
    int vehicleReads() const { return service.requestCount("GET", ZoneFleetLayer::kPath); }

    // Replaces the clock, timers and lifecycle in the given options with the fixture's, so a test
    // can't set its own. It waits for the map because taps are placed by its camera, but not for
    // the trucks.
    ZoneEditorPage* openEditor(ZoneEditorOptions options) {
        options.clock = &clock;
        options.timers = &clock;
        options.lifecycle = &lifecycle;
        auto* page = new ZoneEditorPage(*api, &navigator, std::move(options));
        navigator.push(page);
        window.show();
        EXPECT_TRUE(spinUntil([&] { return page->map()->isReady(); }));
        return page;
    }
    // A point on the map's screen, `dx`, `dy` pixels from its centre.
    static QPointF at(ZoneEditorPage* page, double dx, double dy) {
        const QSizeF size = page->map()->camera().size();
        return QPointF(size.width() / 2 + dx, size.height() / 2 + dy);
    }

    // Serves as both the time source and the timers, so one advance call moves the time and fires
    // what has become due.
    ManualClock clock;
    Lifecycle lifecycle;
    std::shared_ptr<KorvelanApi> api;
    Json vehicles = Json::array();
    QStackedWidget window;
    // Takes the window's address, so it must stay declared after the window.
    Navigator navigator{&window};
};

TEST_F(ZonesTest, LinesCloseOnTheFirstVertexOnlyWithThreeOrMore) {
    ZoneEditorPage* page = openEditor({.pin = {40.4, -3.7}});
    page->setMode(ZoneDrawingMode::Lines);
    page->tapAt(at(page, 0, 0));
    page->tapAt(at(page, 2, 2));  // near the last vertex: nothing
    EXPECT_EQ(page->points().size(), 1);
    page->tapAt(at(page, 100, 0));
    // Near the first with only two vertices: a third vertex, not a close.
    page->tapAt(at(page, 1, 1));
    EXPECT_EQ(page->points().size(), 3);
    EXPECT_FALSE(page->closed());
    EXPECT_EQ(page->statusText(), QStringLiteral("3 puntos · contorno abierto"));
    EXPECT_FALSE(page->saveButton()->isEnabled());
    page->tapAt(at(page, 100, 100));
    // Sets a hover point first, so that the later check that closing removes it has something to
    // prove.
    page->hoverAt(at(page, 50, 150));
    EXPECT_TRUE(page->hover().has_value());
    page->tapAt(at(page, 3, 0));  // within 4 px of the first: closes
    EXPECT_TRUE(page->closed());
    EXPECT_FALSE(page->hover().has_value());
    // The closing tap adds no vertex: the four are the taps at (0, 0), (100, 0), (1, 1) and (100,
    // 100).
    EXPECT_EQ(page->points().size(), 4);
    EXPECT_EQ(page->statusText(), QStringLiteral("Zona cerrada · lista para guardar"));
    EXPECT_TRUE(page->saveButton()->isEnabled());
    EXPECT_FALSE(page->closeOutlineButton()->isEnabled());
    page->tapAt(at(page, -80, -80));  // closed: nothing
    EXPECT_EQ(page->points().size(), 4);
}

TEST_F(ZonesTest, VertexLimitsInLinesAndFreehand) {
    ZoneEditorPage* page = openEditor({.pin = {40.4, -3.7}});
    page->setMode(ZoneDrawingMode::Lines);
    // A grid of 32 columns and 16 rows, from (-300, -200) to (258, 70). Neighbours are 18 px
    // apart, so no tap is near enough to another to be ignored or to close the outline.
    for (int i = 0; i < 512; ++i) page->tapAt(at(page, -300 + (i % 32) * 18, -200 + (i / 32) * 18));
    ASSERT_EQ(page->points().size(), 512);
    EXPECT_FALSE(page->error().has_value());
    // The 513th tap lies away from the whole grid, so it is the limit that refuses it and not its
    // nearness to a vertex.
    page->tapAt(at(page, 330, 250));
    EXPECT_EQ(page->points().size(), 512);
    EXPECT_EQ(page->error(), QStringLiteral("Cierra el contorno para guardar la zona."));
    EXPECT_FALSE(page->closed());
    // Closing still works at the limit because it needs no further vertex.
    page->closeOutline();
    EXPECT_TRUE(page->closed());

    page->clear();
    EXPECT_FALSE(page->error().has_value());
    page->setMode(ZoneDrawingMode::Freehand);
    page->dragStart(at(page, -300, -200));
    // The drag's start is the first vertex, so the 255 updates from 1 to 255 bring the count to
    // exactly 256.
    for (int i = 1; i < 256; ++i) page->dragUpdate(at(page, -300 + (i % 32) * 18, -200 + (i / 32) * 18));
    ASSERT_EQ(page->points().size(), 256);
    // Copied now, because the next update thins out the list and moves this vertex to another
    // index.
    const LatLng last = page->points().back();
    page->dragUpdate(at(page, 330, 250));
    // Halved to the even vertices and the last, then the new one.
    ASSERT_EQ(page->points().size(), 130);
    // Of the indices 0 to 255, the 128 even ones stay and fill 0 to 127. The old last vertex,
    // index 255, follows at 128 and the new one at 129, which makes 130.
    EXPECT_EQ(page->points()[128], last);
    // The old vertex 2 has moved up to index 1; it was drawn two steps of 18 px from the start.
    EXPECT_EQ(page->points()[1], page->map()->camera().unproject(at(page, -300 + 2 * 18, -200)));
}

TEST_F(ZonesTest, UndoModesAndThePin) {
    const LatLng pin{40.4, -3.7};
    const ZonePoints initial{{40.401, -3.701}, {40.401, -3.699}, {40.399, -3.699}, {40.399, -3.701}};
    ZoneEditorPage* page =
        openEditor({.pin = pin, .initialPoints = initial, .requirePin = true, .allowExitMarking = true});
    EXPECT_TRUE(page->closed());
    EXPECT_TRUE(page->saveButton()->isEnabled());
    // Four modes, Exit among them, which allowExitMarking asks for.
    EXPECT_EQ(page->modes().size(), 4);
    // Undoing on a closed zone takes away the last vertex and opens the outline in one step: four
    // closed vertices become three open ones.
    page->undo();
    EXPECT_FALSE(page->closed());
    EXPECT_EQ(page->points().size(), 3);

    // "Marcar salida" sets the exit flag; "Mover mapa" keeps it; "Líneas" resets it.
    page->setMode(ZoneDrawingMode::Exit);
    EXPECT_TRUE(page->exitZone());
    page->setMode(ZoneDrawingMode::Move);
    EXPECT_TRUE(page->exitZone());
    page->setMode(ZoneDrawingMode::Lines);
    EXPECT_FALSE(page->exitZone());
    // While drawing, an overlay on the map takes the pointer's input. Move mode has to remove it
    // again so that the map itself can be dragged.
    EXPECT_EQ(page->map()->hasInputOverlay(), true);
    page->setMode(ZoneDrawingMode::Move);
    EXPECT_FALSE(page->map()->hasInputOverlay());

    // An open outline and one without the pin are refused with their texts.
    runTask(page->save());
    // The save can be awaited here because a refusal ends it without asking anything; a
    // confirmation dialog would wait for an answer.
    EXPECT_EQ(page->error(), QStringLiteral("Une los extremos para cerrar el contorno."));
    page->clear();
    page->setMode(ZoneDrawingMode::Lines);
    // A triangle 200 to 300 px right of the centre, closed below, so that the missing pin is the
    // only reason left to refuse it.
    for (const QPointF& corner : {at(page, 200, 0), at(page, 300, 0), at(page, 300, 100)}) page->tapAt(corner);
    page->closeOutline();
    runTask(page->save());
    EXPECT_EQ(page->error(), QStringLiteral("La zona debe incluir el pin de la empresa."));
    // A refusal keeps the outline, so the user can correct it instead of drawing it again.
    EXPECT_EQ(page->points().size(), 3);
    page->undo();
    EXPECT_FALSE(page->error().has_value());
}

TEST_F(ZonesTest, ConfirmedOutlineComesBackMarkedAsExit) {
    // "Sí, marcar zona" answers through its button and by Enter.
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through the button");
        // Declared inside the loop so that the second round can't pass on the first round's
        // result.
        std::optional<ZoneEditorResult> result;
        ZoneEditorPage* page = openEditor({.pin = {40.4, -3.7},
                                           .initialPoints = {{40.401, -3.701}, {40.401, -3.699}, {40.399, -3.7}},
                                           .initiallyExit = true,
                                           .onResult = [&](const ZoneEditorResult& r) { result = r; }});
        // Turns null when the page is deleted, which lets the test check for that without touching
        // a dangling pointer.
        QPointer<ZoneEditorPage> alive(page);
        // "Revisar" leaves the page as it was.
        launch(page->save());
        // The save was launched and not awaited, since it stays suspended until the dialog is
        // answered; the test has to find the dialog and answer it itself.
        auto* ask = window.findChild<QMessageBox*>(QStringLiteral("zone-editor-confirm"));
        ASSERT_NE(ask, nullptr);
        EXPECT_FALSE(navigator.isOnTop(page));
        ask->findChild<QPushButton*>(QStringLiteral("zone-editor-confirm-review"))->click();
        // Lets the first dialog and its save finish. The second save opens a dialog with the same
        // object name, and the lookup must not find the old one.
        drainEvents();
        EXPECT_FALSE(result.has_value());
        ASSERT_TRUE(alive);

        launch(page->save());
        ask = window.findChild<QMessageBox*>(QStringLiteral("zone-editor-confirm"));
        ASSERT_NE(ask, nullptr);
        // Fatal failures in a helper don't stop the caller by themselves; this wrapper ends the
        // test if the dialog couldn't be answered.
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(ask, byEnter, ask->findChild<QPushButton*>(QStringLiteral("zone-editor-confirm-yes"))));
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(isMarkedExit(*result));
        EXPECT_EQ(resultPoints(*result).size(), 3);
        // Once the outline is confirmed the page removes itself, and its deletion comes later
        // through the event loop.
        ASSERT_TRUE(spinUntil([&] { return !alive; }));
    }
}

TEST_F(ZonesTest, OpenersSaveGetsTheOutlineAsItWasWhenPressed) {
    std::optional<ZonePoints> saved;
    // Starts as true so that the final check for false proves that the save wrote it.
    bool savedExit = true;
    // The opener's save waits until the test lets it go on.
    QTimer gate;
    // The timer isn't started yet, so the opener's save stays suspended until the test starts it.
    gate.setSingleShot(true);
    ZoneEditorOptions options{.pin = {40.4, -3.7},
                              .onSave = [&saved, &savedExit, &gate](ZonePoints points, bool exit) -> QCoro::Task<> {
                                  // Both parameters are taken by value and live in the coroutine's
                                  // frame, so they outlast this wait whatever happens to the
                                  // page's own outline.
                                  co_await qCoro(&gate, &QTimer::timeout);
                                  saved = points;
                                  savedExit = exit;
                              },
                              .initialPoints = {{40.401, -3.701}, {40.401, -3.699}, {40.399, -3.7}}};
    ZoneEditorPage* page = openEditor(std::move(options));
    bool done = false;
    // The lambda captures nothing and takes pointers as parameters. The temporary lambda is gone
    // after this statement while its coroutine is still suspended, so captures would dangle,
    // whereas parameters are kept in the frame.
    launch([](ZoneEditorPage* p, bool* d) -> QCoro::Task<> {
        co_await p->save();
        *d = true;
    }(page, &done));
    // "Borrar" while the opener saves changes nothing it writes.
    page->clear();
    // Started only after the clear, which therefore falls between pressing save and writing. A
    // zero timeout fires once the event loop runs.
    gate.start(0);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->size(), 3);
    EXPECT_FALSE(savedExit);
    // No dialog and the page stays.
    EXPECT_EQ(window.findChild<QMessageBox*>(QStringLiteral("zone-editor-confirm")), nullptr);
    // With an onSave the editor neither asks for confirmation nor closes itself; what happens next
    // is left to the opener.
    EXPECT_TRUE(navigator.isOnTop(page));
}

TEST_F(ZonesTest, ATapInMoveModePicksTheTopmostSelectableZone) {
    std::vector<std::string> tapped;
    // All three zones share this area, so only their order and their selectable flag can decide
    // which one is picked.
    const ZonePoints area{{40.3, -3.8}, {40.3, -3.6}, {40.5, -3.6}, {40.5, -3.8}};
    ZoneEditorOptions options{
        .pin = {40.4, -3.7},
        .otherZones = {{area, {}, true, Json("bottom")},
                       {area, {}, true, Json("top")},
                       {area, QStringLiteral("exit"), false, Json("greyed")}},
        .onZoneTap = [&](const ZoneOverlayEntry& entry) { tapped.push_back(entry.data.get<std::string>()); }};
    ZoneEditorPage* page = openEditor(std::move(options));
    page->selectAt({40.4, -3.7});
    // Latitude 41 lies north of the area's 40.5, so this tap hits no zone and must not report one.
    page->selectAt({41, -3.7});
    // Later entries lie on top. The greyed zone is the topmost but not selectable, so the tap goes
    // through it to "top", and "bottom" isn't reported as well.
    EXPECT_EQ(tapped, std::vector<std::string>{"top"});
}

TEST_F(ZonesTest, TrucksEvery3sOnlyOnTopAndInTheForeground) {
    // Of the five rows, 7 isn't an object and is dropped. The sh-4 row has no position and sh-3
    // has a latitude above 90, so both stay as rows but aren't drawn. An empty plate doesn't keep
    // sh-2 off the map.
    vehicles = Json::array({truckRow("sh-1", "1234 KLM", 40.40, -3.70),
                            truckRow("sh-2", "", 40.41, -3.71),
                            truckRow("sh-3", "9999 ZZZ", 95, -3.7),
                            {{"shift_id", "sh-4"}},
                            7});
    MapView view;
    view.resize(400, 300);
    bool current = true;
    // The last option is asked again as time goes on, so changing current below acts on the
    // running layer at once.
    ZoneFleetLayer layer(*api, view, {&clock, &clock, &lifecycle, [&] { return current; }});
    // The request is counted before its reply has been handled, so waiting for the count alone
    // could look at the layer too early.
    ASSERT_TRUE(spinUntil([&] { return vehicleReads() == 1 && !layer.busy(); }));
    // The rows that are objects; the two with a position are drawn.
    EXPECT_EQ(layer.rows().size(), 4u);
    ASSERT_EQ(layer.trucks()->samples().size(), 2);
    EXPECT_EQ(layer.trucks()->samples()[0].marker.size, QSizeF(142, 96));
    EXPECT_DOUBLE_EQ(layer.trucks()->samples()[0].marker.alignment.y(), -0.6041666666666667);

    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return vehicleReads() == 2 && !layer.busy(); }));
    current = false;  // a dialog over the editor
    // Time passes for a due read twice, once covered and once paused. Each condition is tested
    // with the other one fulfilled, so each must hold back the read by itself.
    clock.advance(3s);
    current = true;
    lifecycle.setState(LifecycleState::Paused);
    clock.advance(3s);
    drainEvents();
    EXPECT_EQ(vehicleReads(), 2);
    lifecycle.setState(LifecycleState::Resumed);

    // A failed read keeps the trucks; an empty one clears them.
    service.script("GET", ZoneFleetLayer::kPath, FakeReply::error(500, QStringLiteral("Error")));
    // The scripted error answers only this read; the one after it gets the fixture's route again.
    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return vehicleReads() == 3 && !layer.busy(); }));
    EXPECT_EQ(layer.trucks()->samples().size(), 2);
    vehicles = Json::array();
    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return vehicleReads() == 4 && !layer.busy(); }));
    EXPECT_TRUE(layer.trucks()->samples().isEmpty());
}

TEST(ZoneTruckDetails, SignalTimeInLocalTime) {
    // The tests run in Madrid's zone: UTC+2 in July.
    EXPECT_EQ(zoneTruckSignal(truckRow("sh", "P", 40, -3)), QStringLiteral("Última señal 14:05"));
    // A time that can't be read gives the dash, just like a row without a position, so bad data
    // never breaks the label.
    EXPECT_EQ(zoneTruckSignal(truckRow("sh", "P", 40, -3, "ayer")), QStringLiteral("Última señal —"));
    EXPECT_EQ(zoneTruckSignal(Json::object()), QStringLiteral("Última señal —"));
}

TEST(ZoneEventRows, EveryKindAndItsFallbacks) {
    // An arrival in a waiting area is named by its title; another arrival prefers the company's
    // name to the title. A missing name leaves the part after the separator empty. An unknown kind
    // is treated as an exit, as "teleport" and the empty object show.
    const struct {
        const char* event;
        const char* title;
        bool entry;
    } cases[] = {
        {R"({"kind": "arrival", "area_role": "waiting", "title": "Parking Sur"})", "Llegada parking · Parking Sur",
         true},
        {R"({"kind": "arrival", "company_name": "Frutas Ruiz", "title": "Almacén"})", "Llegada a Frutas Ruiz", true},
        {R"({"kind": "site_enter", "label": "Puerta 2"})", "Entrada recinto · ", true},
        {R"({"kind": "site_enter", "title": "Central"})", "Entrada recinto · Central", true},
        {R"({"kind": "dock_enter", "label": "Muelle 4"})", "Entrada muelle · Muelle 4", true},
        {R"({"kind": "dock_exit", "title": "Muelle 4"})", "Salida muelle · Muelle 4", false},
        {R"({"kind": "site_exit", "company_name": "Central"})", "Salida recinto · Central", false},
        {R"({"kind": "teleport", "label": "Glorieta"})", "Salida de Glorieta", false},
        {R"({})", "Salida de ", false},
    };
    for (const auto& c : cases) {
        const Json event = Json::parse(c.event);
        // The expected titles are plain char literals with accents and middle dots, so they are
        // decoded as UTF-8.
        EXPECT_EQ(zoneEventTitle(event), QString::fromUtf8(c.title)) << c.event;
        EXPECT_EQ(zoneEventIsEntry(event), c.entry) << c.event;
    }
    EXPECT_EQ(zoneEventDetail(Json::parse(R"({"plate": "1234 KLM", "occurred_at": "2024-07-01T12:05:00Z"})")),
              QStringLiteral("1234 KLM · 01/07/2024 14:05"));
    // A time without a zone is taken as local and stays 12:05, whereas the same time with Z
    // becomes 14:05. The missing plate leaves its place before the separator empty.
    EXPECT_EQ(zoneEventDetail(Json::parse(R"({"occurred_at": "2024-07-01T12:05:00"})")),
              QStringLiteral(" · 01/07/2024 12:05"));
    // An unreadable time leaves its place empty and the plate is still shown.
    EXPECT_EQ(zoneEventDetail(Json::parse(R"({"plate": "P", "occurred_at": "luego"})")), QStringLiteral("P · "));
}

TEST_F(ZonesTest, ZoneEventsReadThePathGivenOnTopEvery5s) {
    const struct {
        QString path;
        QString recorded;
    } paths[] = {
        {placeZoneEventsPath(QStringLiteral("pin-1")), QStringLiteral("/pins/pin-1/zone-events")},
        {shiftZoneEventsPath(QStringLiteral("sh-201")), QStringLiteral("/fleet/shifts/sh-201/zone-events")},
        {tripZoneEventsPath(QStringLiteral("t-101")), QStringLiteral("/trips/t-101/zone-events")},
        {memberZoneEventsPath(QStringLiteral("m-drv1"), QStringLiteral("2024-07-01")),
         QStringLiteral("/members/m-drv1/zone-events")},
    };
    // Each page is popped before the next one opens and the manual clock stands still, so one page
    // makes exactly one request.
    for (const auto& p : paths) {
        auto* page =
            new ZoneEventsPage(*api, p.path, QStringLiteral("Llegadas"), false, &navigator, {&lifecycle, &clock});
        navigator.push(page);
        ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
        EXPECT_EQ(service.requestCount("GET", p.recorded), 1) << p.recorded.toStdString();
        EXPECT_EQ(page->events().size(), 9u);
        navigator.pop();
        drainEvents();
    }
    // Requests are counted by path without the query, so the day has to be checked separately.
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/members/m-drv1/zone-events"))->rawQuery,
              QByteArray("day=2024-07-01"));

    // Refreshes on top; none while a dialog covers the page.
    const QString path = tripZoneEventsPath(QStringLiteral("t-9"));
    // The true argument puts the note about all visited zones in front of the events.
    auto* page = new ZoneEventsPage(*api, path, QStringLiteral("Llegadas"), true, &navigator, {&lifecycle, &clock});
    navigator.push(page);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_EQ(page->shownTexts().front(),
              QStringLiteral("Se registran todas las zonas visitadas, aunque no coincidan con el viaje."));
    clock.advance(5s);
    // Opening the page made the first read; the five seconds bring the second.
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", path) == 2 && !page->busy(); }));
    auto* cover = new QDialog(&window);
    cover->setAttribute(Qt::WA_DeleteOnClose);
    navigator.pushOverlay(cover);
    // A refresh falls due while the dialog covers the page, and the count must stay at two.
    clock.advance(5s);
    drainEvents();
    EXPECT_EQ(service.requestCount("GET", path), 2);
    // With the cover gone the page is on top again, which the third read below depends on.
    cover->close();
    drainEvents();

    // A failed read shows its text above the last good events.
    service.script("GET", path, FakeReply::error(500, QStringLiteral("Zona no disponible")));
    clock.advance(5s);
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", path) == 3 && !page->busy(); }));
    // The page keeps the service's own words in error(), while the text it shows goes through
    // UiStrings.
    EXPECT_EQ(page->error(), QStringLiteral("Zona no disponible"));
    QStringList shown = page->shownTexts();
    // The note, the error and the nine events of the last good read make eleven.
    ASSERT_EQ(shown.size(), 11);
    // An unknown service text shows as the generic failure text.
    EXPECT_EQ(shown[1], UiStrings::serverError(QStringLiteral("Zona no disponible")));
    EXPECT_TRUE(shown[2].startsWith(QStringLiteral("Llegada parking · Parking Legazpi\n")));
    // An empty list after it: the error goes, the empty text shows.
    service.script("GET", path, FakeReply::json(Json::array()));
    clock.advance(5s);
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", path) == 4 && !page->busy(); }));
    shown = page->shownTexts();
    // Only the note and the empty text are left: a successful read replaces the old events even
    // when it brings none.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1], QStringLiteral("Todavía no hay llegadas o salidas confirmadas por GPS."));
}

TEST_F(ZonesTest, PinPositionKeepsAnAddressWithin50Metres) {
    std::vector<QString> addresses;
    std::vector<LatLng> results;
    const LatLng initial{40.4168, -3.7038};
    auto* page = new PinPositionPage(initial, *api, &navigator,
                                     {.popOnTap = false,
                                      .parkingMode = true,
                                      .onAddress = [&](const QString& text) { addresses.push_back(text); },
                                      .onResult = [&](LatLng point) { results.push_back(point); }});
    navigator.push(page);
    EXPECT_EQ(page->title(), QStringLiteral("Añadir parking en el mapa"));
    // Without an address, every tap clears it.
    page->tapAt({40.417, -3.704});
    EXPECT_EQ(addresses, std::vector<QString>{QString()});
    // A result without coordinates changes nothing.
    page->addressPicked(Json::parse(R"({"address": "Calle Mayor 1", "lat": "40.4"})"));
    // The picked result has its latitude as a string and no longitude, so the pin stays at the
    // tapped point.
    EXPECT_EQ(page->position(), (LatLng{40.417, -3.704}));
    page->addressPicked(Json::parse(R"({"address": "Calle Mayor 1", "lat": 40.4, "lng": -3.7})"));
    EXPECT_EQ(addresses.back(), QStringLiteral("Calle Mayor 1"));
    EXPECT_EQ(page->position(), (LatLng{40.4, -3.7}));
    // 40 m north keeps the address; 60 m clears it; both move the pin.
    const double metre = 1 / 111'034.0;
    page->tapAt({40.4 + 40 * metre, -3.7});
    // Still two entries: while the address is kept, onAddress isn't called again.
    EXPECT_EQ(addresses.size(), 2u);
    EXPECT_EQ(page->position(), (LatLng{40.4 + 40 * metre, -3.7}));
    // This point is only 20 m from the previous tap but 60 m from the picked address. The address
    // is cleared, so the distance counts from the pick and small steps can't carry the address
    // away with the pin.
    page->tapAt({40.4 + 60 * metre, -3.7});
    EXPECT_EQ(addresses.size(), 3u);
    EXPECT_TRUE(addresses.back().isEmpty());
    // With popOnTap off, the taps above moved the pin without returning a result; confirming
    // returns the last position once and closes the page.
    page->confirm();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (LatLng{40.4 + 60 * metre, -3.7}));
    drainEvents();
    // Only the root page is left.
    EXPECT_EQ(navigator.depth(), 1u);
}

TEST_F(ZonesTest, PinPositionResultsOnTapContinueAndBack) {
    std::vector<LatLng> results;
    const LatLng initial{40.4168, -3.7038};
    // Opens a new page for each case, because a page that has returned its result is popped and
    // its pointer must not be used again.
    const auto open = [&](bool popOnTap) {
        auto* page = new PinPositionPage(initial, *api, &navigator,
                                         {.popOnTap = popOnTap, .onResult = [&](LatLng p) { results.push_back(p); }});
        navigator.push(page);
        return page;
    };
    // "Continuar" without a tap returns the start, or the picked address's point.
    PinPositionPage* page = open(true);
    EXPECT_EQ(page->actionButton()->text(), QStringLiteral("Continuar"));
    page->confirm();
    page = open(true);
    page->addressPicked(Json::parse(R"({"address": "Calle Mayor 1", "lat": 40.41, "lng": -3.71})"));
    page->confirm();
    // With popOnTap a tap returns the tapped point, right after a pick too.
    page = open(true);
    page->addressPicked(Json::parse(R"({"address": "Calle Mayor 1", "lat": 40.41, "lng": -3.71})"));
    // The pick alone doesn't end the page, even with popOnTap. The tap does, and it returns its
    // own point and not the picked one.
    page->tapAt({40.42, -3.72});
    // Three pages have each returned exactly one point, in the order they were opened.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], initial);
    EXPECT_EQ(results[1], (LatLng{40.41, -3.71}));
    EXPECT_EQ(results[2], (LatLng{40.42, -3.72}));
    // Going back returns nothing, also after the pin moved.
    page = open(false);
    EXPECT_EQ(page->title(), QStringLiteral("Posición del pin"));
    // The pin moves but popOnTap is off, so the page stays open and there is something to go back
    // from.
    page->tapAt({40.43, -3.73});
    navigator.back();
    drainEvents();
    // Still the three results from before: leaving by back discards the moved pin and doesn't call
    // onResult.
    EXPECT_EQ(results.size(), 3u);
    EXPECT_EQ(navigator.depth(), 1u);
}

}  // namespace
}  // namespace korvelan::places
