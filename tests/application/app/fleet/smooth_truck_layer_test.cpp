// The smooth truck layer on a map view driven by a manual clock: tracks across
// rebuilds, the frame ticker, trails held back until the marker catches up,
// settling, marker keys and the identity of the trail layer.
#include "application/app/fleet/smooth_truck_layer.h"
#include "application/app/fleet/live_road_trail_cache.h"
#include "application/app/fleet/recorded_traffic_waits.h"
#include "application/components/map_colours.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/mapview/vector_layers.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/fleet/fleet_fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>
#include <fstream>
#include <string>

#undef signals
#include <gio/gio.h>
// Back for whatever follows in the same unit.
#define signals Q_SIGNALS

namespace korvelan::fleet {
namespace {

using namespace testing;

// Before GSettings starts: the desktop's animations switch lives in this
// process only.
const bool kSettingsInMemory = qputenv("GSETTINGS_BACKEND", "memory");

struct LayerTest : ::testing::Test {
    LayerTest() : clock(WallTime(std::chrono::seconds(1'700'000'000))) {
        MapOptions options;
        options.initialCenter = north(250);
        options.initialZoom = 15;
        view = std::make_unique<MapView>(options, nullptr, clock, clock);
        view->resize(800, 600);
        view->show();
        layer = std::make_unique<SmoothTruckLayer>(*view, clock, clock, lifecycle);
    }

    TruckMarkerSample sample(const std::string& shift, double metres, ServiceTime when, Json trail = Json::array(),
                             TrailLines lines = noTrailLines()) {
        Json motion = {{"road_position", {{"lat", north(metres).latitude}, {"lng", kLng0}, {"at", iso(when)}}},
                       {"road_trail", trail}};
        const Json row = {{"shift_id", shift}, {"plate", "P" + shift}, {"motion", motion}};
        TruckMarkerSample s{*TruckMapFix::fromRow(row), Marker{}, std::move(lines)};
        s.marker.size = {142, 96};
        return s;
    }

    TrailLines linesOf(double from, double to) {
        auto line = std::make_shared<Polyline>();
        line->points = {north(from), north(to)};
        return std::make_shared<const TrailLineList>(TrailLineList{line});
    }

    LatLng shown(int index = 0) const { return layer->truckLayer()->markers().at(index).point; }
    // Where a point lies on the view, in device pixels.
    QPointF onView(const LatLng& point) const {
        return MarkerLayer::deviceCorner(Marker{}, point, view->camera(), view->devicePixelRatio());
    }

    // Advances time in frames, as the display would.
    void frames(int count) {
        for (int i = 0; i < count; ++i) clock.advance(FrameTicker::kFrame);
    }

    ManualClock clock;
    Lifecycle lifecycle;
    std::unique_ptr<MapView> view;
    std::unique_ptr<SmoothTruckLayer> layer;
};

TEST_F(LayerTest, FirstFixesRestAndNewOnesGlideWhileTheTickerRuns) {
    layer->setSamples({sample("a", 0, kT0)});
    EXPECT_FALSE(layer->tickerRunning());
    EXPECT_EQ(shown(), north(0));

    clock.setWallTime(WallTime(std::chrono::seconds(1'700'000'010)));
    layer->setSamples({sample("a", 300, kT0 + 10s)});
    EXPECT_TRUE(layer->tickerRunning());
    EXPECT_EQ(shown(), north(0));
    frames(60);  // about a second of a 6.5 s movement
    EXPECT_GT(shown().latitude, north(20).latitude);
    EXPECT_LT(shown().latitude, north(150).latitude);
    frames(400);
    EXPECT_EQ(shown(), north(300));
    EXPECT_FALSE(layer->tickerRunning());
    EXPECT_EQ(clock.pendingTimers(), 0u);  // an idle map schedules nothing
}

TEST_F(LayerTest, OlderSamplesAreSkippedAndMissingTrucksForgotten) {
    const TrailLines trail = linesOf(0, 10);
    layer->setSamples({sample("a", 0, kT0 + 10s, Json::array(), trail), sample("b", 50, kT0)});
    ASSERT_EQ(layer->trackCount(), 2u);
    layer->setSamples({sample("a", 100, kT0 + 5s, Json::array(), linesOf(0, 20)), sample("b", 50, kT0)});
    EXPECT_EQ(layer->track(QStringLiteral("a:Pa"))->fix().time, kT0 + 10s);
    EXPECT_EQ(layer->shownRoad(QStringLiteral("a:Pa")), trail);

    layer->setSamples({sample("b", 50, kT0)});
    EXPECT_EQ(layer->trackCount(), 1u);
    EXPECT_FALSE(layer->track(QStringLiteral("a:Pa")));
    EXPECT_FALSE(layer->shownRoad(QStringLiteral("a:Pa")));
    EXPECT_TRUE(layer->roadLayer()->polylines().isEmpty());
}

TEST_F(LayerTest, ANewTrailWaitsUntilTheMarkerReachesItsEnd) {
    const TrailLines old = linesOf(-100, 0);
    layer->setSamples({sample("a", 0, kT0, Json::array(), old)});
    ASSERT_EQ(layer->shownRoad(QStringLiteral("a:Pa")), old);

    // The new trail reaches 200 m at 5 s; the fix is at 250 m at 10 s.
    clock.setWallTime(WallTime(std::chrono::seconds(1'700'000'010)));
    const Json trail = Json::array({point(north(0), kT0), point(north(100), kT0 + 3s), point(north(200), kT0 + 5s)});
    const TrailLines fresh = linesOf(0, 200);
    layer->setSamples({sample("a", 250, kT0 + 10s, trail, fresh)});
    ASSERT_TRUE(layer->tickerRunning());
    EXPECT_EQ(layer->shownRoad(QStringLiteral("a:Pa")), old);
    const QString key = QStringLiteral("a:Pa");
    int guard = 0;
    while (layer->track(key)->renderedAt(layer->clock()) < kT0 + 5s && guard++ < 1000) {
        EXPECT_EQ(layer->shownRoad(key), old);
        frames(1);
    }
    // Shown at the latest when the marker has gone a device pixel past the
    // trail's end, under its tip.
    while (layer->shownRoad(key) != fresh && guard++ < 1000) frames(1);
    EXPECT_EQ(layer->shownRoad(key), fresh);
    EXPECT_LE(std::abs(onView(shown()).y() - onView(north(200)).y()), 1.5);
    EXPECT_TRUE(layer->tickerRunning());  // the marker still moves on
    EXPECT_EQ(layer->roadLayer()->polylines().size(), 1);
}

TEST_F(LayerTest, AGlideWakesOnlyWhenAMarkerReachesAnotherPixelAndStopsWhenAllHaveArrived) {
    // Two trucks, one 40 device pixels away and one a pixel: the markers are
    // drawn within a pixel of their way at every frame, with a wake for
    // about each pixel rather than each frame, and none once both rest.
    layer->setSamples({sample("a", 0, kT0), sample("b", 500, kT0)});
    clock.setWallTime(WallTime(std::chrono::seconds(1'700'000'010)));
    const double metresPerPixel = 300 / std::abs(onView(north(300)).y() - onView(north(0)).y());
    layer->setSamples({sample("a", 40 * metresPerPixel, kT0 + 10s), sample("b", 500 + metresPerPixel, kT0 + 10s)});
    ASSERT_TRUE(layer->tickerRunning());
    const TruckMotionTrack& a = *layer->track(QStringLiteral("a:Pa"));
    const AnimationTime started = a.startedAt();
    int frameCount = 0;
    for (; layer->tickerRunning() && frameCount < 1000; ++frameCount) {
        frames(1);
        const AnimationTime now =
            started + std::chrono::duration_cast<AnimationTime>(FrameTicker::kFrame) * (frameCount + 1);
        // A marker steps at the display's frames: within a pixel of its
        // way, and what it travels in a frame.
        const double frame = std::abs(onView(a.positionAt(now)).y() - onView(a.positionAt(now - 16'667us)).y());
        EXPECT_LE(std::abs(onView(shown(0)).y() - onView(a.positionAt(now)).y()), 1.0 + frame) << frameCount;
    }
    EXPECT_GT(frameCount, 300);  // a 6.5 s movement
    EXPECT_EQ(shown(0), north(40 * metresPerPixel));
    EXPECT_EQ(shown(1), north(500 + metresPerPixel));
    EXPECT_GE(layer->wakes(), 40);
    EXPECT_LE(layer->wakes(), 50);
    const int wakes = layer->wakes();
    frames(120);
    EXPECT_EQ(layer->wakes(), wakes);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(LayerTest, HidingDisablingOrCoveringSettlesEveryTruck) {
    enum class Cause { Hidden, NoAnimations, OtherPage, PushedPage };
    Navigator navigator;
    QWidget mapPage;
    navigator.setRoot(&mapPage);
    for (const Cause cause : {Cause::Hidden, Cause::NoAnimations, Cause::OtherPage, Cause::PushedPage}) {
        lifecycle.setState(LifecycleState::Resumed);
        layer = std::make_unique<SmoothTruckLayer>(*view, clock, clock, lifecycle);
        layer->followRoute(navigator, &mapPage);
        layer->setSamples({sample("a", 0, kT0, Json::array(), linesOf(-10, 0))});
        clock.setWallTime(WallTime(std::chrono::seconds(1'700'000'010)));
        const TrailLines fresh = linesOf(0, 300);
        layer->setSamples({sample("a", 300, kT0 + 10s, Json::array({point(north(300), kT0 + 10s)}), fresh)});
        ASSERT_TRUE(layer->tickerRunning());
        frames(5);
        switch (cause) {
        case Cause::Hidden:
            lifecycle.setState(LifecycleState::Hidden);
            break;
        case Cause::NoAnimations:
            layer->setAnimationSettings(true, true, true);
            break;
        case Cause::OtherPage:
            layer->setAnimationSettings(true, false, false);
            break;
        case Cause::PushedPage:
            navigator.push(new QWidget);
            break;
        }
        EXPECT_FALSE(layer->tickerRunning());
        EXPECT_EQ(shown(), north(300));
        EXPECT_EQ(layer->shownRoad(QStringLiteral("a:Pa")), fresh);
        // While hidden a new fix jumps at once.
        layer->setSamples({sample("a", 400, kT0 + 12s)});
        EXPECT_FALSE(layer->tickerRunning());
        EXPECT_EQ(shown(), north(400));
        clock.setWallTime(WallTime(std::chrono::seconds(1'700'000'000)));
        if (cause == Cause::PushedPage) {
            // Back on top: the next fix moves again.
            navigator.pop();
            clock.setWallTime(WallTime(std::chrono::seconds(1'700'000'014)));
            layer->setSamples({sample("a", 500, kT0 + 14s)});
            EXPECT_TRUE(layer->tickerRunning());
        }
    }
}

TEST_F(LayerTest, TheDesktopsAnimationsSwitchOffLetsEveryTruckJump) {
    ASSERT_TRUE(kSettingsInMemory);
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.desktop.interface", TRUE);
    if (!schema) GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    layer = std::make_unique<SmoothTruckLayer>(*view, clock, clock, lifecycle);
    g_settings_set_boolean(settings, "enable-animations", TRUE);
    g_object_unref(settings);
    // The page's own conditions all allow animation; the desktop does not.
    Navigator navigator;
    QWidget mapPage;
    navigator.setRoot(&mapPage);
    layer->followRoute(navigator, &mapPage);
    layer->setSamples({sample("a", 0, kT0)});
    clock.setWallTime(WallTime(std::chrono::seconds(1'700'000'010)));
    layer->setSamples({sample("a", 300, kT0 + 10s)});
    EXPECT_FALSE(layer->tickerRunning());
    EXPECT_EQ(shown(), north(300));
}

TEST_F(LayerTest, SameLineObjectsKeepTheTrailLayerAndRedFallsOnTop) {
    auto red = std::make_shared<Polyline>();
    red->points = {north(0), north(10)};
    red->color = theme::map::kCongested;
    auto own = std::make_shared<Polyline>();
    own->points = {north(10), north(20)};
    const TrailLines lines = std::make_shared<const TrailLineList>(TrailLineList{red, own});
    layer->setSamples({sample("a", 0, kT0, Json::array(), lines)});
    const int builds = layer->roadLayerBuilds();
    ASSERT_EQ(layer->roadLayer()->polylines().size(), 2);
    EXPECT_EQ(layer->roadLayer()->polylines()[1].color, red->color);
    layer->setSamples({sample("a", 0, kT0, Json::array(), lines)});
    layer->setSamples(
        {sample("a", 0, kT0, Json::array(), std::make_shared<const TrailLineList>(TrailLineList{red, own}))});
    EXPECT_EQ(layer->roadLayerBuilds(), builds);
    // An equal but new line object is a change.
    auto copy = std::make_shared<Polyline>(*own);
    layer->setSamples(
        {sample("a", 0, kT0, Json::array(), std::make_shared<const TrailLineList>(TrailLineList{red, copy}))});
    EXPECT_EQ(layer->roadLayerBuilds(), builds + 1);
}

TEST_F(LayerTest, MarkersCarryKeysUnlessTheWorldIsShownMoreThanOnce) {
    TruckMarkerSample keyed = sample("b", 10, kT0);
    keyed.marker.key = QStringLiteral("own");
    layer->setSamples({sample("a", 0, kT0), keyed});
    EXPECT_EQ(layer->truckLayer()->markers()[0].key, QStringLiteral("live-truck:a:Pa"));
    EXPECT_EQ(layer->truckLayer()->markers()[1].key, QStringLiteral("own"));
    // At zoom 1 the world is 512 px wide, less than 800 + 142.
    view->moveCamera(view->camera().withZoom(1), false, MapEventKind::Move);
    EXPECT_TRUE(layer->truckLayer()->markers()[0].key.isEmpty());
    EXPECT_TRUE(layer->truckLayer()->markers()[1].key.isEmpty());
}

TEST_F(LayerTest, ChildrenLieBetweenTrailsAndTrucks) {
    auto* waits = new RecordedTrafficWaits();
    auto* above = new MarkerLayer();
    view->addLayer(above);  // a layer the page adds after the trucks
    layer->setChildren({waits});
    const auto layers = view->layers();
    ASSERT_EQ(layers.size(), 4);
    EXPECT_EQ(layers[0], layer->roadLayer());
    EXPECT_EQ(layers[1], waits);
    EXPECT_EQ(layers[2], layer->truckLayer());
    EXPECT_EQ(layers[3], above);
    layer->setShowRoadLayer(false);
    EXPECT_FALSE(layer->roadLayer()->isVisible());
    layer->setChildren({});
    EXPECT_EQ(view->layers().size(), 3);
}

}  // namespace
}  // namespace korvelan::fleet

namespace korvelan::fleet {
namespace {

// The process's resident memory, in megabytes.
double residentMegabytesNow() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Counts the paint events of a widget, and those of the whole widget.
class PaintTally : public QObject {
public:
    int paints = 0;
    int whole = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            const QRect all = static_cast<QWidget*>(watched)->rect();
            if (QRegion(all).subtracted(static_cast<QPaintEvent*>(event)->region()).isEmpty()) ++whole;
        }
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(LayerTest, AnIdleFleetRepaintsOnlyWhatMovedAndKeepsItsMemory) {
    // Three trucks reporting once a second for simulated minutes, the view
    // painted whenever it asks: after the first reads it paints only parts
    // of itself, the trails' image is drawn again into the same memory, and
    // resident memory stays within 20 MB of its value after the first minute.
    PaintTally tally;
    view->installEventFilter(&tally);
    const auto read = [&](int second) {
        QList<TruckMarkerSample> samples;
        for (int truck = 0; truck < 3; ++truck) {
            const double at = truck * 80.0 + second * 12.0;
            Json trail = Json::array();
            for (int k = std::max(0, second - 20); k <= second; ++k)
                trail.push_back(point(north(truck * 80.0 + k * 12.0), kT0 + std::chrono::seconds(k)));
            TruckMarkerSample s = sample(std::to_string(truck), at, kT0 + std::chrono::seconds(second), trail,
                                         linesOf(truck * 80.0 + std::max(0, second - 20) * 12.0, at));
            s.marker.content = paintedContent([](QPainter& p, const QRectF& box) { p.fillRect(box, Qt::darkBlue); });
            samples.append(s);
        }
        return samples;
    };
    const auto run = [&](int from, int seconds) {
        for (int second = from; second < from + seconds; ++second) {
            clock.setWallTime(WallTime(kT0.time_since_epoch() + std::chrono::seconds(second)));
            layer->setSamples(read(second));
            for (int f = 0; f < 62; ++f) {
                clock.advance(FrameTicker::kFrame);
                QCoreApplication::processEvents();
            }
            // The trails' image for the new lines, made on a worker thread.
            QElapsedTimer waited;
            waited.start();
            while (!layer->roadLayer()->isRasterCurrent(view->camera(), 1.0) && waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_TRUE(layer->roadLayer()->isRasterCurrent(view->camera(), 1.0));
            QCoreApplication::processEvents();
        }
    };
    run(0, 60);
    const double firstMinute = residentMegabytesNow();
    const int allocations = layer->roadLayer()->rasterAllocations();
    const int wholeBefore = tally.whole;
    const int paintsBefore = tally.paints;
    run(60, 3 * 60);
#ifndef __SANITIZE_ADDRESS__
    // The sanitizer holds freed memory back in quarantine: resident size says
    // nothing under it.
    EXPECT_LE(residentMegabytesNow(), firstMinute + 20);
#else
    (void)firstMinute;
#endif
    EXPECT_EQ(layer->roadLayer()->rasterAllocations(), allocations)
        << "the trails' image is drawn into the same memory";
    EXPECT_GT(tally.paints, paintsBefore);
    EXPECT_EQ(tally.whole, wholeBefore) << "only the trucks and trails that moved are painted";
    EXPECT_LE(layer->truckLayer()->cachedBytes(), 3 * 200 * 200 * 4);
}

}  // namespace
}  // namespace korvelan::fleet
