// The viewport pin feed: which question a map's area asks, when it is asked
// (debounce and refresh on the manual clock) and which answers are handed on.
#include <gtest/gtest.h>

#include "application/app/fleet/pin_feed.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

namespace korvelan::fleet {
namespace {

using namespace korvelan::testing;
using namespace std::chrono_literals;

LatLngBounds box(double south, double north, double west, double east) {
    return LatLngBounds{LatLng{south, west}, LatLng{north, east}};
}

TEST(PinQuery, PadsSnapsAndClamps) {
    const struct {
        LatLngBounds visible;
        const char* query;
    } cases[] = {
        {box(40.0, 41.0, -4.0, -3.0), "min_lat=39.880&max_lat=41.120&min_lng=-4.120&max_lng=-2.880"},
        // Near a pole the box stops at 85°; near the antimeridian at 180°.
        {box(80.0, 89.0, 170.0, 179.9), "min_lat=78.920&max_lat=85.000&min_lng=168.812&max_lng=180.000"},
        // A value on a grid line within rounding error stays on it.
        {box(40.1, 40.2, -3.7, -3.6), "min_lat=40.088&max_lat=40.212&min_lng=-3.712&max_lng=-3.588"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ViewportPins::queryFor(ViewportPins::boxFor(c.visible)), QString::fromLatin1(c.query));
    }
}

class PinFeedTest : public ::testing::Test, public ServiceFixture {
protected:
    PinFeedTest() {
        api = makeApi();
        const TokenPair tokens = service.issueTokens(QStringLiteral("m-disp"));
        api->setSession(tokens.accessToken, tokens.refreshToken);
        feed = std::make_unique<ViewportPins>(
            *api, [this] { return active; }, [this](const Json& pins) { delivered.push_back(pins); },
            [this](const std::exception&) { ++errors; }, clock);
    }
    ~PinFeedTest() override {
        feed.reset();
        drainEvents();
    }

    int pinRequests() const { return service.requestCount("GET", QStringLiteral("/pins")); }
    QString lastQuery() const {
        const RecordedRequest* last = service.lastRequest("GET", QStringLiteral("/pins"));
        return last ? QString::fromLatin1(last->rawQuery) : QString();
    }
    void stallPins() {
        service.scriptWhen(
            "GET", [](const RecordedRequest& r) { return r.path == QLatin1String("/pins"); }, FakeReply::stall());
    }

    ManualClock clock;
    std::shared_ptr<KorvelanApi> api;
    bool active = true;
    std::vector<Json> delivered;
    int errors = 0;
    std::unique_ptr<ViewportPins> feed;
};

TEST_F(PinFeedTest, AsksOnceTheCameraRestsAndNotAgainForTheSameArea) {
    feed->bounds(box(40.0, 41.0, -4.0, -3.0));
    clock.advance(179ms);
    drainEvents();
    EXPECT_EQ(pinRequests(), 0);
    clock.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(lastQuery(), QStringLiteral("min_lat=39.880&max_lat=41.120&min_lng=-4.120&max_lng=-2.880"));
    // The demo's Madrid places inside the box, areas included as sent.
    EXPECT_GE(delivered[0].size(), 28u);

    const std::int64_t generation = feed->generation();
    feed->bounds(box(40.0, 41.0, -4.0, -3.0));    // the same view
    feed->bounds(box(40.1, 41.1, -3.95, -2.95));  // a pan inside the box
    EXPECT_EQ(feed->generation(), generation);
    EXPECT_FALSE(feed->debouncing());
    feed->bounds(box(40.2, 40.9, -3.8, -3.2));  // zoomed in, still more than a quarter
    EXPECT_EQ(feed->generation(), generation);
    feed->bounds(box(40.4, 40.5, -3.7, -3.6));  // less than a quarter: ask again
    EXPECT_EQ(feed->generation(), generation + 1);
    EXPECT_TRUE(feed->debouncing());
    clock.advance(180ms);
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(pinRequests(), 2);
    EXPECT_EQ(lastQuery(), QStringLiteral("min_lat=40.388&max_lat=40.512&min_lng=-3.712&max_lng=-3.588"));
}

TEST_F(PinFeedTest, StartRefreshesNowAndEveryThirtySeconds) {
    feed->bounds(box(40.0, 41.0, -4.0, -3.0));
    feed->start();  // the pending debounce is folded into this refresh
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 1; }));
    clock.advance(1s);
    drainEvents();
    EXPECT_EQ(pinRequests(), 1);
    clock.advance(29s);
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 2; }));
    // An inactive owner gets nothing and causes no request.
    active = false;
    clock.advance(30s);
    drainEvents();
    EXPECT_EQ(pinRequests(), 2);
    feed->dispose();
    active = true;
    clock.advance(30s);
    drainEvents();
    EXPECT_EQ(pinRequests(), 2);
}

TEST_F(PinFeedTest, InvalidationDropsTheRunningAnswerAndAsksOnceMore) {
    stallPins();
    feed->start();
    ASSERT_TRUE(service.waitForStalled(1));
    // A refresh of the same question while it runs is dropped, not queued.
    launch(feed->refresh());
    feed->invalidate();
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 1 && !feed->loading(); }));
    EXPECT_EQ(pinRequests(), 2);
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(PinFeedTest, ASameQuestionRefreshDuringARequestIsNotQueued) {
    stallPins();
    feed->start();
    ASSERT_TRUE(service.waitForStalled(1));
    launch(feed->refresh());
    launch(feed->refresh());
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 1 && !feed->loading(); }));
    drainEvents();
    EXPECT_EQ(pinRequests(), 1);
}

TEST_F(PinFeedTest, LateAndFailedAnswers) {
    // An answer that arrives once the owner is inactive is dropped.
    stallPins();
    feed->start();
    ASSERT_TRUE(service.waitForStalled(1));
    active = false;
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !feed->loading(); }));
    EXPECT_TRUE(delivered.empty());

    // A failure of a current question reaches the error handler.
    active = true;
    service.scriptWhen(
        "GET", [](const RecordedRequest& r) { return r.path == QLatin1String("/pins"); },
        FakeReply::error(500, QStringLiteral("Error interno")));
    launch(feed->refresh());
    ASSERT_TRUE(spinUntil([&] { return errors == 1 && !feed->loading(); }));
    EXPECT_TRUE(delivered.empty());

    // A feed destroyed while its request runs is simply gone.
    stallPins();
    launch(feed->refresh());
    ASSERT_TRUE(service.waitForStalled(1));
    feed.reset();
    service.releaseStalled();
    drainEvents();
    EXPECT_TRUE(delivered.empty());
}

TEST_F(PinFeedTest, FollowsTheMapFromItsFirstFrame) {
    MapOptions options;
    options.initialCenter = LatLng{40.42, -3.65};
    options.initialZoom = 11;
    MapView view(options);
    feed->follow(view);
    view.resize(800, 600);
    view.show();
    // Ready: the view's own area is asked for at once.
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 1; }));
    EXPECT_TRUE(feed->started());
    EXPECT_EQ(lastQuery(), ViewportPins::queryFor(ViewportPins::boxFor(view.camera().visibleBounds())));
    // A move out of the box waits for the camera to rest.
    view.controller()->move(LatLng{41.39, 2.17}, 11);
    EXPECT_TRUE(feed->debouncing());
    clock.advance(180ms);
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(lastQuery(), ViewportPins::queryFor(ViewportPins::boxFor(view.camera().visibleBounds())));
    EXPECT_TRUE(delivered[1].empty());  // no demo places around Barcelona
}

}  // namespace
}  // namespace korvelan::fleet
