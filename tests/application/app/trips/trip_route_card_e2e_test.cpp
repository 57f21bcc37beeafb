// The GPS route card of the trip detail page against the fake service: a
// trip under way shows the live road map, which the page's rebuilds keep;
// a finished trip shows the route image, made once the base map is drawn
// and taken from the service on the next visit.
#include <gtest/gtest.h>

#include <QLabel>

#include "application/app/fleet/road_map.h"
#include "application/app/fleet/route_snapshot_card.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "platform/mapview/map_layer.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/fleet/stand_in_base_maps.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

class TripRouteCard : public ::testing::Test, public ServiceFixture {
protected:
    void TearDown() override {
        while (navigator.depth() > 0) navigator.pop();
        drainEvents();
    }

    std::shared_ptr<KorvelanApi> driver() {
        auto client = makeApi();
        const TokenPair tokens = service.issueTokens(QStringLiteral("m-drv1"));
        client->setSession(tokens.accessToken, tokens.refreshToken);
        return client;
    }

    TripStopsPage* open(KorvelanApi& api, const QString& tripId) {
        TripStopsArgs args;
        args.tripId = tripId;
        TripStopsEnvironment environment;
        environment.clock = &clock;
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
        environment.routeBaseMap = [this](PaleMapLayer::Callbacks callbacks) {
            auto* layer = new StandInBaseMap(std::move(callbacks));
            bases.push_back(layer);
            return layer;
        };
        auto* page = new TripStopsPage(api, &navigator, std::move(args), environment);
        page->resize(480, 900);
        navigator.push(page);
        page->show();
        settle(page);
        return page;
    }

    void settle(TripStopsPage* page) {
        EXPECT_TRUE(spinUntil([&] {
            const TripStopsController& c = page->controller();
            return c.trip() && !c.loading() && !c.refreshing() && c.traceRevision() > 0;
        }));
    }

    int reads(const QString& path) const { return service.requestCount("GET", path); }
    int uploads(const QString& tripId) const {
        return service.requestCount("POST", QStringLiteral("/trips/%1/route-snapshot").arg(tripId));
    }

    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
    std::vector<QPointer<StandInBaseMap>> bases;
};

}  // namespace

TEST_F(TripRouteCard, ATripUnderWayShowsTheRoadMapThatRebuildsKeep) {
    auto api = driver();
    TripStopsPage* page = open(*api, QStringLiteral("t-101"));
    ASSERT_TRUE(spinUntil([&] { return page->routeMap() && reads(QStringLiteral("/trips/t-101/road-trace")) > 0; }));
    fleet::HistoricalRoadMap* map = page->routeMap();
    EXPECT_TRUE(map->isVisibleTo(page));
    EXPECT_EQ(map->height(), 300);
    EXPECT_EQ(page->snapshotCard(), nullptr);
    ASSERT_NE(map->innerMap(), nullptr);
    // The map draws the trace the page read: one sample a recorded minute.
    EXPECT_EQ(int(map->innerMap()->samples().size()), page->controller().routeSamples());
    EXPECT_GT(page->controller().routeSamples(), 2);
    QLabel* heading = nullptr;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Ruta GPS registrada") && label->isVisibleTo(page)) heading = label;
    }
    EXPECT_NE(heading, nullptr);

    // Refreshes rebuild the page with the same data: the map, its base map
    // and the cards whose data did not change stay the very same widgets.
    fleet::RecordedRouteMap* inner = map->innerMap();
    QWidget* card = page->findChild<QWidget*>(QStringLiteral("stop-card-s-1011"));
    QWidget* timeline = page->timelineCard();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(timeline, nullptr);
    const int before = page->rebuildCount();
    const int traces = reads(QStringLiteral("/trips/t-101/gps-trace"));
    for (int i = 0; i < 2; ++i) {
        clock.advance(15s);
        settle(page);
    }
    ASSERT_TRUE(spinUntil([&] { return reads(QStringLiteral("/trips/t-101/gps-trace")) == traces + 2; }));
    drainEvents();
    EXPECT_GT(page->rebuildCount(), before);
    EXPECT_EQ(page->routeMap(), map);
    EXPECT_EQ(map->innerMap(), inner);
    EXPECT_EQ(bases.size(), 1u);
    EXPECT_TRUE(map->isVisibleTo(page));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("stop-card-s-1011")), card);
    EXPECT_EQ(page->timelineCard(), timeline);

    // A step changes the stop and the trace: the map stays, the card of
    // that stop is built again.
    QWidget* next = page->findChild<QWidget*>(QStringLiteral("stop-card-s-1012"));
    runTask(page->controller().progress(QStringLiteral("s-1012")));
    settle(page);
    drainEvents();
    EXPECT_EQ(page->routeMap(), map);
    EXPECT_TRUE(map->isVisibleTo(page));
    QWidget* rebuilt = nullptr;
    for (QWidget* widget : page->findChildren<QWidget*>(QStringLiteral("stop-card-s-1012"))) {
        if (widget->isVisibleTo(page)) rebuilt = widget;
    }
    EXPECT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, next);
}

TEST_F(TripRouteCard, AFinishedTripStoresItsRouteImageOnceTheMapIsDrawnAndShowsItNextTime) {
    auto api = driver();
    TripStopsPage* page = open(*api, QStringLiteral("t-104"));
    ASSERT_TRUE(spinUntil([&] { return page->snapshotCard() && page->snapshotCard()->liveMap(); }));
    fleet::RouteSnapshotCard* card = page->snapshotCard();
    EXPECT_EQ(page->routeMap(), nullptr);
    EXPECT_TRUE(card->isVisibleTo(page));
    const QString hash = *page->controller().traceHash();

    // The service matches the route; the base map has not drawn yet, so
    // nothing is captured or stored.
    const QString trace = QStringLiteral("/trips/t-104/road-trace");
    ASSERT_TRUE(spinUntil([&] { return reads(trace) == 1 && !card->liveMap()->loading(); }));
    service.setClockOffset(10);
    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return card->liveMap()->status() == QLatin1String("ready"); }));
    drainEvents();
    EXPECT_EQ(uploads(QStringLiteral("t-104")), 0);
    EXPECT_FALSE(card->image());

    // A refresh of the page keeps the card (a finished trip is not polled,
    // but a full load rebuilds the page).
    runTask(page->controller().load());
    settle(page);
    EXPECT_EQ(page->snapshotCard(), card);

    ASSERT_FALSE(bases.empty());
    bases.back()->drawn();
    ASSERT_TRUE(spinUntil([&] { return card->stored() && !card->saving(); }));
    ASSERT_EQ(uploads(QStringLiteral("t-104")), 1);
    const RecordedRequest* upload = service.lastRequest("POST", QStringLiteral("/trips/t-104/route-snapshot"));
    ASSERT_NE(upload, nullptr);
    ASSERT_NE(upload->part("trace_hash"), nullptr);
    EXPECT_EQ(QString::fromUtf8(upload->part("trace_hash")->body), hash);
    EXPECT_EQ(upload->part("style_version")->body, QByteArray("korvelan-roads-v6-traffic-history"));
    navigator.pop();
    drainEvents();

    // The next visit shows the stored image: no live map, no road trace.
    const int traceReads = reads(trace);
    TripStopsPage* again = open(*api, QStringLiteral("t-104"));
    ASSERT_TRUE(spinUntil([&] { return again->snapshotCard() && !again->snapshotCard()->restoring(); }));
    EXPECT_TRUE(again->snapshotCard()->stored());
    EXPECT_TRUE(again->snapshotCard()->image());
    EXPECT_EQ(again->snapshotCard()->liveMap(), nullptr);
    drainEvents();
    EXPECT_EQ(reads(trace), traceReads);
    EXPECT_EQ(uploads(QStringLiteral("t-104")), 1);
}
