// Shows the map view with tiles from an in-process loopback tile server and
// every kind of overlay. With --screenshot PATH it waits for the tiles, saves
// a screenshot of its window there and quits.
#include "platform/mapview/map_attribution.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/mapview/tile_layer.h"
#include "platform/mapview/vector_layers.h"
#include "tools/mapview_demo/loopback_tile_server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>

using namespace korvelan;

namespace {

const LatLng kMadrid{40.4168, -3.7038};

QList<Polyline> trails() {
    QList<Polyline> out;
    const QColor colours[] = {QColor(0xE6, 0x1E, 0x8C, 230), QColor(0x1E, 0x88, 0xE5, 230),
                              QColor(0x43, 0xA0, 0x47, 230), QColor(0xE5, 0x39, 0x35, 230)};
    for (int t = 0; t < 4; ++t) {
        Polyline line;
        for (int i = 0; i <= 60; ++i) {
            const double f = i / 60.0;
            line.points.append(
                {kMadrid.latitude - 0.12 + 0.07 * t + 0.05 * std::sin(f * 6 + t), kMadrid.longitude - 0.3 + 0.6 * f});
        }
        line.color = colours[t];
        line.width = 5;
        line.borderWidth = 1.5;
        line.borderColor = QColor(255, 255, 255, 204);
        out.append(line);
    }
    return out;
}

std::shared_ptr<const MarkerContent> parkingPin() {
    return paintedContent([](QPainter& p, const QRectF& box) {
        const double w = box.width(), h = box.height();
        QPainterPath path;
        const QPointF o = box.topLeft();
        path.moveTo(o + QPointF(w / 2, h - 4));
        path.cubicTo(o + QPointF(w / 2 - 3, h - 10), o + QPointF(4, 0.57 * h), o + QPointF(4, 0.39 * h));
        path.cubicTo(o + QPointF(4, 0.19 * h), o + QPointF(0.27 * w, 3), o + QPointF(w / 2, 3));
        path.cubicTo(o + QPointF(0.73 * w, 3), o + QPointF(w - 4, 0.19 * h), o + QPointF(w - 4, 0.39 * h));
        path.cubicTo(o + QPointF(w - 4, 0.57 * h), o + QPointF(w / 2 + 3, h - 10), o + QPointF(w / 2, h - 4));
        path.closeSubpath();
        QLinearGradient g(box.topLeft(), box.bottomRight());
        g.setColorAt(0, QColor(0xFF327CF4));
        g.setColorAt(1, QColor(0xFF1959D1));
        p.fillPath(path, g);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(int(0.5 * w));
        f.setWeight(QFont::ExtraBold);
        p.setFont(f);
        p.drawText(QRectF(o.x() + 0.12 * w, o.y() + 0.08 * w, 0.76 * w, 0.76 * w), Qt::AlignCenter,
                   QStringLiteral("P"));
    });
}

std::shared_ptr<const MarkerContent> truckBadge(const QString& plate) {
    // The plate tag stands above the badge's box: drawn outside it.
    return paintedContent(
        [plate](QPainter& p, const QRectF& box) {
            const QPointF c = box.center();
            p.setPen(QPen(Qt::white, 3));
            p.setBrush(QColor(0xFF202C3C));
            p.drawEllipse(c, 18, 18);
            p.setPen(QPen(Qt::white, 2));
            p.drawRect(QRectF(c.x() - 9, c.y() - 5, 12, 9));
            p.drawRect(QRectF(c.x() + 3, c.y() - 2, 6, 6));
            QFont f(QStringLiteral("DejaVu Sans"));
            f.setPixelSize(12);
            f.setWeight(QFont::ExtraBold);
            p.setFont(f);
            const double tw = QFontMetricsF(f).horizontalAdvance(plate) + 14;
            const QRectF tag(c.x() - tw / 2, box.top() - 24, tw, 20);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawRoundedRect(tag, 6, 6);
            p.setPen(QColor(0xFF202C3C));
            p.drawText(tag, Qt::AlignCenter, plate);
        },
        QMarginsF(40, 26, 40, 0));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption shot(QStringLiteral("screenshot"), QStringLiteral("Save a screenshot and quit."),
                            QStringLiteral("path"));
    parser.addOption(shot);
    parser.addHelpOption();
    parser.process(app);

    demo::LoopbackTileServer server;
    if (!server.start()) {
        qCritical("could not listen on 127.0.0.1");
        return 2;
    }

    MapOptions options;
    options.initialCenter = kMadrid;
    options.initialZoom = 11.3;
    options.minZoom = 3;
    options.maxZoom = 19;
    MapView view(options);
    view.setWindowTitle(QStringLiteral("Korvelan map view"));
    view.resize(1280, 720);

    auto network = std::make_shared<TileNetwork>();
    TileLayerOptions base;
    base.identity = QStringLiteral("demo-base");
    base.source = TileSource::xyz(server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"));
    base.userAgent = "KorvelanMapView (org.korvelan.demo)";
    auto* baseLayer = new TileLayer(base, network);
    view.addLayer(baseLayer);

    // A WMS layer clipped to a ring (even-odd: the inner square is a hole).
    TileLayerOptions aerial;
    aerial.identity = QStringLiteral("aerial-demo");
    WmsOptions wms;
    wms.baseUrl = server.baseUrl() + QStringLiteral("/wms?");
    wms.layers = QStringLiteral("demo");
    wms.version = QStringLiteral("1.3.0");
    aerial.source = TileSource::wms(wms);
    aerial.maxNativeZoom = 10;
    aerial.userAgent = base.userAgent;
    auto* aerialLayer = new TileLayer(aerial, network);
    aerialLayer->setClipper([](const MapCamera& camera) {
        QPainterPath path;
        QPolygonF outer, inner;
        for (LatLng p : {LatLng{40.55, -3.55}, LatLng{40.55, -3.35}, LatLng{40.38, -3.35}, LatLng{40.38, -3.55}})
            outer << camera.project(p);
        for (LatLng p : {LatLng{40.50, -3.50}, LatLng{40.50, -3.42}, LatLng{40.44, -3.42}, LatLng{40.44, -3.50}})
            inner << camera.project(p);
        path.addPolygon(outer);
        path.closeSubpath();
        path.addPolygon(inner);
        path.closeSubpath();
        return path;
    });
    view.addLayer(aerialLayer);

    Polygon zone;
    zone.points = {{40.45, -3.80}, {40.47, -3.74}, {40.44, -3.70}, {40.41, -3.75}};
    zone.fillColor = QColor(0x21, 0x96, 0xF3, 64);
    zone.borderColor = QColor(0x21, 0x96, 0xF3);
    zone.borderWidth = 3;
    view.addLayer(new PolygonLayer({zone}));
    view.addLayer(new PolylineLayer(trails()));

    QList<CircleMarker> waits;
    for (int i = 0; i < 6; ++i)
        waits.append(CircleMarker{
            {40.33 + 0.025 * i, -3.95 + 0.07 * i}, 4, i % 2 ? QColor(0xFFFFB300) : QColor(0xFFE53935), 1.5, Qt::white});
    view.addLayer(new CircleLayer(waits));

    Marker parking;
    parking.point = {40.46, -3.62};
    parking.size = {48, 56};
    parking.alignment = {0, -6.0 / 7.0};
    parking.content = parkingPin();
    parking.tooltip = QStringLiteral("Parking Norte");
    parking.cursor = Qt::PointingHandCursor;
    Marker truck;
    truck.point = {40.40, -3.70};
    truck.size = {44, 44};
    truck.content = truckBadge(QStringLiteral("1234 ABC"));
    truck.tooltip = QStringLiteral("Camión 1234 ABC");
    truck.cursor = Qt::PointingHandCursor;
    Marker card;
    card.point = {40.36, -3.52};
    card.size = {150, 40};
    card.alignment = {0, -1};
    card.key = QStringLiteral("demo-card");
    card.makeWidget = [] {
        auto* label = new QLabel(QStringLiteral("Muelle 3 · 12 min"));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(
            QStringLiteral("background: #19212D; color: white; border: 2px solid white; border-radius: 8px;"));
        return label;
    };
    view.addLayer(new MarkerLayer({parking, truck, card}));

    auto* banner = new QLabel(QStringLiteral("Mapa de demostración · teselas locales"));
    banner->setStyleSheet(QStringLiteral(
        "background: rgba(32,44,60,220); color: white; padding: 8px 14px; border-radius: 10px; font-size: 14px;"));
    view.addOverlay(banner, MapView::anchored(std::nullopt, 12, std::nullopt, std::nullopt));

    AttributionOptions credits;
    credits.text = QStringLiteral("© Korvelan demo tiles");
    credits.tooltip = QStringLiteral("Fuentes del mapa");
    AttributionSection section;
    section.lines.append({AttributionSection::Line::Kind::Text,
                          QStringLiteral("Las imágenes no son en directo. La fecha y el detalle varían según la zona."),
                          {}});
    credits.sections = {section};
    view.addOverlay(new MapAttribution(credits), MapView::anchored(std::nullopt, std::nullopt, 4, 4, 430));

    view.show();

    if (parser.isSet(shot)) {
        const QString path = parser.value(shot);
        auto save = [&view, path] {
            // A real screenshot of the window from the display.
            QScreen* screen = view.screen();
            QPixmap pixmap = screen ? screen->grabWindow(view.winId()) : QPixmap();
            if (pixmap.isNull() || pixmap.size().isEmpty()) pixmap = view.grab();
            const bool ok = pixmap.save(path, "PNG");
            QCoreApplication::exit(ok ? 0 : 3);
        };
        auto* poll = new QTimer(&app);
        int waited = 0;
        QObject::connect(poll, &QTimer::timeout, &app, [&, save]() mutable {
            waited += 100;
            if ((baseLayer->isSettled() && aerialLayer->isSettled()) || waited > 20000) {
                poll->stop();
                // One more frame so that the last tiles are on the screen.
                QTimer::singleShot(300, &app, save);
            }
        });
        poll->start(100);
    }
    return app.exec();
}
