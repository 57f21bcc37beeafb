// Zones: `zoneContains` on a 512-vertex outline (budget 2 µs); one freehand
// drag update at 256 vertices, the thinning included (budget 1 ms on the
// interface thread); and a frame of the zone editor at 1920 × 1080 with 512
// vertices, 20 other zones and 50 trucks (p95 within 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "application/app/fleet/smooth_truck_layer.h"
#include "application/app/place_pages/zone_editor_page.h"
#include "application/app/place_pages/zone_fleet_layer.h"
#include "application/app/place_pages/zone_geometry.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/lifecycle.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::places;
using namespace korvelan::testing;

namespace {

// Times zone work at three levels: the bare point-in-outline test, one step of a freehand stroke,
// and a painted frame of the whole editor. ring() supplies the outlines for all but the stroke.
// Editor builds a signed-in page with scripted trucks and other zones, and its constructor returns
// once the map is ready and the trucks have arrived, or the wait gives up. Both editor benchmarks
// then bring the page to a steady state before timing, and all geometry is placed around this
// centre.
const LatLng kCentre{40.3475, -3.7120};

// A wavy ring of `count` vertices around the centre, `radius` degrees wide.
ZonePoints ring(int count, double radius, LatLng centre = kCentre) {
    ZonePoints points;
    for (int i = 0; i < count; ++i) {
        const double angle = 2 * M_PI * i / count;
        // Nine waves push the edge between 0.85 and 1.15 times the radius, so the outline is not
        // convex. The first vertex is not repeated at the end.
        const double r = radius * (1 + 0.15 * std::sin(angle * 9));
        points << LatLng{centre.latitude + r * std::sin(angle), centre.longitude + r * 1.3 * std::cos(angle)};
    }
    return points;
}

void ZoneContains512(benchmark::State& state) {
    const ZonePoints outline = ring(512, 0.002);
    int inside = 0;
    int k = 0;
    for (auto _ : state) {
        // The probes sweep 40 latitudes and 37 longitudes; as these share no factor, the pairs
        // repeat only after 1480 steps. Some fall outside: k = 0 lies beyond the corner of the
        // ring, while k = 20 is close to the centre.
        const LatLng probe{kCentre.latitude + (k % 40 - 20) * 0.0001, kCentre.longitude + (k % 37 - 18) * 0.0001};
        inside += zoneContains(probe, outline);
        ++k;
    }
    benchmark::DoNotOptimize(inside);
}
BENCHMARK(ZoneContains512)->Unit(benchmark::kMicrosecond);

struct Editor {
    explicit Editor(ZonePoints initial = {}) {
        fixture.saveSession(QStringLiteral("m-disp"));
        api = fixture.makeApi();
        runTask(api->restore());
        Json trucks = Json::array();
        for (int i = 0; i < 50; ++i) {
            const double angle = i * 0.7;
            trucks.push_back({{"shift_id", "s" + std::to_string(i)},
                              {"plate", std::to_string(1000 + i) + " BKT"},
                              {"driver_name", "Conductor"},
                              {"last_position",
                               {{"lat", kCentre.latitude + 0.003 * std::sin(angle) * (i % 5 + 1) / 5},
                                {"lng", kCentre.longitude + 0.005 * std::cos(angle) * (i % 5 + 1) / 5},
                                {"recorded_at", "2026-07-01T12:05:00Z"}}}});
        }
        // Scripted before the page is made, so the reply is there for its first request.
        fixture.service.script("GET", ZoneFleetLayer::kPath, FakeReply::json(trucks), FakeKorvelanService::kAlways);
        ZoneEditorOptions options{.pin = kCentre, .initialCenter = kCentre, .initialZoom = 16};
        for (int i = 0; i < 20; ++i) {
            // A grid of 5 by 4, spaced wider than the zones, so they do not touch: zone 12 lands
            // on the centre and zone 7 one step west of it.
            const LatLng centre{kCentre.latitude + (i % 5 - 2) * 0.0016, kCentre.longitude + (i / 5 - 2) * 0.0022};
            options.otherZones << ZoneOverlayEntry{ring(24, 0.0005, centre), {}, i % 4 != 0, Json()};
        }
        options.initialPoints = std::move(initial);
        options.clock = &clock;
        options.timers = &clock;
        options.lifecycle = &lifecycle;
        page = std::make_unique<ZoneEditorPage>(*api, nullptr, std::move(options));
        page->resize(1920, 1080);
        page->show();
        // The number must equal the trucks generated above, or the wait cannot end by its
        // condition.
        spinUntil([&] { return page->map()->isReady() && page->trucks()->trucks()->samples().size() == 50; });
    }
    ServiceFixture fixture;
    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Lifecycle lifecycle;
    // Last member, so destroyed first: it holds pointers to the clock and lifecycle and a
    // reference to the api.
    std::unique_ptr<ZoneEditorPage> page;
};

// One drag update with 256 vertices: the list is halved, then the point added.
void FreehandUpdateAt256(benchmark::State& state) {
    Editor editor;
    ZoneEditorPage& page = *editor.page;
    page.setMode(ZoneDrawingMode::Freehand);
    const QSizeF size = page.map()->camera().size();
    const auto spot = [&](int i) {
        // 256 steps of 0.0245 make 6.27 radians, just short of a full turn, so the stroke does not
        // come back to its start. Neighbouring spots are about 7 pixels apart.
        const double angle = i * 0.0245;
        return QPointF(size.width() / 2 + 300 * std::cos(angle), size.height() / 2 + 300 * std::sin(angle));
    };
    for (auto _ : state) {
        state.PauseTiming();
        page.clear();
        page.dragStart(spot(0));
        // The start and these updates lay down spots 0 to 255 untimed; the single timed update
        // below is number 256. Clearing first gives each pass the same stroke.
        for (int i = 1; i < 256; ++i) page.dragUpdate(spot(i));
        state.ResumeTiming();
        page.dragUpdate(spot(256));
    }
    state.counters["vertices"] = double(page.points().size());
}
BENCHMARK(FreehandUpdateAt256)->Unit(benchmark::kMicrosecond);

void EditorFrame(benchmark::State& state) {
    Editor editor(ring(512, 0.0025));
    MapView& view = *editor.page->map();
    const qreal ratio = 1;
    const MapCamera camera = view.camera();
    QImage target(QSize(int(camera.size().width() * ratio), int(camera.size().height() * ratio)),
                  QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    // The line layer's image is made on a worker: let it arrive first.
    for (int i = 0; i < 50; ++i) {
        QPainter p(&target);
        view.renderFrame(p, MapFrame{camera, ratio, false});
        p.end();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The library reports averages, so each frame is also timed here to get a percentile.
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QPainter p(&target);
        view.renderFrame(p, MapFrame{camera, ratio, false});
        p.end();
        times.push_back(timer.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(target.constBits());
    }
    std::sort(times.begin(), times.end());
    // Needs the sorted list. The index is cut to a whole number: with 200 frames, 199 × 0.95 =
    // 189.05 picks element 189. An empty list gives 0.
    state.counters["p95_ms"] = times.empty() ? 0 : times[std::size_t(double(times.size() - 1) * 0.95)];
    state.counters["vertices"] = double(editor.page->points().size());
}
BENCHMARK(EditorFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // Set before the application is constructed, since that is when Qt picks its platform plugin;
    // no display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
