// The development map data: the PMTiles archive with byte ranges, the glyph
// ranges of the style's fonts (both written at build time by
// tools/map_data), and stand-ins for the imagery services: XYZ tiles and a
// WMS GetMap responder that paint a field-and-road pattern continuous across
// tiles, muted for the mosaic and sharp for the national services.
#include "tests/fake_service/fake_korvelan_service.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <cmath>
#include <numbers>

#ifndef KORVELAN_MAP_DATA_DIR
#define KORVELAN_MAP_DATA_DIR ""
#endif

namespace korvelan::testing {

namespace {

constexpr double kOriginShift = 20037508.342789244;
constexpr qint64 kMaxRangeBytes = 16 * 1024 * 1024;

QString dataFile(const QString& relative) { return QStringLiteral(KORVELAN_MAP_DATA_DIR "/") + relative; }

bool safeSegment(const QString& segment) {
    return !segment.isEmpty() && !segment.contains(QLatin1Char('/')) && !segment.contains(QLatin1Char('\\')) &&
           segment != QLatin1String(".") && segment != QLatin1String("..");
}

// One "bytes=" range of a file of `size` bytes, as [first, last]; none when it
// cannot be satisfied.
std::optional<std::pair<qint64, qint64>> byteRange(const QByteArray& header, qint64 size) {
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const auto match = pattern.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch() || size <= 0) return std::nullopt;
    const QString a = match.captured(1), b = match.captured(2);
    if (a.isEmpty() && b.isEmpty()) return std::nullopt;
    if (a.isEmpty()) {  // the last n bytes
        const qint64 n = std::min(b.toLongLong(), size);
        if (n <= 0) return std::nullopt;
        return std::pair{size - n, size - 1};
    }
    const qint64 first = a.toLongLong();
    const qint64 last = b.isEmpty() ? size - 1 : std::min(b.toLongLong(), size - 1);
    if (first >= size || last < first) return std::nullopt;
    return std::pair{first, last};
}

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
    const qint64 length = std::min(wanted->second - wanted->first + 1, kMaxRangeBytes);
    file.seek(wanted->first);
    return FakeReply::raw(206, file.read(length), contentType)
        .withHeader("Accept-Ranges", "bytes")
        .withHeader("Content-Range", "bytes " + QByteArray::number(wanted->first) + '-' +
                                         QByteArray::number(wanted->first + length - 1) + '/' +
                                         QByteArray::number(size));
}

quint32 mix(qint64 a, qint64 b, quint32 salt) {
    quint64 h = quint64(a) * 0x9E3779B97F4A7C15ull ^ (quint64(b) + 0x632BE59BD9B4E019ull + salt);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return quint32(h);
}

// Ground seen from above at a point in Web Mercator metres: fields of
// varied crops, a road grid at least a pixel wide and, near Madrid,
// built-up blocks. The mosaic's version is muted and has no field edges.
QRgb groundAt(double mx, double my, bool sharp, double metresPerPixel) {
    const double parcel = 900;
    const qint64 px = qint64(std::floor(mx / parcel)), py = qint64(std::floor(my / parcel));
    const double fx = mx / parcel - double(px), fy = my / parcel - double(py);
    static constexpr QRgb kCrops[] = {0xFF7C8A4E, 0xFF9C9A62, 0xFFB5A77A, 0xFF6E7F45, 0xFFA48F63, 0xFF88945A};
    QRgb base = kCrops[mix(px, py, 7) % 6];
    const double madridX = -412300, madridY = 4926700;  // Puerta del Sol
    const bool town = std::hypot(mx - madridX, my - madridY) < 9000 + double(mix(px, py, 3) % 1500);
    if (town) base = (mix(px, py, 11) % 4 == 0) ? 0xFF5F7048 : 0xFF8E8A86;
    const double edge = std::min({fx, fy, 1 - fx, 1 - fy}) * parcel;
    const double road = std::max(6.0, metresPerPixel);
    const bool arterial = (mix(px / 6, 0, 13) % 2 == 0 && fx * parcel < road * 2) ||
                          (mix(0, py / 6, 17) % 2 == 0 && fy * parcel < road * 2);
    if (!sharp) {
        if (arterial) return 0xFF9E9A8C;
        // Muted and bluish: the mosaic is ten metres a pixel, seen through haze.
        return qRgb((qRed(base) * 3 + 0x90) / 4, (qGreen(base) * 3 + 0x98) / 4, (qBlue(base) * 3 + 0xA0) / 4);
    }
    if (edge < road || arterial) return 0xFFC9C3B6;
    const int grain = int(mix(qint64(mx / 3), qint64(my / 3), 1) % 12) - 6;
    const auto channel = [grain](int v) { return std::clamp(v + grain, 0, 255); };
    return qRgb(channel(qRed(base)), channel(qGreen(base)), channel(qBlue(base)));
}

QByteArray paintTile(double minX, double minY, double maxX, double maxY, int width, int height, bool sharp) {
    QImage image(width, height, QImage::Format_RGB32);
    const double metresPerPixel = (maxX - minX) / width;
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        const double my = maxY - (row + 0.5) / height * (maxY - minY);
        for (int col = 0; col < width; ++col) {
            const double mx = minX + (col + 0.5) / width * (maxX - minX);
            line[col] = groundAt(mx, my, sharp, metresPerPixel);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

FakeReply imageryReply(const RecordedRequest& request, const RouteCaptures& captures) {
    const bool mosaic = captures.value(QStringLiteral("id")) == QLatin1String("mosaic");
    const auto getMap = request.queryValue(QStringLiteral("request"));
    if (getMap) {
        if (getMap->compare(QLatin1String("GetMap"), Qt::CaseInsensitive) != 0)
            return FakeReply::error(400, QStringLiteral("Only GetMap"));
        const QStringList box = request.queryValue(QStringLiteral("bbox")).value_or(QString()).split(QLatin1Char(','));
        const int width = request.queryValue(QStringLiteral("width")).value_or(QString()).toInt();
        const int height = request.queryValue(QStringLiteral("height")).value_or(QString()).toInt();
        const QString crs = request.queryValue(QStringLiteral("crs"))
                                .value_or(request.queryValue(QStringLiteral("srs")).value_or(QString()));
        if (box.size() != 4 || width <= 0 || height <= 0 || width > 1024 || height > 1024 ||
            crs != QLatin1String("EPSG:3857")) {
            return FakeReply::error(400, QStringLiteral("Bad GetMap request"));
        }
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
        const int n = QString(segment).remove(QRegularExpression(QStringLiteral("\\.[a-z]+$"))).toInt(&ok);
        if (ok) numbers.append(n);
    }
    if (numbers.size() < 3) return FakeReply::error(404, QStringLiteral("Not Found"));
    const int z = numbers[numbers.size() - 3], y = numbers[numbers.size() - 2], x = numbers[numbers.size() - 1];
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
                     if (QFile::exists(path)) return fileReply(request, path, "application/x-protobuf");
                 }
                 return FakeReply::error(404, QStringLiteral("Not Found"));
             });
    // Every path below /maps/imagery/<id>, however deep the service's own path.
    QString pattern = QStringLiteral("/maps/imagery/{id}");
    for (int depth = 1; depth <= 14; ++depth) {
        pattern += QStringLiteral("/{p%1}").arg(depth);
        addRoute("GET", pattern, imageryReply);
    }
}

}  // namespace korvelan::testing
