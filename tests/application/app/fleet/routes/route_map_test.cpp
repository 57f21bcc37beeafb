// The historical road map and the route snapshot card against the fake
// service: the road trace's polling on a manual clock, the stored image
// chosen by its trace hash, opened on its own page or saved, the capture
// that waits for the base map, and the route map under the satellite switch.
#include <gtest/gtest.h>

#include <algorithm>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include "application/app/fleet/road_map.h"
#include "application/app/fleet/route_map.h"
#include "application/app/fleet/route_snapshot_card.h"
#include "application/app/fleet/satellite_view.h"
#include "application/files/file_dialogs.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/mapview/tile_layer.h"
#include "platform/mapview/vector_layers.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/fleet/stand_in_base_maps.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

namespace korvelan::fleet {
namespace {

using namespace korvelan::testing;
using namespace std::chrono_literals;

// Builds five fixes one minute apart, oldest first. Index 0 is (40.41, -3.70) at 08:10 and index 4
// is (40.37, -3.66) at 08:14, so a test that appends a point stamped 08:20 makes it the newest.
Json recordedPoints() {
    Json points = Json::array();
    for (int i = 0; i < 5; ++i) {
        points.push_back({{"lat", 40.41 - 0.01 * i},
                          {"lng", -3.70 + 0.01 * i},
                          {"at", QStringLiteral("2024-03-05T08:%1:00Z").arg(10 + i, 2, 10, QChar('0')).toStdString()}});
    }
    return points;
}

// The card of trip t-9, whose recorded trace has the hash "hash-a".
RouteSnapshotCardOptions tripCardOptions() {
    RouteSnapshotCardOptions options;
    options.tripId = QStringLiteral("t-9");
    // The card compares this hash with the one the service reports for its stored image. A test
    // that changes it asks for a different trace and so for a new capture.
    options.traceHash = QStringLiteral("hash-a");
    options.recordedPoints = recordedPoints();
    return options;
}

// The member order matters: window is declared last, so it is destroyed first and takes the cards
// and maps it holds with it while the clock, the lifecycle, the API client and the environment
// still exist.
class RouteMapTest : public ::testing::Test, public ServiceFixture {
protected:
    RouteMapTest() {
        api = makeApi();
        const TokenPair tokens = service.issueTokens(QStringLiteral("m-disp"));
        api->setSession(tokens.accessToken, tokens.refreshToken);
        // The environment holds plain pointers to fixture members, so advancing clock or changing
        // lifecycle in a test reaches the widgets built with this environment.
        environment.lifecycle = &lifecycle;
        environment.timers = &clock;
        // Each call appends the new layer to bases, so bases.size() counts how many base maps were
        // ever requested and bases.back() is the newest. The entries are QPointers, which turn
        // null when a layer is deleted but still count in the size.
        environment.baseMap = [this](PaleMapLayer::Callbacks callbacks) {
            auto* layer = new StandInBaseMap(std::move(callbacks));
            bases.push_back(layer);
            return layer;
        };
        window.resize(600, 420);
    }
    // The destructor body runs before any member is destroyed, so events still pending are handled
    // while the window, the client and the clock are alive.
    ~RouteMapTest() override { drainEvents(); }

    // The service matches the route between the first read and the next tick.
    void traceBecomesReady(RouteSnapshotCard* card) {
        // liveMap() is tested for null first because the card may not have made its map yet. The
        // first read must have finished before the service time moves, or that read could already
        // find the trace ready. A failed ASSERT leaves only this helper, so callers wait for the
        // state they need themselves.
        ASSERT_TRUE(spinUntil([&] { return traceReads() == 1 && card->liveMap() && !card->liveMap()->loading(); }));
        // Two clocks are at work here: this one shifts the service's own time so the trace counts
        // as matched, while the manual clock below only fires the client's next poll.
        service.setClockOffset(10);
        clock.advance(3s);
    }

    // A card whose trip already has its image stored with the same trace.
    RouteSnapshotCard* cardWithStoredImage() {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        QImage stored(400, 340, QImage::Format_ARGB32);
        stored.fill(QColor(0x24, 0x79, 0xFF));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        stored.save(&buffer, "PNG");
        // The reported hash equals the one in tripCardOptions(), which is what makes the card go
        // on to fetch the image scripted below instead of drawing a live map.
        service.script("GET", QStringLiteral("/trips/t-9/route-snapshot"),
                       FakeReply::json({{"available", true}, {"trace_hash", "hash-a"}}));
        service.script("GET", QStringLiteral("/trips/t-9/route-snapshot/image"), FakeReply::raw(200, png, "image/png"));
        RouteSnapshotCardOptions options = tripCardOptions();
        auto* card = new RouteSnapshotCard(*api, options, environment);
        show(card);
        // The wait ends when restoring is over, whatever its outcome, so the image is checked
        // separately.
        if (!spinUntil([&] { return !card->restoring(); }) || !card->image()) return nullptr;
        return card;
    }

    // Counts run from the start of the test and are never reset. Tests therefore compare against a
    // value they took earlier, or expect the running total.
    int traceReads() const { return service.requestCount("GET", QStringLiteral("/trips/t-9/road-trace")); }
    int uploads() const { return service.requestCount("POST", QStringLiteral("/trips/t-9/route-snapshot")); }
    // The stacked window becomes the parent of the widget, so tests that do not delete a card or
    // map leave that to the window.
    void show(QWidget* widget) {
        window.addWidget(widget);
        window.show();
    }

    ManualClock clock;
    Lifecycle lifecycle;
    std::shared_ptr<KorvelanApi> api;
    RouteMapEnvironment environment;
    std::vector<QPointer<StandInBaseMap>> bases;
    QStackedWidget window;
};

// Follows one trace through its whole life. The manual clock makes each three-second tick
// explicit, and spinUntil waits for the real reply to arrive after it.
TEST_F(RouteMapTest, PollsEveryThreeSecondsUntilReadyThenEveryThirty) {
    int readyCalls = 0;
    HistoricalRoadMapOptions options;
    options.tripId = QStringLiteral("t-9");
    options.recordedPoints = recordedPoints();
    options.onReady = [&] { ++readyCalls; };
    auto* map = new HistoricalRoadMap(*api, options, environment);
    show(map);
    // Both conditions are needed: the request count rises when the service sees the read, while
    // loading() falls only once the reply has been taken in.
    ASSERT_TRUE(spinUntil([&] { return traceReads() == 1 && !map->loading(); }));
    EXPECT_EQ(map->status(), QStringLiteral("processing"));
    EXPECT_EQ(map->bannerText(), QStringLiteral("Preparando la ruta sobre las carreteras…"));
    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return traceReads() == 2 && !map->loading(); }));

    // The service has matched the route: segments and the unmatched banner.
    service.setClockOffset(10);
    // This is the second tick since the map was made. The tick numbers used further down go on
    // from here.
    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return map->status() == QLatin1String("ready") && !map->loading(); }));
    EXPECT_EQ(map->unmatchedChunks(), 1);
    EXPECT_FALSE(map->innerMap()->segmentLayer()->polylines().isEmpty());
    EXPECT_EQ(map->bannerText(), QStringLiteral("Hay tramos sin correspondencia fiable: se muestran separados."));
    ASSERT_EQ(bases.size(), 1u);
    bases.front()->drawn();
    ASSERT_TRUE(spinUntil([&] { return readyCalls == 1; }));

    // Ready: ticks 3 to 9 read nothing, the tenth reads the same trace again,
    // which neither rebuilds the map nor reports ready a second time.
    const int reads = traceReads();
    const int rebuilds = map->rebuilds();
    // Seven advances take the ticks from 3 to 9. The advance after the loop is the tenth tick, 30
    // s after the map was made but only 24 s after the read that found the trace ready, so the
    // slow rhythm counts from the map's start.
    for (int tick = 3; tick < 10; ++tick) clock.advance(3s);
    // Lets any stray request or callback get through before the count is compared; without it an
    // unwanted read could go unnoticed.
    drainEvents();
    EXPECT_EQ(traceReads(), reads);
    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return traceReads() == reads + 1 && !map->loading(); }));
    EXPECT_EQ(map->rebuilds(), rebuilds);
    drainEvents();
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(bases.size(), 1u);

    // Back from the background it reads at once.
    lifecycle.setState(LifecycleState::Hidden);
    lifecycle.setState(LifecycleState::Resumed);
    ASSERT_TRUE(spinUntil([&] { return traceReads() == reads + 2 && !map->loading(); }));
}

// A trip under way sends more points with each refresh: the same inner map
// and base map take them (the camera and a drawn base map stay), and the
// truck moves to the newest point. Only a map without samples is replaced.
TEST_F(RouteMapTest, MorePointsMoveTheTruckOnTheSameMap) {
    HistoricalRoadMapOptions options;
    options.tripId = QStringLiteral("t-9");
    options.recordedPoints = Json::array();
    auto* map = new HistoricalRoadMap(*api, options, environment);
    show(map);
    ASSERT_TRUE(spinUntil([&] { return traceReads() == 1 && !map->loading(); }));
    EXPECT_FALSE(map->innerMap()->map());  // no samples: the notice only

    map->setRecordedPoints(recordedPoints());
    // Taken only after the first points arrive, because the inner map without samples has just
    // been replaced. From here on the pointer must stay the same.
    RecordedRouteMap* inner = map->innerMap();
    ASSERT_TRUE(inner->map());
    ASSERT_EQ(bases.size(), 1u);

    Json more = recordedPoints();
    // At 08:20 this point is later than the last recorded one at 08:14, so the truck has to move
    // to latitude 40.30.
    more.push_back({{"lat", 40.30}, {"lng", -3.60}, {"at", "2024-03-05T08:20:00Z"}});
    map->setRecordedPoints(more);
    ASSERT_TRUE(spinUntil([&] { return !map->loading(); }));
    EXPECT_EQ(map->innerMap(), inner);
    EXPECT_EQ(bases.size(), 1u);
    // Five points from the first set and the appended one: the longer list replaces the earlier
    // one and is not added to it, which would give eleven.
    ASSERT_EQ(inner->samples().size(), 6u);
    const QList<Marker>& markers = inner->markerLayer()->markers();
    // The truck is looked up by its key, so the check does not depend on how many other markers
    // there are or where they stand.
    const auto truck = std::find_if(markers.begin(), markers.end(),
                                    [](const Marker& m) { return m.key == QLatin1String("route-truck"); });
    ASSERT_NE(truck, markers.end());
    EXPECT_DOUBLE_EQ(truck->point.latitude, 40.30);
}

TEST_F(RouteMapTest, TraceRepliesAndFailuresShowInTheBanner) {
    HistoricalRoadMapOptions options;
    options.tripId = QStringLiteral("t-9");
    options.recordedPoints = recordedPoints();
    // The replies are an object with no status, which reads as unavailable; a disabled trace,
    // which gets the same banner; and a ready trace with 0.9 unmatched chunks, a fraction below
    // one that must not raise the unmatched banner.
    const struct {
        Json reply;
        QString status;
        QString banner;
    } cases[] = {
        {Json::object(), QStringLiteral("unavailable"), QStringLiteral("No se pudo preparar la imagen de la ruta.")},
        {{{"status", "disabled"}},
         QStringLiteral("disabled"),
         QStringLiteral("No se pudo preparar la imagen de la ruta.")},
        {{{"status", "ready"}, {"points", Json::array()}, {"unmatched_chunks", 0.9}},
         QStringLiteral("ready"),
         QString()},
    };
    for (const auto& c : cases) {
        // A scripted reply answers one request and is then used up, so each pass scripts its own.
        // The map made after the loop gets the service's normal answer, processing.
        service.script("GET", QStringLiteral("/trips/t-9/road-trace"), FakeReply::json(c.reply));
        auto* map = new HistoricalRoadMap(*api, options, environment);
        show(map);
        // The read count keeps growing across the passes, so after the first one it is the
        // expected status that shows this map's reply has arrived.
        ASSERT_TRUE(spinUntil([&] { return traceReads() > 0 && !map->loading() && map->status() == c.status; }))
            << c.reply.dump();
        EXPECT_EQ(map->bannerText(), c.banner) << c.reply.dump();
        // The map goes before the next reply is scripted, so that it cannot poll again and use up
        // a reply meant for its successor.
        delete map;
        drainEvents();
    }
    // A failed read shows its text, keeps polling, and the next good read clears it.
    auto* map = new HistoricalRoadMap(*api, options, environment);
    show(map);
    ASSERT_TRUE(spinUntil([&] { return !map->loading() && map->status() == QLatin1String("processing"); }));
    service.script("GET", QStringLiteral("/trips/t-9/road-trace"), FakeReply::error(500, QStringLiteral("Error")));
    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return map->error().has_value() && !map->loading(); }));
    // A failed read leaves the last known status in place and only adds the error, with a retry
    // button inside the inner map.
    EXPECT_EQ(map->status(), QStringLiteral("processing"));
    EXPECT_NE(map->innerMap()->findChild<QWidget*>(QStringLiteral("route-map-retry")), nullptr);
    // Nobody presses retry: the next ordinary tick makes the read that clears the error.
    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return !map->error() && !map->loading(); }));
}

// Takes one trip through three visits: the first captures and uploads, the second restores the
// stored image, and the third asks for another hash and captures again. The cards are deleted
// between visits so only one is at work at a time.
TEST_F(RouteMapTest, CardCapturesOnlyOnceTheBaseMapIsDrawnAndUploadsHashAndStyle) {
    RouteSnapshotCardOptions options = tripCardOptions();
    auto* card = new RouteSnapshotCard(*api, options, environment);
    show(card);
    traceBecomesReady(card);
    ASSERT_TRUE(spinUntil([&] { return card->liveMap() && traceReads() >= 2 && !card->liveMap()->loading(); }));
    EXPECT_EQ(card->liveMap()->status(), QStringLiteral("ready"));
    // Snapshot mode: ready traces are not polled again, and nothing is
    // captured while the base map has not drawn.
    for (int tick = 0; tick < 12; ++tick) clock.advance(3s);
    drainEvents();
    EXPECT_EQ(uploads(), 0);
    EXPECT_FALSE(card->image());
    // Taken just before the base map is drawn, to show that capturing and uploading need no
    // further read of the trace.
    const int reads = traceReads();

    ASSERT_FALSE(bases.empty());
    bases.back()->drawn();
    ASSERT_TRUE(spinUntil([&] { return card->stored() && !card->saving(); }));
    EXPECT_EQ(traceReads(), reads);
    ASSERT_EQ(uploads(), 1);
    const RecordedRequest* upload = nullptr;
    // Keeps the last POST in the log. The upload count of one checked above makes that the
    // snapshot.
    for (const RecordedRequest& request : service.requests()) {
        if (request.method == "POST") upload = &request;
    }
    ASSERT_NE(upload, nullptr);
    ASSERT_NE(upload->part("file"), nullptr);
    EXPECT_EQ(upload->part("file")->filename, QByteArray("ruta.png"));
    EXPECT_EQ(upload->part("file")->contentType, QByteArray("image/png"));
    EXPECT_TRUE(upload->part("file")->body.startsWith("\x89PNG"));
    EXPECT_EQ(upload->part("trace_hash")->body, QByteArray("hash-a"));
    EXPECT_EQ(upload->part("style_version")->body, QByteArray("korvelan-roads-v6-traffic-history"));
    // Kept for the second visit, whose restored image must equal these bytes exactly, with no
    // decoding or new encoding in between.
    const QByteArray uploaded = upload->part("file")->body;
    // Once the image is stored the live map is given up and the card shows the image alone.
    EXPECT_EQ(card->liveMap(), nullptr);
    delete card;
    drainEvents();

    // A later visit with the same hash shows the stored image: no map, no trace.
    const int readsBefore = traceReads();
    auto* again = new RouteSnapshotCard(*api, options, environment);
    show(again);
    ASSERT_TRUE(spinUntil([&] { return !again->restoring(); }));
    EXPECT_TRUE(again->stored());
    ASSERT_TRUE(again->image());
    EXPECT_EQ(*again->image(), uploaded);
    EXPECT_EQ(again->liveMap(), nullptr);
    EXPECT_EQ(traceReads(), readsBefore);
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-9/route-snapshot/image")), 1);
    // The last request of the restore names the drawing style too, so a stored image is asked for
    // by style as well as by trace.
    EXPECT_EQ(service.requests().back().queryValue(QStringLiteral("style_version")),
              QStringLiteral("korvelan-roads-v6-traffic-history"));
    delete again;
    drainEvents();

    // Another trace: the stored image is not shown; a new one is made and stored.
    options.traceHash = QStringLiteral("hash-b");
    // The service's time is still shifted, so the trace is ready on the first read and
    // traceBecomesReady() is not needed.
    auto* changed = new RouteSnapshotCard(*api, options, environment);
    show(changed);
    ASSERT_TRUE(
        spinUntil([&] { return changed->liveMap() && changed->liveMap()->status() == QLatin1String("ready"); }));
    // The count is still one, from the second visit: the differing hash is enough to reject the
    // stored image, and its bytes are never downloaded.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-9/route-snapshot/image")), 1);
    bases.back()->drawn();
    ASSERT_TRUE(spinUntil([&] { return changed->stored() && !changed->saving(); }));
    EXPECT_EQ(uploads(), 2);
    EXPECT_EQ(service.requests().back().part("trace_hash")->body, QByteArray("hash-b"));
}

TEST_F(RouteMapTest, CardRetriesWithAFreshMapAfterABaseMapError) {
    RouteSnapshotCardOptions options = tripCardOptions();
    auto* card = new RouteSnapshotCard(*api, options, environment);
    show(card);
    traceBecomesReady(card);
    ASSERT_TRUE(spinUntil([&] { return card->liveMap() && !bases.empty(); }));
    bases.back()->failed(QStringLiteral("No se pudo cargar el mapa."));
    // Checked without spinning, so the failure must reach the card within the failed() call
    // itself.
    EXPECT_TRUE(card->error());
    const int reads = traceReads();
    card->retry();
    // A higher read count proves that the retry's map has read the trace for itself; a ready
    // status alone could belong to the map that failed.
    ASSERT_TRUE(spinUntil([&] { return traceReads() > reads && card->liveMap()->status() == QLatin1String("ready"); }));
    EXPECT_EQ(card->attempt(), 1);
    EXPECT_FALSE(card->error());
    // After the retry the newest layer is the one to draw. The single upload checked below shows
    // that the failed attempt stored nothing.
    bases.back()->drawn();
    ASSERT_TRUE(spinUntil([&] { return card->stored(); }));
    EXPECT_EQ(uploads(), 1);
}

TEST_F(RouteMapTest, AFailedUploadSaysWhyAndRetryUploadsTheSameImage) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // Only the first upload meets this reply. The retry finds no script left and is accepted by
    // the service as usual.
    service.script("POST", QStringLiteral("/trips/t-9/route-snapshot"),
                   FakeReply::error(507, QStringLiteral("Almacenamiento lleno.")));
    auto* card = new RouteSnapshotCard(*api, tripCardOptions(), environment);
    show(card);
    traceBecomesReady(card);
    ASSERT_TRUE(spinUntil([&] { return card->liveMap() && card->liveMap()->status() == QLatin1String("ready"); }));
    bases.back()->drawn();
    ASSERT_TRUE(spinUntil([&] { return card->error() && !card->saving(); }));
    // A service text the client does not know becomes the generic one.
    EXPECT_EQ(*card->error(),
              QStringLiteral("No se pudo guardar la imagen. Operación no completada. Vuelve a intentarlo."));
    EXPECT_FALSE(card->stored());
    ASSERT_TRUE(card->image());
    const QByteArray image = *card->image();
    const int reads = traceReads();

    // drawn() is not called again, so the retry has no new base map signal to capture from and
    // must send the image it kept.
    card->retry();
    ASSERT_TRUE(spinUntil([&] { return card->stored() && !card->saving(); }));
    EXPECT_FALSE(card->error());
    ASSERT_EQ(uploads(), 2);
    EXPECT_EQ(service.requests().back().part("file")->body, image) << "the same image, not a new capture";
    EXPECT_EQ(traceReads(), reads);
}

// Refuses to write anywhere: the save dialog answers a folder that is not there.
class UnwritableSaveDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList, bool) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, std::optional<QStringList>, SaveFileType) override {
        // A path is returned, not nullopt, so the card goes on to write the file and fails there;
        // the failure is in the writing and not in the dialog.
        co_return QStringLiteral("/nonexistent-korvelan-folder/ruta-t-9.png");
    }
};

TEST_F(RouteMapTest, TheStoredImageOpensOnAPageOfItsOwnZoomableFiveTimes) {
    Navigator navigator;
    // Has to be set before the card is made, because the environment is handed over in its
    // constructor.
    environment.navigator = &navigator;
    RouteSnapshotCard* card = cardWithStoredImage();
    ASSERT_NE(card, nullptr);
    auto* picture = card->findChild<QLabel*>(QStringLiteral("route-snapshot-image"));
    ASSERT_NE(picture, nullptr);
    QTest::mouseClick(picture, Qt::LeftButton, {}, picture->rect().center());
    ASSERT_EQ(navigator.depth(), 1u);
    QWidget* page = navigator.widgetOf(navigator.top());
    ASSERT_NE(page, nullptr);
    auto* title = page->findChild<QLabel*>(QStringLiteral("route-image-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Ruta realizada"));
    auto* zoom = page->findChild<QSlider*>(QStringLiteral("route-image-zoom"));
    auto* shown = page->findChild<QLabel*>(QStringLiteral("route-image-picture"));
    ASSERT_NE(zoom, nullptr);
    ASSERT_NE(shown, nullptr);
    zoom->setValue(zoom->minimum());
    // The width at the lowest zoom is measured, since it depends on the page's layout. One pixel
    // of rounding here becomes five at the highest zoom, hence the tolerance of 5.
    const int whole = shown->pixmap().width();
    zoom->setValue(zoom->maximum());
    EXPECT_NEAR(shown->pixmap().width(), whole * 5, 5);
    // Its back control leaves it.
    auto* back = page->findChild<QPushButton*>(QStringLiteral("route-image-back"));
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_EQ(navigator.depth(), 0u);
    drainEvents();
}

TEST_F(RouteMapTest, AFailedDownloadIsASnackBarAndLeavesNoLineOnTheCard) {
    std::vector<QString> snacks;
    environment.showSnack = [&snacks](const QString& text) { snacks.push_back(text); };
    RouteSnapshotCard* card = cardWithStoredImage();
    ASSERT_NE(card, nullptr);
    // The save dialog answers a folder that is not there.
    setFileDialogs(std::make_shared<UnwritableSaveDialogs>());
    auto* download = card->findChild<QPushButton*>(QStringLiteral("route-snapshot-download"));
    ASSERT_NE(download, nullptr);
    download->click();
    // The outcome is kept in a variable so that the dialogs, which are set for the whole process,
    // are put back before an ASSERT can leave the test.
    const bool told = spinUntil([&] { return !snacks.empty(); });
    setFileDialogs(nullptr);
    ASSERT_TRUE(told);
    EXPECT_EQ(snacks, std::vector<QString>{QStringLiteral("No se pudo descargar la imagen.")});
    EXPECT_FALSE(card->findChild<QLabel*>(QStringLiteral("route-snapshot-error"))->isVisible());
}

TEST(RecordedRouteMapMarkers, TheTruckLabelStartsWithAWhiteTruck) {
    RecordedRouteMapOptions options;
    options.recordedPoints = recordedPoints();
    options.plate = QStringLiteral("A");
    options.isStatic = true;
    // A null base map is accepted, so the markers can be examined without any tiles.
    RecordedRouteMap map(options, [](PaleMapLayer::Callbacks) { return nullptr; });
    // The truck is the last marker in the list; the key checked next guards that assumption.
    const Marker& truck = map.markerLayer()->markers().back();
    ASSERT_EQ(truck.key, QStringLiteral("route-truck"));
    QImage drawn(108, 80, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    truck.content->paint(painter, QRectF(0, 0, 108, 80));
    // Painting has to be finished before the pixels are read.
    painter.end();
    // The label's start, left of a one-letter plate: white strokes of the icon
    // on the dark label.
    int white = 0;
    // The area is 14 by 14, or 196 pixels. More than ten must be fully opaque and lighter than
    // grey 200, which leaves room for antialiased edges and excludes the transparent ground.
    for (int x = 12; x < 26; ++x) {
        for (int y = 14; y < 28; ++y) white += qAlpha(drawn.pixel(x, y)) == 255 && qGray(drawn.pixel(x, y)) > 200;
    }
    EXPECT_GT(white, 10);
}

TEST(RecordedRouteMapSatellite, AnInteractiveMapFollowsTheSwitchAndAStillOneKeepsThePaleMap) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    for (const bool still : {false, true}) {
        // The switch is shared by the whole process, so each pass starts from a known state and
        // turns it off again at the end.
        satelliteViewEnabled().setValue(false);
        RecordedRouteMapOptions options;
        options.recordedPoints = recordedPoints();
        options.isStatic = still;
        RecordedRouteMap map(options, [](PaleMapLayer::Callbacks) -> MapLayer* { return new PlainBaseMap({}); });
        // The imagery's place in the stack: above the base map, under the route.
        const auto imagery = [&map]() -> std::pair<int, QString> {
            const QList<MapLayer*> layers = map.map()->layers();
            for (int i = 0; i < layers.size(); ++i) {
                // The plain base map is not a TileLayer, so the first one found is the imagery; -1
                // means there is none.
                if (const auto* tiles = dynamic_cast<const TileLayer*>(layers[i]))
                    return {i, tiles->options().identity};
            }
            return {-1, QString()};
        };
        auto* credit = map.findChild<MapImageryAttribution*>();
        ASSERT_NE(credit, nullptr) << still;
        EXPECT_EQ(imagery().first, -1) << still;

        satelliteViewEnabled().setValue(true);
        if (still) {
            EXPECT_EQ(imagery().first, -1);
            EXPECT_FALSE(credit->satellite());
            EXPECT_EQ(credit->options().text, QString::fromUtf8(MapImageryAttribution::kBaseMapCredit));
        } else {
            // Index 0 is the base map, so the imagery comes right after it and leaves the route
            // layers on top.
            EXPECT_EQ(imagery(), std::make_pair(1, QStringLiteral("satellite-global-2016")));
            EXPECT_TRUE(credit->satellite());
        }
        satelliteViewEnabled().setValue(false);
        EXPECT_EQ(imagery().first, -1) << still;
        EXPECT_FALSE(credit->satellite()) << still;
    }
}

TEST(RouteSnapshotRatio, LongerSideBecomes1800PixelsWithinLimits) {
    const struct {
        QSizeF size;
        double ratio;
    } cases[] = {{{400, 340}, 2.0}, {{1200, 340}, 1.5}, {{340, 900}, 2.0}, {{30000, 340}, 0.1}, {{0, 0}, 2.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(RouteSnapshotCard::captureRatio(c.size), c.ratio) << c.size.width();
}

TEST(RecordedRouteMapMarkers, StartOnTheEarliestTruckOnTheLatest) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    RecordedRouteMapOptions options;
    // The points are out of order on purpose. The one at latitude 86 has the earliest time and
    // would be the start, but it lies beyond the Web Mercator limit of about 85.05 degrees and is
    // left out.
    options.recordedPoints = Json::parse(R"([
        {"lat": 40.2, "lng": -3.2, "at": "2024-03-05T10:00:00Z"},
        {"lat": 40.1, "lng": -3.1, "at": "2024-03-05T08:00:00Z"},
        {"lat": 86, "lng": -3.1, "at": "2024-03-05T07:00:00Z"}
    ])");
    options.blackStops = Json::parse(R"([{"lat": 40.15, "lng": -3.15, "minutes": 25}, {"lat": 40.1, "lng": -3.1}])");
    options.isStatic = true;
    RecordedRouteMap map(options, [](PaleMapLayer::Callbacks) { return nullptr; });
    const QList<Marker>& markers = map.markerLayer()->markers();
    ASSERT_EQ(markers.size(), 3);
    EXPECT_EQ(markers[0].key, QStringLiteral("route-stop-1"));
    // Index 1 lies on the 08:00 point and index 2 on the 10:00 point, although the input lists
    // them the other way round: time decides, not position.
    EXPECT_EQ(markers[1].point.latitude, 40.1);
    EXPECT_EQ(markers[2].point.latitude, 40.2);
    EXPECT_EQ(markers[2].tooltip, QString());
    EXPECT_EQ(map.map()->gestures(), MapGestures());

    // With no samples the factory must not even be called, so calling it is itself the failure.
    RecordedRouteMap empty({}, [](PaleMapLayer::Callbacks) -> MapLayer* {
        ADD_FAILURE() << "no base map without samples";
        return nullptr;
    });
    EXPECT_EQ(empty.map(), nullptr);
    EXPECT_EQ(empty.notice()->text(), QStringLiteral("No hay puntos GPS registrados."));
}

}  // namespace
}  // namespace korvelan::fleet
