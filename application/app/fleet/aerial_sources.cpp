/*
 * Chooses which national aerial imagery covers a map position, builds the addresses of its tiles
 * and pages, and gives the outline its drawing is clipped to. A position goes through a fixed
 * table of sources, first by bounding box and then by country outline; the source found is then
 * joined with a set of hosts to make a tile source. Paths live in the table and hosts in
 * ImageryHosts, linked by the source id, so the same table serves production and development. The
 * hosts in use are the one piece of changeable shared state, set explicitly or filled on first
 * use. A global mosaic with its own host key and credit stands beside the national sources.
 */
#include "application/app/fleet/aerial_sources.h"

#include "application/configuration/app_configuration.h"

#include <QPolygonF>
#include <array>
#include <cmath>

namespace korvelan {

namespace {

using namespace Qt::StringLiterals;

// Built on the first call and kept until the program ends, so pointers and spans into it stay
// valid. The rows are positional: the four numbers are south, west, north and east, as in 45.4,
// 13.1, 46.95, 16.65 for "si". Each id must also be a key in both host maps. A row fills either
// the tile template, as "at" and "ee" do, or the WMS version, path and layer. Row order matters,
// because the first match wins.
const std::array<AerialSource, 14>& table() {
    static const std::array<AerialSource, 14> sources = {{
        {u"si"_s,
         u"© GURS"_s,
         u"CC BY 4.0"_s,
         u"/dataset/ortofoto"_s,
         u"0.25"_s,
         {},
         u"1.3.0"_s,
         {u"SI"_s},
         45.4,
         13.1,
         46.95,
         16.65,
         {},
         u"/wms-si-gurs-ins/ows?"_s,
         u"SI.GURS.ZPDZ:OI.OrthoimageCoverage"_s,
         19},
        {u"es"_s,
         u"© IGN / PNOA"_s,
         u"CC BY 4.0"_s,
         u"/"_s,
         u"0.15–0.50"_s,
         {},
         u"1.1.1"_s,
         {u"ES"_s},
         27.5,
         -18.3,
         44.0,
         5.5,
         {},
         u"/wms-inspire/pnoa-ma?"_s,
         u"OI.OrthoimageCoverage"_s,
         19},
        {u"ro"_s,
         u"© AIGA/MApN"_s,
         u"CC BY 4.0"_s,
         u"/dataset/ortofotoplan-scara-1-5000-pentru-teritoriul-romaniei"_s,
         u"1.5"_s,
         u"2017–2020"_s,
         u"1.1.1"_s,
         {u"RO"_s},
         43.5,
         20.1,
         48.4,
         29.8,
         {},
         u"/network/rest/services/INSPIRE/OI_View/MapServer/exts/InspireView/service?"_s,
         u"OI.MosaicElement"_s,
         17},
        {u"fr"_s,
         u"© IGN France"_s,
         u"Licence Ouverte 2.0"_s,
         u"/bdortho"_s,
         u"0.20"_s,
         {},
         u"1.3.0"_s,
         {u"FR"_s},
         41.3,
         -5.2,
         51.2,
         9.7,
         {},
         u"/wms-r/wms?"_s,
         u"OI.OrthoimageCoverage.HR"_s,
         19},
        {u"pt"_s,
         u"© DGT"_s,
         u"CC BY 4.0"_s,
         u"/index.php/cartografia-de-base"_s,
         u"0.30"_s,
         u"2023"_s,
         u"1.1.1"_s,
         {u"PT"_s},
         36.8,
         -9.6,
         42.2,
         -6.0,
         {},
         u"/wms/ortosat2023?"_s,
         u"ortoSat2023-CorVerdadeira"_s,
         19},
        {u"nl"_s,
         u"© Beeldmateriaal Nederland"_s,
         u"CC BY 4.0"_s,
         u"/introductie/-/article/pdok-luchtfoto-rgb-open-"_s,
         u"0.05–0.08"_s,
         {},
         u"1.1.1"_s,
         {u"NL"_s},
         50.7,
         3.2,
         53.7,
         7.3,
         {},
         u"/hwh/luchtfotorgb/wms/v1_0?"_s,
         u"Actueel_orthoHR"_s,
         19},
        {u"be"_s,
         u"© NGI / IGN Belgium"_s,
         u"CC BY 4.0"_s,
         u"/catalogue/getopenaccess/ngi-standard-open"_s,
         u"0.125–0.25"_s,
         u"2023"_s,
         u"1.1.1"_s,
         {u"BE"_s},
         49.4,
         2.5,
         51.6,
         6.5,
         {},
         u"/inspire/ortho/service?"_s,
         u"orthoimage_coverage"_s,
         19},
        {u"lu"_s,
         u"© ACT / Geoportail.lu"_s,
         u"CC0"_s,
         u"/en/datasets/bd-l-ortho-webservices-wms-et-wmts/"_s,
         u"0.10"_s,
         u"2025"_s,
         u"1.1.1"_s,
         {u"LU"_s},
         49.4,
         5.7,
         50.2,
         6.6,
         {},
         u"/public_map_layers/service?"_s,
         u"3207"_s,
         19},
        {u"ch"_s,
         u"© swisstopo"_s,
         u"swisstopo OGD"_s,
         u"/en/faq-free-geodata"_s,
         u"0.10–0.25"_s,
         {},
         u"1.3.0"_s,
         {u"CH"_s, u"LI"_s},
         45.8,
         5.9,
         47.9,
         10.6,
         {},
         u"/?"_s,
         u"ch.swisstopo.swissimage-product"_s,
         19},
        {u"at"_s,
         u"© basemap.at / geoland.at"_s,
         u"CC BY 4.0"_s,
         u"/katalog/dataset/254757be-69ef-4a6c-a4c1-1432815d7522"_s,
         u"0.20–0.30"_s,
         {},
         {},
         {u"AT"_s},
         46.35,
         9.5,
         49.1,
         17.2,
         u"/basemap/bmaporthofoto30cm/normal/google3857/{z}/{y}/{x}.jpeg"_s,
         {},
         {},
         19},
        {u"pl"_s,
         u"© GUGiK"_s,
         u"GUGiK open data"_s,
         u"/en/data/orthophotomap-orto/"_s,
         u"0.25–0.50"_s,
         {},
         u"1.1.1"_s,
         {u"PL"_s},
         48.8,
         14.0,
         55.0,
         24.8,
         {},
         u"/wss/service/PZGIK/ORTO/WMS/StandardResolution?"_s,
         u"Raster"_s,
         19},
        {u"cz"_s,
         u"© ČÚZK"_s,
         u"CC BY 4.0"_s,
         u"/opendata/"_s,
         u"0.125"_s,
         {},
         u"1.1.1"_s,
         {u"CZ"_s},
         48.5,
         12.0,
         51.1,
         18.9,
         {},
         u"/arcgis1/services/ORTOFOTO/MapServer/WMSServer?"_s,
         u"0"_s,
         19},
        {u"sk"_s,
         u"© GKÚ Bratislava / NLC"_s,
         u"CC BY 4.0"_s,
         u"/gku/produkty-sluzby/zbgis/wms.html"_s,
         u"0.15–0.20"_s,
         u"2023–2025"_s,
         u"1.1.1"_s,
         {u"SK"_s},
         47.7,
         16.7,
         49.7,
         22.6,
         {},
         u"/zbgis_ortofoto_wms/service.svc/get?"_s,
         u"1"_s,
         19},
        {u"ee"_s,
         u"© Maa- ja Ruumiamet"_s,
         u"Open Data Licence"_s,
         u"/eng/spatial-data/orthophotos-p309.html"_s,
         u"0.10–0.40"_s,
         {},
         {},
         {u"EE"_s},
         57.45,
         21.5,
         59.9,
         28.3,
         u"/tm/wmts/1.0.0/foto/default/GMC/{z}/{y}/{x}.jpg?ASUTUS=Korvelan&KESKKOND=LIVE&IS=Korvelan"_s,
         {},
         {},
         18},
    }};
    return sources;
}

// The comparison is case-sensitive, so codes must be upper case as in the outline table. Returns
// null for a country without an outline, and callers must check for that.
const AerialCountryOutline* outlineOf(const QString& code) {
    const QByteArray ascii = code.toLatin1();
    for (const AerialCountryOutline& outline : aerialCountryOutlines()) {
        if (ascii == outline.code) return &outline;
    }
    return nullptr;
}

// Empty until hosts are set or first asked for; afterwards it holds whichever came first, until
// replaced.
std::optional<ImageryHosts>& hostsOverride() {
    static std::optional<ImageryHosts> hosts;
    return hosts;
}

// An unknown key gives an empty string, which would leave an address with a path and no host, so a
// new source needs its entries in the maps.
QString hostOf(const QHash<QString, QString>& hosts, const QString& key) { return hosts.value(key); }

}  // namespace

// Hosts carry no trailing slash because the table's paths begin with one. The mosaic has a tile
// entry here, but its page is the separate mosaicPage field.
ImageryHosts ImageryHosts::production() {
    ImageryHosts h;
    h.tiles = {
        {u"si"_s, u"https://ipi.eprostor.gov.si"_s},
        {u"es"_s, u"https://www.ign.es"_s},
        {u"ro"_s, u"https://inspire.geomil.ro"_s},
        {u"fr"_s, u"https://data.geopf.fr"_s},
        {u"pt"_s, u"https://ortos.dgterritorio.gov.pt"_s},
        {u"nl"_s, u"https://service.pdok.nl"_s},
        {u"be"_s, u"https://wms.ngi.be"_s},
        {u"lu"_s, u"https://wms.geoportail.lu"_s},
        {u"ch"_s, u"https://wms.geo.admin.ch"_s},
        {u"at"_s, u"https://mapsneu.wien.gv.at"_s},
        {u"pl"_s, u"https://mapy.geoportal.gov.pl"_s},
        {u"cz"_s, u"https://ags.cuzk.gov.cz"_s},
        {u"sk"_s, u"https://zbgisws.skgeodesy.sk"_s},
        {u"ee"_s, u"https://tiles.maaamet.ee"_s},
        {u"mosaic"_s, u"https://tiles.maps.eox.at"_s},
    };
    h.pages = {
        {u"si"_s, u"https://podatki.gov.si"_s},
        {u"es"_s, u"https://pnoa.ign.es"_s},
        {u"ro"_s, u"https://data.gov.ro"_s},
        {u"fr"_s, u"https://geoservices.ign.fr"_s},
        {u"pt"_s, u"https://www.dgterritorio.gov.pt"_s},
        {u"nl"_s, u"https://www.pdok.nl"_s},
        {u"be"_s, u"https://www.geo.be"_s},
        {u"lu"_s, u"https://data.public.lu"_s},
        {u"ch"_s, u"https://www.swisstopo.admin.ch"_s},
        {u"at"_s, u"https://www.data.gv.at"_s},
        {u"pl"_s, u"https://www.geoportal.gov.pl"_s},
        {u"cz"_s, u"https://geoportal.cuzk.gov.cz"_s},
        {u"sk"_s, u"https://www.geoportal.sk"_s},
        {u"ee"_s, u"https://maaruum.ee"_s},
    };
    h.mosaicPage = u"https://s2maps.eu"_s;
    return h;
}

// Sends every tile host, the mosaic included, through the service under its own key: "si" becomes
// serviceBase + "/maps/imagery/si", and the source's path is then appended as usual. Information
// pages and mosaicPage keep their production values.
ImageryHosts ImageryHosts::development(const QString& serviceBase) {
    ImageryHosts h = production();
    for (auto it = h.tiles.begin(); it != h.tiles.end(); ++it)
        it.value() = serviceBase + u"/maps/imagery/"_s + it.key();
    return h;
}

// The default is resolved once and stored, so a later change of the API address has no effect here
// unless setImageryHosts is called.
const ImageryHosts& imageryHosts() {
    auto& hosts = hostsOverride();
    if (!hosts) {
        hosts = AppConfiguration::developmentBuild() ? ImageryHosts::development(AppConfiguration::resolveApi())
                                                     : ImageryHosts::production();
    }
    return *hosts;
}

// Called before the first imageryHosts(), this keeps the default from being resolved at all;
// called later, it replaces the stored hosts.
void setImageryHosts(const ImageryHosts& hosts) { hostsOverride() = hosts; }

LatLngBounds AerialSource::tileBounds() const { return LatLngBounds{{south, west}, {north, east}}; }

// Edges count as inside. The plain comparisons need west <= east, so a box cannot span the 180°
// meridian.
bool AerialSource::boxContains(const LatLng& p) const {
    return south <= p.latitude && p.latitude <= north && west <= p.longitude && p.longitude <= east;
}

QString AerialSource::layerIdentity() const { return u"aerial-"_s + id; }

// The WMS paths in the table keep their final "?", so the query parameters can follow directly.
QString AerialSource::wmsAddress(const ImageryHosts& hosts) const { return hostOf(hosts.tiles, id) + wmsPath; }

TileSource AerialSource::tileSource(const ImageryHosts& hosts) const {
    if (!isWms()) return TileSource::xyz(hostOf(hosts.tiles, id) + tilePath);
    WmsOptions options;
    options.baseUrl = wmsAddress(hosts);
    options.layers = layer;
    options.styles = QString();
    options.format = u"image/png"_s;
    options.version = wmsVersion;
    // Transparency relies on the PNG format above; JPEG has no alpha channel.
    options.transparent = true;
    return TileSource::wms(options);
}

QUrl AerialSource::informationPage(const ImageryHosts& hosts) const {
    return QUrl(hostOf(hosts.pages, id) + informationPath);
}

std::span<const AerialSource> aerialSources() { return table(); }

// Boxes overlap, so the outline decides: 49.6, 6.1 lies in the boxes of "fr", "be" and "lu", and
// the search moves past a source whose outlines do not hold the point. Returns null when no source
// matches; otherwise the pointer stays valid for the program's life.
const AerialSource* aerialSourceAt(const LatLng& centre, double zoom) {
    // Written as a negated >= so that a NaN zoom is rejected too.
    if (!(zoom >= kAerialMinZoom) || !centre.isFinite()) return nullptr;
    for (const AerialSource& source : table()) {
        // The box first: only sources around the centre pay for the outline test.
        if (!source.boxContains(centre)) continue;
        for (const QString& code : source.countries) {
            if (insideCountry(centre, code)) return &source;
        }
    }
    return nullptr;
}

// Even-odd test: a ray runs east from the point and each edge crossed flips the state. Rings are
// combined the same way, so a point inside both an outer ring and a hole flips twice and ends
// outside. A code without an outline contains nothing.
bool insideCountry(const LatLng& point, const QString& code) {
    const AerialCountryOutline* outline = outlineOf(code);
    if (!outline) return false;
    const double x = point.longitude;
    const double y = point.latitude;
    bool inside = false;
    for (const AerialOutlineRing& ring : outline->rings) {
        const auto& pts = ring.points;
        bool flipped = false;
        // j starts at the last point, so the closing edge is tested even if the ring does not
        // repeat its first point. For an empty ring the size - 1 wraps around, but the body never
        // runs.
        for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const AerialOutlinePoint& a = pts[i];
            const AerialOutlinePoint& b = pts[j];
            // The strict > on both ends counts a vertex lying exactly at y once when the border
            // passes through it: with latitudes 45, 46, 47 and y = 46, only the second edge
            // qualifies. Horizontal edges never qualify, so the division below cannot be by zero.
            if ((a.latitude > y) != (b.latitude > y)) {
                const double crossing =
                    (b.longitude - a.longitude) * (y - a.latitude) / (b.latitude - a.latitude) + a.longitude;
                // For an edge from longitude 14, latitude 45 to longitude 16, latitude 47 and y =
                // 46, the crossing is at 15: a point at 14.5 flips, one at 15.5 does not.
                if (x < crossing) flipped = !flipped;
            }
        }
        if (flipped) inside = !inside;
    }
    return inside;
}

// The path is in the camera's projected coordinates, so it must be rebuilt whenever the camera
// changes. The odd-even fill keeps holes open, in agreement with insideCountry. Sources with
// several countries, such as "ch" with CH and LI, get all their outlines in one path; with no
// outline the path is empty.
QPainterPath aerialCoverageClip(const MapCamera& camera, const AerialSource& source) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (const QString& code : source.countries) {
        const AerialCountryOutline* outline = outlineOf(code);
        if (!outline) continue;
        for (const AerialOutlineRing& ring : outline->rings) {
            // Fewer than three points enclose no area, and the check also guarantees that first()
            // below has a point to return.
            if (ring.points.size() < 3) continue;
            QPolygonF polygon;
            polygon.reserve(qsizetype(ring.points.size()) + 1);
            // Outline points store longitude first, while the camera takes latitude first.
            for (const AerialOutlinePoint& p : ring.points) polygon.append(camera.project({p.latitude, p.longitude}));
            polygon.append(polygon.first());
            path.addPolygon(polygon);
            path.closeSubpath();
        }
    }
    return path;
}

// "mosaic" is a key of the tile hosts only, not a source id, so aerialSourceAt never returns it.
TileSource GlobalMosaic::tileSource(const ImageryHosts& hosts) {
    return TileSource::xyz(hostOf(hosts.tiles, u"mosaic"_s) +
                           u"/wmts/1.0.0/s2cloudless_3857/default/g/{z}/{y}/{x}.jpg"_s);
}

// The page address inside the credit comes from the given hosts, so the text follows a replaced
// mosaicPage.
QString GlobalMosaic::credit(const ImageryHosts& hosts) {
    return u"EOxCloudless "_s + hosts.mosaicPage +
           u" by EOX IT Services GmbH (Contains modified Copernicus Sentinel data 2016) · CC BY 4.0"_s;
}

QUrl GlobalMosaic::faqPage(const ImageryHosts& hosts) { return QUrl(hosts.mosaicPage + u"/documentation/faq"_s); }

}  // namespace korvelan
