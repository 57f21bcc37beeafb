#pragma once
// The national orthophoto services of the satellite view and the global
// mosaic beneath them: which one serves a view (by box, then by the country's
// outline, from zoom 8), the clip path of its layer, and the hosts they are
// fetched from, which are settings (the development build points them at the
// local development service).
#include "application/app/fleet/aerial_country_outlines.h"
#include "platform/mapview/geo.h"
#include "platform/mapview/map_camera.h"
#include "platform/mapview/tile_source.h"

#include <QHash>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <span>

namespace korvelan {

// Where each imagery service lives. Keys are the sources' ids, plus
// "mosaic" for the global mosaic's tile host; values are scheme, host and any
// leading path, without a trailing "/". Information pages always open the
// providers' public pages.
struct ImageryHosts {
    QHash<QString, QString> tiles;
    QHash<QString, QString> pages;
    QString mosaicPage;

    static ImageryHosts production();
    // Every tile host under "<base>/maps/imagery/<id>" of the local
    // development service; the pages stay the public ones.
    static ImageryHosts development(const QString& serviceBase);
};

// The hosts in use: the development service's in a development build, the
// public ones otherwise, unless set.
const ImageryHosts& imageryHosts();
void setImageryHosts(const ImageryHosts& hosts);

struct AerialSource {
    QString id;
    QString credit;
    QString licence;
    QString informationPath;
    QString resolution;  // metres per pixel
    QString year;        // empty when not stated
    QString wmsVersion;  // empty for XYZ sources
    QStringList countries;
    double south = 0, west = 0, north = 0, east = 0;
    QString tilePath;  // XYZ: path template with {z}, {x} and {y}
    QString wmsPath;   // WMS: path of the endpoint, ending in "?"
    QString layer;     // WMS layer name
    int maxZoom = 19;

    bool isWms() const { return !wmsPath.isEmpty(); }
    LatLngBounds tileBounds() const;
    bool boxContains(const LatLng& point) const;
    // "aerial-" and the id.
    QString layerIdentity() const;
    // The tile template (XYZ) or the WMS endpoint on the given hosts.
    TileSource tileSource(const ImageryHosts& hosts = imageryHosts()) const;
    QString wmsAddress(const ImageryHosts& hosts = imageryHosts()) const;
    QUrl informationPage(const ImageryHosts& hosts = imageryHosts()) const;
};

// The sources in the order of the search.
std::span<const AerialSource> aerialSources();

// The national source for a view, or none (below zoom 8, with a centre that is
// not finite, or outside every covered country).
const AerialSource* aerialSourceAt(const LatLng& centre, double zoom);

inline constexpr double kAerialMinZoom = 8;

// Even-odd point in outline; a code without an outline never matches.
bool insideCountry(const LatLng& point, const QString& code);

// The clip path of a source's layer: every ring of its countries' outlines
// projected through the camera, as one even-odd path.
QPainterPath aerialCoverageClip(const MapCamera& camera, const AerialSource& source);

// The global mosaic of 2016.
struct GlobalMosaic {
    static constexpr const char* kIdentity = "satellite-global-2016";
    static constexpr int kMaxZoom = 14;
    static TileSource tileSource(const ImageryHosts& hosts = imageryHosts());
    // "EOxCloudless <web address> by EOX IT Services GmbH (...) · CC BY 4.0"
    static QString credit(const ImageryHosts& hosts = imageryHosts());
    static QUrl faqPage(const ImageryHosts& hosts = imageryHosts());
};

}  // namespace korvelan
