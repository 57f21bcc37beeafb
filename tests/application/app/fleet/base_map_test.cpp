// The pale base map: the readiness sample, the readiness check over a fake
// frame, the map's counting client, and the layer end to end over a loopback
// server (the style read, tiles drawn, ready once; a 404 reported once; a
// route map under another page checks nothing).
#include "application/app/fleet/base_map_layer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <cmath>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "application/app/fleet/route_map.h"
#include "cartoweave/src/cache/cache_resolver_io.h"
#include "cartoweave/src/core/file_system.h"
#include "cartoweave/src/core/task.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "cartoweave/src/render/style_map_host.h"
#include "platform/mapview/map_view.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/wait.h"

namespace korvelan {
namespace {

using namespace std::chrono_literals;
namespace ct = cartoweave::testing;

// The exact text that both the readiness check and a failed style read hand to onError. The tests
// compare it whole, so changing the wording in the layer means changing it here too.
const QString kFailure = QStringLiteral("No se pudo cargar el mapa. Comprueba la conexión.");

// Feeds the sampler a timeline by hand, so the one-second rule is tried at its very edge: 999 ms
// after the first sight is too soon, 1000 ms is enough. Thumbnail and count each restart the
// second by themselves: at 2200 ms thumbnail b has stood for 1100 ms, yet the count going from 5
// to 6 makes the sample fail, and the frame is accepted only at 3200 ms.
TEST(MapFrameReadinessTest, NeedsQuietAndTheSameFrameForASecond) {
    const SteadyTime t0{std::chrono::seconds(100)};
    const QByteArray a("aaaa"), b("bbbb");
    struct Step {
        bool failed;
        int count;
        // How long ago the network was last busy. The loop turns it into a point in time, now -
        // sinceActivity, which is what sample() takes.
        Duration sinceActivity;
        Duration at;  // from t0
        qint64 inFlight;
        // An empty array stands for a frame that could not be captured, and holds readiness back
        // even when all else is in order.
        QByteArray thumbnail;
        bool expected;
        const char* what;
    };
    // One run of samples; each step sees what the earlier ones left.
    const std::vector<Step> steps = {
        {false, 5, 600ms, 0ms, 0, a, false, "the first sight of a frame"},
        {false, 5, 600ms, 999ms, 0, a, false, "the same frame before a second"},
        {false, 5, 600ms, 1000ms, 0, a, true, "the same frame a second later"},
        {false, 5, 600ms, 1100ms, 0, b, false, "a changed thumbnail starts over"},
        {false, 6, 600ms, 2200ms, 0, b, false, "a changed count starts over"},
        {false, 6, 600ms, 3200ms, 0, b, true, "stable again"},
        {false, 6, 600ms, 3300ms, 1, b, false, "a request in flight"},
        {false, 6, 600ms, 4400ms, 0, b, false, "forgotten by the request in flight"},
        {true, 6, 600ms, 5500ms, 0, b, false, "a failed address"},
        {false, 6, 400ms, 5600ms, 0, b, false, "less than 500 ms of quiet"},
        {false, 6, 600ms, 5700ms, 0, QByteArray(), false, "no thumbnail"},
        {false, 0, 600ms, 5800ms, 0, b, false, "no feature drawn"},
        {false, 0, 600ms, 9800ms, 0, b, false, "no feature drawn, ever"},
    };
    MapFrameReadiness readiness;
    for (const Step& s : steps) {
        const SteadyTime now = t0 + s.at;
        EXPECT_EQ(readiness.sample(s.failed, s.count, now - s.sinceActivity, now, s.inFlight, s.thumbnail), s.expected)
            << s.what;
    }
    // A reset forgets both halves of the remembered frame. The count goes to -1 rather than 0,
    // because 0 is a count a real frame can have.
    readiness.reset();
    EXPECT_EQ(readiness.lastCount(), -1);
    EXPECT_FALSE(readiness.hasThumbnail());
}

// Requests stay open until the test answers them.
class HeldClient final : public cartoweave::HttpClient {
public:
    // The promise is queued beside its request and the caller gets a task that stays pending until
    // answer() or fail() settles it.
    cartoweave::Task<cartoweave::HttpResponse> get(cartoweave::HttpRequest request) override {
        requests.push_back({std::move(request), {}});
        return requests.back().answer.task();
    }
    void close() override { closed = true; }
    // Settles the oldest open request, so tests answer in the order they asked; the queue must not
    // be empty. The entry leaves the queue before its promise is set, because setting it can run
    // the waiting code at once, and that code may send a new request into the same queue.
    void answer(int status) {
        Held held = std::move(requests.front());
        requests.pop_front();
        held.answer.setValue(cartoweave::HttpResponse{status, {}, false});
    }
    // As answer(), but the request ends with an exception and no status at all, the way a timeout
    // does. The entry is moved to a local first, so its address is still there to build the error
    // from.
    void fail() {
        Held held = std::move(requests.front());
        requests.pop_front();
        held.answer.setException(std::make_exception_ptr(cartoweave::HttpTimeoutError(held.request.url)));
    }
    struct Held {
        cartoweave::HttpRequest request;
        cartoweave::Promise<cartoweave::HttpResponse> answer;
    };
    // Oldest first. Tests also read it to see what the client under test really sent, such as the
    // timeout it filled in.
    std::deque<Held> requests;
    bool closed = false;
};

// Follows two addresses through a status error, an exception and a later success. Each call and
// each answer must move lastActivity, since the readiness check measures its quiet time from
// there: 100 ms after creation for the calls, 200 ms for the 404.
TEST(MapLoadClientTest, CountsRequestsAndRemembersFailedAddresses) {
    ManualClock clock;
    auto inner = std::make_shared<HeldClient>();
    MapLoadClient client(inner, clock);
    const SteadyTime created = clock.steadyNow();
    // A new client counts its own creation as activity, so a map cannot pass as quiet before it
    // has asked for anything.
    EXPECT_EQ(client.lastActivity(), created);

    clock.advance(100ms);
    auto first = client.get({"http://a/x", {}, {}, {}});
    auto second = client.get({"http://a/y", {}, 60s, {}});
    EXPECT_EQ(client.inFlight(), 2);
    EXPECT_EQ(client.lastActivity(), created + 100ms);
    // The limit works as a ceiling as well as a default: an empty timeout and one of 60 s both
    // come out as kTimeLimit.
    EXPECT_EQ(inner->requests[0].request.timeout, MapLoadClient::kTimeLimit) << "no limit gets 15 s";
    EXPECT_EQ(inner->requests[1].request.timeout, MapLoadClient::kTimeLimit) << "a longer one too";

    clock.advance(100ms);
    // The oldest request is /x, so the 404 lands there while /y stays open. The status reaches the
    // caller as a normal response, and only the client's own list marks the address as failed.
    inner->answer(404);
    EXPECT_TRUE(first.isReady());
    EXPECT_FALSE(first.failed()) << "a status is passed on unchanged";
    EXPECT_EQ(first.result().status, 404);
    EXPECT_EQ(client.failedAddresses(), std::set<std::string>{"http://a/x"});
    EXPECT_EQ(client.inFlight(), 1);
    EXPECT_EQ(client.lastActivity(), created + 200ms);

    // An exception is recorded like a bad status and also lowers the in-flight count. Were it left
    // out, one timeout would keep the count above zero and the map would never get ready.
    inner->fail();
    EXPECT_TRUE(second.failed());
    EXPECT_EQ(client.failedAddresses(), (std::set<std::string>{"http://a/x", "http://a/y"}));
    EXPECT_EQ(client.inFlight(), 0);

    // Asks for /x again after its 404. The success removes that address only; /y keeps its failure
    // until it is itself served.
    auto again = client.get({"http://a/x", {}, {}, {}});
    inner->answer(200);
    EXPECT_EQ(client.failedAddresses(), std::set<std::string>{"http://a/y"}) << "a success clears its address";
    client.close();
    EXPECT_TRUE(inner->closed);
}

// The map on the screen as the test sets it.
class FakeFrame final : public BaseMapFrame {
public:
    bool attached() const override { return isAttached; }
    // Counts its calls, so a test can tell a check that looked at the frame and refused it from
    // one that never looked.
    int renderedFeatureCount() override {
        ++counts;
        return count;
    }
    QByteArray thumbnail() override { return image; }
    bool isAttached = true;
    int count = 3;
    QByteArray image = QByteArray("pixels");
    int counts = 0;
};

// A readiness check over a fake frame, a client with held requests and a
// manual clock.
struct CheckRig {
    // The callbacks hold this rig's address, so a rig has to stay where it was built and must not
    // be copied or moved.
    CheckRig() {
        check.onReady = [this] { ++readies; };
        check.onError = [this](const QString& text) { errors.push_back(text); };
    }
    // Checks every 250 ms for the given time.
    void tick(Duration total) {
        // The clock moves before each check, so the first one sees 250 ms and not 0. A total that
        // is no multiple of 250 ms is rounded up: 300 ms gives two checks.
        for (Duration d{0}; d < total; d += 250ms) {
            clock.advance(250ms);
            check.check(frame, onScreen, styleLoaded);
        }
    }
    ManualClock clock;
    // From here the order of the fields matters: the client is built from inner and the clock, and
    // the check from the client and the clock, so each must stand below what it uses.
    std::shared_ptr<HeldClient> inner = std::make_shared<HeldClient>();
    MapLoadClient client{inner, clock};
    BaseMapReadinessCheck check{client, clock};
    FakeFrame frame;
    bool onScreen = true;
    bool styleLoaded = true;
    int readies = 0;
    std::vector<QString> errors;
};

// The rig is a base class here so that tests use its fields directly, while a test with several
// cases can still build a fresh rig for each.
class ReadinessCheckTest : public ::testing::Test, public CheckRig {};

// The clock starts at the client's creation. By 1000 ms the frame has been sampled, but it has
// stood for at most 500 ms, so nothing is ready. At 2000 ms both the quiet half second and the
// stable second are behind it.
TEST_F(ReadinessCheckTest, ReadyOnceAfterQuietAndAStableSecond) {
    tick(250ms);
    EXPECT_EQ(frame.counts, 0) << "less than 500 ms since the client was made";
    tick(750ms);
    EXPECT_EQ(readies, 0);
    EXPECT_GT(frame.counts, 0);
    tick(1000ms);
    EXPECT_EQ(readies, 1);
    EXPECT_TRUE(check.ready());
    // The count is taken after readiness and compared two seconds later, which shows that the
    // check stops asking for features and does not merely keep its callback silent.
    const int counted = frame.counts;
    tick(2000ms);
    EXPECT_EQ(readies, 1) << "once";
    EXPECT_EQ(frame.counts, counted) << "no more sampling once ready";
}

// Each case spoils one condition of a rig that would otherwise get ready within two seconds. Being
// held back is not a failure, so no error may be reported either.
TEST_F(ReadinessCheckTest, WhatHoldsReadinessBack) {
    struct Case {
        const char* what;
        std::function<void(CheckRig&)> setUp;
    };
    for (const Case& c : std::vector<Case>{
             {"off the screen", [](CheckRig& t) { t.onScreen = false; }},
             {"no style", [](CheckRig& t) { t.styleLoaded = false; }},
             {"layer not attached", [](CheckRig& t) { t.frame.isAttached = false; }},
             {"nothing drawn", [](CheckRig& t) { t.frame.count = 0; }},
             {"no thumbnail", [](CheckRig& t) { t.frame.image.clear(); }},
             {"a request in flight",
              [](CheckRig& t) {
                  (void)t.client.get({"http://a/z", {}, {}, {}});
              }},
         }) {
        // A new rig for each case, so neither a spoiled field nor a remembered frame carries over.
        // The 5000 ms make 20 checks.
        CheckRig t;
        c.setUp(t);
        t.tick(5000ms);
        EXPECT_EQ(t.readies, 0) << c.what;
        EXPECT_TRUE(t.errors.empty()) << c.what;
    }
}

TEST_F(ReadinessCheckTest, AThumbnailThatKeepsChangingDelaysReadiness) {
    tick(500ms);
    for (int i = 0; i < 8; ++i) {
        // A different text on each pass, so every check finds a frame that is new to it. The last
        // change is seen at 2500 ms; 750 ms later is too early, and the final 500 ms take it past
        // the full second.
        frame.image = QByteArray::number(i);
        tick(250ms);
    }
    EXPECT_EQ(readies, 0);
    tick(750ms);
    EXPECT_EQ(readies, 0) << "less than a second since the last change";
    tick(500ms);
    EXPECT_EQ(readies, 1);
}

// The failure stays in the client's list through 20 checks, so this shows that the check remembers
// what it has reported and does not repeat it each time.
TEST_F(ReadinessCheckTest, AFailedAddressIsReportedOnceAndHoldsReadinessBack) {
    (void)client.get({"http://a/glyphs", {}, {}, {}});
    inner->answer(404);
    tick(5000ms);
    EXPECT_EQ(errors, std::vector<QString>{kFailure});
    EXPECT_EQ(readies, 0);
    // The same address served later clears it: reported again only after.
    (void)client.get({"http://a/glyphs", {}, {}, {}});
    // The success empties the list of failures, and counts as activity itself. The quiet time and
    // the stable second therefore both start anew, and 2000 ms are enough for them.
    inner->answer(200);
    tick(2000ms);
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(errors.size(), 1U);
}

// ---------------------------------------------------------------------------

double worldX(double lon) { return (lon + 180) / 360; }
// Web Mercator's vertical axis as a share of the world, 0 at the top and growing southwards. On
// the equator tan is 0 and 1/cos is 1, the logarithm is 0 and the result is 0.5. Latitudes near
// the poles fall outside 0 to 1.
double worldY(double lat) {
    const double r = lat * M_PI / 180;
    return (1 - std::log(std::tan(r) + 1 / std::cos(r)) / M_PI) / 2;
}

// A loopback map service: a style without a sprite (or with a missing one),
// its TileJSON and water tiles around Madrid.
class BaseMapServer {
public:
    static constexpr double kLat = 40.4168, kLon = -3.7038;

    // Serves a block of five by five tiles around the centre at every zoom the TileJSON names. At
    // zoom 11 there are 2048 tiles a side and the centre falls in column 1002, row 772, so columns
    // 1000 to 1004 and rows 770 to 774 get routes. At low zooms the block is cut off at 0, as tile
    // numbers are not negative.
    BaseMapServer() {
        // The tile addresses are absolute and come from the running server, so the text can only
        // be put together once the server exists.
        const std::string tileJson = R"({"tilejson":"3.0.0","minzoom":0,"maxzoom":14,"tiles":[")" +
                                     server.url("/tiles/{z}/{x}/{y}.pbf") + R"("]})";
        server.route("/tiles.json", [tileJson](const auto&) { return reply(tileJson); });
        for (std::int64_t z = 0; z <= 14; ++z) {
            const double n = std::exp2(static_cast<double>(z));
            const auto cx = static_cast<std::int64_t>(worldX(kLon) * n);
            const auto cy = static_cast<std::int64_t>(worldY(kLat) * n);
            for (std::int64_t x = std::max<std::int64_t>(0, cx - 2); x <= cx + 2; ++x) {
                for (std::int64_t y = std::max<std::int64_t>(0, cy - 2); y <= cy + 2; ++y) {
                    server.route(
                        "/tiles/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".pbf",
                        [](const auto&) {
                            // The square covers the layer's whole extent, 0 to 4096 both ways. Any
                            // pixel under a drawn tile therefore has the water colour, and a test
                            // needs to look at only one.
                            ct::LoopbackHttpServer::Reply r;
                            r.body = ct::encodeVectorTile(
                                {ct::MvtLayerSpec{"water",
                                                  4096,
                                                  2,
                                                  {ct::MvtFeatureSpec{1,
                                                                      ct::MvtGeomType::polygon,
                                                                      {{{0, 0}, {4096, 0}, {4096, 4096}, {0, 4096}}},
                                                                      {{"class", std::string("lake")}}}}}});
                            return r;
                        });
                }
            }
        }
    }

    // The address starts to answer when this is called, not before. Tests use that to let a style
    // fail first and appear later under the same name. The extra text goes unchanged between two
    // members of the JSON object, so it has to end with its own comma.
    std::string style(const std::string& name, const std::string& extra = "") {
        const std::string body = R"({"version":8,)" + extra + R"("sources":{"base":{"type":"vector","url":")" +
                                 server.url("/tiles.json") + R"("}},"layers":[
              {"id":"bg","type":"background","paint":{"background-color":"#f5f3ee"}},
              {"id":"water","type":"fill","source":"base","source-layer":"water","paint":{"fill-color":"#d3e0ea"}}]})";
        server.route("/" + name, [body](const auto&) { return reply(body); });
        return server.url("/" + name);
    }

    // Static, so the route handlers can call it without holding a pointer to the service.
    static ct::LoopbackHttpServer::Reply reply(const std::string& text) {
        ct::LoopbackHttpServer::Reply r;
        r.body = cartoweave::Bytes(text.begin(), text.end());
        return r;
    }

    ct::LoopbackHttpServer server;
};

class PaleMapLayerTest : public ::testing::Test {
protected:
    // The view is not given the manual clock; the layer gets it in place(). The centre lies in the
    // middle of the tiles the service has.
    PaleMapLayerTest() : view(MapOptions{{BaseMapServer::kLat, BaseMapServer::kLon}, 11}) {
        view.resize(400, 300);
        view.show();
    }

    PaleMapLayer* place(const std::string& styleAddress, bool watchReadiness) {
        PaleMapLayer::Environment environment;
        environment.clock = &clock;
        // The layer's timers run on the manual clock too, so no readiness check happens while a
        // test waits in real time, only when it advances the clock.
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
        BaseMapSource source;
        source.styleAddress = styleAddress;
        environment.source = source;
        PaleMapLayer::Callbacks callbacks;
        // Leaving onReady unset is what turns the watching off; errors are collected in either
        // case.
        if (watchReadiness) callbacks.onReady = [this] { ++readies; };
        callbacks.onError = [this](const QString& text) { errors.push_back(text); };
        auto* layer = new PaleMapLayer(std::move(callbacks), std::move(environment));
        view.addLayer(layer);
        return layer;
    }

    // Paints the view's frame through the layer, as the view does.
    QImage paint(PaleMapLayer* layer, MapView* on = nullptr) {
        // The route map brings its own view, so its test passes that one here; the other tests
        // paint the fixture's.
        MapView& target = on ? *on : view;
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        target.renderFrame(painter, MapFrame{target.camera(), 1, false}, layer, false);
        return image;
    }

    // Lets the real network and the engine run, and the manual clock tick
    // the readiness checks, until the condition holds.
    bool runUntil(PaleMapLayer* layer, const std::function<bool()>& done, MapView* on = nullptr, int rounds = 400) {
        // Each round covers 250 ms of manual time, so the default 400 rounds span 100 s. Network,
        // events and painting come before the clock moves, so that the checks set off by the clock
        // see a frame with what has arrived. The condition is read once more on return, so one met
        // in the last round still counts.
        for (int i = 0; i < rounds && !done(); ++i) {
            // The result is left unread on purpose: a request still open after two real seconds
            // does not end the run, and the next round waits for it again.
            ct::pumpUntil([&] { return layer->client().inFlight() == 0; }, 2000);
            ct::pumpEvents();
            paint(layer, on);
            // Tiles are decoded on worker threads in real time: a round
            // gives them a moment before the manual clock moves on.
            ct::pumpUntil(done, 10);
            clock.advance(250ms);
        }
        return done();
    }

    ManualClock clock;
    Lifecycle lifecycle;
    BaseMapServer service;
    MapView view;
    int readies = 0;
    std::vector<QString> errors;
};

TEST_F(PaleMapLayerTest, TheStyleLoadsTheTilesAreDrawnAndReadyComesOnce) {
    PaleMapLayer* layer = place(service.style("style.json"), true);
    EXPECT_FALSE(layer->layerWidgets().isEmpty()) << "the progress ring while loading";
    ASSERT_TRUE(ct::pumpUntil([&] { return layer->styleLoaded() || !layer->errorText().isEmpty(); }));
    ASSERT_TRUE(layer->styleLoaded()) << layer->errorText().toStdString();
    EXPECT_TRUE(layer->layerWidgets().isEmpty());
    // Watching starts with the loaded style and ends with readiness, as the second look at
    // polling() below shows.
    EXPECT_TRUE(layer->polling());
    EXPECT_TRUE(runUntil(layer, [&] { return readies > 0; }));
    EXPECT_EQ(readies, 1);
    EXPECT_FALSE(layer->polling());
    // The water the tiles hold is on the screen.
    ASSERT_TRUE(ct::pumpUntil([&] {
        // Painting is part of the condition, because fullyDrawn() speaks of the frames drawn so
        // far and a tile that has just arrived needs another one.
        paint(layer);
        return layer->engineMap()->fullyDrawn();
    }));
    const QImage image = paint(layer);
    // The middle of the view. The style's background colour here would mean that the tiles are
    // missing, and black that the map drew nothing.
    EXPECT_EQ(image.pixel(200, 150), qRgb(0xd3, 0xe0, 0xea));
    EXPECT_TRUE(errors.empty());
    clock.advance(5s);
    EXPECT_EQ(readies, 1);
}

TEST_F(PaleMapLayerTest, ARouteMapChecksItsReadinessOnlyWhileItsPageIsOnTop) {
    // A route map under another page samples nothing, however long it waits;
    // back on top, it gets ready as any map does.
    bool onTop = false;
    fleet::RecordedRouteMapOptions options;
    options.recordedPoints = Json::array(
        {{{"lat", BaseMapServer::kLat}, {"lng", BaseMapServer::kLon}, {"at", "2026-03-02T08:00:00Z"}},
         {{"lat", BaseMapServer::kLat + 0.002}, {"lng", BaseMapServer::kLon + 0.002}, {"at", "2026-03-02T08:10:00Z"}}});
    options.onReady = [this] { ++readies; };
    options.baseMap.clock = &clock;
    options.baseMap.timers = &clock;
    options.baseMap.lifecycle = &lifecycle;
    BaseMapSource source;
    source.styleAddress = service.style("route.json");
    options.baseMap.source = source;
    // The answer is asked for again as the map runs, so setting onTop later is enough to wake it.
    // The flag is declared before the route map and so outlives it.
    options.baseMap.pageIsCurrent = [&onTop] { return onTop; };
    fleet::RecordedRouteMap route(std::move(options));
    route.resize(400, 300);
    route.show();
    PaleMapLayer* layer = nullptr;
    // The route map builds its layers itself, so the base map has to be found among them by type.
    for (MapLayer* placed : route.map()->layers()) {
        if (auto* pale = qobject_cast<PaleMapLayer*>(placed)) layer = pale;
    }
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(ct::pumpUntil([&] { return layer->styleLoaded() || !layer->errorText().isEmpty(); }));
    ASSERT_TRUE(layer->styleLoaded()) << layer->errorText().toStdString();
    // 40 rounds of 250 ms are far more than an uncovered map needs, so only the covered page can
    // be what holds it back.
    EXPECT_FALSE(runUntil(
        layer, [&] { return readies > 0; }, route.map(), 40))
        << "ten seconds covered";
    onTop = true;
    EXPECT_TRUE(runUntil(
        layer, [&] { return readies > 0; }, route.map()));
    EXPECT_EQ(readies, 1);
}

TEST_F(PaleMapLayerTest, AMissingAddressIsReportedOnceAndTheMapNeverGetsReady) {
    const std::string sprite = service.server.url("/sprites/missing");
    // The sprite member is passed with its closing comma, as style() needs. No route exists at its
    // address, so whatever the map asks for there fails.
    PaleMapLayer* layer = place(service.style("sprited.json", R"("sprite":")" + sprite + R"(",)"), true);
    ASSERT_TRUE(ct::pumpUntil([&] { return layer->styleLoaded() || !layer->errorText().isEmpty(); }));
    ASSERT_TRUE(layer->styleLoaded()) << "a missing sprite does not stop the map";
    EXPECT_FALSE(layer->client().failedAddresses().empty());
    // Runs all 400 rounds. The address is never served, so its failure stays on the list and keeps
    // readiness back for good, though the tiles themselves arrive.
    EXPECT_FALSE(runUntil(layer, [&] { return readies > 0; }));
    EXPECT_EQ(errors, std::vector<QString>{kFailure});
}

// No onReady is given here, yet the error still arrives: a failed style read is reported by itself
// and does not depend on the readiness checks.
TEST_F(PaleMapLayerTest, AStyleThatCannotBeReadShowsTheErrorAndRetries) {
    PaleMapLayer* layer = place(service.server.url("/nowhere.json"), false);
    ASSERT_TRUE(ct::pumpUntil([&] { return !layer->errorText().isEmpty(); }));
    EXPECT_EQ(layer->errorText(), kFailure);
    EXPECT_EQ(errors, std::vector<QString>{kFailure});
    EXPECT_FALSE(layer->polling());
    const QList<QWidget*> widgets = layer->layerWidgets();
    ASSERT_EQ(widgets.size(), 1);
    // The button and the text are found by object name, so those names are part of what the layer
    // must keep.
    auto* retry = widgets.front()->findChild<QPushButton*>(QStringLiteral("baseMapRetry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_FALSE(widgets.front()->findChild<QLabel*>(QStringLiteral("baseMapError"))->text().isEmpty());

    // The style appears; "Reintentar" reads it again.
    service.style("nowhere.json");
    // The click clears the error at once, before any answer. The style has to be in place by then,
    // or the retry would fail as well and report a second error.
    retry->click();
    EXPECT_TRUE(layer->errorText().isEmpty());
    ASSERT_TRUE(ct::pumpUntil([&] { return layer->styleLoaded(); }));
    EXPECT_EQ(errors.size(), 1U);
}

TEST_F(PaleMapLayerTest, TheErrorStandsOnAPanelThatHidesTheMapBehindIt) {
    PaleMapLayer* layer = place(service.server.url("/nowhere.json"), false);
    ASSERT_TRUE(ct::pumpUntil([&] { return !layer->errorText().isEmpty(); }));
    const QList<QWidget*> widgets = layer->layerWidgets();
    ASSERT_EQ(widgets.size(), 1);
    QWidget* status = widgets.front();
    ASSERT_TRUE(status->isVisible());
    auto* retry = status->findChild<QPushButton*>(QStringLiteral("baseMapRetry"));
    auto* line = status->findChild<QLabel*>(QStringLiteral("baseMapError"));
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(line, nullptr);
    // The line and the button lie inside the panel, clear of its edge.
    EXPECT_TRUE(status->rect().adjusted(8, 8, -8, -8).contains(line->geometry()));
    EXPECT_TRUE(status->rect().adjusted(8, 8, -8, -8).contains(retry->geometry()));

    // Drawn over black, the panel's inside is the panel's light colour, not
    // the map under it.
    QImage shot(status->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::black);
    // Only DrawChildren is passed, which leaves out the window background that render() would
    // otherwise fill in. A light pixel can then only come from the panel's own painting.
    status->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    // Eight pixels in at half the height, the same margin the text and the button keep, so the
    // point is clear of the panel's border. The untouched black has lightness 0, a white panel
    // 255.
    const QColor inside = shot.pixelColor(8, status->height() / 2);
    EXPECT_GT(inside.lightness(), 230) << "the error's panel is missing";

    // While the style loads again only the ring shows, without a panel.
    service.style("nowhere.json");
    // No events are handled between the click and the picture, so the style's answer cannot end
    // the loading state before it is captured.
    retry->click();
    QImage loading(status->size(), QImage::Format_ARGB32_Premultiplied);
    loading.fill(Qt::black);
    status->render(&loading, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_LT(loading.pixelColor(8, status->height() / 2).lightness(), 20);
}

TEST_F(PaleMapLayerTest, TilesGoToTheProgramsDiskCache) {
    QTemporaryDir support;
    // The cache runs on the system's clock and timers, while the layer stays on the manual one
    // that this test never advances.
    ct::EngineClock engineClock(systemClock(), systemTimers());
    // The registry belongs to the whole process, so it is set before the layer is placed and taken
    // away again at the end; otherwise the next tests would write into this test's folder.
    cartoweave::DiskCacheRegistry::setProcess(cartoweave::DiskCacheRegistry::create(
        std::make_shared<cartoweave::LocalFileSystem>(std::make_shared<cartoweave::InlineExecutor>(),
                                                      std::filesystem::path(support.path().toStdString())),
        engineClock));
    PaleMapLayer* layer = place(service.style("style.json"), false);
    ASSERT_TRUE(ct::pumpUntil([&] { return layer->styleLoaded(); }));
    auto cachedFiles = [&] {
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(support.path().toStdString())) {
            // The tile cache's own files, not the style cache's folder inside it.
            const std::string path = entry.path().string();
            // The slashes on both sides make this match a whole folder name and not a part of a
            // longer one.
            const std::string tiles = std::string("/") + cartoweave::DiskCacheRegistry::tileFolderName + "/";
            const std::string styles = tiles + cartoweave::DiskCacheRegistry::styleFolderName + "/";
            if (entry.is_regular_file() && path.find(tiles) != std::string::npos &&
                path.find(styles) == std::string::npos)
                ++files;
        }
        return files;
    };
    // A map can be fully drawn before its tiles are written to disk, so the wait is for both.
    const bool cached = ct::pumpUntil([&] {
        paint(layer);
        return layer->engineMap()->fullyDrawn() && cachedFiles() > 0;
    });
    // The layer goes first, while the registry and the temporary folder it may still use exist.
    // The outcome is kept in a variable and checked only after the registry has been removed.
    delete layer;
    cartoweave::DiskCacheRegistry::setProcess(nullptr);
    EXPECT_TRUE(cached);
}

TEST_F(PaleMapLayerTest, WithoutOnReadyNothingIsWatched) {
    PaleMapLayer* layer = place(service.style("style.json"), false);
    ASSERT_TRUE(ct::pumpUntil([&] { return layer->styleLoaded(); }));
    EXPECT_FALSE(layer->polling());
    // The layer's timers live on this clock, so zero shows that no timer of any kind is left
    // waiting, not just that polling() says so.
    EXPECT_EQ(clock.pendingTimers(), 0U);
}

}  // namespace
}  // namespace korvelan
