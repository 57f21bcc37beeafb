// Tile addresses: XYZ templates and WMS GetMap requests in EPSG:3857.
#include "platform/mapview/tile_source.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

using namespace korvelan;

// Placeholders are filled by name, not by position: this template has {y} before {x}, so zoom 7, x
// 64, y 43 has to come out as 7/43/64. The query after the file name must come through unchanged.
TEST(TileSource, FillsXyzTemplates) {
    const auto source = TileSource::xyz(QStringLiteral("https://tiles.example/basemap/{z}/{y}/{x}.jpeg?k=1"));
    EXPECT_EQ(source.urlFor({7, 64, 43}).toString(), QStringLiteral("https://tiles.example/basemap/7/43/64.jpeg?k=1"));
    EXPECT_FALSE(source.isWms());
}

TEST(TileSource, WmsRequestsNameTheProjectionByVersion) {
    struct Case {
        const char* version;
        const char* key;
    };
    // The switch lies at 1.3: 1.2.9 still gets srs, while the two-part 1.3 counts like 1.3.0 and
    // gets crs, as does 2.0.0.
    for (const Case c :
         {Case{"1.1.1", "srs"}, Case{"1.3.0", "crs"}, Case{"1.3", "crs"}, Case{"2.0.0", "crs"}, Case{"1.2.9", "srs"}}) {
        SCOPED_TRACE(c.version);
        WmsOptions o;
        o.baseUrl = QStringLiteral("https://wms.example/ows?");
        o.layers = QStringLiteral("SI.GURS.ZPDZ:OI.OrthoimageCoverage");
        o.version = QString::fromLatin1(c.version);
        const QString url = QString::fromUtf8(TileSource::wms(o).urlFor({1, 1, 0}).toEncoded());
        // The whole encoded string is compared, so parameter order and escaping are fixed too:
        // colons and slashes in values are escaped, the commas of bbox are not. Tile x 1, y 0 at
        // zoom 1 is the north-east quarter, hence a box from 0,0 to the positive limit.
        const QString expected = QStringLiteral(
                                     "https://wms.example/ows?&service=WMS&request=GetMap&layers=SI.GURS.ZPDZ%3AOI."
                                     "OrthoimageCoverage&styles=&format=image%2Fpng&") +
                                 QString::fromLatin1(c.key) + QStringLiteral("=EPSG%3A3857&version=") + o.version +
                                 QStringLiteral(
                                     "&transparent=TRUE&width=256&height=256&bbox=0.000000,0.000000,20037508.342789,"
                                     "20037508.342789");
        EXPECT_EQ(url, expected);
    }
}

TEST(TileSource, WmsBoxKeepsEastingBeforeNorthingIn130) {
    WmsOptions o;
    o.baseUrl = QStringLiteral("https://wms.example/?");
    o.layers = QStringLiteral("ortho");
    o.version = QStringLiteral("1.3.0");
    // Zoom 2 has four tiles a side, each 40075016.68 / 4 = 10018754.17 metres wide. Rows count
    // from the north, so y 3 is the bottom one.
    const QUrl url = TileSource::wms(o).urlFor({2, 0, 3});  // the south-west quarter's lower-left tile
    const QStringList box = QUrlQuery(url).queryItemValue(QStringLiteral("bbox")).split(',');
    // Stops the test here on a malformed box, before the indexing below could run past the list.
    ASSERT_EQ(box.size(), 4);
    // min x, min y, max x, max y in metres: west and south first.
    EXPECT_NEAR(box[0].toDouble(), -20037508.342789, 1e-5);
    EXPECT_NEAR(box[1].toDouble(), -20037508.342789, 1e-5);
    EXPECT_NEAR(box[2].toDouble(), -10018754.171394, 1e-5);
    EXPECT_NEAR(box[3].toDouble(), -10018754.171394, 1e-5);
}
