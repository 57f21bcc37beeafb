// Renders a style document to a PNG once the map is fully drawn:
//
//   korvelan-map-render --style URL --center lon,lat --zoom z --bearing deg
//                       --size WxH --ratio r --out file.png
//
// The style's sources, glyphs and tiles are fetched as the map engine
// fetches them (plain http is fine on loopback). Exits 0 with the image
// written, 1 when the style cannot be read or the map is not drawn in time,
// 2 on bad arguments.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cartoweave/src/core/error_text.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "cartoweave/src/render/style_map_host.h"
#include "cartoweave/src/style/style_reader.h"
#include "cartoweave/src/text/glyph_source.h"
#include "platform/mapview/engine_frame_clock.h"
#include "platform/mapview/engine_time.h"
#include "platform/time/clock.h"

namespace {

using namespace std::chrono_literals;

// Holds the arguments once parse has checked them, so main can use the numbers without testing
// them again. Width and height are logical pixels; the image gets them multiplied by ratio. The
// defaults matter only while parse is filling the struct, because a failed parse returns no
// Options at all.
struct Options {
    QString style;
    double longitude = 0, latitude = 0, zoom = 0, bearing = 0, ratio = 1;
    int width = 0, height = 0;
    QString out;
};

std::optional<double> number(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Checks the arguments in a fixed order and stops at the first failure, so error describes one
// problem and is written only when nullopt is returned. The timeout is not handled here; main
// reads it from the parser itself.
std::optional<Options> parse(QCommandLineParser& parser, QString& error) {
    Options o;
    o.style = parser.value(QStringLiteral("style"));
    o.out = parser.value(QStringLiteral("out"));
    if (o.style.isEmpty() || o.out.isEmpty()) {
        error = QStringLiteral("--style and --out are required");
        return std::nullopt;
    }
    const QStringList centre = parser.value(QStringLiteral("center")).split(QLatin1Char(','));
    // A wrong number of parts and an unreadable part both become NaN, which leaves a single test
    // to reject bad text and values out of range alike.
    const double lon = centre.size() == 2 ? number(centre[0]).value_or(NAN) : NAN;
    const double lat = centre.size() == 2 ? number(centre[1]).value_or(NAN) : NAN;
    // The range is written as a negated "inside" test on purpose. Comparisons with NaN are false,
    // so NaN fails the inside test and is refused; the form "lat < -85.06 || lat > 85.06" would
    // let it through.
    if (!(lat >= -85.06 && lat <= 85.06 && lon >= -180 && lon <= 180)) {
        error = QStringLiteral("--center wants lon,lat");
        return std::nullopt;
    }
    o.longitude = lon;
    o.latitude = lat;
    const auto zoom = number(parser.value(QStringLiteral("zoom")));
    const auto bearing = number(parser.value(QStringLiteral("bearing")));
    const auto ratio = number(parser.value(QStringLiteral("ratio")));
    // Each optional is tested before it is dereferenced, so the order within this condition
    // matters. A ratio of zero is refused because it would give an image without pixels. The
    // bearing has no range: a finite number such as -450 passes.
    if (!zoom || *zoom < 0 || *zoom > 22 || !bearing || !ratio || *ratio <= 0 || *ratio > 4) {
        error = QStringLiteral("--zoom (0 to 22), --bearing and --ratio (0 to 4) want numbers");
        return std::nullopt;
    }
    o.zoom = *zoom;
    o.bearing = *bearing;
    o.ratio = *ratio;
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    bool wOk = false, hOk = false;
    // "512x256" splits into two parts. "512" or "1x2x3" skips the conversion and leaves both flags
    // false, so it ends in the same error as text that is not a number.
    if (size.size() == 2) {
        o.width = size[0].toInt(&wOk);
        o.height = size[1].toInt(&hOk);
    }
    if (!wOk || !hOk || o.width < 1 || o.height < 1 || o.width > 8192 || o.height > 8192) {
        error = QStringLiteral("--size wants WxH (1 to 8192)");
        return std::nullopt;
    }
    return o;
}

// Runs the event loop until the condition holds or the time is up.
template <typename Condition>
bool runUntil(Condition condition, std::chrono::milliseconds limit) {
    // The condition is tested before the deadline in each round, so one that already holds
    // succeeds even when no time is left. It runs on this thread between batches of events and
    // should therefore be cheap and must not block.
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Labels the glyph ranges cannot draw are laid out with the platform's
    // fonts, which need a GUI application; the tool shows no window. The GUI
    // application would take "--style" for itself: it sees no arguments.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // QGuiApplication keeps a reference to this count, so it has to be a variable that lives as
    // long as app does. The complete argument list was copied beforehand and goes to the parser
    // directly.
    int guiArgc = 1;
    QGuiApplication app(guiArgc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders a map style to a PNG once the map is fully drawn."));
    parser.addHelpOption();
    // An option registered without a fallback reads as an empty string when it is left out, which
    // is how parse notices that style or out is missing.
    const auto option = [&](const char* name, const char* help, const char* value, const char* fallback = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value));
        if (fallback != nullptr) o.setDefaultValue(QString::fromLatin1(fallback));
        parser.addOption(o);
    };
    option("style", "Address of the style document.", "url");
    option("center", "Centre of the map.", "lon,lat", "0,0");
    option("zoom", "Zoom level.", "z", "0");
    option("bearing", "Bearing in degrees, clockwise from north.", "deg", "0");
    option("size", "Size of the map in logical pixels.", "WxH", "512x512");
    option("ratio", "Device pixels per logical pixel.", "r", "1");
    option("out", "The PNG file to write.", "file.png");
    option("timeout", "Seconds to wait for the map to be drawn.", "s", "60");
    // On --help or an unknown option, process ends the program itself, so the code below runs only
    // with options the parser knows.
    parser.process(arguments);

    QString error;
    const std::optional<Options> options = parse(parser, error);
    if (!options) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    // toInt gives 0 for text that is not a whole number, and max raises that and negative values
    // to one second. The limit is applied twice, to reading the style and then to drawing, so the
    // default of 60 allows about 120 seconds in total.
    const std::chrono::seconds limit{std::max(1, parser.value(QStringLiteral("timeout")).toInt())};

    korvelan::EngineTime time;
    korvelan::EngineFrameClock frames(korvelan::systemClock(), korvelan::systemTimers());
    cartoweave::StyleEnvironment environment;
    environment.timers = &time;
    environment.caches = nullptr;
    environment.executor = std::make_shared<cartoweave::QtExecutor>();
    // Labels are drawn from the style's glyph ranges.
    environment.glyphSources = cartoweave::GlyphSource::factory();
    auto client = std::make_shared<cartoweave::QtHttpClient>(time);
    const cartoweave::StyleReader reader(options->style.toStdString(), std::nullopt,
                                         {{"User-Agent", "Korvelan map renderer"}}, {}, client, false,
                                         cartoweave::StyleReader::defaultStyleCacheMaxAge, "es", environment);
    const cartoweave::Task<std::shared_ptr<cartoweave::Style>> read = reader.read();
    if (!runUntil([&] { return read.isReady(); }, limit)) {
        std::fprintf(stderr, "the style was not read in time\n");
        return 1;
    }
    // A task that is ready may still have failed, so this is asked before the result is taken.
    if (read.failed()) {
        std::fprintf(stderr, "the style could not be read: %s\n", cartoweave::errorText(read.exception()).c_str());
        return 1;
    }
    const std::shared_ptr<cartoweave::Style> style = read.result();
    // From here on a failure sets status instead of returning, so the style is disposed of and the
    // client closed on these paths too. The inner block destroys the host before that happens, and
    // before the clock and frame objects it was given by pointer.
    int status = 0;
    {
        cartoweave::StyleMapHost::Services services;
        services.frames = &frames;
        services.clock = &time;
        services.timers = &time;
        cartoweave::StyleMapHost host(cartoweave::StyleMapHost::layerOf(style), services);
        host.insert(cartoweave::AppLifecycle::resumed);
        // A bearing turns the map the other way on the screen.
        const cartoweave::ViewCamera camera{
            cartoweave::GridCamera{options->zoom, options->latitude, options->longitude,
                                   static_cast<double>(options->width), static_cast<double>(options->height)},
            -options->bearing};
        host.build(camera, options->ratio);
        // Drawn once every tile is final, the pump idle and no frame asked for.
        const bool drawn = runUntil([&] { return host.fullyDrawn() && !host.pump().tickerRunning(); }, limit);
        if (!drawn) {
            std::fprintf(stderr, "the map was not fully drawn in time\n");
            status = 1;
        } else {
            // Rounding up keeps a partly covered last column or row: 333 logical pixels at ratio
            // 1.5 make 499.5, so the image is 500 wide.
            auto buffer =
                cartoweave::render::PixelBuffer::create(static_cast<int>(std::ceil(options->width * options->ratio)),
                                                        static_cast<int>(std::ceil(options->height * options->ratio)));
            if (!buffer) {
                std::fprintf(stderr, "no image of that size\n");
                status = 1;
            } else {
                host.paint(*buffer);
                // This QImage uses the buffer's memory without copying it, so the buffer must stay
                // alive until the save is done. The stride is passed along because a row may take
                // more bytes than its pixels need.
                const QImage image(buffer->data(), buffer->width(), buffer->height(), buffer->stride(),
                                   QImage::Format_ARGB32_Premultiplied);
                if (!image.save(options->out, "PNG")) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(options->out));
                    status = 1;
                }
            }
        }
    }
    style->dispose();
    client->close();
    return status;
}
