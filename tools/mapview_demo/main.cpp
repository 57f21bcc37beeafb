// Shows the map view with tiles from an in-process loopback tile server and
// every kind of overlay. With --screenshot PATH it waits for the tiles, saves
// a screenshot of its window there and quits.
//
// With --style URL it shows that style's vector map through the map engine
// instead, without overlays; its screenshot waits until the map is fully
// drawn with its labels, and exits 1 with the reason when it is not in time.
#include "cartoweave/src/core/error_text.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "cartoweave/src/render/style_map_host.h"
#include "cartoweave/src/style/style_reader.h"
#include "cartoweave/src/text/glyph_source.h"
#include "platform/mapview/engine_frame_clock.h"
#include "platform/mapview/engine_time.h"
#include "platform/mapview/map_attribution.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/mapview/tile_layer.h"
#include "platform/mapview/vector_layers.h"
#include "platform/mapview/vector_tile_map_layer.h"
#include "tools/mapview_demo/loopback_tile_server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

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

// Draws a pin whose outline starts and ends at its tip, four pixels above the middle of the bottom
// edge; the left and right curves mirror each other. In the 48 by 56 box used in main the tip is
// at (24, 52). The marker's alignment depends on that point, so the two must be changed together.
std::shared_ptr<const MarkerContent> parkingPin() {
    return paintedContent([](QPainter& p, const QRectF& box) {
        const double w = box.width(), h = box.height();
        QPainterPath path;
        // Points are given relative to the box's corner, because the box need not start at zero.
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
        // The letter's square is measured by the width in both directions, so it is centred in the
        // round head and not in the full height, which includes the tip. At a width of 48 the
        // square is about 36.5 pixels a side and the letter 24 pixels high.
        p.drawText(QRectF(o.x() + 0.12 * w, o.y() + 0.08 * w, 0.76 * w, 0.76 * w), Qt::AlignCenter,
                   QStringLiteral("P"));
    });
}

// The plate is captured by value, so the painting callback does not depend on the caller's string,
// which in main is a temporary.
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
            // The tag starts 24 pixels above the box and ends 4 above it, so the top margin of 26
            // passed below covers it. It is centred and grows with the text: on the 44 pixel box
            // used in main, side margins of 40 leave room for a tag up to 124 wide. A longer plate
            // or a larger font needs wider margins.
            const QRectF tag(c.x() - tw / 2, box.top() - 24, tw, 20);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawRoundedRect(tag, 6, 6);
            p.setPen(QColor(0xFF202C3C));
            p.drawText(tag, Qt::AlignCenter, plate);
        },
        QMarginsF(40, 26, 40, 0));
}

// A real screenshot of the window from the display, saved as a PNG.
bool saveScreenshot(QWidget& view, const QString& path) {
    QScreen* screen = view.screen();
    QPixmap pixmap = screen ? screen->grabWindow(view.winId()) : QPixmap();
    // Grabbing from the display can yield nothing, for instance without a screen. The widget is
    // then rendered straight into a pixmap, so a picture can still be saved.
    if (pixmap.isNull() || pixmap.size().isEmpty()) pixmap = view.grab();
    return pixmap.save(path, "PNG");
}

std::optional<LatLng> latLngOf(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2) return std::nullopt;
    bool latOk = false, lonOk = false;
    const double lat = parts[0].trimmed().toDouble(&latOk);
    const double lon = parts[1].trimmed().toDouble(&lonOk);
    if (!latOk || !lonOk || !(lat >= -85.06 && lat <= 85.06) || !(lon >= -180 && lon <= 180)) return std::nullopt;
    return LatLng{lat, lon};
}

// The style's map in the view; with a screenshot path, saves it once the map
// is fully drawn and quits. The view must outlive the demo.
class StyleDemo : public QObject {
public:
    // The deadline starts running here and not in start(), and a single limit covers both reading
    // the style and drawing the map. The client is built from _time, so _time has to stay declared
    // before it.
    StyleDemo(MapView& view, QString url, std::optional<QString> screenshot, std::chrono::seconds limit)
        : _view(view),
          _url(std::move(url)),
          _screenshot(std::move(screenshot)),
          _deadline(limit),
          _limit(limit),
          _frames(systemClock(), systemTimers()),
          _client(std::make_shared<cartoweave::QtHttpClient>(_time)) {}

    ~StyleDemo() override {
        // Closing the client ends a read still under way: nothing to tell.
        _closing = true;
        // The layer's map reads the style: both go before the style does.
        if (_layer) {
            _view.removeLayer(_layer);
            delete _layer.data();
        }
        if (_style) _style->dispose();
        _client->close();
    }

    // Starts the read and returns; the rest happens in the event loop. styleRead adds the layer
    // when the read ends, and with a screenshot path a timer watches drawn() until the picture can
    // be taken. Without a path there is no timer and the deadline is not looked at, so the window
    // simply stays open.
    void start() {
        cartoweave::StyleEnvironment environment;
        environment.timers = &_time;
        environment.caches = nullptr;
        environment.executor = std::make_shared<cartoweave::QtExecutor>();
        // Labels are drawn from the style's glyph ranges.
        environment.glyphSources = cartoweave::GlyphSource::factory();
        const cartoweave::StyleReader reader(
            _url.toStdString(), std::nullopt, {{"User-Agent", "KorvelanMapView (org.korvelan.demo)"}}, {}, _client,
            false, cartoweave::StyleReader::defaultStyleCacheMaxAge, "es", std::move(environment));
        const cartoweave::Task<std::shared_ptr<cartoweave::Style>> read = reader.read();
        // The read can finish after this object is gone, so the callback holds a guarded pointer
        // and does nothing once that is null. The task is captured by value to keep it usable
        // inside the callback.
        QPointer<StyleDemo> self(this);
        read.onReady([self, read] {
            if (self) self->styleRead(read);
        });
        if (_screenshot) {
            auto* poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, [this, poll] {
                if (!drawn()) {
                    // Starting over here means that the two drawn polls must follow each other
                    // directly; a map that needs more work in between has to settle again.
                    _drawnPolls = 0;
                    if (_deadline.hasExpired()) {
                        poll->stop();
                        // Whether the layer exists tells how far things got: it is created only
                        // after the style has been read, so without it the read was what took too
                        // long.
                        fail(_layer ? "the map was not fully drawn" : "the style was not read");
                    }
                    return;
                }
                // Still drawn a poll later, after the view's last paint.
                if (++_drawnPolls < 2) {
                    // Painting the view again may give the map new work. If it does, the next poll
                    // finds the map undrawn and resets the count; if not, the second poll goes on
                    // to the screenshot.
                    _view.update();
                    return;
                }
                poll->stop();
                // repaint draws immediately, and the zero timer puts the grab off until control is
                // back in the event loop. The poll is stopped before this, so only one screenshot
                // is scheduled.
                _view.repaint();
                QTimer::singleShot(0, this, [this] {
                    if (saveScreenshot(_view, *_screenshot)) {
                        QCoreApplication::exit(0);
                    } else {
                        std::fprintf(stderr, "could not write %s\n", qPrintable(*_screenshot));
                        // Code 3 is for a picture that could not be written, which callers can
                        // tell apart from code 1 for a style or map that was not ready.
                        QCoreApplication::exit(3);
                    }
                });
            });
            poll->start(100);
        }
    }

private:
    void styleRead(const cartoweave::Task<std::shared_ptr<cartoweave::Style>>& read) {
        // Closing the client in the destructor can finish the read while this object is being
        // destroyed. The guarded pointer in start() is cleared only by the QObject destructor, so
        // it still lets the call through, and this flag catches it. A style that arrives this late
        // would have no owner, so it is disposed of at once.
        if (_closing) {
            if (!read.failed()) read.result()->dispose();
            return;
        }
        if (read.failed()) {
            std::fprintf(stderr, "the style %s could not be read: %s\n", qPrintable(_url),
                         cartoweave::errorText(read.exception()).c_str());
            QCoreApplication::exit(1);
            return;
        }
        // Kept as a member because the destructor has to dispose of the style, after the layer
        // that draws from it is gone.
        _style = read.result();
        cartoweave::StyleMapHost::Services services;
        // The services are plain pointers to members of this object, so the map must not outlive
        // it. The destructor meets this by deleting the layer first.
        services.frames = &_frames;
        services.clock = &_time;
        services.timers = &_time;
        auto map = std::make_unique<cartoweave::StyleMapHost>(cartoweave::StyleMapHost::layerOf(_style), services);
        _layer = new StyleMapLayer(std::move(map));
        _view.addLayer(_layer);
    }

    // Every tile of the view final, nothing queued and no frame asked for.
    bool drawn() const { return _layer && _layer->map().fullyDrawn() && !_layer->map().pump().tickerRunning(); }

    void fail(const char* what) {
        // The text passed in is the start of a sentence: with a limit of 60, "the style was not
        // read" is printed as "the style was not read within 60 s". The cast is needed because the
        // type of count() varies by platform while the format expects a long long.
        std::fprintf(stderr, "%s within %lld s\n", what, static_cast<long long>(_limit.count()));
        QCoreApplication::exit(1);
    }

    MapView& _view;
    QString _url;
    std::optional<QString> _screenshot;
    QDeadlineTimer _deadline;
    std::chrono::seconds _limit;
    // Order matters for these members: _client is initialised from _time, and members are
    // destroyed in reverse, so the client and the style pointer go before the clock and the frame
    // source.
    EngineTime _time;
    EngineFrameClock _frames;
    std::shared_ptr<cartoweave::QtHttpClient> _client;
    std::shared_ptr<cartoweave::Style> _style;
    QPointer<StyleMapLayer> _layer;
    int _drawnPolls = 0;
    bool _closing = false;
};

// The demo's window over the map view.
std::unique_ptr<MapView> demoView(const LatLng& center, double zoom) {
    MapOptions options;
    options.initialCenter = center;
    options.initialZoom = zoom;
    // main accepts the same range, 3 to 19, for --zoom, so a change here has to be repeated there
    // and in its error message.
    options.minZoom = 3;
    options.maxZoom = 19;
    auto view = std::make_unique<MapView>(options);
    view->setWindowTitle(QStringLiteral("Korvelan map view"));
    view->resize(1280, 720);
    return view;
}

// Qt takes "-style" and "--style" for its widget style: the address is taken
// out of the arguments before the application sees them.
std::optional<QString> takeStyleArgument(int& argc, char** argv) {
    // Compacts argv in place. kept never passes i, so an entry is not overwritten before it has
    // been read. "demo --style URL --zoom 5" becomes "demo --zoom 5" with argc 3, and URL is
    // returned. When the option is given more than once the last address wins; a final --style
    // with no value after it stays in the list.
    std::optional<QString> url;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if ((arg == "--style" || arg == "-style") && i + 1 < argc) {
            url = QString::fromLocal8Bit(argv[++i]);
        } else if (arg.startsWith("--style=") || arg.startsWith("-style=")) {
            url = QString::fromLocal8Bit(arg.mid(arg.indexOf('=') + 1));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Programs expect a null pointer after the last argument. kept is at most the old argc, so the
    // slot written here exists.
    argv[argc] = nullptr;
    return url;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<QString> styleUrl = takeStyleArgument(argc, argv);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption shot(QStringLiteral("screenshot"), QStringLiteral("Save a screenshot and quit."),
                            QStringLiteral("path"));
    parser.addOption(shot);
    QCommandLineOption style(QStringLiteral("style"),
                             QStringLiteral("Show this style's vector map through the map engine, without overlays."),
                             QStringLiteral("url"));
    parser.addOption(style);
    QCommandLineOption center(QStringLiteral("center"), QStringLiteral("Centre of the map."),
                              QStringLiteral("lat,lon"));
    parser.addOption(center);
    QCommandLineOption zoom(QStringLiteral("zoom"), QStringLiteral("Zoom level."), QStringLiteral("z"));
    parser.addOption(zoom);
    QCommandLineOption timeout(QStringLiteral("timeout"),
                               QStringLiteral("Seconds a screenshot of a style waits for the map to be drawn."),
                               QStringLiteral("s"), QStringLiteral("60"));
    parser.addOption(timeout);
    parser.addHelpOption();
    QStringList arguments = app.arguments();
    // The address was removed before the application was created, so it is put back for the
    // parser. After this, parser.isSet(style) works as it does for the other options.
    if (styleUrl) arguments << QStringLiteral("--style") << *styleUrl;
    parser.process(arguments);

    LatLng initialCenter = kMadrid;
    double initialZoom = 11.3;
    if (parser.isSet(center)) {
        const std::optional<LatLng> parsed = latLngOf(parser.value(center));
        if (!parsed) {
            std::fprintf(stderr, "--center wants lat,lon\n");
            return 2;
        }
        initialCenter = *parsed;
    }
    if (parser.isSet(zoom)) {
        bool ok = false;
        initialZoom = parser.value(zoom).toDouble(&ok);
        if (!ok || !(initialZoom >= 3 && initialZoom <= 19)) {
            std::fprintf(stderr, "--zoom wants a number from 3 to 19\n");
            return 2;
        }
    }
    bool timeoutOk = false;
    const int timeoutSeconds = parser.value(timeout).toInt(&timeoutOk);
    // Unlike in the map_render tool, a bad timeout is an error here and not raised to one second.
    // The check runs even when no style or screenshot is requested; the option's own default of 60
    // passes it.
    if (!timeoutOk || timeoutSeconds < 1) {
        std::fprintf(stderr, "--timeout wants a whole number of seconds\n");
        return 2;
    }

    if (parser.isSet(style)) {
        const std::unique_ptr<MapView> shown = demoView(initialCenter, initialZoom);
        MapView& view = *shown;
        std::optional<QString> screenshot;
        if (parser.isSet(shot)) screenshot = parser.value(shot);
        // Declared after the window's owner, so it is destroyed first. Its destructor still
        // removes a layer from the view and needs the view alive.
        StyleDemo demo(view, parser.value(style), screenshot, std::chrono::seconds(timeoutSeconds));
        view.show();
        demo.start();
        return app.exec();
    }

    // Declared before the view, so it outlives the layers that load from it. It lives on this same
    // thread and relies on its signals being delivered, so tiles are answered only while the event
    // loop runs; blocking the thread would stall them.
    demo::LoopbackTileServer server;
    if (!server.start()) {
        qCritical("could not listen on 127.0.0.1");
        return 2;
    }

    const std::unique_ptr<MapView> shown = demoView(initialCenter, initialZoom);
    MapView& view = *shown;

    auto network = std::make_shared<TileNetwork>();
    TileLayerOptions base;
    base.identity = QStringLiteral("demo-base");
    base.source = TileSource::xyz(server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"));
    base.userAgent = "KorvelanMapView (org.korvelan.demo)";
    // The pointer is kept besides being handed to the view because the screenshot code below asks
    // the layer whether it has settled.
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
    // The corners are stored as coordinates and projected with the camera passed in, so the ring
    // is worked out for that camera on each call. Both squares are listed in the same direction;
    // the hole appears because QPainterPath fills by the even-odd rule unless told otherwise.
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
    // Six circles in a row running north-east, from (40.33, -3.95) to (40.455, -3.60), with the
    // two colours taking turns: the first one listed goes to odd i.
    for (int i = 0; i < 6; ++i)
        waits.append(CircleMarker{
            {40.33 + 0.025 * i, -3.95 + 0.07 * i}, 4, i % 2 ? QColor(0xFFFFB300) : QColor(0xFFE53935), 1.5, Qt::white});
    view.addLayer(new CircleLayer(waits));

    Marker parking;
    parking.point = {40.46, -3.62};
    parking.size = {48, 56};
    // Matches the tip drawn by parkingPin. The tip is 4 pixels above the bottom of a 56 pixel box,
    // thus 24 below the centre, and 24 of the half height 28 is 6/7. A different marker size or
    // tip position needs a new fraction.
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
    // A factory and not a finished widget: each call creates a new label, so no widget exists
    // until one is asked for.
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
        // The path is copied into the function because it is called later from the event loop,
        // when this block has ended. The view is taken by reference and lives until main returns.
        // The exit code is 0 for a saved picture and 3 for a failed write, as in the style mode.
        auto save = [&view, path] { QCoreApplication::exit(saveScreenshot(view, path) ? 0 : 3); };
        auto* poll = new QTimer(&app);
        int waited = 0;
        QObject::connect(poll, &QTimer::timeout, &app, [&, save]() mutable {
            waited += 100;
            if ((baseLayer->isSettled() && aerialLayer->isSettled()) || waited > 20000) {
                // Stopped before the save is scheduled: the 300 ms wait is longer than the poll
                // interval, so a running poll would schedule the save again.
                poll->stop();
                // One more frame so that the last tiles are on the screen.
                QTimer::singleShot(300, &app, save);
            }
        });
        poll->start(100);
    }
    // Returns the code passed to exit by the screenshot function; without a screenshot the loop
    // runs until the window is closed. The view is then destroyed before the server it loads from.
    return app.exec();
}
