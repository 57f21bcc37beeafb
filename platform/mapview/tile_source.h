#pragma once
// Where raster tiles come from: an XYZ address template or a WMS GetMap
// endpoint in Web Mercator (EPSG:3857), 256 × 256 pixels a tile.
#include <QHashFunctions>
#include <QString>
#include <QUrl>

namespace korvelan {

struct TileCoord {
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const TileCoord&, const TileCoord&) = default;
};

inline size_t qHash(const TileCoord& c, size_t seed = 0) { return qHashMulti(seed, c.z, c.x, c.y); }

struct WmsOptions {
    // The endpoint's address up to and including "?" (and any fixed query).
    QString baseUrl;
    QString layers;
    QString styles;
    QString format = QStringLiteral("image/png");
    // "1.1.1" or "1.3.0": 1.3 and later name the projection "crs", earlier ones "srs".
    QString version = QStringLiteral("1.1.1");
    bool transparent = true;
};

class TileSource {
public:
    // {z}, {x} and {y} in the template are replaced by the tile's numbers.
    static TileSource xyz(QString urlTemplate);
    static TileSource wms(WmsOptions options);

    bool isWms() const { return _wms; }
    QUrl urlFor(const TileCoord& tile) const;

    // True for versions whose first two numbers are 1.3 or higher.
    static bool usesCrsParameter(const QString& version);

private:
    bool _wms = false;
    QString _template;
    WmsOptions _wmsOptions;
    QString _wmsPrefix;
};

}  // namespace korvelan
