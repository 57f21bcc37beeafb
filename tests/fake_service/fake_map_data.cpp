// The development map data: the PMTiles archives with byte ranges, the glyph
// ranges of the style's fonts (both written at build time by
// tools/map_data), and stand-ins for the imagery services: XYZ tiles and a
// WMS GetMap responder that paint the demo map as seen from above (sea,
// fields, built-up land, parks and roads), muted for the mosaic and sharp for
// the national services.
#include "tests/fake_service/fake_korvelan_service.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <cmath>
#include <numbers>
#include <optional>
#include <variant>

#include "tools/map_data/map_data.h"

#ifndef KORVELAN_MAP_DATA_DIR
// Applies only when the build defines no directory of its own. It has to be a string literal,
// because dataFile joins it to "/" at compile time.
#define KORVELAN_MAP_DATA_DIR ""
#endif

namespace korvelan::testing {

namespace {

// Half the width of the Web Mercator square in metres. The map runs from minus to plus this value
// on both axes, so a tile at zoom z is 2 * kOriginShift / 2^z metres wide.
constexpr double kOriginShift = 20037508.342789244;
// Caps one partial reply at 16777216 bytes. A longer range is cut short; a request without a Range
// header is not capped.
constexpr qint64 kMaxRangeBytes = 16 * 1024 * 1024;

// Joins without checking anything, so names taken from a request have to pass safeSegment first.
QString dataFile(const QString& relative) { return QStringLiteral(KORVELAN_MAP_DATA_DIR "/") + relative; }

// Accepts a name only when it is a single path component, since these names become part of a file
// path. Both kinds of slash are refused, and "." and ".." only as whole names: "a..b" passes.
bool safeSegment(const QString& segment) {
    return !segment.isEmpty() && !segment.contains(QLatin1Char('/')) && !segment.contains(QLatin1Char('\\')) &&
           segment != QLatin1String(".") && segment != QLatin1String("..");
}

// One "bytes=" range of a file of `size` bytes, as [first, last]; none when it
// cannot be satisfied.
std::optional<std::pair<qint64, qint64>> byteRange(const QByteArray& header, qint64 size) {
    // Either number may be missing, but a list such as "bytes=0-9,20-29" does not match and ends
    // as a 416 in fileReply.
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const auto match = pattern.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch() || size <= 0) return std::nullopt;
    const QString a = match.captured(1), b = match.captured(2);
    if (a.isEmpty() && b.isEmpty()) return std::nullopt;
    if (a.isEmpty()) {  // the last n bytes
        // Limiting n to the file size keeps the start from going negative. Of 2000 bytes,
        // "bytes=-500" gives [1500, 1999] and "bytes=-5000" gives the whole file.
        const qint64 n = std::min(b.toLongLong(), size);
        if (n <= 0) return std::nullopt;
        return std::pair{size - n, size - 1};
    }
    const qint64 first = a.toLongLong();
    // An open end, or one past the file, stops at the last byte: for 1000 bytes, "bytes=900-5000"
    // gives [900, 999].
    const qint64 last = b.isEmpty() ? size - 1 : std::min(b.toLongLong(), size - 1);
    if (first >= size || last < first) return std::nullopt;
    return std::pair{first, last};
}

// Answers 200 with the whole file when there is no Range header, 206 with the asked part, 416 with
// the file size when the range cannot be met, and 404 when the file does not open.
FakeReply fileReply(const RecordedRequest& request, const QString& path, const QByteArray& contentType) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return FakeReply::error(404, QStringLiteral("Not Found"));
    const qint64 size = file.size();
    const QByteArray range = request.header("Range");
    if (range.isEmpty()) {
        return FakeReply::raw(200, file.readAll(), contentType).withHeader("Accept-Ranges", "bytes");
    }
    const auto wanted = byteRange(range, size);
    if (!wanted) {
        return FakeReply::empty(416).withHeader("Content-Range", "bytes */" + QByteArray::number(size));
    }
    // Both ends are inclusive, hence the + 1. Content-Range below is built from this length and
    // not from the asked end, so a client sees where a capped reply stopped: "bytes=0-" on a 20
    // MiB file reports 0-16777215/20971520.
    const qint64 length = std::min(wanted->second - wanted->first + 1, kMaxRangeBytes);
    file.seek(wanted->first);
    return FakeReply::raw(206, file.read(length), contentType)
        .withHeader("Accept-Ranges", "bytes")
        .withHeader("Content-Range", "bytes " + QByteArray::number(wanted->first) + '-' +
                                         QByteArray::number(wanted->first + length - 1) + '/' +
                                         QByteArray::number(size));
}

// Hashes a grid cell and a salt to a number that depends on nothing else, so neighbouring tiles
// painted in separate requests agree on the ground they share. Different salts give unrelated
// patterns over the same cells.
quint32 mix(qint64 a, qint64 b, quint32 salt) {
    // The casts come before the arithmetic because unsigned overflow wraps, while signed overflow
    // would be undefined; cells west or south of the origin are negative.
    quint64 h = quint64(a) * 0x9E3779B97F4A7C15ull ^ (quint64(b) + 0x632BE59BD9B4E019ull + salt);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return quint32(h);
}

// Smooth noise in [0, 1) at a point in Web Mercator metres, varying over
// about `scale` metres: patches of ground rather than squares.
double smoothNoise(double mx, double my, double scale, quint32 salt) {
    const double gx = mx / scale, gy = my / scale;
    // floor and not a plain cast, which would round towards zero and fold the cells on both sides
    // of the origin into one. A gx of -0.25 gives cell -1 and fraction 0.75.
    const qint64 ix = qint64(std::floor(gx)), iy = qint64(std::floor(gy));
    // The curve is flat at 0 and 1, so the slope does not jump where two cells meet and no grid
    // lines show.
    const auto ease = [](double t) { return t * t * (3 - 2 * t); };
    const double fx = ease(gx - double(ix)), fy = ease(gy - double(iy));
    // Corner values run from 0 to 1023/1024, which keeps the result below 1. Adjacent cells hash
    // the same corner index and so meet at the same value.
    const auto at = [salt](qint64 x, qint64 y) { return double(mix(x, y, salt) % 1024) / 1024.0; };
    const double top = at(ix, iy) + fx * (at(ix + 1, iy) - at(ix, iy));
    const double bottom = at(ix, iy + 1) + fx * (at(ix + 1, iy + 1) - at(ix, iy + 1));
    return top + fy * (bottom - top);
}

// Returns a at t = 0 and b at t = 1, channel by channel, and the result is always opaque. Channels
// 140 and 180 at t = 0.5 give 160.
QRgb blend(QRgb a, QRgb b, double t) {
    const auto channel = [t](int x, int y) { return std::clamp(int(std::lround(x + (y - x) * t)), 0, 255); };
    return qRgb(channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)), channel(qBlue(a), qBlue(b)));
}

// Open land seen from above: dry fields and scrub in irregular patches; the
// sharp national imagery also shows the tracks between some of the fields.
QRgb groundAt(double mx, double my, double metresPerPixel, bool sharp) {
    // In 256-pixel tiles this starts at zoom 10, where a pixel is about 153 metres; at zoom 9 it
    // is about 306.
    if (sharp && metresPerPixel < 160) {
        const double parcel = 2400;
        const qint64 px = qint64(std::floor(mx / parcel)), py = qint64(std::floor(my / parcel));
        // Distances in metres from the parcel's west and south edges, since my grows northwards.
        const double fx = (mx / parcel - double(px)) * parcel, fy = (my / parcel - double(py)) * parcel;
        // At least one pixel wide: the ground is sampled once per pixel, and a 6 metre track would
        // otherwise break up into scattered dots when zoomed out.
        const double track = std::max(6.0, metresPerPixel);
        // About two edges in three carry a track. Halving one index makes neighbouring parcels
        // share the decision, so a track usually runs on for two parcels, 4800 metres, before it
        // may stop.
        if ((fx < track && mix(px, py / 2, 13) % 3 != 0) || (fy < track && mix(px / 2, py, 17) % 3 != 0))
            return 0xFFC9C3B6;
    }
    const double large = smoothNoise(mx, my, 9000, 7), small = smoothNoise(mx, my, 1700, 11);
    QRgb colour = blend(0xFF8C8A5C, 0xFFB4A27A, large);
    // Small-patch noise up to 0.45 adds no green; above that the share grows and stops at 0.7,
    // reached at 0.95.
    colour = blend(colour, 0xFF6F7C4A, std::clamp((small - 0.45) * 1.4, 0.0, 0.7));
    if (metresPerPixel < 3) {
        // Grain from -5 to 4 on cells of 2 metres, added equally to the three channels so that it
        // changes brightness and not hue. In 256-pixel tiles it appears from zoom 16, at about 2.4
        // metres a pixel.
        const int grain = int(mix(qint64(mx / 2), qint64(my / 2), 1) % 10) - 5;
        colour = qRgb(std::clamp(qRed(colour) + grain, 0, 255), std::clamp(qGreen(colour) + grain, 0, 255),
                      std::clamp(qBlue(colour) + grain, 0, 255));
    }
    return colour;
}

// Built on the first call and kept for the rest of the run, so every tile is made from the same
// options and the returned reference stays valid.
const mapdata::Options& mapOptions() {
    static const mapdata::Options options = [] {
        mapdata::Options o;
        o.naturalEarth = KORVELAN_NATURAL_EARTH;
        return o;
    }();
    return options;
}

// A width of 0 suits fills, which ignore it; a line that has it is still drawn, at the minimum
// width paintMap sets.
struct Look {
    QColor fill;
    double width = 0;  // lines: width in pixels at zoom 14
};

// How a feature of the demo map looks from above; none for what imagery
// does not show (names, borders).
std::optional<Look> lookOf(const std::string& layer, const std::string& cls) {
    if (layer == "water") return Look{QColor(0x2E, 0x4E, 0x5C)};
    if (layer == "park") return Look{QColor(0x4F, 0x66, 0x3A)};
    if (layer == "landuse") return Look{cls == "industrial" ? QColor(0xA7, 0xA5, 0x9E) : QColor(0x8E, 0x86, 0x7C)};
    if (layer != "transportation") return std::nullopt;
    if (cls == "motorway") return Look{QColor(0x9C, 0x98, 0x90), 9};
    if (cls == "primary" || cls == "trunk") return Look{QColor(0xB2, 0xAD, 0xA3), 7};
    if (cls == "secondary" || cls == "tertiary") return Look{QColor(0xB8, 0xB3, 0xA9), 5};
    return Look{QColor(0xBD, 0xB8, 0xAE), 3};
}

// Gives an empty text when there is no class or it is not a string, which lookOf treats as the
// general case of its layer. The type is tested first because std::get throws on another
// alternative.
std::string classOf(const cartoweave::testing::MvtFeatureSpec& feature) {
    for (const auto& [key, value] : feature.properties) {
        if (key == "class" && std::holds_alternative<std::string>(value)) return std::get<std::string>(value);
    }
    return {};
}

// The demo map over the Web Mercator box, drawn from its tiles at the zoom
// nearest the asked resolution (the streets up to their last zoom).
void paintMap(QPainter& painter, double minX, double maxY, double metresPerPixel, int width, int height) {
    // The zoom whose 256-pixel tiles have this resolution: 9.55 metres a pixel gives 14. Finer
    // requests stay at 14 and enlarge its shapes.
    const int zoom = std::clamp(int(std::lround(std::log2(2 * kOriginShift / (256 * metresPerPixel)))), 0, 14);
    const int n = 1 << zoom;
    const double size = 2 * kOriginShift / n;
    const double maxX = minX + width * metresPerPixel, minY = maxY - height * metresPerPixel;
    // The tile range is cut to the world, and a box wholly outside it leaves the range empty. Rows
    // count from the north, so the top edge maxY gives the first row.
    const int x0 = std::max(0, int(std::floor((minX + kOriginShift) / size)));
    const int x1 = std::min(n - 1, int(std::floor((maxX + kOriginShift) / size)));
    const int y0 = std::max(0, int(std::floor((kOriginShift - maxY) / size)));
    const int y1 = std::min(n - 1, int(std::floor((kOriginShift - minY) / size)));
    // Widths halve with each zoom below 14: at zoom 12 the factor is 0.25 and a motorway of 9
    // pixels becomes 2.25.
    const double zoomScale = std::exp2(double(zoom) - 14);
    // The streets come second and so cover the world archive where both have something.
    for (const mapdata::Archive archive : {mapdata::Archive::world, mapdata::Archive::streets}) {
        for (int tx = x0; tx <= x1; ++tx) {
            for (int ty = y0; ty <= y1; ++ty) {
                // Pixels per tile unit, with 4096 units along a tile's side. For a 256-pixel tile
                // at its own zoom this is 0.0625.
                const double unit = size / 4096 / metresPerPixel;
                painter.save();
                painter.setTransform(QTransform(unit, 0, 0, unit, (-kOriginShift + tx * size - minX) / metresPerPixel,
                                                (maxY - kOriginShift + ty * size) / metresPerPixel));
                // Set after the transform, so it is in tile units. It keeps shapes that run past
                // the tile's edge from being painted over its neighbours.
                painter.setClipRect(QRectF(0, 0, 4096, 4096));
                for (const auto& layer : mapdata::tileLayers(mapOptions(), archive, zoom, tx, ty)) {
                    for (const auto& feature : layer.features) {
                        const auto look = lookOf(layer.name, classOf(feature));
                        if (!look) continue;
                        QPainterPath path;
                        // With the odd-even rule a ring inside another becomes a hole, whichever
                        // way its points turn.
                        path.setFillRule(Qt::OddEvenFill);
                        for (const auto& part : feature.parts) {
                            if (part.empty()) continue;
                            path.moveTo(part.front().x, part.front().y);
                            for (std::size_t i = 1; i < part.size(); ++i) path.lineTo(part[i].x, part[i].y);
                            if (feature.type == cartoweave::testing::MvtGeomType::polygon) path.closeSubpath();
                        }
                        if (feature.type == cartoweave::testing::MvtGeomType::polygon) {
                            painter.fillPath(path, look->fill);
                        } else if (feature.type == cartoweave::testing::MvtGeomType::lineString) {
                            const double pixels = std::max(0.8, look->width * zoomScale);
                            // The painter's transform scales the pen too, so the width is turned
                            // back into tile units: 9 pixels at 0.0625 pixels a unit is a pen of
                            // 144.
                            QPen pen(look->fill, pixels / unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
                            painter.strokePath(path, pen);
                        }
                    }
                }
                painter.restore();
            }
        }
    }
}

// Paints the ground pixel by pixel, the map over it, then the haze if not sharp, and returns a
// PNG. The box and the image need the same proportions, because the metres per pixel come from the
// width alone.
QByteArray paintTile(double minX, double minY, double maxX, double maxY, int width, int height, bool sharp) {
    QImage image(width, height, QImage::Format_RGB32);
    const double metresPerPixel = (maxX - minX) / width;
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        // Row 0 is the northern edge, and the half step samples the middle of the pixel.
        const double my = maxY - (row + 0.5) / height * (maxY - minY);
        for (int col = 0; col < width; ++col) {
            line[col] = groundAt(minX + (col + 0.5) / width * (maxX - minX), my, metresPerPixel, sharp);
        }
    }
    {
        // The inner block ends the painter before the pixels are changed directly again and the
        // image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintMap(painter, minX, maxY, metresPerPixel, width, height);
    }
    if (!sharp) {
        // Muted and bluish: the mosaic is ten metres a pixel, seen through haze.
        for (int row = 0; row < height; ++row) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
            for (int col = 0; col < width; ++col) line[col] = blend(line[col], 0xFF909AA2, 0.25);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Serves both kinds of service on one route: a "request" query parameter makes it WMS, otherwise
// the path is read as an XYZ tile.
FakeReply imageryReply(const RecordedRequest& request, const RouteCaptures& captures) {
    const bool mosaic = captures.value(QStringLiteral("id")) == QLatin1String("mosaic");
    const auto getMap = request.queryValue(QStringLiteral("request"));
    if (getMap) {
        if (getMap->compare(QLatin1String("GetMap"), Qt::CaseInsensitive) != 0)
            return FakeReply::error(400, QStringLiteral("Only GetMap"));
        // Missing parameters turn into one empty box entry or a size of 0, so the single check
        // below catches them together with malformed ones.
        const QStringList box = request.queryValue(QStringLiteral("bbox")).value_or(QString()).split(QLatin1Char(','));
        const int width = request.queryValue(QStringLiteral("width")).value_or(QString()).toInt();
        const int height = request.queryValue(QStringLiteral("height")).value_or(QString()).toInt();
        // WMS 1.3.0 names this parameter crs, earlier versions srs.
        const QString crs = request.queryValue(QStringLiteral("crs"))
                                .value_or(request.queryValue(QStringLiteral("srs")).value_or(QString()));
        if (box.size() != 4 || width <= 0 || height <= 0 || width > 1024 || height > 1024 ||
            crs != QLatin1String("EPSG:3857")) {
            return FakeReply::error(400, QStringLiteral("Bad GetMap request"));
        }
        // A GetMap image is painted sharp whatever the id; the mosaic's look applies to XYZ tiles
        // only.
        return FakeReply::raw(
            200,
            paintTile(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble(), width, height, true),
            "image/png");
    }
    // XYZ: the last three numbers of the path, {z}/{y}/{x} as every
    // template of the imagery services orders them.
    QList<int> numbers;
    for (const QString& segment : request.segments) {
        bool ok = false;
        // Works on a copy, since remove changes the string. A path ending in 12/1540/2005.jpeg
        // gives z 12, y 1540 and x 2005, and numbers earlier in the path do no harm.
        const int n = QString(segment).remove(QRegularExpression(QStringLiteral("\\.[a-z]+$"))).toInt(&ok);
        if (ok) numbers.append(n);
    }
    if (numbers.size() < 3) return FakeReply::error(404, QStringLiteral("Not Found"));
    const int z = numbers[numbers.size() - 3], y = numbers[numbers.size() - 2], x = numbers[numbers.size() - 1];
    // The zoom is tested before the shifts, which are only valid for a small, non-negative z.
    if (z < 0 || z > 22 || x < 0 || y < 0 || x >= (1 << z) || y >= (1 << z))
        return FakeReply::error(404, QStringLiteral("Not Found"));
    const double size = 2 * kOriginShift / double(1 << z);
    const double minX = -kOriginShift + x * size, maxY = kOriginShift - y * size;
    return FakeReply::raw(200, paintTile(minX, maxY - size, minX + size, maxY, 256, 256, !mosaic), "image/png");
}

}  // namespace

void FakeKorvelanService::installMapDataRoutes() {
    addRoute("GET", QStringLiteral("/maps/{archive}"), [](const RecordedRequest& request, const RouteCaptures& c) {
        const QString name = c.value(QStringLiteral("archive"));
        // The suffix test keeps other files of the data directory from being served through this
        // route.
        if (!safeSegment(name) || !name.endsWith(QLatin1String(".pmtiles")))
            return FakeReply::error(404, QStringLiteral("Not Found"));
        return fileReply(request, dataFile(name), "application/vnd.pmtiles");
    });
    addRoute("GET", QStringLiteral("/maps/fonts/{stack}/{range}"),
             [](const RecordedRequest& request, const RouteCaptures& c) {
                 const QString range = c.value(QStringLiteral("range"));
                 if (!safeSegment(range)) return FakeReply::error(404, QStringLiteral("Not Found"));
                 // A stack lists fallbacks: the first font that exists serves.
                 for (const QString& font : c.value(QStringLiteral("stack")).split(QLatin1Char(','))) {
                     const QString name = font.trimmed();
                     if (!safeSegment(name)) continue;
                     const QString path = dataFile(QStringLiteral("fonts/") + name + QLatin1Char('/') + range);
                     // Existence is tested here because fileReply would answer 404 for the first
                     // missing font and the rest of the stack would not be tried.
                     if (QFile::exists(path)) return fileReply(request, path, "application/x-protobuf");
                 }
                 return FakeReply::error(404, QStringLiteral("Not Found"));
             });
    // Every path below /maps/imagery/<id>, however deep the service's own path.
    QString pattern = QStringLiteral("/maps/imagery/{id}");
    // Registers one pattern per depth, from one to fourteen segments after the id. The id alone
    // gets no route here.
    for (int depth = 1; depth <= 14; ++depth) {
        pattern += QStringLiteral("/{p%1}").arg(depth);
        addRoute("GET", pattern, imageryReply);
    }
}

}  // namespace korvelan::testing
