/*
 * Drives the network tile provider with a real Qt HTTP client against a loopback server, while
 * retry waits and timeouts run on a manual clock. A test starts a load, waits until the server has
 * seen the request, then moves the clock to trigger the next step. Counting requests shows whether
 * loads were retried or shared. The remaining tests cover key masking, key substitution and the
 * small value types used by providers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/provider/access_key.h"
#include "cartoweave/src/provider/network_vector_tile_provider.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/wait.h"

using namespace cartoweave;
using namespace cartoweave::testing;
using namespace std::chrono_literals;
using Server = LoopbackHttpServer;

namespace {

class NetworkProviderTest : public ::testing::Test {
protected:
    // Makes a new client on each call and keeps it in `client`, so awaitRetryWait looks at the
    // client of the latest provider only.
    std::shared_ptr<NetworkVectorTileProvider> provider(const std::string& path, HttpHeaders headers = {}) {
        client = std::make_shared<QtHttpClient>(clock);
        return NetworkVectorTileProvider::create(server.url(path), std::move(headers), 14, 0, client, clock);
    }
    // Waits until the reply has been handled and the retry wait is scheduled.
    void awaitRetryWait() {
        // Both conditions are needed: request timeouts run on the same clock, so one pending timer
        // could also belong to a request still in flight. A failed ASSERT ends only this helper;
        // the test goes on.
        ASSERT_TRUE(pumpUntil([&] { return client->inFlight() == 0 && clock.pendingTimers() == 1; }))
            << "in flight " << client->inFlight() << ", timers " << clock.pendingTimers();
    }
    // Waits for the server to have seen n requests in all.
    void awaitRequests(std::size_t n) {
        // Counts since the server was created, not since the last call, so each step passes the
        // running total. More than n also passes, which is why tests check exact counts
        // separately.
        ASSERT_TRUE(pumpUntil([&] { return server.requests().size() >= n; }))
            << "requests: " << server.requests().size();
    }

    cartoweave::testing::ManualEngineClock clock;
    Server server;
    LogCapture logs;
    std::shared_ptr<QtHttpClient> client;
};

// Any other kind of response gives false instead of an exception, so a wrong kind fails the
// expectation and nothing else.
bool isData(const TileResponse& r, const Bytes& bytes) {
    auto* d = std::get_if<TileResponseData>(&r);
    return d && d->bytes == bytes;
}

}  // namespace

TEST(NetworkTemplate, FillsEveryPlaceholder) {
    EXPECT_EQ(NetworkVectorTileProvider::fillTemplate("https://t.example/{z}/{x}/{y}.pbf", {3, 2, 5}),
              "https://t.example/3/2/5.pbf");
    // A placeholder may occur more than once and each is filled; an unknown one such as {w} is
    // left as it stands.
    EXPECT_EQ(NetworkVectorTileProvider::fillTemplate("https://t.example/{z}/{z}-{x}-{y}?s={w}", {7, 1, 0}),
              "https://t.example/7/7-1-0?s={w}");
}

TEST_F(NetworkProviderTest, StatusesMapToResponseKinds) {
    // Index 0 is data, index 1 the answer for no tile. A 200 with an empty body counts as no tile,
    // and the body of a 404 is ignored.
    const struct {
        int status;
        Bytes body;
        int kind;  // variant index
    } cases[] = {
        {200, {1, 2, 3}, 0}, {200, {}, 1}, {204, {}, 1}, {404, {9}, 1}, {410, {}, 1},
    };
    for (const auto& c : cases) {
        server.route("/t/0/0/0.pbf", [&](const Server::Request&) { return Server::Reply{c.status, c.body}; });
        auto p = provider("/t/{z}/{x}/{y}.pbf", {{"User-Agent", "korvelan-test"}});
        // The clock is never moved here, so an answer that led to a retry would leave this wait to
        // fail at its limit.
        const TileResponse r = waitFor(p->load({0, 0, 0}, nullptr));
        EXPECT_EQ(r.index(), static_cast<std::size_t>(c.kind)) << c.status;
        if (c.kind == 0) {
            EXPECT_TRUE(isData(r, c.body));
        }
        p->dispose();
    }
    EXPECT_EQ(server.requests().back().header("user-agent"), "korvelan-test");
    // The key is the address with its placeholders unfilled, so it names the source and not one
    // tile.
    EXPECT_EQ(provider("/t/{z}/{x}/{y}.pbf")->cacheKey(), server.url("/t/{z}/{x}/{y}.pbf"));
}

TEST_F(NetworkProviderTest, RetriesAfter250And500Milliseconds) {
    int calls = 0;
    server.route("/t/1/0/0", [&](const Server::Request&) {
        return ++calls < 3 ? Server::Reply{500} : Server::Reply{200, {7}};
    });
    auto p = provider("/t/{z}/{x}/{y}");
    Task<TileResponse> load = p->load({1, 0, 0}, nullptr);
    awaitRequests(1);
    // The retry timer must exist before the clock moves; otherwise the advance would be lost and
    // the wait would count from the later time.
    awaitRetryWait();
    // One millisecond short of the wait. Pumping events gives a request sent too early the chance
    // to show up before the count is checked.
    clock.advance(249ms);
    pumpEvents();
    EXPECT_EQ(server.requests().size(), 1u);
    clock.advance(1ms);
    awaitRequests(2);
    awaitRetryWait();
    // The second wait is 500 ms, counted from the second failure: 499 ms must send nothing, and
    // the next one brings the third request.
    clock.advance(499ms);
    pumpEvents();
    EXPECT_EQ(server.requests().size(), 2u);
    clock.advance(1ms);
    EXPECT_TRUE(isData(waitFor(load), {7}));
    EXPECT_EQ(calls, 3);
}

TEST_F(NetworkProviderTest, ThreeFailuresEndAsErrorWithAMaskedLogLine) {
    server.route("/t/2/1/1", [](const Server::Request&) { return Server::Reply{500}; });
    auto p = provider("/t/{z}/{x}/{y}?access_token=SECRET&style=pale");
    Task<TileResponse> load = p->load({2, 1, 1}, nullptr);
    for (std::size_t n = 1; n <= 3; ++n) {
        awaitRequests(n);
        // The third failure is final and schedules no timer, so waiting for one would fail the
        // test.
        if (n < 3) {
            awaitRetryWait();
            // One second covers both the 250 ms and the 500 ms wait.
            clock.advance(1s);
        }
    }
    EXPECT_TRUE(std::holds_alternative<TileResponseError>(waitFor(load)));
    EXPECT_EQ(server.requests().size(), 3u);
    // Three failed attempts give a single line. Only the token's value is masked; the other
    // parameter stays readable.
    EXPECT_EQ(logs.count("tile request failed: " + server.url("/t/2/1/1?access_token=***&style=pale") + " (HTTP 500)"),
              1u);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(NetworkProviderTest, UnauthorizedIsAnErrorAtOnce) {
    server.route("/t/0/0/0", [](const Server::Request&) { return Server::Reply{403}; });
    auto p = provider("/t/{z}/{x}/{y}?Key=SECRET");
    EXPECT_TRUE(std::holds_alternative<TileResponseError>(waitFor(p->load({0, 0, 0}, nullptr))));
    // One request without moving the clock: a refused key is not tried again, as the answer would
    // be the same.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(logs.contains("tile request unauthorized (403): " + server.url("/t/0/0/0?Key=***")));
}

TEST_F(NetworkProviderTest, CancellationWinsOverALateReplyUnlessAnotherCallerWaits) {
    // The last field makes the server hold the reply until the test releases it, so the cancel
    // surely comes first.
    server.route("/t/0/0/0", [](const Server::Request&) { return Server::Reply{200, {}, {}, true}; });
    auto p = provider("/t/{z}/{x}/{y}");

    auto only = std::make_shared<CancellationToken>();
    Task<TileResponse> alone = p->load({0, 0, 0}, only);
    awaitRequests(1);
    only->cancel();
    server.answerStalled({200, {1}});
    // Data did arrive, but the only caller had cancelled, so the load ends as cancelled.
    EXPECT_TRUE(std::holds_alternative<TileResponseCancelled>(waitFor(alone)));

    auto leaving = std::make_shared<CancellationToken>();
    Task<TileResponse> a = p->load({0, 0, 0}, leaving);
    Task<TileResponse> b = p->load({0, 0, 0}, std::make_shared<CancellationToken>());
    // The total is two: one from the first part and one that both new callers share.
    awaitRequests(2);
    leaving->cancel();
    server.answerStalled({200, {2}});
    // The caller that cancelled gets the data as well, because the shared load has one result and
    // `b` still wanted it.
    EXPECT_TRUE(isData(waitFor(a), {2}));
    EXPECT_TRUE(isData(waitFor(b), {2}));
    EXPECT_EQ(server.requests().size(), 2u);  // one request for both callers
}

TEST_F(NetworkProviderTest, AStalledServerCannotParkLaterCallersForever) {
    bool stall = true;
    // `stall` is captured by reference, so clearing it later makes the same route answer at once.
    server.route("/t/3/1/2", [&](const Server::Request&) { return Server::Reply{200, {5}, {}, stall}; });
    auto p = provider("/t/{z}/{x}/{y}");
    Task<TileResponse> first = p->load({3, 1, 2}, nullptr);
    // Joins the load already running and therefore shares its fate, including the error at the
    // end.
    Task<TileResponse> joined = p->load({3, 1, 2}, nullptr);
    for (std::size_t n = 1; n <= 3; ++n) {
        awaitRequests(n);
        clock.advance(NetworkVectorTileProvider::requestTimeout);
        if (n < 3) {
            awaitRetryWait();
            // 250 ms after the first timeout and 500 ms after the second, matching the growing
            // wait.
            clock.advance(250ms * n);  // exactly the retry wait
        }
    }
    EXPECT_TRUE(std::holds_alternative<TileResponseError>(waitFor(first)));
    EXPECT_TRUE(std::holds_alternative<TileResponseError>(waitFor(joined)));
    EXPECT_TRUE(logs.contains("request timed out"));

    stall = false;
    // The failed load must no longer be listed as running, or this call would join it. It sends a
    // request of its own, the fourth.
    EXPECT_TRUE(isData(waitFor(p->load({3, 1, 2}, nullptr)), {5}));
    EXPECT_EQ(server.requests().size(), 4u);
    server.dropStalled();
}

TEST_F(NetworkProviderTest, DisposeCancelsRunningAndLaterLoads) {
    server.route("/t/0/0/0", [](const Server::Request&) { return Server::Reply{200, {}, {}, true}; });
    auto p = provider("/t/{z}/{x}/{y}");
    Task<TileResponse> running = p->load({0, 0, 0}, nullptr);
    awaitRequests(1);
    p->dispose();
    // Disposing twice is allowed and must change nothing.
    p->dispose();
    // The closed client fails the request; the load ends at its next check,
    // after the retry wait.
    awaitRetryWait();
    clock.advance(1s);
    EXPECT_TRUE(std::holds_alternative<TileResponseCancelled>(waitFor(running)));
    // After dispose a load is answered as cancelled without a request, so the count stays at one.
    EXPECT_TRUE(std::holds_alternative<TileResponseCancelled>(waitFor(p->load({0, 0, 0}, nullptr))));
    EXPECT_EQ(server.requests().size(), 1u);
    server.dropStalled();
}

TEST(RedactKeys, MasksSecretQueryValues) {
    // Parameter names match whole and in any case, so "KEY" is masked while "monkey" and "keys"
    // are not. A value ends at "&", "#" or ")", which keeps the rest of the address or message
    // intact.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://a.example/t.pbf?access_token=abc123&lang=es", "https://a.example/t.pbf?access_token=***&lang=es"},
        {"https://a.example/t?Key=abc&KEY=def", "https://a.example/t?Key=***&KEY=***"},
        {"https://a.example/t?apikey=abc#frag", "https://a.example/t?apikey=***#frag"},
        {"https://a.example/t?x=1&api_key=abc&token=t", "https://a.example/t?x=1&api_key=***&token=***"},
        {"failed (https://a.example/t?token=abc) again", "failed (https://a.example/t?token=***) again"},
        {"https://a.example/t?monkey=1&keys=2", "https://a.example/t?monkey=1&keys=2"},
        {"https://a.example/t/{z}/{x}/{y}.pbf", "https://a.example/t/{z}/{x}/{y}.pbf"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactKeys(c.in), c.out);
}

TEST(AccessKey, KeysTravelOnlyOverEncryptedOrLocalSchemes) {
    LogCapture logs;
    EXPECT_EQ(substituteAccessKey("https://a.example/v4/x.json?access_token={key}", "K1"),
              "https://a.example/v4/x.json?access_token=K1");
    EXPECT_EQ(substituteAccessKey("asset://styles/{key}/s.json", "K1"), "asset://styles/K1/s.json");
    // Over plain http each {key} becomes empty text instead of staying in the address. The next
    // case shows that the scheme is matched in any case.
    EXPECT_EQ(substituteAccessKey("http://a.example/t?key={key}&k2={key}", "K1"), "http://a.example/t?key=&k2=");
    EXPECT_EQ(substituteAccessKey("HTTP://a.example/t?key={key}", "K1"), "HTTP://a.example/t?key=");
    EXPECT_EQ(substituteAccessKey("https://a.example/t", "K1"), "https://a.example/t");
    EXPECT_TRUE(logs.contains("access key withheld from a plain-http address"));
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("K1"), std::string::npos);
}

TEST(PromoteId, ParsesTextsAndMaps) {
    EXPECT_EQ(PromoteId::parse("osm_id"), PromoteId::single("osm_id"));
    // An entry whose value is not text is dropped, and the others remain.
    const auto byLayer = PromoteId::parse(nlohmann::ordered_json{{"roads", "rid"}, {"water", 5}});
    ASSERT_TRUE(byLayer);
    EXPECT_EQ(byLayer->names().size(), 1u);
    EXPECT_EQ(byLayer->propertyFor("roads"), "rid");
    EXPECT_EQ(byLayer->propertyFor("water"), std::nullopt);
    EXPECT_EQ(byLayer->toString(), "PromoteId.bySourceLayer({roads: rid})");
    EXPECT_EQ(PromoteId::single("id").toString(), "PromoteId(id)");
    // An empty object or text, a number, an array and null all mean no setting, not an empty one.
    for (const auto& none : {nlohmann::ordered_json::object(), nlohmann::ordered_json(""), nlohmann::ordered_json(3),
                             nlohmann::ordered_json::array(), nlohmann::ordered_json()}) {
        EXPECT_EQ(PromoteId::parse(none), std::nullopt) << none.dump();
    }
    const auto ab = PromoteId::bySourceLayer({{"a", "x"}, {"b", "y"}});
    const auto ba = PromoteId::bySourceLayer({{"b", "y"}, {"a", "x"}});
    EXPECT_EQ(ab, ba);
    // Equal maps must hash alike whatever order they were built in, or they would fail as keys in
    // hashed containers.
    EXPECT_EQ(ab.hash(), ba.hash());
    EXPECT_FALSE(ab == PromoteId::bySourceLayer({{"a", "x"}, {"b", "z"}}));
}

TEST(DemEncoding, ComparesByValueAndNeverEqualsNaN) {
    // 1.0 / 256 is a power of two and exact in binary, so comparing with == is reliable here.
    EXPECT_EQ(DemEncoding::terrarium(), (DemEncoding{256, 1, 1.0 / 256, 32768}));
    EXPECT_EQ(DemEncoding::terrarium().hash(), (DemEncoding{256, 1, 1.0 / 256, 32768}).hash());
    // A NaN factor makes the encoding unequal even to itself, following floating-point comparison.
    const DemEncoding nan{std::nan(""), 1, 1, 1};
    EXPECT_FALSE(nan == nan);
    EXPECT_EQ(DemEncoding::standard().toString(), "DemEncoding(6553.6, 25.6, 0.1, 10000.0)");
}

TEST(TileProviders, IndexesAndDisposesEveryProvider) {
    cartoweave::testing::ManualEngineClock clock;
    auto a = NetworkVectorTileProvider::create("https://a.example/{z}/{x}/{y}", {}, 14, 0,
                                               std::make_shared<QtHttpClient>(clock), clock);
    auto b = NetworkVectorTileProvider::create("https://b.example/{z}/{x}/{y}", {}, 14, 0,
                                               std::make_shared<QtHttpClient>(clock), clock);
    TileProviders providers({{"a", a}, {"b", b}}, {{"b", PromoteId::single("id")}});
    EXPECT_EQ(providers["a"], a);
    EXPECT_EQ(providers["missing"], nullptr);
    // A known provider without an id setting gives null, so callers must check before
    // dereferencing.
    EXPECT_EQ(providers.promoteIdOf("a"), nullptr);
    EXPECT_EQ(*providers.promoteIdOf("b"), PromoteId::single("id"));
    providers.dispose();
    EXPECT_TRUE(a->disposed());
    EXPECT_TRUE(b->disposed());
}

TEST_F(NetworkProviderTest, AnOversizedTileIsRefusedWithoutRetries) {
    // One byte over the cap; the second body is exactly at it, so the two pin the limit from both
    // sides.
    const Bytes huge(NetworkVectorTileProvider::maxTileBytes + 1, 7);
    server.route("/t/1/0/0", [&](const Server::Request&) { return Server::Reply{200, huge}; });
    const Bytes exact(NetworkVectorTileProvider::maxTileBytes, 7);
    server.route("/t/1/1/0", [&](const Server::Request&) { return Server::Reply{200, exact}; });
    auto p = provider("/t/{z}/{x}/{y}");
    EXPECT_TRUE(std::holds_alternative<TileResponseError>(waitFor(p->load({1, 0, 0}, nullptr))));
    EXPECT_EQ(server.requestCount("/t/1/0/0"), 1u);  // the same body would come again
    EXPECT_TRUE(logs.contains("tile too large"));
    EXPECT_TRUE(isData(waitFor(p->load({1, 1, 0}, nullptr)), exact));  // the cap itself is allowed
}
