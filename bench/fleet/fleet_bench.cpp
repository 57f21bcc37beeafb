// The fleet map's per-frame and per-poll work: 500 moving trucks on a frame,
// accepting a fix with a 256-point path, the trail cache over 500 trails of
// 300 points (unchanged, read again equal, and all changed), and a frame of 500 truck markers
// and 200 trails at 1920 × 1080 at pixel ratios 1 and 2.
#include "application/app/fleet/live_road_trail_cache.h"
#include "application/app/fleet/live_truck_marker.h"
#include "application/app/fleet/smooth_truck_layer.h"
#include "application/core/service_time.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/lifecycle.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>
#include <cmath>

using namespace korvelan;
using namespace korvelan::fleet;
using namespace std::chrono_literals;

namespace {

const LatLng kMadrid{40.4168, -3.7038};
// The scene's clock starts one second after this, so the first fixes are one second old.
const ServiceTime kT0 = ServiceTime(std::chrono::seconds(1'700'000'000));
// Degrees of latitude in a metre: 500 m are about 0.0045 degrees. For longitude the code
// multiplies by 1.3, close to 1 / cos(40.4°) = 1.31, as a degree of longitude is shorter at
// Madrid's latitude.
constexpr double kDegPerMetre = 1.0 / 111035.0;

std::string iso(ServiceTime t) { return formatUtcTime(t).toStdString(); }

// A truck's row: `points` trail points on a winding road ending at `end`,
// one every 2 s up to `when`.
Json row(int i, const LatLng& end, ServiceTime when, int points, double wobble = 0) {
    // Runs from the oldest point to the newest, 40 m and 2 s apart, which is 20 m/s. With 300
    // points the oldest lies 11,960 m west of the end and 598 s before `when`. The truck's number
    // shifts the phase of the bends, so trails differ in shape, and `wobble` moves the trail's
    // latitudes but not the road position. With 0 points the trail is an empty array.
    Json trail = Json::array();
    for (int k = points - 1; k >= 0; --k) {
        const double back = 40.0 * k;
        trail.push_back({{"lat", end.latitude + std::sin(k * 0.3 + i) * 60 * kDegPerMetre + wobble},
                         {"lng", end.longitude - back * kDegPerMetre * 1.3},
                         {"at", iso(when - std::chrono::seconds(2 * k))},
                         {"slowed", k % 50 < 5},
                         {"congested", k % 70 < 4}});
    }
    return {{"shift_id", "s" + std::to_string(i)},
            {"plate", std::to_string(1000 + i) + " BKT"},
            {"motion",
             {{"road_position", {{"lat", end.latitude}, {"lng", end.longitude}, {"at", iso(when)}}},
              {"road_trail", trail}}}};
}

// The members of a braced list are evaluated in order, so the latitude is drawn before the
// longitude and a fixed seed gives the same places in each run.
LatLng spread(QRandomGenerator& rng, const LatLngBounds& area) {
    return {area.south() + rng.generateDouble() * (area.north() - area.south()),
            area.west() + rng.generateDouble() * (area.east() - area.west())};
}

// The layer refers to the view, the clock and the lifecycle, and the view to the clock. The
// members are declared in that order of need, so the layer goes first on destruction and the clock
// outlives both.
struct Scene {
    ManualClock clock{WallTime(std::chrono::seconds(1'700'000'001))};
    Lifecycle lifecycle;
    std::unique_ptr<MapView> view;
    std::unique_ptr<SmoothTruckLayer> layer;
    LiveRoadTrailCache trails;
    std::vector<LatLng> positions;

    Scene(int trucks, int withTrails, int trailPoints, double zoom) {
        MapOptions o;
        o.initialCenter = kMadrid;
        o.initialZoom = zoom;
        view = std::make_unique<MapView>(o, nullptr, clock, clock);
        view->resize(1920, 1080);
        view->show();
        // The view needs its size and has to be shown before its visible bounds are read below, as
        // the trucks are spread over exactly that area.
        QCoreApplication::processEvents();
        layer = std::make_unique<SmoothTruckLayer>(*view, clock, clock, lifecycle);
        // A fixed seed, so that runs are compared over the same positions.
        QRandomGenerator rng(7);
        const LatLngBounds area = view->camera().visibleBounds();
        for (int i = 0; i < trucks; ++i) positions.push_back(spread(rng, area));
        layer->setSamples(samples(kT0, 0, withTrails, trailPoints));
    }

    // Every truck `metres` east of its start, reported at `when`.
    QList<TruckMarkerSample> samples(ServiceTime when, double metres, int withTrails, int trailPoints) {
        // Only the first `withTrails` trucks get a trail: with 500 and 200, trucks 0 to 199 have
        // one and the others an empty array.
        Json rows = Json::array();
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const LatLng at{positions[i].latitude, positions[i].longitude + metres * kDegPerMetre * 1.3};
            rows.push_back(row(int(i), at, when, int(i) < withTrails ? trailPoints : 0));
        }
        // Must come before the loop below, which asks the cache for the lines of these same rows.
        trails.build(rows);
        QList<TruckMarkerSample> out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Dereferenced further down without a check, which holds as long as row() writes a
            // complete road position.
            auto fix = TruckMapFix::fromRow(rows[i]);
            LiveTruckMarker marker;
            marker.plate = QString::fromStdString(rows[i]["plate"].get<std::string>());
            out.append({*fix, marker.marker(fix->position, {142, 96}, {0, 1 - 154.0 / 96}), trails.cachedFor(rows[i])});
        }
        return out;
    }
};

void movingTracks(benchmark::State& state) {
    Scene scene(500, 0, 0, 11.4);
    // Ten seconds on, in step with the fixes below, so these are again one second old when they
    // arrive.
    scene.clock.setWallTime(WallTime(std::chrono::seconds(1'700'000'011)));
    // A second fix 300 m east of the first gives the tracks a distance to cover; with the first
    // alone they would rest.
    scene.layer->setSamples(scene.samples(kT0 + 10s, 300, 0, 0));
    scene.layer->tick(AnimationTime(0));
    // Counts rounds without end, while the animation time made from it wraps: round 0 ticks at 16
    // ms, round 299 at 4.8 s and round 300 at 16 ms again.
    long long frame = 0;
    for (auto _ : state) {
        // Frames within the 6.5 s movement, so every track moves.
        scene.layer->tick(std::chrono::duration_cast<AnimationTime>(16ms * (1 + frame++ % 300)));
        benchmark::DoNotOptimize(scene.layer->truckLayer()->markers().constData());
    }
    state.counters["tracks"] = double(scene.layer->trackCount());
}

void acceptPath(benchmark::State& state) {
    const LatLng start{40.4, -3.7};
    const Json from = row(1, start, kT0, 0);
    // 256 recorded points over 500 m in 10 s, between the two fixes.
    Json trail = Json::array();
    // Dividing by 257 keeps the points strictly between the fixes: the first lies about 1.9 m and
    // 39 ms after the start, the last about 498 m and 9.96 s.
    for (int k = 1; k <= 256; ++k)
        trail.push_back({{"lat", start.latitude + 500.0 * k / 257 * kDegPerMetre},
                         {"lng", start.longitude},
                         {"at", iso(kT0 + std::chrono::microseconds(10'000'000LL * k / 257))}});
    // Built with no trail points of its own; the recorded path replaces the empty trail in the
    // next line.
    Json to = row(1, {start.latitude + 500 * kDegPerMetre, start.longitude}, kT0 + 10s, 0);
    to["motion"]["road_trail"] = trail;
    // Both fixes are parsed before the loop, so the figure leaves out reading the JSON.
    const TruckMapFix first = *TruckMapFix::fromRow(from);
    const TruckMapFix next = *TruckMapFix::fromRow(to);
    const TruckMotionTrack resting(first);
    std::size_t points = 0;
    for (auto _ : state) {
        // Accepting a fix changes the track, so each round starts from a fresh copy of the resting
        // one. The copy is part of the time.
        TruckMotionTrack track = resting;
        track.accept(next, AnimationTime(0), kT0 + 10s, true);
        points = track.path().points().size();
        benchmark::DoNotOptimize(points);
    }
    state.counters["pathPoints"] = double(points);
}

enum class Poll { Unchanged, EqualRead, AllChanged };

// Each poll hands the cache the client's read. An unchanged reply is the very
// read of the poll before; an equal read is a new list with the same points
// (a reply the service sent whole again); all changed moves every trail.
void trailCache(benchmark::State& state, Poll poll) {
    QRandomGenerator rng(3);
    Json rowsA = Json::array(), rowsB = Json::array();
    for (int i = 0; i < 500; ++i) {
        const LatLng end{40 + rng.generateDouble(), -4 + rng.generateDouble()};
        rowsA.push_back(row(i, end, kT0, 300));
        // The same trucks with every trail moved a little.
        rowsB.push_back(row(i, end, kT0, 300, 1e-6));
    }
    // Copied and not moved, because the next line needs the same rows again for a second list,
    // equal in content but at another address.
    const auto readA = std::make_shared<const Json>(rowsA);
    const auto equalA = std::make_shared<const Json>(rowsA);
    const auto readB = std::make_shared<const Json>(std::move(rowsB));
    LiveRoadTrailCache cache;
    // Fills the cache before timing, so that the unchanged case never measures a first build.
    cache.build(readA);
    std::size_t lines = 0;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        lines = 0;
        // The two other cases alternate between two lists and start with the one the cache has not
        // just seen, since `flip` is already true in the first round. Handing over the same list
        // twice would turn them into the unchanged case.
        const std::shared_ptr<const Json>& read = poll == Poll::Unchanged   ? readA
                                                  : poll == Poll::EqualRead ? (flip ? equalA : readA)
                                                                            : (flip ? readB : readA);
        // The count starts from zero each round, so the counter shows the lines of one poll and
        // not a running total.
        for (const TrailLines& truck : cache.build(read)) lines += truck->size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = double(lines);
}

// The floor under the trail cache: only visiting every member of every
// point of the same 500 decoded trails, as any comparison must.
void trailWalk(benchmark::State& state) {
    // The same seed and order of draws as in the trail cache benchmark, so the trucks end at the
    // same places.
    QRandomGenerator rng(3);
    Json rows = Json::array();
    for (int i = 0; i < 500; ++i)
        rows.push_back(row(i, {40 + rng.generateDouble(), -4 + rng.generateDouble()}, kT0, 300));
    for (auto _ : state) {
        std::size_t members = 0;
        // The sum only forces the key and type of each member to be read. A point's five keys have
        // 23 characters and two of its values are numbers, which makes 25; over 500 × 300 points
        // that is 3,750,000.
        for (const Json& r : rows)
            for (const Json& p : r["motion"]["road_trail"])
                for (const auto& [key, value] : p.get_ref<const Json::object_t&>())
                    members += key.size() + value.is_number();
        benchmark::DoNotOptimize(members);
    }
}

enum class Part { All, Markers, Trails };

void frame(benchmark::State& state, qreal ratio, Part part = Part::All) {
    // Shared by all the frame benchmarks and built by the first that runs, before its timing. It
    // is kept through a plain pointer until the process ends, so no widget is destroyed after the
    // QApplication in main has gone.
    static Scene* scene = nullptr;
    if (!scene) scene = new Scene(500, 200, 300, 11.4);
    MapView& view = *scene->view;
    const MapCamera camera = view.camera();
    // Both layers are set on every call, because the shared scene still has the visibility that
    // the previous benchmark left.
    scene->layer->truckLayer()->setVisible(part != Part::Trails);
    scene->layer->roadLayer()->setVisible(part != Part::Markers);
    // The image is sized in device pixels, 3840 × 2160 at ratio 2, while the ratio set on it keeps
    // painting in the same 1920 × 1080 logical units.
    QImage target(QSize(int(1920 * ratio), int(1080 * ratio)), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    // Warm the marker images and the trails' image for this ratio (made on a worker).
    {
        QPainter p(&target);
        view.renderFrame(p, MapFrame{camera, ratio, false});
    }
    QElapsedTimer waited;
    waited.start();
    // Events have to be processed for the worker's finished image to arrive, and each pass paints
    // again with it. The wait ends after 30 s at the latest, and measuring then starts either way.
    while (!scene->layer->roadLayer()->isRasterCurrent(camera, ratio) && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QPainter p(&target);
        view.renderFrame(p, MapFrame{camera, ratio, false});
    }
    // Warming up has drawn marker images already, so only the difference from this count is
    // reported.
    const int rendersBefore = scene->layer->truckLayer()->contentRenders();
    for (auto _ : state) {
        QPainter p(&target);
        view.renderFrame(p, MapFrame{camera, ratio, false});
        // Ends the painting before the pixels are handed over, so that the whole frame lies within
        // the round.
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    // Marker images drawn again while measuring: none when they are kept.
    state.counters["markerRenders"] = double(scene->layer->truckLayer()->contentRenders() - rendersBefore);
    state.counters["markers"] = double(scene->layer->truckLayer()->markers().size());
    state.counters["lines"] = double(scene->layer->roadLayer()->polylines().size());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Registered by hand because the cases need names and arguments of their own; this has to
    // happen before the benchmarks are run below.
    benchmark::RegisterBenchmark("Tracks/500Moving/Frame", movingTracks)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Track/Accept256PointPath", acceptPath)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("TrailCache/500x300/Unchanged", [](benchmark::State& s) {
        trailCache(s, Poll::Unchanged);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TrailCache/500x300/EqualRead", [](benchmark::State& s) {
        trailCache(s, Poll::EqualRead);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TrailCache/500x300/AllChanged", [](benchmark::State& s) {
        trailCache(s, Poll::AllChanged);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TrailCache/500x300/WalkOnly", trailWalk)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Frame/500Markers200Trails/ratio1", [](benchmark::State& s) {
        frame(s, 1);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Frame/500Markers200Trails/ratio2", [](benchmark::State& s) {
        frame(s, 2);
    })->Unit(benchmark::kMillisecond);
    // Adds four more cases, each layer alone at both ratios, which show how the cost of the full
    // frame divides.
    for (const auto& [name, part] : {std::pair{"MarkersOnly", Part::Markers}, std::pair{"TrailsOnly", Part::Trails}}) {
        for (const qreal ratio : {1.0, 2.0}) {
            const std::string label = std::string("Frame/") + name + (ratio == 1 ? "/ratio1" : "/ratio2");
            // The lambda runs long after this loop has ended, so it holds copies. `part` is a
            // structured binding, which C++17 does not let a lambda capture by its plain name.
            benchmark::RegisterBenchmark(label.c_str(), [ratio, part = part](benchmark::State& s) {
                frame(s, ratio, part);
            })->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
