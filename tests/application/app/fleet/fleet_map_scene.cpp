// A fleet map on a real window: 20 trucks with their trails, traffic waits and
// one selected truck's card over locally served tiles, driven by a manual
// clock. It saves what the display shows, 500 ms of animation apart, while
// one truck moves between two fixes, then the whole fleet; and writes where
// that truck's fixes lie on the screen, for the test that looks at the
// pictures. Usage: fleet_map_scene OUTPUT_DIR
#include "application/app/fleet/live_road_trail_cache.h"
#include "application/app/fleet/live_truck_marker.h"
#include "application/app/fleet/recorded_traffic_waits.h"
#include "application/app/fleet/smooth_truck_layer.h"
#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/tile_layer.h"
#include "platform/ui/lifecycle.h"
#include "tools/mapview_demo/loopback_tile_server.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <cmath>

using namespace korvelan;
using namespace korvelan::fleet;
using namespace std::chrono_literals;

namespace {

const LatLng kMadrid{40.4168, -3.7038};
// Fixes are stamped relative to this instant. The scene's clock starts one second later, so the
// first fixes are already in the past when the layer gets them.
const ServiceTime kT0 = ServiceTime(std::chrono::seconds(1'700'000'000));
constexpr double kDegPerMetreLat = 1.0 / 111035.0;
// A degree of longitude narrows with the cosine of the latitude: at 40.4168° that is about 0.761,
// so one degree is some 84,750 m and 400 m east is about 0.0047°.
const double kDegPerMetreLng = 1.0 / (111320.0 * std::cos(kMadrid.latitude * M_PI / 180));

std::string iso(ServiceTime t) { return formatUtcTime(t).toStdString(); }

// Truck i of the fleet: where it stands at T0 and the road it came along.
struct Truck {
    std::string shift;
    std::string plate;
    std::string driver;
    LatLng at;
    Json trail;
};

// Flat-earth shift, good enough over the few kilometres used here. The longitude scale is the one
// for kMadrid whatever point is passed in, so results drift for points far north or south of it.
LatLng offset(const LatLng& from, double eastMetres, double northMetres) {
    return {from.latitude + northMetres * kDegPerMetreLat, from.longitude + eastMetres * kDegPerMetreLng};
}

Truck truck(int i) {
    const char* names[] = {"Ana Pérez", "Luis Gómez", "Marta Ruiz", "Iván Torres", "Sofía León"};
    Truck t;
    t.shift = "shift-" + std::to_string(i);
    // The number runs from 4100 to 4803 for trucks 0 to 19, so it keeps four digits; rowOf cuts
    // exactly those four for the trailer plate.
    t.plate = std::to_string(4100 + 37 * i) + " " + std::string(1, char('B' + i % 20)) + "KT";
    t.driver = names[i % 5];
    // A 5 × 4 grid over the view, each truck at the end of a winding road.
    const double east = -12000 + (i % 5) * 6000, north = -5500 + (i / 5) * 3700;
    // For truck 13, 13 % 5 = 3 gives 6000 m east and 13 / 5 = 2 gives 1900 m north.
    t.at = offset(kMadrid, east, north);
    t.trail = Json::array();
    const int points = 34;
    double heading = 0.4 * i, x = 0, y = 0;
    // Filled from the truck backwards along its road, so back[0] is the truck's own position and
    // the index is also the age in steps. That is why x and y are reduced by each step.
    std::vector<LatLng> back;
    for (int k = 0; k < points; ++k) {
        back.push_back(offset(t.at, x, y));
        heading += std::sin(k * 0.35 + i) * 0.18;
        x -= std::cos(heading) * 95;
        y -= std::sin(heading) * 70;
    }
    // Walks the points in reverse so that the trail runs from oldest to newest: the first is 33 ×
    // 20 = 660 s before kT0, the last lies on the truck at kT0.
    for (int k = points - 1; k >= 0; --k) {
        const int age = k;  // newest last
        Json p = {{"lat", back[std::size_t(k)].latitude},
                  {"lng", back[std::size_t(k)].longitude},
                  {"at", iso(kT0 - std::chrono::seconds(20 * age))}};
        // The flags depend on age and the two ranges don't overlap, so truck 9, which meets both
        // conditions, gets a congested stretch at ages 8 to 13 and a separate slowed one at 18 to
        // 25.
        if (i % 3 == 0 && age >= 8 && age < 14) p["congested"] = true;
        if (i % 4 == 1 && age >= 18 && age < 26) p["slowed"] = true;
        if (i % 7 == 2 && age == 28) p["break_before"] = true;
        t.trail.push_back(p);
    }
    return t;
}

// The position is passed apart from the trail, so a row can place its truck beyond the last
// recorded trail point, as the second poll does.
Json rowOf(const Truck& t, const LatLng& at, ServiceTime when, const Json& trail, const Json& waits) {
    return {{"shift_id", t.shift},
            {"plate", t.plate},
            {"driver_name", t.driver},
            {"trailer_plate", "R-" + t.plate.substr(0, 4)},
            {"motion",
             {{"road_position", {{"lat", at.latitude}, {"lng", at.longitude}, {"at", iso(when)}}},
              {"road_trail", trail},
              {"speed_kmh", 62},
              {"traffic_waits", waits}}}};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    demo::LoopbackTileServer server;
    if (!server.start()) return 3;

    // Time stands still unless the scene moves it. The view and the truck layer share this clock,
    // so a picture depends on the steps taken below and not on how fast the machine draws.
    ManualClock clock(WallTime(std::chrono::seconds(1'700'000'001)));
    Lifecycle lifecycle;
    MapOptions options;
    options.initialCenter = kMadrid;
    options.initialZoom = 16;
    options.minZoom = 3;
    options.maxZoom = 19;
    MapView view(options, nullptr, clock, clock);
    view.setWindowTitle(QStringLiteral("Korvelan fleet map"));
    // The test expects fleet.png to have exactly this size.
    view.resize(1280, 720);

    TileLayerOptions base;
    base.identity = QStringLiteral("fleet-scene");
    base.source = TileSource::xyz(server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"));
    auto* tiles = new TileLayer(base);
    view.addLayer(tiles);

    // Locals are destroyed in reverse order, so the layer goes before the view, lifecycle and
    // clock it was given, and the view before the tile server.
    SmoothTruckLayer layer(view, clock, clock, lifecycle);
    LiveRoadTrailCache trails;

    std::vector<Truck> fleet;
    for (int i = 0; i < 20; ++i) fleet.push_back(truck(i));
    // The watched truck stands at the centre and drives 400 m east in 10 s.
    fleet[0].at = kMadrid;
    // Replaces the winding trail with a straight one along the parallel: 12 points 180 m and 10 s
    // apart, from 2160 m west at kT0 - 120 s to 180 m west at kT0 - 10 s.
    fleet[0].trail = Json::array();
    for (int k = 12; k >= 1; --k)
        fleet[0].trail.push_back({{"lat", kMadrid.latitude},
                                  {"lng", offset(kMadrid, -180.0 * k, 0).longitude},
                                  {"at", iso(kT0 - std::chrono::seconds(10 * k))}});
    const LatLng ahead = offset(kMadrid, 400, 0);
    // Truck 13 stands about 6 km east of the watched truck, which keeps its large card away from
    // the stretch measured in the close-up frames.
    const int selected = 13;

    // Turns one poll's rows into layer samples. Rows must stay in the order of fleet, because
    // names, plates and the selection are looked up by row index. The cache is built from the full
    // set before cachedFor is asked for single rows.
    const auto samplesOf = [&](const Json& rows) {
        trails.build(rows);
        QList<TruckMarkerSample> samples;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Json& row = rows[i];
            auto fix = TruckMapFix::fromRow(row);
            // A row without a usable fix gives no sample; the index still advances, so later rows
            // keep their own truck.
            if (!fix) continue;
            LiveTruckMarker marker;
            marker.driverName = QString::fromStdString(fleet[i].driver);
            marker.plate = QString::fromStdString(fleet[i].plate);
            marker.statusLine =
                i % 3 == 0 ? korvelan::tr("En atasco · ") + QStringLiteral("≈ 12 km/h") : QStringLiteral("≈ 62 km/h");
            marker.signalLine = korvelan::tr("Última señal {0}", {QStringLiteral("10:42")});
            marker.trailerPlate = QString::fromStdString(row["trailer_plate"].get<std::string>());
            marker.presenceLine =
                i == std::size_t(selected) ? std::optional<QString>(QStringLiteral("En muelle · Norte")) : std::nullopt;
            marker.selected = i == std::size_t(selected);
            const QSizeF box = marker.selected ? QSizeF(270, 500) : QSizeF(142, 96);
            // Each divisor is the height of the matching box above, so change them together. The
            // results are -0.116 for the card and -0.604 for the small marker.
            const QPointF align = marker.selected ? QPointF(0, 1 - 558.0 / 500) : QPointF(0, 1 - 154.0 / 96);
            samples.append({*fix, marker.marker(fix->position, box, align), trails.cachedFor(row)});
        }
        return samples;
    };

    Json rows = Json::array();
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        Json waits = Json::array();
        if (i % 2 == 0) {
            // The middle trail point: index 17 of 34, or 6 of 12 for the watched truck.
            const Json& p = fleet[i].trail[fleet[i].trail.size() / 2];
            waits.push_back({{"lat", p["lat"]},
                             {"lng", p["lng"]},
                             {"start", 0},
                             {"end", 600},
                             {"traffic_verified", true},
                             {"congested", i % 4 == 0}});
        }
        rows.push_back(rowOf(fleet[i], fleet[i].at, kT0, fleet[i].trail, waits));
    }
    auto* waitsLayer = new RecordedTrafficWaits(rows);
    layer.setChildren({waitsLayer});
    layer.setSamples(samplesOf(rows));

    view.show();
    QElapsedTimer waited;
    waited.start();
    // The limit is measured in real time, since the manual clock doesn't move during loading. When
    // it runs out the scene goes on with what has been drawn.
    while ((!view.isReady() || !tiles->isSettled()) && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    // Paints at once, lets pending events run, then grabs the window from the screen instead of
    // rendering the widget, so the file holds what the display shows. Returns false without a
    // screen, on an empty grab or on a failed write.
    const auto save = [&](const QString& name) {
        view.repaint();
        QCoreApplication::processEvents();
        QScreen* screen = view.screen();
        QPixmap pixmap = screen ? screen->grabWindow(view.winId()) : QPixmap();
        return !pixmap.isNull() && pixmap.save(out.filePath(name), "PNG");
    };

    // The next poll: the watched truck 400 m on, along four recorded points.
    Json trail = fleet[0].trail;
    for (int k = 1; k <= 4; ++k)
        trail.push_back({{"lat", kMadrid.latitude},
                         {"lng", offset(kMadrid, 80.0 * k, 0).longitude},
                         {"at", iso(kT0 + std::chrono::seconds(2 * k))}});
    // Just the watched truck's row changes. Its trail now ends 320 m east at kT0 + 8 s, and the
    // fix lies 80 m and 2 s further on.
    rows[0] = rowOf(fleet[0], ahead, kT0 + 10s, trail, Json::array());
    // Again one second after the newest fix, as at the start; set before the samples are handed
    // over.
    clock.setWallTime(WallTime(std::chrono::seconds(1'700'000'011)));
    layer.setSamples(samplesOf(rows));

    QJsonObject facts;
    // Must be projected before the zoom changes below, because the test measures the close-up
    // frames along this line.
    const QPointF from = view.camera().project(kMadrid), to = view.camera().project(ahead);
    facts[QStringLiteral("fromX")] = from.x();
    facts[QStringLiteral("fromY")] = from.y();
    facts[QStringLiteral("toX")] = to.x();
    facts[QStringLiteral("toY")] = to.y();
    // Read right after the new samples, when the glide should have begun; the test requires it to
    // be true.
    facts[QStringLiteral("moving")] = layer.tickerRunning();

    // Taken before the clock advances, so the truck should still stand on its old fix.
    bool ok = save(QStringLiteral("frame_0.png"));
    // The clock adds up over both rounds, and the number itself goes into the file name. The
    // division rounds down, so the extra step makes each round last a little over 500 ms: with 16
    // ms frames, 32 steps or 512 ms.
    for (const int at : {500, 1000}) {
        // 500 ms of frames, as the display's frame ticker would run them.
        for (int step = 0; step < 500 / int(FrameTicker::kFrame.count()) + 1; ++step)
            clock.advance(FrameTicker::kFrame);
        // Saving comes first in the condition, so a failed picture doesn't stop the later ones
        // from being written.
        ok = save(QStringLiteral("frame_%1.png").arg(at)) && ok;
    }

    // The whole fleet, with the watched truck arrived.
    clock.advance(7000ms);
    view.moveCamera(view.camera().withZoom(12.25), false, MapEventKind::Move);
    // Gives the second wait its own 20 seconds. One turn of the event loop runs before the first
    // check, so the move can be handled before the tiles are asked whether they are settled.
    waited.restart();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The tiles of the new zoom, and the trails' image for the new camera.
    while ((!tiles->isSettled() || !layer.roadLayer()->isRasterCurrent(view.camera(), view.devicePixelRatioF())) &&
           waited.elapsed() < 20000) {
        view.update();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ok = save(QStringLiteral("fleet.png")) && ok;
    // After more than 8 s of animated time the ticker should have stopped, and the test requires
    // that.
    facts[QStringLiteral("settled")] = !layer.tickerRunning();

    QFile file(out.filePath(QStringLiteral("facts.json")));
    ok = file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(facts).toJson()) > 0 && ok;
    // Exit codes tell the failures apart: 2 for a missing argument, 3 for a tile server that
    // didn't start, 4 for a picture or the facts not written.
    return ok ? 0 : 4;
}
