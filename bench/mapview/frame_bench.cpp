// One frame of a busy map at 1920 × 1080: a full raster tile layer, 200
// polylines of 300 points and 500 painted markers, at pixel ratios 1 and 2.
// "Still" repaints the same camera (markers animating, a tooltip); "Panning"
// moves the camera every frame, so the vector geometry is made again. The
// counters give the memory that the tile and marker layers keep for frames.
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/mapview/tile_layer.h"
#include "platform/mapview/vector_layers.h"
#include "tools/mapview_demo/loopback_tile_server.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>
#include <cmath>

using namespace korvelan;

namespace {

// Measures how long a map view takes to paint whole frames into an off-screen image. build() makes
// one view with three layers and leaves it in the shared `scene` pointer; each registered
// benchmark then calls frame(), which picks the visible layers, warms up, times the frames and
// reads counters from the layers. main() must create the application, build the scene, run the
// benchmarks and delete the scene in that order. Because `server` is declared before `view`, the
// view is destroyed first and the tile server outlives it.
struct Scene {
    demo::LoopbackTileServer server;
    std::unique_ptr<MapView> view;
    TileLayer* tiles = nullptr;
    MarkerLayer* markers = nullptr;
    PolylineLayer* lines = nullptr;
};

// Null until build() has run; frame() dereferences it without a check.
Scene* scene = nullptr;

void build(double zoom) {
    scene = new Scene;
    scene->server.start();
    MapOptions o;
    o.initialCenter = {40.4168, -3.7038};
    o.initialZoom = zoom;
    scene->view = std::make_unique<MapView>(o);
    scene->view->resize(1920, 1080);
    scene->view->show();
    TileLayerOptions t;
    t.identity = QStringLiteral("bench");
    t.source = TileSource::xyz(scene->server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"));
    scene->tiles = new TileLayer(t);
    scene->view->addLayer(scene->tiles);

    // The fixed seed gives the same lines and markers in every run. The lines draw from the
    // generator first, so changing their number or length also moves the markers.
    QRandomGenerator rng(42);
    // Same centre, zoom and size as the view, so the random points fall inside what it shows.
    const LatLngBounds area = MapCamera(o.initialCenter, zoom, 0, QSizeF(1920, 1080)).visibleBounds();
    auto randomPoint = [&] {
        return LatLng{area.south() + rng.generateDouble() * (area.north() - area.south()),
                      area.west() + rng.generateDouble() * (area.east() - area.west())};
    };
    QList<Polyline> lines;
    for (int i = 0; i < 200; ++i) {
        Polyline line;
        LatLng p = randomPoint();
        // At 1/900 of the visible width per point, a line of 300 points spans at most about a
        // third of the view.
        const double step = (area.east() - area.west()) / 900;
        double heading = rng.generateDouble() * 2 * M_PI;
        for (int k = 0; k < 300; ++k) {
            line.points.append(p);
            heading += (rng.generateDouble() - 0.5) * 0.4;
            // On a Mercator map a degree of latitude is drawn longer than one of longitude by
            // 1/cos(latitude). With cos(40.4°) near 0.76, the factor 0.75 keeps steps about
            // equally long on screen in all directions.
            p.latitude += std::sin(heading) * step * 0.75;
            p.longitude += std::cos(heading) * step;
        }
        line.color = QColor::fromHsv(int(rng.bounded(360)), 200, 220, 230);
        line.width = 5;
        line.borderWidth = 1.5;
        line.borderColor = QColor(255, 255, 255, 204);
        lines.append(line);
    }
    scene->lines = new PolylineLayer(lines);
    scene->view->addLayer(scene->lines);

    QList<Marker> markers;
    for (int i = 0; i < 500; ++i) {
        Marker m;
        m.point = randomPoint();
        m.size = {44, 44};
        const QString plate = QStringLiteral("%1 BCD").arg(1000 + i);
        m.content = paintedContent(
            [plate](QPainter& p, const QRectF& box) {
                p.setPen(QPen(Qt::white, 3));
                p.setBrush(QColor(0xFF202C3C));
                p.drawEllipse(box.center(), 18, 18);
                p.setPen(Qt::white);
                // The first two digits only: "1000 BCD" paints "10" and "1499 BCD" paints "14".
                p.drawText(box, Qt::AlignCenter, plate.left(2));
            },
            QMarginsF(0, 0, 0, 0));
        m.tooltip = plate;
        markers.append(m);
    }
    scene->markers = new MarkerLayer(markers);
    scene->view->addLayer(scene->markers);

    QElapsedTimer waited;
    waited.start();
    // No event loop runs yet, so replies are handled only by pumping events here. After 30 seconds
    // the benchmarks go ahead with whatever tiles have arrived.
    while (!scene->tiles->isSettled() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void frame(benchmark::State& state, qreal ratio, bool panning, int only = -1) {
    MapView& view = *scene->view;
    const auto layers = view.layers();
    // A negative `only` shows all layers; otherwise it is an index in the order build() added
    // them: 0 tiles, 1 polylines, 2 markers.
    for (int i = 0; i < layers.size(); ++i) layers[i]->setVisible(only < 0 || only == i);
    const MapCamera start = view.camera();
    QImage target(QSize(int(1920 * ratio), int(1080 * ratio)), QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, painting stays in 1920 × 1080 logical units while the image holds 3840 ×
    // 2160 pixels at ratio 2.
    target.setDevicePixelRatio(ratio);
    int i = 0;
    // Warm the caches (marker images, tile zoom, the lines' image for this
    // ratio, made on a worker thread) before measuring.
    {
        QPainter p(&target);
        view.renderFrame(p, MapFrame{start, ratio, false});
    }
    QElapsedTimer waited;
    waited.start();
    // Skipped when the lines are hidden. Events must run between frames so that the worker's
    // finished image can be taken in.
    while (scene->lines->isVisible() && !scene->lines->isRasterCurrent(start, ratio) && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QPainter p(&target);
        view.renderFrame(p, MapFrame{start, ratio, false});
    }
    for (auto _ : state) {
        // Offsets run from -20 to 19 pixels and then wrap. They are taken from `start`, not from
        // the last camera, so the view does not drift however many iterations run.
        const MapCamera camera = panning ? start.panned(QPointF((i++ % 40) - 20, 0)) : start;
        QPainter p(&target);
        view.renderFrame(p, MapFrame{camera, ratio, false});
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["tiles"] = scene->tiles->tileCount();
    // Memory kept for the frames: tiles scaled to the device, marker images.
    state.counters["tileCacheMB"] = double(scene->tiles->scaledBytes()) / (1 << 20);
    state.counters["markerCacheMB"] = double(scene->markers->cachedBytes()) / (1 << 20);
    // How much of the lines' image a frame blends, and in how many draws.
    const QImage linesImage = scene->lines->rasterImage();
    const QList<QRect> parts = scene->lines->rasterParts();
    double area = 0;
    for (const QRect& part : parts) area += double(part.width()) * part.height();
    state.counters["linesParts"] = double(parts.size());
    // A missing image gives 0 instead of dividing by zero. For example, two parts of 1920 × 540 in
    // a 3840 × 2160 image give 25.
    state.counters["linesBlendedPct"] =
        linesImage.isNull() ? 0.0 : 100 * area / (double(linesImage.width()) * linesImage.height());
    for (auto* l : layers) l->setVisible(true);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    build(11.4);
    for (qreal ratio : {1.0, 2.0}) {
        const std::string r = ratio == 1.0 ? "/ratio1" : "/ratio2";
        benchmark::RegisterBenchmark(("Frame/Still" + r).c_str(), [ratio](benchmark::State& s) {
            frame(s, ratio, false);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Frame/Panning" + r).c_str(), [ratio](benchmark::State& s) {
            frame(s, ratio, true);
        })->Unit(benchmark::kMillisecond);
        // The order must match the layer indices that frame() takes.
        const char* names[] = {"Tiles", "Polylines", "Markers"};
        for (int layer = 0; layer < 3; ++layer)
            benchmark::RegisterBenchmark(("Layer/" + std::string(names[layer]) + "/Panning" + r).c_str(),
                                         [ratio, layer](benchmark::State& s) { frame(s, ratio, true, layer); })
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The view is a widget, so it has to go while `app` still exists.
    delete scene;
    return 0;
}
