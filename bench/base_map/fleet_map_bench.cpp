// The dispatcher's fleet map as the program shows it, at 1920 × 1080 at
// pixel ratios 1 and 2 (the second in a child process, as Qt scales a whole
// process): the development base map with
// its labels, under the demo fleet's 12 trucks, each reporting a new position
// once a second and gliding to it, with their trails.
//  - Idle: nothing touched for simulated seconds (the page's clock advanced
//    16 ms a frame, the view painted whenever it asks, as the window system
//    would). The interface thread's processor time over the simulated time
//    is the share of a core the page takes; the paints a second and the cost
//    of one paint explain it.
//  - IdleMemory: the same for simulated minutes; resident memory after the
//    first minute and at the end.
//  - Drag: a mouse drag over the demo city at zoom 15 in real time, 8 px a
//    frame, starting as soon as the style is read (tiles still arriving);
//    each frame's time from the pointer move to the painted window, as p50,
//    p95 and max, the slowest of a drag's first five frames (its start), and
//    the view's paints per pointer move, and the cores the drag takes (every
//    thread's processor time over its wall time); then the fling after the
//    release: how long it glides and the processor time it takes.
//  - DayBoardIdle: the driver's day board through the program's frame, its
//    trip's incident icon breathing, at rest: every thread's processor time
//    over the wall time, and the steps of the breath shown a second.
//  - IdlePage: the program as the dispatcher has it: the program's frame
//    signed in against the development service (a process of its own, whose
//    demo fleet drives on the wall clock), the fleet page with the shell's
//    header, its floating panels and the attribution over the same map;
//    nothing touched for real seconds. The process's processor time, every
//    thread's (the interface, the engine's workers, the network), over the
//    wall time is the share of a core the program takes at rest; the
//    interface thread's share, the paints, the timers gone off and the steps
//    of the incidents button's breath a second beside it. The company has
//    incidents nobody opened: the breath runs at every frame.
//  - IdlePageStreet: the same with the map at street zoom over one moving
//    truck, its marker gliding a pixel at a time.
// IdlePage, IdlePageStreet and DayBoardIdle run again on an X server of their
// own (…/x11, under xvfb-run): the offscreen platform hides what showing a
// picture costs.
// Run it from the build folder after the korvelan_map_data_files and
// korvelan-fake-service targets.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "application/app/fleet/base_map_layer.h"
#include "application/app/fleet/fleet_page.h"
#include "application/app/fleet/live_road_trail_cache.h"
#include "application/app/fleet/live_truck_marker.h"
#include "application/app/fleet/smooth_truck_layer.h"
#include "application/components/incident_pulse_icon.h"
#include "application/core/service_time.h"
#include "bench/base_map/dev_map_data.h"
#include "bench/base_map/program_frame.h"
#include "cartoweave/src/render/style_map_host.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/lifecycle.h"

using namespace korvelan;
using namespace korvelan::fleet;
using namespace std::chrono_literals;

namespace {

const LatLng kCentre{40.4168, -3.7038};
constexpr int kTrucks = 12;
constexpr double kDegPerMetre = 1.0 / 111035.0;
constexpr double kSpeed = 14;  // metres a second
constexpr int kTrailPoints = 40;

bench::DevMapData& data() {
    static bench::DevMapData d;
    return d;
}

// Every thread's processor time of this process.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Pumps events in real time until the condition holds.
template <typename Condition>
bool runUntil(Condition condition, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    // Paints of the whole view.
    int whole = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            auto* widget = static_cast<QWidget*>(watched);
            if (QRegion(widget->rect()).subtracted(static_cast<QPaintEvent*>(event)->region()).isEmpty()) ++whole;
        }
        return QObject::eventFilter(watched, event);
    }
};

// One map window on a screen, with the base map drawn before anything is measured.
struct MapWindow {
    ManualClock clock{WallTime(std::chrono::seconds(1'700'000'000))};
    Lifecycle lifecycle;
    std::unique_ptr<MapView> view;
    PaleMapLayer* base = nullptr;
    PaintCounter counter;

    MapWindow(QScreen* screen, double zoom, bool pageClock) {
        MapOptions o;
        o.initialCenter = kCentre;
        o.initialZoom = zoom;
        o.maxZoom = 19;
        view = pageClock ? std::make_unique<MapView>(o, nullptr, clock, clock) : std::make_unique<MapView>(o);
        view->setScreen(screen);
        view->setGeometry(QRect(screen->geometry().topLeft(), QSize(1920, 1080)));
        view->show();
        view->installEventFilter(&counter);
        PaleMapLayer::Environment environment;
        environment.clock = &clock;
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
        BaseMapSource source;
        source.styleAddress = data().styleUrl;
        environment.source = source;
        base = new PaleMapLayer({}, std::move(environment));
        view->addLayer(base);
    }

    bool styleRead() {
        return runUntil([&] { return base->styleLoaded() || !base->errorText().isEmpty(); }, 30s) &&
               base->styleLoaded();
    }

    // Drawn with every label, and quiet: no paint asked for a second.
    bool drawFully() {
        if (!styleRead() || !runUntil(
                                [&] {
                                    QThread::msleep(2);
                                    return base->engineMap()->fullyDrawn() &&
                                           !base->engineMap()->pump().tickerRunning();
                                },
                                60s))
            return false;
        QElapsedTimer quiet;
        quiet.start();
        int seen = counter.paints;
        return runUntil(
            [&] {
                QThread::msleep(2);
                if (counter.paints != seen) {
                    seen = counter.paints;
                    quiet.restart();
                }
                return quiet.elapsed() > 1000;
            },
            60s);
    }
};

// The demo fleet: trucks spread over the view, each driving its own straight
// road and reporting once a second.
struct Fleet {
    std::vector<LatLng> starts;
    std::vector<double> headings;
    LiveRoadTrailCache trails;

    explicit Fleet(const MapCamera& camera) {
        const LatLngBounds area = camera.visibleBounds();
        for (int i = 0; i < kTrucks; ++i) {
            const double fx = 0.1 + 0.8 * ((i * 7) % kTrucks) / double(kTrucks);
            const double fy = 0.15 + 0.7 * ((i * 5) % kTrucks) / double(kTrucks);
            starts.push_back(
                {area.south() + fy * (area.north() - area.south()), area.west() + fx * (area.east() - area.west())});
            headings.push_back(i * 0.7);
        }
    }

    LatLng at(int truck, double seconds) const {
        const double metres = kSpeed * seconds;
        const double h = headings[std::size_t(truck)];
        const LatLng& s = starts[std::size_t(truck)];
        return {s.latitude + std::sin(h) * metres * kDegPerMetre,
                s.longitude + std::cos(h) * metres * kDegPerMetre / std::cos(s.latitude * M_PI / 180)};
    }

    static std::string iso(ServiceTime t) { return formatUtcTime(t).toStdString(); }

    // The page's samples for the fleet read at `second`.
    QList<TruckMarkerSample> samples(ServiceTime t0, int second) {
        Json rows = Json::array();
        for (int i = 0; i < kTrucks; ++i) {
            Json trail = Json::array();
            for (int k = std::max(0, second - kTrailPoints); k <= second; ++k) {
                const LatLng p = at(i, k);
                trail.push_back({{"lat", p.latitude},
                                 {"lng", p.longitude},
                                 {"at", iso(t0 + std::chrono::seconds(k))},
                                 {"slowed", (k / 10) % 4 == 1}});
            }
            const LatLng now = at(i, second);
            rows.push_back(
                {{"shift_id", "s" + std::to_string(i)},
                 {"plate", std::to_string(1000 + i) + " BKT"},
                 {"motion",
                  {{"road_position",
                    {{"lat", now.latitude}, {"lng", now.longitude}, {"at", iso(t0 + std::chrono::seconds(second))}}},
                   {"road_trail", trail}}}});
        }
        trails.build(rows);
        QList<TruckMarkerSample> out;
        for (const Json& row : rows) {
            auto fix = TruckMapFix::fromRow(row);
            LiveTruckMarker marker;
            marker.plate = QString::fromStdString(row["plate"].get<std::string>());
            out.append({*fix, marker.marker(fix->position, {142, 96}, {0, 1 - 154.0 / 96}), trails.cachedFor(row)});
        }
        return out;
    }
};

struct IdleScene {
    MapWindow window;
    std::unique_ptr<SmoothTruckLayer> trucks;
    Fleet fleet;
    const ServiceTime t0 = ServiceTime(std::chrono::seconds(1'700'000'000));
    int second = 0;
    bool ready = false;

    explicit IdleScene(QScreen* screen) : window(screen, 13, true), fleet(window.view->camera()) {
        trucks = std::make_unique<SmoothTruckLayer>(*window.view, window.clock, window.clock, window.lifecycle);
        ready = window.drawFully();
        // The first reads: every track known and moving.
        for (int i = 0; i < 3; ++i) run(1);
    }

    // Simulated seconds of the page: a fleet read each second, frames every
    // 16 ms in between, each followed by the paint the view asked for.
    void run(int seconds) {
        for (int s = 0; s < seconds; ++s) {
            ++second;
            window.clock.setWallTime(WallTime(t0.time_since_epoch() + std::chrono::seconds(second)));
            trucks->setSamples(fleet.samples(t0, second));
            for (int f = 0; f < 62; ++f) {
                window.clock.advance(16ms);
                QCoreApplication::processEvents();
            }
            window.clock.advance(8ms);
        }
    }
};

QScreen* screenOfRatio(double ratio) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->devicePixelRatio() == ratio ? screen : nullptr;
}

void idle(benchmark::State& state, double ratio) {
    QScreen* screen = screenOfRatio(ratio);
    if (data().styleUrl.empty() || !screen) {
        state.SkipWithError("no map data (build korvelan_map_data_files) or no screen of that ratio");
        return;
    }
    IdleScene scene(screen);
    if (!scene.ready) {
        state.SkipWithError("the base map was not drawn");
        return;
    }
    constexpr int kSeconds = 10;
    double cpu = 0;
    int paints = 0;
    int whole = 0;
    for (auto _ : state) {
        const int before = scene.window.counter.paints;
        const int wholeBefore = scene.window.counter.whole;
        const double start = threadSeconds();
        scene.run(kSeconds);
        cpu += threadSeconds() - start;
        paints += scene.window.counter.paints - before;
        whole += scene.window.counter.whole - wholeBefore;
    }
    const double simulated = double(kSeconds) * double(state.iterations());
    state.counters["core_pct"] = 100 * cpu / simulated;
    state.counters["paints_per_s"] = paints / simulated;
    state.counters["whole_per_s"] = whole / simulated;
    state.counters["ms_per_paint"] = paints ? 1000 * cpu / paints : 0;
}

// Paints of any widget of the program, and of the map alone; and the
// program's timers that went off, nearly each a wake of its own.
class AppPaintCounter : public QObject {
public:
    QWidget* map = nullptr;
    int paints = 0;
    int mapPaints = 0;
    int timers = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (watched == map) ++mapPaints;
        }
        if (event->type() == QEvent::Timer) ++timers;
        return QObject::eventFilter(watched, event);
    }
};

// The camera over one moving truck of the page at street zoom (the first by
// its key, for the same truck in every run), or false when none moves.
bool toStreetZoom(FleetPage& page) {
    SmoothTruckLayer* trucks = page.trucks();
    QStringList keys;
    for (const TruckMarkerSample& sample : trucks->samples()) keys << sample.fix.key;
    keys.sort();
    for (const QString& key : std::as_const(keys)) {
        const TruckMotionTrack* track = trucks->track(key);
        if (!track || !track->moving(trucks->clock())) continue;
        page.map()->moveCamera(page.map()->camera().withCenter(track->positionAt(trucks->clock())).withZoom(16), false,
                               MapEventKind::Move);
        return true;
    }
    return false;
}

void idlePage(benchmark::State& state, double ratio, bool street) {
    if (!screenOfRatio(ratio)) {
        state.SkipWithError("no screen of that ratio");
        return;
    }
    bench::ProgramFrame frame(data());
    if (const QString why = frame.openedOrWhy(); !why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    if (!frame.signIn()) {
        state.SkipWithError("the dispatcher was not signed in");
        return;
    }
    auto* page = qobject_cast<FleetPage*>(frame.shell()->sectionPage());
    if (!page || !page->map()) {
        state.SkipWithError("the fleet map is not the first page");
        return;
    }
    // The fleet's first reads, the base map and its labels.
    bench::runFor(15000);
    if (street) {
        if (!toStreetZoom(*page)) {
            state.SkipWithError("no truck moves on the fleet map");
            return;
        }
        // The street's tiles and labels.
        bench::runFor(10000);
    }
    // The incidents button's icon breathes at every frame of the display
    // while the company has incidents nobody opened.
    const QList<IncidentPulseIcon*> icons = page->findChildren<IncidentPulseIcon*>();
    for (IncidentPulseIcon* icon : icons) icon->setUnseen(true);
    const auto steps = [&icons] {
        int shown = 0;
        for (IncidentPulseIcon* icon : icons) shown += icon->stepsShown();
        return shown;
    };
    bench::runFor(1000);
    AppPaintCounter counter;
    counter.map = page->map();
    qApp->installEventFilter(&counter);
    constexpr int kSeconds = 10;
    double cpu = 0, ui = 0, wall = 0;
    int breathSteps = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double processStart = processSeconds();
        const double threadStart = threadSeconds();
        const int stepsBefore = steps();
        bench::runFor(kSeconds * 1000);
        cpu += processSeconds() - processStart;
        ui += threadSeconds() - threadStart;
        wall += double(clock.nsecsElapsed()) / 1e9;
        breathSteps += steps() - stepsBefore;
    }
    qApp->removeEventFilter(&counter);
    state.counters["core_pct"] = 100 * cpu / wall;
    state.counters["ui_core_pct"] = 100 * ui / wall;
    state.counters["paints_per_s"] = counter.paints / wall;
    state.counters["map_paints_per_s"] = counter.mapPaints / wall;
    state.counters["timers_per_s"] = counter.timers / wall;
    state.counters["breath_steps_per_s"] = breathSteps / wall;
}

// The driver's day board as the program shows it after signing in, its
// trip under way with unseen incidents; nothing touched for real seconds.
// The process's processor time, every thread's, over the wall time.
void dayBoardIdle(benchmark::State& state) {
    bench::ProgramFrame frame(data());
    if (const QString why = frame.openedOrWhy(); !why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    if (!frame.signIn(QStringLiteral("conductor1"))) {
        state.SkipWithError("the driver was not signed in");
        return;
    }
    // The board's first reads.
    bench::runFor(5000);
    const QList<IncidentPulseIcon*> icons = frame.root->findChildren<IncidentPulseIcon*>();
    if (std::none_of(icons.begin(), icons.end(),
                     [](IncidentPulseIcon* icon) { return icon->unseen() && icon->isVisible(); })) {
        state.SkipWithError("no incident icon breathes on the board");
        return;
    }
    const auto steps = [&icons] {
        int shown = 0;
        for (IncidentPulseIcon* icon : icons) shown += icon->stepsShown();
        return shown;
    };
    AppPaintCounter counter;
    qApp->installEventFilter(&counter);
    constexpr int kSeconds = 10;
    double cpu = 0, wall = 0;
    int breathSteps = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double processStart = processSeconds();
        const int stepsBefore = steps();
        bench::runFor(kSeconds * 1000);
        cpu += processSeconds() - processStart;
        wall += double(clock.nsecsElapsed()) / 1e9;
        breathSteps += steps() - stepsBefore;
    }
    qApp->removeEventFilter(&counter);
    state.counters["core_pct"] = 100 * cpu / wall;
    state.counters["paints_per_s"] = counter.paints / wall;
    // The steps of the breath shown a second, every breathing icon's.
    state.counters["breath_steps_per_s"] = breathSteps / wall;
}

void idleMemory(benchmark::State& state) {
    QScreen* screen = screenOfRatio(1);
    if (data().styleUrl.empty() || !screen) {
        state.SkipWithError("no map data (build korvelan_map_data_files)");
        return;
    }
    const int minutes = int(state.range(0));
    IdleScene scene(screen);
    if (!scene.ready) {
        state.SkipWithError("the base map was not drawn");
        return;
    }
    double first = 0, last = 0;
    for (auto _ : state) {
        scene.run(60);
        first = bench::residentMegabytes();
        scene.run(60 * (minutes - 1));
        last = bench::residentMegabytes();
    }
    state.counters["first_minute_MB"] = first;
    state.counters["end_MB"] = last;
    state.counters["growth_MB"] = last - first;
}

void drag(benchmark::State& state, double ratio) {
    QScreen* screen = screenOfRatio(ratio);
    if (data().styleUrl.empty() || !screen) {
        state.SkipWithError("no map data (build korvelan_map_data_files) or no screen of that ratio");
        return;
    }
    std::vector<double> times;
    double first = 0, cpu = 0, wall = 0, flingCpu = 0, flingWall = 0;
    int paints = 0, moves = 0;
    for (auto _ : state) {
        // A new map each time: its tiles arrive while it is dragged.
        MapWindow window(screen, 15, false);
        if (!window.styleRead()) {
            state.SkipWithError("the style was not read");
            return;
        }
        QWidget& view = *window.view;
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(&view, &event);
        };
        QPointF at(1400, 700);
        send(QEvent::MouseButtonPress, at, Qt::LeftButton);
        const int paintsBefore = window.counter.paints;
        const double processStart = processSeconds();
        QElapsedTimer pace;
        pace.start();
        // Two seconds left and up, then two seconds back down and right.
        for (int frame = 0; frame < 250; ++frame) {
            const QPointF step = frame < 125 ? QPointF(-8, -3) : QPointF(8, 4);
            QElapsedTimer clock;
            clock.start();
            at += step;
            send(QEvent::MouseMove, at, Qt::LeftButton);
            QCoreApplication::processEvents();
            times.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (frame < 5) first = std::max(first, times.back());
            // The rest of the frame's 16 ms goes to the engine's threads.
            while (pace.elapsed() < 16 * (frame + 1)) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
                QThread::usleep(500);
            }
        }
        send(QEvent::MouseButtonRelease, at, Qt::NoButton);
        cpu += processSeconds() - processStart;
        wall += double(pace.nsecsElapsed()) / 1e9;
        paints += window.counter.paints - paintsBefore;
        moves += 250;
        // The glide after the release, paced as the drag.
        const double flingStart = processSeconds();
        QElapsedTimer glide;
        glide.start();
        while (window.view->isAnimating() && glide.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::usleep(500);
        }
        flingCpu += processSeconds() - flingStart;
        flingWall += double(glide.nsecsElapsed()) / 1e9;
    }
    std::sort(times.begin(), times.end());
    const auto q = [&](double f) {
        return times.empty() ? 0 : times[std::min(times.size() - 1, std::size_t(f * double(times.size())))];
    };
    state.counters["p50_ms"] = q(0.5);
    state.counters["p95_ms"] = q(0.95);
    state.counters["max_ms"] = times.empty() ? 0 : times.back();
    state.counters["start_ms"] = first;
    // Paints of the view per pointer move: one per new picture.
    state.counters["paints_per_move"] = moves ? double(paints) / moves : 0;
    // Every thread's processor time over the drag's wall time: the cores it takes.
    state.counters["cpu_per_s"] = wall > 0 ? cpu / wall : 0;
    // The fling after the release: how long it glides, and every thread's
    // processor time meanwhile, a drag's each.
    const auto drags = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["fling_s"] = flingWall / drags;
    state.counters["fling_cpu_s"] = flingCpu / drags;
}

// Runs this program again in a process of its own with `variable` set, its
// results following those of this one; `wrapper` runs it (an X server of its own).
int runAgain(const char* variable, const QStringList& arguments, const QStringList& wrapper = {}) {
    QProcess again;
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), QStringLiteral("1"));
    again.setProcessEnvironment(environment);
    if (wrapper.isEmpty()) {
        again.start(QCoreApplication::applicationFilePath(), arguments);
    } else {
        again.start(wrapper.first(), wrapper.mid(1) + QStringList{QCoreApplication::applicationFilePath()} + arguments);
    }
    again.waitForFinished(-1);
    return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt scales a whole process: the ratio 2 cases run in a second process
    // of this program, whose results follow those of the first. The cases
    // that measure the program at rest run again in a third, on an X server
    // of its own, where showing a picture costs what it does on a desktop.
    const bool second = qEnvironmentVariableIsSet("KORVELAN_BENCH_RATIO_2");
    const bool x11 = qEnvironmentVariableIsSet("KORVELAN_BENCH_X11");
    if (second) qputenv("QT_SCALE_FACTOR", "2");
    QTemporaryFile screens;
    if (x11) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        screens.open();
        screens.write(
            R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 3840, "height": 2160, "logicalDpi": 96}]})");
        screens.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toUtf8());
    }
    QApplication app(argc, argv);
    const double ratio = second ? 2.0 : 1.0;
    const std::string r = std::string(second ? "/ratio2" : "/ratio1") + (x11 ? "/x11" : "");
    if (!x11) {
        benchmark::RegisterBenchmark(("Idle" + r).c_str(), [ratio](benchmark::State& s) { idle(s, ratio); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
    }
    benchmark::RegisterBenchmark(("IdlePage" + r).c_str(), [ratio](benchmark::State& s) { idlePage(s, ratio, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(("IdlePageStreet" + r).c_str(),
                                 [ratio](benchmark::State& s) { idlePage(s, ratio, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    if (!x11) {
        benchmark::RegisterBenchmark(("Drag" + r).c_str(), [ratio](benchmark::State& s) { drag(s, ratio); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
    }
    if (!second) {
        benchmark::RegisterBenchmark(x11 ? "DayBoardIdle/x11" : "DayBoardIdle", dayBoardIdle)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    if (!second && !x11) {
        benchmark::RegisterBenchmark("IdleMemory", idleMemory)
            ->Arg(5)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (second || x11) return 0;
    const int ratio2 = runAgain("KORVELAN_BENCH_RATIO_2", arguments);
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty()) {
        std::fprintf(stderr, "xvfb-run not found: no cases on an X server\n");
        return ratio2;
    }
    const int onX =
        runAgain("KORVELAN_BENCH_X11", arguments,
                 {xvfb, QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 2560x1600x24")});
    return ratio2 != 0 ? ratio2 : onX;
}
