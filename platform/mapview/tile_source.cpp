#include "platform/mapview/tile_source.h"

#include "platform/mapview/geo.h"

#include <QStringList>

namespace korvelan {

namespace {

QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

QString metres(double v) { return QString::number(v, 'f', 6); }

}  // namespace

TileSource TileSource::xyz(QString urlTemplate) {
    TileSource s;
    s._template = std::move(urlTemplate);
    return s;
}

TileSource TileSource::wms(WmsOptions options) {
    TileSource s;
    s._wms = true;
    s._wmsOptions = std::move(options);
    const auto& o = s._wmsOptions;
    // The order of the parameters is fixed so that equal tiles give equal
    // addresses (and hit the disk cache).
    s._wmsPrefix = o.baseUrl + QStringLiteral("&service=WMS&request=GetMap&layers=") + encoded(o.layers) +
                   QStringLiteral("&styles=") + encoded(o.styles) + QStringLiteral("&format=") + encoded(o.format) +
                   QStringLiteral("&") + (usesCrsParameter(o.version) ? QStringLiteral("crs") : QStringLiteral("srs")) +
                   QStringLiteral("=") + encoded(QStringLiteral("EPSG:3857")) + QStringLiteral("&version=") +
                   o.version + QStringLiteral("&transparent=") +
                   (o.transparent ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    return s;
}

bool TileSource::usesCrsParameter(const QString& version) {
    const QStringList parts = version.split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    return major > 1 || (major == 1 && minor >= 3);
}

QUrl TileSource::urlFor(const TileCoord& t) const {
    if (!_wms) {
        QString url = _template;
        url.replace(QStringLiteral("{z}"), QString::number(t.z));
        url.replace(QStringLiteral("{x}"), QString::number(t.x));
        url.replace(QStringLiteral("{y}"), QString::number(t.y));
        return QUrl(url);
    }
    // EPSG:3857 keeps easting before northing in every WMS version, so the
    // box reads min x, min y, max x, max y in 1.1.1 and 1.3.0 alike.
    const QRectF box = mercator::tileBoundsInMeters(t.z, t.x, t.y);
    const QString url = _wmsPrefix + QStringLiteral("&width=256&height=256&bbox=") + metres(box.left()) +
                        QLatin1Char(',') + metres(box.top()) + QLatin1Char(',') + metres(box.right()) +
                        QLatin1Char(',') + metres(box.bottom());
    return QUrl::fromEncoded(url.toUtf8());
}

}  // namespace korvelan
