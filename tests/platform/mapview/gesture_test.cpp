// Gestures, events and the controller of the map view, driven by synthetic
// pointer events and a manual clock.
#include "platform/mapview/map_view.h"
#include "platform/time/clock.h"
#include "tests/platform/mapview/map_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

using namespace korvelan;
using korvelan::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// Paints nothing and keeps the events in the order they came, so that last() is the newest.
class RecordingLayer : public MapLayer {
public:
    void paint(QPainter&, const MapFrame&) override {}
    void mapEvent(const MapEvent& e) override { events.append(e); }
    QList<MapEvent> events;
};

// Builds a shown view whose two clock arguments are the same manual clock, so taps, long presses
// and animations move on only when a test advances it. The clock is declared before the view and
// so outlives it.
class GestureTest : public ::testing::Test {
protected:
    void make(MapOptions options = {}) {
        // Options still at zoom 3 and centre 0,0 count as unset and are replaced by a start at
        // zoom 10. The options are a copy, so the test's own object keeps its values.
        if (options.initialZoom == 3 && options.initialCenter == LatLng{0, 0}) {
            options.initialCenter = {40.4, -3.7};
            options.initialZoom = 10;
        }
        view = std::make_unique<MapView>(options, nullptr, clock, clock);
        layer = new RecordingLayer;
        view->addLayer(layer);
        QObject::connect(view.get(), &MapView::cameraChanged, [this](const MapCamera& c, bool gesture) {
            changes.append({c, gesture});
        });
        QObject::connect(view.get(), &MapView::tapped, [this](LatLng p, QPointF) { taps.append(p); });
        QObject::connect(view.get(), &MapView::longPressed, [this](LatLng p, QPointF) { longPresses.append(p); });
        QObject::connect(view.get(), &MapView::hovered, [this](LatLng, QPointF at) { hovers.append(at); });
        // Connected before the view is shown, because readiness is reported during the wait below
        // and a later connection could miss it.
        QObject::connect(view.get(), &MapView::mapReady, [this] { ++ready; });
        view->resize(800, 600);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return ready == 1; }));
        // Drops the events of the set-up. The changes list is not cleared, so a test expecting it
        // to be empty covers the set-up as well.
        layer->events.clear();
    }

    // Qt wants two things here: the button that caused the event, which is none for a move, and
    // the buttons held after it, which is why a release passes none.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, view->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &e);
    }
    void press(QPointF at) { mouse(QEvent::MouseButtonPress, at, Qt::LeftButton); }
    void move(QPointF at, bool held = true) { mouse(QEvent::MouseMove, at, held ? Qt::LeftButton : Qt::NoButton); }
    void release(QPointF at) { mouse(QEvent::MouseButtonRelease, at, Qt::NoButton); }
    // Qt's own sequence: the double-click event takes the place of the second press, and a release
    // follows it.
    void doubleClick(QPointF at) {
        press(at);
        release(at);
        mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        release(at);
    }
    // The angle is in eighths of a degree, so 120 is one notch of a common mouse wheel. The pixel
    // delta stays empty and there is no scroll phase, unlike on a touchpad.
    void wheel(QPointF at, int angle) {
        QWheelEvent e(at, view->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &e);
    }
    // The value's meaning depends on the type: a change of scale for a zoom, degrees for a
    // rotation.
    void native(Qt::NativeGestureType type, QPointF at, double value) {
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, at, at, view->mapToGlobal(at), value,
                              QPointF());
        QApplication::sendEvent(view.get(), &e);
    }
    // Projects the point with the camera as it is now; eps is in view pixels.
    void expectAt(const LatLng& p, QPointF screen, double eps = 1e-6) {
        const QPointF s = view->camera().project(p);
        EXPECT_NEAR(s.x(), screen.x(), eps);
        EXPECT_NEAR(s.y(), screen.y(), eps);
    }
    // Moves only the manual clock, letting waiting taps and animations run out without real delay.
    void settle(std::chrono::milliseconds d = 2000ms) { clock.advance(d); }

    ManualClock clock;
    std::unique_ptr<MapView> view;
    RecordingLayer* layer = nullptr;
    // The flag is true when a gesture moved the camera.
    QList<QPair<MapCamera, bool>> changes;
    QList<LatLng> taps, longPresses;
    QList<QPointF> hovers;
    int ready = 0;
};

}  // namespace

TEST_F(GestureTest, ReportsReadyOnceAfterTheFirstLayout) {
    MapOptions o;
    o.initialCenter = {10, 20};
    o.initialZoom = 4;
    o.initialRotation = 15;
    o.minZoom = 3;
    o.maxZoom = 19;
    make(o);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(view->camera().center(), (LatLng{10, 20}));
    EXPECT_DOUBLE_EQ(view->camera().zoom(), 4);
    EXPECT_DOUBLE_EQ(view->camera().rotation(), 15);
    EXPECT_EQ(view->camera().size(), QSizeF(800, 600));
    // A second layout must not report readiness again; it only gives the layers a resize event.
    view->resize(600, 400);
    EXPECT_EQ(ready, 1);
    ASSERT_FALSE(layer->events.isEmpty());
    EXPECT_EQ(layer->events.last().kind, MapEventKind::Resize);
    EXPECT_FALSE(layer->events.last().fromGesture());
}

TEST_F(GestureTest, DragMovesTheMapWithThePointer) {
    make();
    // The place under the pointer at the press must still be under it at the release, 50 pixels
    // right and 30 down.
    const LatLng grabbed = view->camera().unproject({100, 100});
    press({100, 100});
    move({130, 110});
    move({150, 130});
    release({150, 130});
    expectAt(grabbed, {150, 130});
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_TRUE(changes.last().second);
    EXPECT_EQ(layer->events.last().kind, MapEventKind::Move);
    EXPECT_TRUE(layer->events.last().fromGesture());
    EXPECT_TRUE(taps.isEmpty());
    settle();
    EXPECT_TRUE(taps.isEmpty());  // a drag is not a tap
}

TEST_F(GestureTest, FlingCarriesOnAfterAFastDragAndStops) {
    make();
    // The speed comes from the manual clock: 30 pixels every 10 ms, or 3000 pixels a second.
    // Without the advances the moves would share one instant and give no speed to measure.
    press({100, 300});
    for (int i = 1; i <= 5; ++i) {
        clock.advance(10ms);
        move({100.0 + 30 * i, 300});
    }
    const MapCamera atRelease = view->camera();
    release({250, 300});
    EXPECT_TRUE(view->isAnimating());
    clock.advance(100ms);
    EXPECT_EQ(layer->events.last().kind, MapEventKind::FlingStep);
    EXPECT_TRUE(changes.last().second);
    // Moving on eastwards on the screen: the centre goes west.
    EXPECT_LT(view->camera().center().longitude, atRelease.center().longitude);
    settle(5000ms);
    EXPECT_FALSE(view->isAnimating());
    // The frame ticker stops with the movement: no timer is left.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // Without fling the map stops where the pointer let go.
    view->setGestures(allMapGestures() & ~MapGestures(MapGesture::Fling));
    // The same drag as before, so only the missing gesture can make the difference.
    press({100, 300});
    for (int i = 1; i <= 5; ++i) {
        clock.advance(10ms);
        move({100.0 + 30 * i, 300});
    }
    release({250, 300});
    EXPECT_FALSE(view->isAnimating());
}

TEST_F(GestureTest, FlingStepsMoveTheMapByWholeDevicePixels) {
    // Then each step moves the kept picture of the map and draws only what
    // it uncovers, as a drag does.
    make();
    // Fractional steps, so the drag itself does not end on whole pixels: after five of them the
    // pointer is at 100 + 146.5 and 300 - 35.5, where it is released.
    press({100, 300});
    for (int i = 1; i <= 5; ++i) {
        clock.advance(10ms);
        move({100.0 + 29.3 * i, 300.0 - 7.1 * i});
    }
    const MapCamera atRelease = view->camera();
    release({246.5, 264.5});
    // Forgets the drag's changes, leaving only fling steps to check.
    changes.clear();
    // Short advances give one step per frame; the cap of 40 frames, 640 ms, keeps the loop finite.
    for (int frame = 0; frame < 40 && view->isAnimating(); ++frame) clock.advance(16ms);
    ASSERT_GT(changes.size(), 10);
    const double ratio = view->devicePixelRatioF();
    for (const auto& [camera, gesture] : changes) {
        // At release that centre lay in the middle of the 800 × 600 view, at (400, 300). Its
        // distance from there is the movement since then, and the ratio turns it into device
        // pixels.
        const QPointF moved = (camera.project(atRelease.center()) - QPointF(400, 300)) * ratio;
        EXPECT_NEAR(moved.x(), std::round(moved.x()), 1e-6);
        EXPECT_NEAR(moved.y(), std::round(moved.y()), 1e-6);
    }
    // A fling that went nowhere would pass the whole-pixel checks with zeros.
    EXPECT_NE(changes.last().first.center(), atRelease.center());
}

TEST_F(GestureTest, WheelZoomsAboutTheCursor) {
    make();
    const QPointF cursor(650, 120);
    const LatLng under = view->camera().unproject(cursor);
    // Each notch is worth half a level. The second arrives before the clock moves, so it has to
    // build on the first one's target: 10 + 0.5 + 0.5 = 11.
    wheel(cursor, 120);
    wheel(cursor, 120);  // a second notch adds to the first
    settle(500ms);
    EXPECT_NEAR(view->camera().zoom(), 11.0, 1e-9);
    expectAt(under, cursor, 1e-6);
    EXPECT_EQ(layer->events.last().kind, MapEventKind::WheelZoom);
    EXPECT_TRUE(changes.last().second);
    // Back by one notch, from 11 to 10.5.
    wheel(cursor, -120);
    settle(500ms);
    EXPECT_NEAR(view->camera().zoom(), 10.5, 1e-9);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(GestureTest, DoubleClickZoomsInWithoutATap) {
    make();
    const QPointF at(200, 450);
    const LatLng under = view->camera().unproject(at);
    doubleClick(at);
    settle(1000ms);
    EXPECT_NEAR(view->camera().zoom(), 11, 1e-9);
    expectAt(under, at, 1e-6);
    EXPECT_TRUE(taps.isEmpty());
    bool sawStep = false;
    // Searches the whole list, because the step need not be the last event.
    for (const auto& e : layer->events) sawStep |= e.kind == MapEventKind::DoubleClickZoomStep;
    EXPECT_TRUE(sawStep);
}

TEST_F(GestureTest, TapWaitsOutTheDoubleClickTimeLongPressDoesNotTap) {
    make();
    const QPointF at(321, 123);
    const LatLng expected = view->camera().unproject(at);
    press(at);
    release(at);
    // The first click may be half of a double click, so the tap is held back until that time has
    // passed.
    EXPECT_TRUE(taps.isEmpty());
    clock.advance(std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()));
    ASSERT_EQ(taps.size(), 1);
    EXPECT_NEAR(taps[0].latitude, expected.latitude, 1e-9);
    EXPECT_NEAR(taps[0].longitude, expected.longitude, 1e-9);

    press(at);
    // The pointer is still down here: the long press is reported while holding, and the release
    // after it must add no tap.
    clock.advance(MapView::kLongPress);
    ASSERT_EQ(longPresses.size(), 1);
    release(at);
    settle();
    EXPECT_EQ(taps.size(), 1);

    // Without double-click zoom a tap is reported at once.
    view->setGestures(MapGestures());
    press(at);
    release(at);
    // One tap from above and this one, with no advance of the clock in between.
    EXPECT_EQ(taps.size(), 2);
}

TEST_F(GestureTest, HoverReportsThePointer) {
    make();
    // No button is held, which makes this a hover and not a drag.
    move({42, 24}, false);
    ASSERT_EQ(hovers.size(), 1);
    EXPECT_EQ(hovers[0], QPointF(42, 24));
}

TEST_F(GestureTest, PinchZoomsAndRotatesAboutItsCentre) {
    make();
    const QPointF at(500, 200);
    const LatLng under = view->camera().unproject(at);
    native(Qt::BeginNativeGesture, at, 0);
    native(Qt::ZoomNativeGesture, at, 1.0);  // twice the scale: one zoom level
    native(Qt::RotateNativeGesture, at, 30);
    native(Qt::EndNativeGesture, at, 0);
    EXPECT_NEAR(view->camera().zoom(), 11, 1e-9);
    EXPECT_NEAR(view->camera().rotation(), 30, 1e-9);
    expectAt(under, at, 1e-6);
    EXPECT_TRUE(changes.last().second);

    // Rotation switched off: the pinch only zooms.
    view->setGestures(allMapGestures() & ~MapGestures(MapGesture::Rotate));
    native(Qt::BeginNativeGesture, at, 0);
    native(Qt::RotateNativeGesture, at, 45);
    // A change of -0.5 means a scale of 1 - 0.5 = 0.5, one level out, from 11 to 10. The rotation
    // sent before it must leave the 30 degrees alone.
    native(Qt::ZoomNativeGesture, at, -0.5);
    native(Qt::EndNativeGesture, at, 0);
    EXPECT_NEAR(view->camera().rotation(), 30, 1e-9);
    EXPECT_NEAR(view->camera().zoom(), 10, 1e-9);
}

TEST_F(GestureTest, TwoFingerTouchPinches) {
    make();
    QPointingDevice* device = QTest::createTouchDevice();
    const LatLng under = view->camera().unproject({400, 300});
    // Each statement sends one touch event, when its temporary is destroyed. The fingers go from
    // 100 to 200 pixels apart, twice the scale and so one level, while their middle stays at (400,
    // 300).
    QTest::touchEvent(view.get(), device).press(0, {350, 300}).press(1, {450, 300});
    QTest::touchEvent(view.get(), device).move(0, {300, 300}).move(1, {500, 300});
    QTest::touchEvent(view.get(), device).release(0, {300, 300}).release(1, {500, 300});
    EXPECT_NEAR(view->camera().zoom(), 11, 1e-6);
    expectAt(under, {400, 300}, 1e-4);
    EXPECT_TRUE(taps.isEmpty());
}

TEST_F(GestureTest, AStaticMapTakesNoGestureButStillReportsTaps) {
    MapOptions o;
    o.initialCenter = {40.4, -3.7};
    o.initialZoom = 10;
    o.gestures = MapGestures();
    make(o);
    const MapCamera before = view->camera();
    press({100, 100});
    // Too far for a tap, and with no drag gesture it must not move the map either.
    move({200, 200});
    release({200, 200});
    wheel({100, 100}, 240);
    doubleClick({300, 300});
    native(Qt::BeginNativeGesture, {300, 300}, 0);
    native(Qt::ZoomNativeGesture, {300, 300}, 1);
    settle();
    EXPECT_EQ(view->camera(), before);
    EXPECT_TRUE(changes.isEmpty());
    // The two clicks of the double click are two taps here.
    EXPECT_EQ(taps.size(), 2);
}

TEST_F(GestureTest, InputOverlayTakesTapsDragsAndHover) {
    make();
    QList<QString> log;
    MapInputOverlay overlay;
    // The callbacks write into one log, so their order is checked along with their positions.
    overlay.onTap = [&](QPointF at, LatLng) { log << QStringLiteral("tap %1,%2").arg(at.x()).arg(at.y()); };
    overlay.onDragStart = [&](QPointF at, LatLng) { log << QStringLiteral("start %1,%2").arg(at.x()).arg(at.y()); };
    overlay.onDragUpdate = [&](QPointF at, LatLng) { log << QStringLiteral("drag %1,%2").arg(at.x()).arg(at.y()); };
    overlay.onDragEnd = [&](QPointF at, LatLng) { log << QStringLiteral("end %1,%2").arg(at.x()).arg(at.y()); };
    overlay.onHover = [&](std::optional<QPointF> at) {
        log << (at ? QStringLiteral("hover %1,%2").arg(at->x()).arg(at->y()) : QStringLiteral("left"));
    };
    view->setInputOverlay(overlay);
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
    const MapCamera before = view->camera();
    move({10, 10}, false);
    // The press alone says nothing yet. The first move makes it a drag, whose start is reported at
    // the press position, followed by an update at 140,100.
    press({100, 100});
    move({140, 100});
    move({180, 100});
    release({180, 100});
    press({300, 300});
    release({300, 300});
    // The overlay leaves no wheel zoom to the map either: the camera must equal the one from
    // before.
    wheel({300, 300}, 120);
    settle();
    EXPECT_EQ(view->camera(), before);
    EXPECT_EQ(log, (QList<QString>{"hover 10,10", "start 100,100", "drag 140,100", "drag 180,100", "end 180,100",
                                   "tap 300,300"}));
    EXPECT_TRUE(taps.isEmpty());
    // Taking the overlay away gives the taps back to the view's own signal.
    view->setInputOverlay(std::nullopt);
    press({300, 300});
    release({300, 300});
    settle();
    EXPECT_EQ(taps.size(), 1);
}

TEST_F(GestureTest, ControllerMovesAndFitsAnimatedOrNot) {
    make();
    MapController* controller = view->controller();
    // Without animation the camera is in place when the call returns, and the change does not
    // count as a gesture.
    ASSERT_TRUE(controller->move({48.85, 2.35}, 12));
    EXPECT_NEAR(view->camera().center().latitude, 48.85, 1e-9);
    EXPECT_DOUBLE_EQ(view->camera().zoom(), 12);
    EXPECT_FALSE(changes.last().second);
    EXPECT_EQ(layer->events.last().source, MapEventSource::Controller);

    // Connected after the first move, so the stream holds only what the animated move sends.
    QList<MapEvent> stream;
    QObject::connect(controller, &MapController::mapEvent, [&](const MapEvent& e) { stream.append(e); });
    ASSERT_TRUE(controller->move({40.4, -3.7}, 8, true));
    clock.advance(100ms);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_GT(view->camera().zoom(), 8);
    EXPECT_LT(view->camera().zoom(), 12);
    // Added to the 100 ms already gone, this passes the end of the animation, which must land
    // exactly on the target.
    clock.advance(MapController::kAnimationDuration);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_NEAR(view->camera().center().latitude, 40.4, 1e-9);
    EXPECT_NEAR(view->camera().center().longitude, -3.7, 1e-9);
    EXPECT_DOUBLE_EQ(view->camera().zoom(), 8);
    ASSERT_GE(stream.size(), 5);
    for (const auto& e : stream) EXPECT_EQ(e.kind, MapEventKind::AnimationStep);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    const CameraFit fit{{{40.3, -3.9}, {40.55, -3.55}}, {35, 190, 35, 145}, 12.5, {}};
    ASSERT_TRUE(controller->fitCamera(fit));
    // The expected camera is fitted from the result itself, so this also requires that fitting
    // again changes nothing.
    EXPECT_EQ(view->camera(), fit.fit(view->camera()));
    // Both corners are the same point, so the area puts no limit on the zoom and the fit's 30 has
    // to be cut to the view's maximum.
    ASSERT_TRUE(controller->fitCamera({{{40.4, -3.7}, {40.4, -3.7}}, {}, 30.0, {}}, true));
    settle();
    // The view's highest zoom caps the fit.
    EXPECT_DOUBLE_EQ(view->camera().zoom(), view->maxZoom());

    // A drag stops an animation of the controller.
    ASSERT_TRUE(controller->move({0, 0}, 3, true));
    clock.advance(50ms);
    // The press is enough to stop the animation; no movement is needed.
    press({10, 10});
    EXPECT_FALSE(view->isAnimating());
    release({10, 10});
}

TEST_F(GestureTest, ControllerNeedsALaidOutView) {
    // Not attached to a view yet, so a move is refused by returning false. Declared before the
    // view, it also outlives it.
    MapController controller;
    EXPECT_FALSE(controller.move({1, 1}, 3));
    MapView hidden(MapOptions{}, nullptr, clock, clock);
    hidden.setController(&controller);
    // Attached, but the view has not been shown and has no layout, so there is still no camera to
    // move.
    EXPECT_FALSE(controller.move({1, 1}, 3));
    EXPECT_FALSE(controller.camera().has_value());
    hidden.resize(300, 200);
    hidden.show();
    ASSERT_TRUE(waitUntil([&] { return hidden.isReady(); }));
    EXPECT_TRUE(controller.move({1, 1}, 3));
    EXPECT_EQ(controller.camera()->center(), (LatLng{1, 1}));
}

TEST_F(GestureTest, ZoomStaysWithinTheLimitsAndInitialFitApplies) {
    MapOptions o;
    o.minZoom = 3;
    o.maxZoom = 19;
    o.initialFit = CameraFit{{{40.30, -3.90}, {40.55, -3.55}}, {60, 60, 60, 38}, 18.0, {}};
    make(o);
    // The same fit with the view's lowest zoom as its own lower limit, worked out for the 800 ×
    // 600 that make() gives the view.
    const MapCamera expected = CameraFit{{{40.30, -3.90}, {40.55, -3.55}}, {60, 60, 60, 38}, 18.0, 3.0}.fit(
        MapCamera(o.initialCenter, o.initialZoom, 0, QSizeF(800, 600)));
    EXPECT_NEAR(view->camera().zoom(), expected.zoom(), 1e-9);
    EXPECT_NEAR(view->camera().center().latitude, expected.center().latitude, 1e-9);
    view->controller()->move({0, 0}, 25);
    EXPECT_DOUBLE_EQ(view->camera().zoom(), 19);
    // Forty notches of half a level ask for 20 levels, more than the 16 between 19 and 3, so the
    // lower limit has to hold.
    for (int i = 0; i < 40; ++i) wheel({400, 300}, -120);
    settle();
    EXPECT_DOUBLE_EQ(view->camera().zoom(), 3);
}
