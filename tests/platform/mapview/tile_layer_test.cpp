// Raster tile layers against a loopback tile server: which tiles are asked
// for, cancellation, failures, stalls, the disk cache and clipping.
#include "platform/mapview/tile_layer.h"
#include "platform/mapview/map_view.h"
#include "platform/time/clock.h"
#include "tests/platform/mapview/map_test_support.h"
#include "tools/mapview_demo/loopback_tile_server.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace korvelan;
using korvelan::demo::LoopbackTileServer;
using korvelan::testing::captureNow;
using korvelan::testing::frameNow;
using korvelan::testing::waitUntil;

namespace {

const QByteArray kAgent = "KorvelanMapView (org.korvelan.test)";

class TileLayerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // A shown 512 × 512 view at the given camera with one tile layer.
    TileLayer* makeView(LatLng center, double zoom, TileLayerOptions options, TileNetworkOptions netOptions = {}) {
        MapOptions mo;
        mo.initialCenter = center;
        mo.initialZoom = zoom;
        view = std::make_unique<MapView>(mo, nullptr, systemClock(), systemTimers());
        view->resize(512, 512);
        view->show();
        network = std::make_shared<TileNetwork>(netOptions, clock, clock);
        options.userAgent = kAgent;
        auto* layer = new TileLayer(options, network);
        view->addLayer(layer);
        EXPECT_TRUE(waitUntil([&] { return view->isLaidOut(); }));
        return layer;
    }

    TileLayerOptions xyz(const QString& identity = QStringLiteral("base")) {
        TileLayerOptions o;
        o.identity = identity;
        o.source = TileSource::xyz(server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"));
        return o;
    }

    QSet<QString> tileTargets() const {
        QSet<QString> out;
        for (const auto& t : server.targets()) out.insert(t);
        return out;
    }

    ManualClock clock;
    LoopbackTileServer server;
    std::shared_ptr<TileNetwork> network;
    std::unique_ptr<MapView> view;
};

}  // namespace

TEST_F(TileLayerTest, LoadsOnlyTheVisibleTilesWithTheUserAgentAndDrawsThem) {
    TileLayer* layer = makeView({0, 0}, 2, xyz());
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    // A 512-pixel view at zoom 2 centred on (0, 0) shows the four middle tiles.
    EXPECT_EQ(tileTargets(),
              (QSet<QString>{"/tiles/2/1/1.png", "/tiles/2/2/1.png", "/tiles/2/1/2.png", "/tiles/2/2/2.png"}));
    for (const auto& r : server.requests()) EXPECT_EQ(r.userAgent, kAgent);
    EXPECT_GT(network->stats().decodedOffInterfaceThread, 0);

    // The layer alone: the tile's own pixels, one tile to the left of the centre.
    const MapImage shot = captureNow(*view, 1.0, layer);
    const QImage expected = LoopbackTileServer::drawTile(2, 1, 1);
    EXPECT_EQ(shot.image.pixel(100, 100), expected.pixel(100 + 0, 100 + 0));
    EXPECT_EQ(shot.image.pixel(255, 255), expected.pixel(255, 255));
}

TEST_F(TileLayerTest, AsksForNearestTilesFirstAndBoundsTheRequestsInFlight) {
    server.holdMatching(QStringLiteral("/tiles/"));
    TileNetworkOptions net;
    net.maxInFlight = 3;
    TileLayer* layer = makeView({10, 10}, 6.5, xyz(), net);
    ASSERT_TRUE(waitUntil([&] { return server.heldTargets().size() == 3; }));
    EXPECT_EQ(network->inFlight(), 3);
    const int visible = int(layer->visibleTiles(view->camera()).size());
    EXPECT_EQ(network->queued(), visible - 3);
    // The first requests are the tiles around the centre.
    const QList<TileCoord> order = layer->visibleTiles(view->camera());
    QSet<QString> nearest;
    for (int i = 0; i < 3; ++i)
        nearest.insert(QStringLiteral("/tiles/%1/%2/%3.png").arg(order[i].z).arg(order[i].x).arg(order[i].y));
    const QStringList heldNow = server.heldTargets();
    EXPECT_EQ(QSet<QString>(heldNow.begin(), heldNow.end()), nearest);

    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    EXPECT_LE(server.maxConcurrent(), 3);
    EXPECT_EQ(network->stats().completed, visible);
}

TEST_F(TileLayerTest, PanningAwayCancelsTheRequestsOfTilesThatLeftTheView) {
    server.holdMatching(QStringLiteral("/tiles/8/"));
    TileNetworkOptions net;
    net.maxInFlight = 4;
    TileLayer* layer = makeView({40.4, -3.7}, 8, xyz(), net);
    ASSERT_TRUE(waitUntil([&] { return server.heldTargets().size() == 4; }));
    const QStringList held = server.heldTargets();

    // Far away at the same zoom: none of the old tiles is within a ring of the view.
    ASSERT_TRUE(view->controller()->move({-33.9, 151.2}, 8));
    const auto allAbandoned = [&] {
        const QStringList abandoned = server.abandonedTargets();
        for (const auto& t : held)
            if (!abandoned.contains(t)) return false;
        return true;
    };
    ASSERT_TRUE(waitUntil(allAbandoned));
    EXPECT_GE(network->stats().cancelled, 4);
    for (const auto& t : layer->visibleTiles(view->camera())) EXPECT_TRUE(layer->tileState(t).has_value());
    // Tiles of the old place are gone from the layer.
    EXPECT_FALSE(layer->tileState(layer->visibleTiles(MapCamera({40.4, -3.7}, 8, 0, QSizeF(512, 512)))[0]));
}

TEST_F(TileLayerTest, AShortPanKeepsTheRingAroundTheView) {
    TileLayer* layer = makeView({0, 0}, 3, xyz());
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    const int before = int(server.requests().size());
    const QList<TileCoord> first = layer->visibleTiles(view->camera());
    // Half a tile east and back: the tiles that left the view stay loaded.
    view->controller()->move(view->camera().panned({-128, 0}).center(), 3);
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    view->controller()->move({0, 0}, 3);
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    for (const auto& t : first) EXPECT_EQ(layer->tileState(t), TileLayer::TileState::Loaded);
    // Only the column that came into view was asked for.
    EXPECT_EQ(int(server.requests().size()) - before, 2);
}

TEST_F(TileLayerTest, FailedTilesStayEmptyAndAreAskedForAgainWhenTheyComeBack) {
    server.failMatching(QStringLiteral("/tiles/3/3/3.png"), 404);
    server.failMatching(QStringLiteral("/tiles/3/4/3.png"), 503);
    TileLayer* layer = makeView({0, 0}, 3, xyz());
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    EXPECT_EQ(layer->tileState({3, 3, 3}), TileLayer::TileState::Failed);
    EXPECT_EQ(layer->tileState({3, 4, 3}), TileLayer::TileState::Failed);
    EXPECT_EQ(layer->tileState({3, 3, 4}), TileLayer::TileState::Loaded);
    // Nothing is drawn where the failed tile lies: the view's background shows.
    const MapImage shot = captureNow(*view, 1.0, layer);
    EXPECT_EQ(qAlpha(shot.image.pixel(200, 200)), 0);
    EXPECT_GT(qAlpha(shot.image.pixel(200, 300)), 0);

    // A small move keeps the failed tile as it is: no new request.
    const auto count404 = [&] { return server.targets().count(QStringLiteral("/tiles/3/3/3.png")); };
    view->controller()->move(view->camera().panned({10, 10}).center(), 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(count404(), 1);

    // Away beyond the ring and back: asked again.
    view->controller()->move({60, 120}, 3);
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    EXPECT_FALSE(layer->tileState({3, 3, 3}).has_value());
    server.clearScripts();
    view->controller()->move({0, 0}, 3);
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    EXPECT_EQ(count404(), 2);
    EXPECT_EQ(layer->tileState({3, 3, 3}), TileLayer::TileState::Loaded);
}

TEST_F(TileLayerTest, AStalledResponseIsDroppedAfterTheTimeLimitAndFreesItsSlot) {
    server.holdMatching(QStringLiteral("/tiles/2/1/1.png"));
    TileNetworkOptions net;
    net.maxInFlight = 1;
    net.stallTimeout = std::chrono::milliseconds(2000);
    TileLayer* layer = makeView({0, 0}, 2, xyz(), net);
    ASSERT_TRUE(waitUntil([&] { return !server.heldTargets().isEmpty(); }));
    // The one slot is taken by the stalled tile.
    QCoreApplication::processEvents();
    EXPECT_EQ(network->queued(), 3);
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(layer->tileState({2, 1, 1}), TileLayer::TileState::Loading);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(layer->tileState({2, 1, 1}), TileLayer::TileState::Failed);
    ASSERT_TRUE(waitUntil([&] { return server.abandonedTargets().contains("/tiles/2/1/1.png"); }));
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    EXPECT_EQ(network->stats().completed, 3);
}

TEST_F(TileLayerTest, BrokenAndOversizedImagesFail) {
    TileLayerOptions huge = xyz();
    huge.source = TileSource::xyz(server.baseUrl() + QStringLiteral("/huge/{z}/{x}/{y}.png"));
    TileLayer* layer = makeView({0, 0}, 1, huge);
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    for (const auto& t : layer->visibleTiles(view->camera()))
        EXPECT_EQ(layer->tileState(t), TileLayer::TileState::Failed);
    EXPECT_TRUE(TileNetwork::decode("this is not an image", {1024, 1024}).isNull());
    EXPECT_TRUE(TileNetwork::decode(QByteArray(), {1024, 1024}).isNull());
}

TEST_F(TileLayerTest, WmsTilesCarryTheirBoxInMetres) {
    TileLayerOptions o;
    o.identity = QStringLiteral("aerial-es");
    WmsOptions wms;
    wms.baseUrl = server.baseUrl() + QStringLiteral("/wms?");
    wms.layers = QStringLiteral("OI.OrthoimageCoverage");
    wms.version = QStringLiteral("1.3.0");
    o.source = TileSource::wms(wms);
    TileLayer* layer = makeView({0, 0}, 1, o);
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    ASSERT_EQ(server.requests().size(), 4);
    QSet<QString> boxes;
    for (const auto& r : server.requests()) {
        const QUrlQuery q(QUrl(QStringLiteral("http://x") + r.target));
        EXPECT_EQ(q.queryItemValue("crs", QUrl::FullyDecoded), QStringLiteral("EPSG:3857"));
        EXPECT_EQ(q.queryItemValue("width"), QStringLiteral("256"));
        EXPECT_EQ(q.queryItemValue("height"), QStringLiteral("256"));
        EXPECT_EQ(r.userAgent, kAgent);
        boxes.insert(q.queryItemValue("bbox", QUrl::FullyDecoded));
    }
    EXPECT_TRUE(boxes.contains(QStringLiteral("-20037508.342789,0.000000,0.000000,20037508.342789")));
    for (const auto& t : layer->visibleTiles(view->camera()))
        EXPECT_EQ(layer->tileState(t), TileLayer::TileState::Loaded);
}

TEST_F(TileLayerTest, EnlargesTilesAboveTheHighestNativeZoomAndKeepsToTheBounds) {
    TileLayerOptions o = xyz();
    o.maxNativeZoom = 4;
    // A box around Madrid: only the tiles over it are asked for.
    o.bounds = LatLngBounds{{40.3, -3.8}, {40.5, -3.6}};
    TileLayer* layer = makeView({40.4, -3.7}, 6.3, o);
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, QStringLiteral("/tiles/4/7/6.png"));
    // Drawn enlarged (the tile is 1261 pixels wide at this zoom); the row above
    // it lies outside the box and stays empty.
    const MapImage shot = captureNow(*view, 1.0, layer);
    EXPECT_GT(qAlpha(shot.image.pixel(256, 256)), 0);
    EXPECT_GT(qAlpha(shot.image.pixel(5, 500)), 0);
    EXPECT_EQ(qAlpha(shot.image.pixel(5, 5)), 0);
}

TEST_F(TileLayerTest, ANewIdentityDiscardsTheOldTiles) {
    TileLayer* layer = makeView({0, 0}, 2, xyz(QStringLiteral("one")));
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    // Same identity: the loaded tiles stay, nothing is asked again.
    layer->setOptions(xyz(QStringLiteral("one")));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests().size(), 4);
    EXPECT_EQ(layer->tileState({2, 1, 1}), TileLayer::TileState::Loaded);

    server.holdMatching(QStringLiteral("/other/"));
    TileLayerOptions other = xyz(QStringLiteral("two"));
    other.source = TileSource::xyz(server.baseUrl() + QStringLiteral("/other/{z}/{x}/{y}.png"));
    layer->setOptions(other);
    EXPECT_EQ(layer->tileState({2, 1, 1}), TileLayer::TileState::Loading);
    // Nothing of the old identity is drawn while the new tiles load.
    const MapImage shot = captureNow(*view, 1.0, layer);
    EXPECT_EQ(qAlpha(shot.image.pixel(256, 256)), 0);
    ASSERT_TRUE(waitUntil([&] { return server.heldTargets().size() == 4; }));
}

TEST_F(TileLayerTest, ServesRepeatedTilesFromTheDiskCache) {
    QTemporaryDir dir;
    TileNetworkOptions net;
    net.cacheDirectory = dir.path();
    {
        TileLayer* layer = makeView({0, 0}, 2, xyz(), net);
        ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
        view.reset();
        network.reset();
    }
    EXPECT_EQ(server.requests().size(), 4);
    TileLayer* again = makeView({0, 0}, 2, xyz(), net);
    ASSERT_TRUE(waitUntil([&] { return again->isSettled(); }));
    EXPECT_EQ(server.requests().size(), 4);
    EXPECT_EQ(network->stats().fromCache, 4);
}

TEST_F(TileLayerTest, EvenOddClipPathIsComputedOncePerCamera) {
    TileLayer* layer = makeView({0, 0}, 2, xyz());
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    int computed = 0;
    layer->setClipper([&](const MapCamera& camera) {
        ++computed;
        // An outer square with an inner one: the inner one is a hole.
        QPainterPath path;
        const QPointF c = camera.project({0, 0});
        path.addRect(QRectF(c - QPointF(200, 200), QSizeF(400, 400)));
        path.addRect(QRectF(c - QPointF(50, 50), QSizeF(100, 100)));
        return path;
    });
    MapImage shot = captureNow(*view, 1.0, layer);
    captureNow(*view, 1.0, layer);
    EXPECT_EQ(computed, 1);
    EXPECT_GT(qAlpha(shot.image.pixel(256 - 120, 256)), 0);  // inside the outer square
    EXPECT_EQ(qAlpha(shot.image.pixel(256, 256)), 0);        // in the hole
    EXPECT_EQ(qAlpha(shot.image.pixel(20, 20)), 0);          // outside

    view->controller()->move({5, 5}, 2);
    shot = captureNow(*view, 1.0, layer);
    EXPECT_EQ(computed, 2);
}

namespace {

// Mean difference of the colour channels of two images of one size.
double meanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace

TEST_F(TileLayerTest, ScaledTilesAreMadeAgainForANewPixelRatio) {
    TileLayer* layer = makeView({0, 0}, 2.3, xyz());
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    const double side = 256 * std::exp2(0.3);
    frameNow(*view, 1.0);
    const QImage first = frameNow(*view, 1.0);
    for (qreal ratio : {2.0, 1.5, 1.0}) {
        SCOPED_TRACE(ratio);
        frameNow(*view, ratio);
        const QImage frame = frameNow(*view, ratio);
        // One copy per tile, every one at this ratio's size.
        const int deviceSide = int(std::ceil(side * ratio));
        EXPECT_GT(layer->scaledTileCount(), 0);
        EXPECT_LE(layer->scaledTileCount(), layer->tileCount());
        EXPECT_EQ(layer->scaledBytes(), qsizetype(layer->scaledTileCount()) * deviceSide * deviceSide * 4);
        // The frame shows the tiles at their place and size: brought back to
        // logical pixels it differs from the first frame by filtering alone.
        ASSERT_EQ(frame.size(), QSize(int(512 * ratio), int(512 * ratio)));
        const QImage logical = frame.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_LT(meanDifference(logical, first), 4.0);
    }
    EXPECT_EQ(frameNow(*view, 1.0), first);
}

TEST_F(TileLayerTest, ScaledTilesStayWithinTheTilesKeptAroundTheView) {
    TileLayerOptions options = xyz();
    TileLayer* layer = makeView({40, -3}, 6.3, options);
    const double side = 256 * std::exp2(0.3);
    const int deviceSide = int(std::ceil(side * 2));
    // The view and one ring around it.
    const int across = int(std::ceil(512 / side)) + 1 + 2;
    const qsizetype limit = qsizetype(across) * across * deviceSide * deviceSide * 4;
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
        frameNow(*view, 2.0);
        frameNow(*view, 2.0);
        EXPECT_GT(layer->scaledTileCount(), 0);
        EXPECT_LE(layer->scaledBytes(), limit);
        view->controller()->move(view->camera().panned({-400.0, step % 3 == 0 ? 250.0 : -100.0}).center(), 6.3);
    }
    // Enlarged far above the highest native zoom, tiles are drawn but not kept.
    options.maxNativeZoom = 3;
    layer->setOptions(options);
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    frameNow(*view, 2.0, layer);
    const QImage frame = frameNow(*view, 2.0, layer);
    EXPECT_EQ(layer->scaledBytes(), 0);
    EXPECT_EQ(qAlpha(frame.pixel(512, 512)), 255);
}

TEST_F(TileLayerTest, CoversTheViewOnlyWhenEveryTileOverItIsLoadedAndOpaque) {
    // At zoom 1 the 512-pixel world fills the 512-pixel view exactly.
    TileLayer* layer = makeView({0, 0}, 1, xyz());
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    const MapCamera camera = view->camera();
    EXPECT_TRUE(layer->coversView(MapFrame{camera, 1, false}));
    EXPECT_TRUE(layer->coversView(MapFrame{camera, 2, false}));
    EXPECT_FALSE(layer->coversView(MapFrame{camera.withSize({512, 600}), 1, false}));  // past the world's edge
    EXPECT_FALSE(layer->coversView(MapFrame{camera.withRotation(10), 1, false}));

    // A failed tile leaves a hole where the view's background shows.
    server.failMatching(QStringLiteral("/tiles/3/3/3.png"), 404);
    layer = makeView({0, 0}, 3, xyz());
    ASSERT_TRUE(waitUntil([&] { return layer->isSettled(); }));
    EXPECT_FALSE(layer->coversView(MapFrame{view->camera(), 2, false}));
    frameNow(*view, 2.0);
    EXPECT_EQ(frameNow(*view, 2.0).pixelColor(400, 400), view->options().backgroundColor);
}
