// The satellite view: which national source serves a view, the exact
// addresses asked of the imagery services, the credits and the sources
// dialog, the switch with its button, and the layers inside a map view.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <limits>

#include "application/app/fleet/satellite_view.h"

namespace korvelan {
namespace {

using namespace Qt::StringLiterals;

// Returns a reference into the shared list, which lets tests keep pointers to its entries. An
// unknown id throws, so a misspelt id fails the test at once.
const AerialSource& sourceWithId(const QString& id) {
    for (const AerialSource& s : aerialSources())
        if (s.id == id) return s;
    throw std::out_of_range("no such source");
}

// Turns "no source" into an empty string, so the table below can write it as "" and compare every
// case in the same way.
QString chosen(double latitude, double longitude, double zoom) {
    const AerialSource* s = aerialSourceAt({latitude, longitude}, zoom);
    return s ? s->id : QString();
}

// A source must pass two checks, its box and then its countries' outlines. The box alone is not
// enough: Bern lies in the French box and central Portugal in the Spanish one, yet each gets its
// own country's source.
TEST(AerialSources, ChoosesTheNationalSourceByBoxThenOutline) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double latitude, longitude, zoom;
        const char* expected;
    };
    // Zoom 8 is the first that gets national imagery: 7.99 gives none and 8 gives Spain. Values
    // that are not finite choose nothing, and where two outlines overlap the order of the list
    // decides.
    const Case cases[] = {
        {"Madrid below zoom 8", 40.4168, -3.7038, 7.99, ""},
        {"Madrid at zoom 8", 40.4168, -3.7038, 8, "es"},
        {"Gran Canaria", 27.95, -15.6, 12, "es"},
        {"Paris", 48.8566, 2.3522, 14, "fr"},
        {"Bern, inside the French box", 46.948, 7.4474, 10, "ch"},
        {"Vaduz, with the Swiss source", 47.141, 9.521, 10, "ch"},
        {"central Portugal, inside the Spanish box", 39.5, -8.0, 9, "pt"},
        {"the sea inside the Spanish box", 36.0, -3.0, 12, ""},
        {"London, outside every box", 51.5074, -0.1278, 12, ""},
        {"in both Spain's and France's outline: the earlier source", 43.034, -1.406, 12, "es"},
        {"latitude not finite", nan, -3.7, 12, ""},
        {"longitude not finite", 40.4, std::numeric_limits<double>::infinity(), 12, ""},
        {"zoom not finite", 40.4, -3.7, nan, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chosen(c.latitude, c.longitude, c.zoom), QString::fromLatin1(c.expected)) << c.what;
    }
}

TEST(AerialSources, BoxEdgesAreInsideAndOutlinesNeedAnEntry) {
    for (const AerialSource& s : aerialSources()) {
        // These corners touch all four sides of the box, so each edge counts as inside. The tile
        // bounds must agree, or tiles on the edge of a chosen source would not be covered.
        for (const LatLng corner : {LatLng{s.south, s.west}, LatLng{s.north, s.east}, LatLng{s.south, s.east}}) {
            EXPECT_TRUE(s.boxContains(corner)) << s.id.toStdString();
            EXPECT_TRUE(s.tileBounds().contains(corner)) << s.id.toStdString();
        }
        // A step of 1e-9 degrees is tiny on the ground but well above the spacing of doubles at
        // these latitudes, so it really falls outside.
        EXPECT_FALSE(s.boxContains({s.north + 1e-9, s.west})) << s.id.toStdString();
        for (const QString& code : s.countries) {
            bool listed = false;
            // An unknown code such as "XX" is inside nothing, as checked below, so a country
            // without an outline here could never make its source be chosen.
            for (const AerialCountryOutline& o : aerialCountryOutlines()) listed |= code == QLatin1String(o.code);
            EXPECT_TRUE(listed) << code.toStdString();
        }
    }
    // The order is part of the behaviour, since the earlier source wins where outlines overlap.
    // Adding or moving a source means updating these checks.
    EXPECT_EQ(aerialSources().size(), 14u);
    EXPECT_EQ(aerialSources()[0].id, u"si"_s);
    EXPECT_EQ(aerialSources()[13].id, u"ee"_s);
    EXPECT_FALSE(insideCountry({40.4168, -3.7038}, u"XX"_s));
    EXPECT_FALSE(insideCountry({40.4168, -3.7038}, u"FR"_s));
    EXPECT_TRUE(insideCountry({40.4168, -3.7038}, u"ES"_s));
}

TEST(AerialSources, AsksTheServicesExactlyTheseAddresses) {
    const ImageryHosts hosts = ImageryHosts::production();
    // The tile is given as zoom, x, y. At zoom 10 the world's 40075016.69 m are split into 1024
    // tiles of about 39135.76 m, so the first one runs from -20037508.34 to -19998372.58. Row 0 is
    // the northernmost, which is why the largest y closes the box.
    const QString spain = sourceWithId(u"es"_s).tileSource(hosts).urlFor({10, 0, 0}).toString(QUrl::FullyEncoded);
    EXPECT_EQ(spain,
              u"https://www.ign.es/wms-inspire/pnoa-ma?&service=WMS&request=GetMap&layers=OI.OrthoimageCoverage"
              "&styles=&format=image%2Fpng&srs=EPSG%3A3857&version=1.1.1&transparent=TRUE&width=256&height=256"
              "&bbox=-20037508.342789,19998372.584307,-19998372.584307,20037508.342789"_s);
    // 1.3.0 names the projection "crs"; the layer name is percent-encoded.
    const QString slovenia = sourceWithId(u"si"_s).tileSource(hosts).urlFor({0, 0, 0}).toString(QUrl::FullyEncoded);
    EXPECT_TRUE(slovenia.startsWith(
        u"https://ipi.eprostor.gov.si/wms-si-gurs-ins/ows?&service=WMS&request=GetMap"
        "&layers=SI.GURS.ZPDZ%3AOI.OrthoimageCoverage&styles=&format=image%2Fpng&crs=EPSG%3A3857&version=1.3.0"
        "&transparent=TRUE&width=256&height=256&bbox="_s))
        << slovenia.toStdString();
    // XYZ templates in the services' own order of y and x.
    EXPECT_EQ(sourceWithId(u"at"_s).tileSource(hosts).urlFor({12, 2200, 1400}).toString(),
              u"https://mapsneu.wien.gv.at/basemap/bmaporthofoto30cm/normal/google3857/12/1400/2200.jpeg"_s);
    EXPECT_EQ(GlobalMosaic::tileSource(hosts).urlFor({3, 4, 2}).toString(),
              u"https://tiles.maps.eox.at/wmts/1.0.0/s2cloudless_3857/default/g/3/2/4.jpg"_s);
    // The development build fetches every service from the local service.
    const ImageryHosts local = ImageryHosts::development(u"https://127.0.0.1:8443/api"_s);
    // The service's own path is kept after a prefix with the source's id, so the local service can
    // tell the sources apart.
    EXPECT_TRUE(
        sourceWithId(u"fr"_s).wmsAddress(local).startsWith(u"https://127.0.0.1:8443/api/maps/imagery/fr/wms-r/wms?"_s));
    // Only image requests go to the local service; the page about the source is the same in both
    // builds.
    EXPECT_EQ(sourceWithId(u"fr"_s).informationPage(local), sourceWithId(u"fr"_s).informationPage(hosts));
}

// Flattens the sections into one list in reading order. Only the text is kept, so the kind and
// link of a line have to be checked on the sections themselves.
QStringList dialogLines(const AttributionOptions& o) {
    QStringList lines;
    for (const auto& section : o.sections)
        for (const auto& line : section.lines) lines << line.text;
    return lines;
}

TEST(ImageryCredits, FollowTheSwitchAndTheSource) {
    // The hosts are shared by the whole process, so the test sets the ones its expected texts rely
    // on instead of inheriting what an earlier test left.
    setImageryHosts(ImageryHosts::production());
    const AerialSource* spain = &sourceWithId(u"es"_s);
    const AerialSource* portugal = &sourceWithId(u"pt"_s);
    const QString mosaic =
        u"EOxCloudless https://s2maps.eu by EOX IT Services GmbH (Contains modified Copernicus Sentinel data 2016)"
        " · CC BY 4.0"_s;

    // Spain is passed although the switch is off, to show that the source is ignored then.
    EXPECT_EQ(MapImageryAttribution::creditText(false, spain),
              u"© OpenMapTiles · © OpenStreetMap contributors · OpenFreeMap"_s);
    EXPECT_EQ(MapImageryAttribution::creditText(true, spain), u"© IGN / PNOA · CC BY 4.0\n"_s + mosaic);
    EXPECT_EQ(MapImageryAttribution::creditText(true, nullptr), mosaic);

    // Switch off: the base map's credits, and no national source even where one covers the view.
    const auto off = MapImageryAttribution::optionsFor(false, false, spain);
    EXPECT_EQ(off.text, u"© OpenStreetMap contributors"_s);
    EXPECT_FALSE(off.onDarkImagery);
    EXPECT_EQ(dialogLines(off),
              QStringList({u"Las imágenes no son en directo. La fecha y el detalle varían según la zona."_s,
                           u"© OpenMapTiles · © OpenStreetMap contributors · OpenFreeMap"_s}));

    // With the imagery on, this form shows no text on the map itself; the credits are in the
    // dialog, and the tooltip says what the control opens.
    const auto on = MapImageryAttribution::optionsFor(true, false, portugal);
    EXPECT_TRUE(on.text.isEmpty());
    EXPECT_FALSE(on.showText);
    EXPECT_TRUE(on.onDarkImagery);
    EXPECT_EQ(on.tooltip, u"Fuentes del mapa"_s);
    EXPECT_EQ(dialogLines(on),
              QStringList({u"Las imágenes no son en directo. La fecha y el detalle varían según la zona."_s,
                           u"© DGT · 2023"_s, u"Detalle de la imagen · 0.30 m/píxel"_s, u"CC BY 4.0"_s,
                           u"https://www.dgterritorio.gov.pt/index.php/cartografia-de-base"_s,
                           u"Imagen de respaldo · 2016 · 10 m/píxel"_s, mosaic, u"EOxCloudless · CC BY 4.0"_s,
                           u"© OpenMapTiles · © OpenStreetMap contributors · OpenFreeMap"_s}));
    EXPECT_EQ(on.sections[1].lines[0].kind, AttributionSection::Line::Kind::Emphasis);
    EXPECT_EQ(on.sections[2].lines[2].url, QUrl(u"https://s2maps.eu/documentation/faq"_s));

    // Without a national source the dialog says the fallback cannot show docks.
    const QStringList fallback = dialogLines(MapImageryAttribution::optionsFor(true, false, nullptr));
    // Compared with the nine lines above, Portugal's four are gone and the warning about docks is
    // added, which makes six.
    EXPECT_EQ(fallback.size(), 6);
    EXPECT_EQ(fallback[4], u"Las imágenes de respaldo no tienen detalle suficiente para dibujar muelles."_s);
    // The year is left out when the source does not state one.
    EXPECT_EQ(dialogLines(MapImageryAttribution::optionsFor(true, true, spain))[1], u"© IGN / PNOA"_s);
}

TEST(SatelliteSwitch, StartsOffAndTheButtonFlipsIt) {
    // The switch is shared by the whole process, so this also requires earlier tests to have left
    // it off.
    ASSERT_FALSE(satelliteViewEnabled().value());
    int rebuilds = 0;
    bool onScreen = true;
    {
        SatelliteViewState state;
        // The first callback rebuilds the page and the second says whether it is on screen. Both
        // refer to the variables above, which are declared outside the block and so outlive the
        // state that calls them.
        state.setUpSatelliteView([&] { ++rebuilds; }, [&] { return onScreen; });
        SatelliteViewButton button;
        EXPECT_EQ(button.objectName(), u"satellite-view-toggle"_s);
        EXPECT_GE(button.minimumWidth(), 40);
        EXPECT_GE(button.minimumHeight(), 40);
        EXPECT_EQ(button.iconSize(), QSize(22, 22));
        EXPECT_EQ(button.toolTip(), u"Vista satélite"_s);

        button.click();
        EXPECT_TRUE(satelliteViewEnabled().value());
        EXPECT_TRUE(state.satelliteView());
        EXPECT_EQ(button.toolTip(), u"Mapa normal"_s);
        EXPECT_EQ(rebuilds, 1);

        onScreen = false;  // a page under another one does not rebuild
        // The switch still changes while the page is covered; only the rebuild is skipped.
        button.click();
        EXPECT_FALSE(satelliteViewEnabled().value());
        EXPECT_EQ(rebuilds, 1);

        // Another page's button changes this one's too.
        onScreen = true;
        SatelliteViewButton other;
        // The switch was off, so this click turns it on, and the first button follows without
        // being clicked.
        other.click();
        EXPECT_TRUE(button.isChecked());
        EXPECT_EQ(rebuilds, 2);
        state.disposeSatelliteView();
        // After disposal the switch still flips but the page is no longer told, so the count stays
        // at 2. This click also leaves the switch off for later tests.
        other.click();
        EXPECT_EQ(rebuilds, 2);
    }
    EXPECT_FALSE(satelliteViewEnabled().value());
}

TEST(SatelliteMapLayer, AddsTheNationalLayerFromZoom8AndChangesItWithTheCountry) {
    setImageryHosts(ImageryHosts::production());
    MapView view;
    view.resize(640, 480);
    view.show();  // a view lays out when it is shown
    QCoreApplication::processEvents();
    // 7.99 is just under the limit for national imagery, so the layer starts with the mosaic alone
    // and the change at 8 can be watched.
    view.moveCamera(MapCamera({40.4168, -3.7038}, 7.99, 0, QSizeF(640, 480)), false, MapEventKind::Fit);
    SatelliteMapLayer layer(&view, 0);
    ASSERT_EQ(view.layers().size(), 1);
    const TileLayerOptions& mosaic = layer.mosaicLayer()->options();
    EXPECT_EQ(mosaic.identity, u"satellite-global-2016"_s);
    EXPECT_EQ(mosaic.maxNativeZoom, 14);
    EXPECT_EQ(mosaic.maxZoom, 25);
    EXPECT_EQ(mosaic.keepBuffer, 1);
    EXPECT_EQ(mosaic.userAgent, QByteArray("korvelan_mapview (es.korvelan.desktop)"));
    EXPECT_FALSE(mosaic.bounds);
    EXPECT_EQ(layer.nationalLayer(), nullptr);

    // No events are processed after the move, so the national layer must be added while the camera
    // change is being reported.
    view.moveCamera(view.camera().withZoom(8), false, MapEventKind::Fit);
    ASSERT_NE(layer.nationalLayer(), nullptr);
    ASSERT_EQ(view.layers().size(), 2);
    EXPECT_EQ(view.layers()[1], layer.nationalLayer());
    // Copied, not referenced like the mosaic's options, because the national layer is replaced or
    // removed as the camera moves on.
    const TileLayerOptions national = layer.nationalLayer()->options();
    EXPECT_EQ(national.identity, u"aerial-es"_s);
    EXPECT_EQ(national.maxNativeZoom, 19);
    EXPECT_EQ(national.bounds, sourceWithId(u"es"_s).tileBounds());
    EXPECT_TRUE(national.source.isWms());
    EXPECT_TRUE(layer.nationalLayer()->hasClipper());
    // The clip holds Madrid's centre and leaves out Lisbon's.
    const QPainterPath clip = layer.nationalLayer()->clipPath(view.camera());
    EXPECT_TRUE(clip.contains(view.camera().project({40.4168, -3.7038})));
    // The Spanish box reaches as far as Gran Canaria at longitude -15.6, so Lisbon at -9.1 lies
    // within it. Only the clip along the outline keeps Spanish imagery off it.
    EXPECT_FALSE(clip.contains(view.camera().project({38.9, -9.1})));

    // Into Switzerland: a new layer of the Swiss source.
    view.moveCamera(view.camera().withCenter({46.948, 7.4474}), false, MapEventKind::Fit);
    ASSERT_NE(layer.nationalLayer(), nullptr);
    EXPECT_EQ(layer.nationalLayer()->options().identity, u"aerial-ch"_s);
    // Still two layers: the Spanish one was taken out and not left under the Swiss one.
    EXPECT_EQ(view.layers().size(), 2);

    // Out to sea: the mosaic alone.
    view.moveCamera(view.camera().withCenter({36.0, -3.0}), false, MapEventKind::Fit);
    EXPECT_EQ(layer.nationalLayer(), nullptr);
    EXPECT_EQ(view.layers().size(), 1);
}

TEST(ImageryCredits, TheWidgetFollowsTheCameraAndOpensTheDialog) {
    setImageryHosts(ImageryHosts::production());
    MapView view;
    view.resize(640, 480);
    view.show();
    QCoreApplication::processEvents();
    view.moveCamera(MapCamera({40.4168, -3.7038}, 10, 0, QSizeF(640, 480)), false, MapEventKind::Fit);
    auto* credit = new MapImageryAttribution(true, false, MapImageryAttribution::kBottomOffset);
    credit->attachTo(&view);
    EXPECT_EQ(credit->objectName(), u"map-imagery-credit"_s);
    ASSERT_NE(credit->source(), nullptr);
    EXPECT_EQ(credit->source()->id, u"es"_s);
    // Madrid is still in view, so it is the zoom alone, now under 8, that takes the national
    // source away.
    view.moveCamera(view.camera().withZoom(7), false, MapEventKind::Fit);
    EXPECT_EQ(credit->source(), nullptr);
    credit->setSatellite(false);
    EXPECT_EQ(credit->options().text, u"© OpenStreetMap contributors"_s);

    // The call returns while the dialog is open, so the test can read its contents and close it.
    QDialog* dialog = credit->openSources();
    EXPECT_EQ(dialog->windowTitle(), u"Fuentes del mapa"_s);
    QStringList buttons;
    for (auto* b : dialog->findChildren<QPushButton*>()) buttons << b->text();
    EXPECT_TRUE(buttons.contains(u"Cerrar"_s));
    dialog->close();
}

}  // namespace
}  // namespace korvelan
