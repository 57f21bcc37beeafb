// The local development service serves the map data over HTTPS: the engine's
// PMTiles reader, trusting the development authority, reads street tiles of
// the archive through byte ranges; glyph ranges resolve the style's font
// stacks; and the imagery stand-ins answer XYZ and WMS GetMap requests.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include "cartoweave/src/mvt/mvt_decoder.h"
#include "cartoweave/src/provider/pmtiles_gunzip_io.h"
#include "cartoweave/src/provider/pmtiles_vector_tile_provider.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/wait.h"
#include "tests/fake_service/fake_korvelan_service.h"

namespace {

using korvelan::testing::FakeKorvelanService;

// Adds the service's authority to the default configuration, so the authorities already there stay
// accepted. A certificate file that can't be opened raises no error here: the defaults come back
// unchanged.
QSslConfiguration trusting() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QFile pem(FakeKorvelanService::caFile());
    if (pem.open(QIODevice::ReadOnly)) config.addCaCertificates(QSslCertificate::fromData(pem.readAll()));
    return config;
}

// A status of 0 means that no HTTP status arrived, since a missing attribute converts to 0; it
// covers a failed connection as well as a timeout.
struct Answer {
    int status = 0;
    QByteArray contentRange;
    QByteArray body;
};

// Makes an asynchronous request look synchronous by spinning a local event loop until the reply
// finishes. HTTP errors such as 404 finish a reply too, so they come back as an ordinary status.
Answer get(const QString& url, const QByteArray& range = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(trusting());
    if (!range.isEmpty()) request.setRawHeader("Range", range);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Bounds the wait to 20 seconds. With the loop as the timer's context object, a timer still
    // pending when this function returns is dropped with the loop.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->rawHeader("Content-Range"),
             reply->readAll()};
    reply->deleteLater();
    return a;
}

class MapDataServing : public ::testing::Test {
protected:
    // The archive is a build product, so a tree without it skips these tests instead of failing
    // them.
    void SetUp() override {
        if (!QFile::exists(QStringLiteral(KORVELAN_MAP_DATA_DIR "/korvelan_dev.pmtiles")))
            GTEST_SKIP() << "the map data is written by the korvelan_map_data_files target";
    }
    // Each test gets its own fixture and so its own service, whose request list starts without
    // another test's traffic.
    FakeKorvelanService service;
};

TEST_F(MapDataServing, TheEngineReadsStreetTilesThroughByteRanges) {
    cartoweave::testing::ManualEngineClock clock;
    auto client = std::make_shared<cartoweave::QtHttpClient>(clock);
    client->setSslConfiguration(trusting());
    const std::string url = (service.baseUrl() + QStringLiteral("/maps/korvelan_dev.pmtiles")).toStdString();
    auto provider = cartoweave::testing::waitFor(cartoweave::PmTilesVectorTileProvider::open(url, client, {}, clock));
    EXPECT_EQ(provider->maxZoom(), 14);
    // Zoom, column, row. Column 8023 of 16384 starts at longitude 8023 / 16384 * 360 - 180 =
    // -3.71, in the centre of Madrid, where streets are certain to be drawn.
    const auto response = cartoweave::testing::waitFor(provider->load({14, 8023, 6177}, nullptr));
    const auto* data = std::get_if<cartoweave::TileResponseData>(&response);
    ASSERT_NE(data, nullptr);
    std::set<std::string> layers;
    // Tiles are stored gzipped; the engine inflates them when it prepares them.
    const cartoweave::Bytes tile = cartoweave::gunzip(cartoweave::ByteView(data->bytes.data(), data->bytes.size()));
    for (const auto& layer : cartoweave::decodeMvt(tile).layers) layers.insert(layer.name);
    EXPECT_TRUE(layers.contains("transportation"));
    // Must run before the plain requests below: the last of them sends no Range header and would
    // fail this check.
    for (const auto& request : service.requests()) EXPECT_FALSE(request.header("Range").isEmpty());
    provider->dispose();
    client->close();

    // Ranges as the wire carries them, and one past the end.
    const QString archive = service.baseUrl() + QStringLiteral("/maps/korvelan_dev.pmtiles");
    // Both ends of a byte range are inclusive, so 0-6 asks for seven bytes, the length of
    // "PMTiles".
    const Answer head = get(archive, "bytes=0-6");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.body, QByteArray("PMTiles"));
    EXPECT_TRUE(head.contentRange.startsWith("bytes 0-6/"));
    // The archive tests hold each archive under 40 MiB, 41943040 bytes, so this offset lies past
    // the end.
    EXPECT_EQ(get(archive, "bytes=999999999-").status, 416);
    // The escaped slash keeps the dots and the name in one path segment, so the client doesn't
    // resolve them away before sending.
    EXPECT_EQ(get(service.baseUrl() + QStringLiteral("/maps/..%2Fmap_data.pmtiles")).status, 404);
}

TEST_F(MapDataServing, GlyphsAndImageryStandInsAnswer) {
    const QString base = service.baseUrl() + QStringLiteral("/maps/");
    // The first font of a stack that exists serves it.
    EXPECT_EQ(get(base + QStringLiteral("fonts/Noto%20Sans%20Bold,Arial%20Unicode%20MS%20Bold/0-255.pbf")).status, 200);
    // The stack's second font alone is not found, which shows that the 200 above came from its
    // first.
    EXPECT_EQ(get(base + QStringLiteral("fonts/Arial%20Unicode%20MS%20Bold/0-255.pbf")).status, 404);

    // The path ends in zoom, row, column: row 772 comes before column 1002, the reverse of the x,
    // y order used for vector tiles.
    const Answer xyz =
        get(base + QStringLiteral("imagery/mosaic/wmts/1.0.0/s2cloudless_3857/default/g/11/772/1002.jpg"));
    EXPECT_EQ(xyz.status, 200);
    EXPECT_EQ(QImage::fromData(xyz.body).size(), QSize(256, 256));
    // The box is 19567.9 metres on each side, one tile at zoom 11 (40075016.7 / 2048), so a square
    // 256 by 256 picture fits it undistorted.
    const Answer wms = get(base + QStringLiteral("imagery/es/wms-inspire/pnoa-ma?&service=WMS&request=GetMap"
                                                 "&layers=OI.OrthoimageCoverage&styles=&format=image%2Fpng"
                                                 "&srs=EPSG%3A3857&version=1.1.1&transparent=TRUE&width=256"
                                                 "&height=256&bbox=-430493.3,4931105.6,-410925.4,4950673.5"));
    EXPECT_EQ(wms.status, 200);
    EXPECT_EQ(QImage::fromData(wms.body).size(), QSize(256, 256));
    // A box needs four numbers; three must give a client error, not a picture.
    EXPECT_EQ(get(base + QStringLiteral("imagery/es/wms?request=GetMap&width=256&height=256&bbox=1,2,3")).status, 400);
}

}  // namespace
