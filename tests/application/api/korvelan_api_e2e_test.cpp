// The service client against the fake Korvelan service over real HTTPS on
// 127.0.0.1. The client's own timers run on a manual clock; the event loop
// runs only for network events, within bounded real waits.
#include <gtest/gtest.h>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/reply_decoder.h"
#include "application/components/api_error_text.h"
#include "application/configuration/app_configuration.h"
#include "application/i18n/ui_strings.h"
#include "tests/application/api/api_test_support.h"
#include "tests/fake_service/fake_korvelan_service.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

const QString kRelogin = QStringLiteral("Vuelve a iniciar sesión.");
const QString kNoConnection = QStringLiteral("Sin conexión con Korvelan. Comprueba Internet o inténtalo después.");

using PendingJson = std::shared_ptr<Pending<Json>>;

KorvelanApiException apiError(const PendingJson& pending) {
    EXPECT_TRUE(finished(pending));
    if (const auto e = pending->errorAs<KorvelanApiException>()) return *e;
    ADD_FAILURE() << (pending->error ? "another kind of failure" : "no failure");
    return KorvelanApiException(QStringLiteral("<none>"));
}

// The counterpart of apiError for requests that should succeed. A failed request is recorded with
// its what() text and read as a null Json, so the comparison that follows fails as well instead of
// stopping the program.
Json valueOf(const PendingJson& pending) {
    EXPECT_TRUE(finished(pending));
    if (const auto e = pending->errorAs<std::exception>()) ADD_FAILURE() << "failed: " << e->what();
    return pending->value.value_or(Json());
}

// The number of onReauthRequired calls seen when the request failed.
QCoro::Task<int> callsWhenFailed(QCoro::Task<Json> request, const int* calls) {
    // The request is taken by value, so it lives in this coroutine's frame until it ends. The
    // counter comes by pointer because its value is wanted at the moment of failure, not at the
    // start of the call.
    try {
        co_await std::move(request);
    } catch (...) {}
    co_return *calls;
}

// Gives the exp claim of the token in seconds since the epoch, the unit expireWithin subtracts
// from.
qint64 expiryOf(const QString& token) { return jwtPayload(token)["exp"].get<qint64>(); }

// Each test gets its own fake service, clock, timers and client, already signed in as m-disp.
// Replies come from the routes set up here or from the service's own, unless a test scripts others
// for a method and path. Time limits pass when a test advances the clock, so a test first waits
// for the network event that starts a timer and then moves the time.
class ApiRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // The address and the authority file are set through static calls, not on the client, so
        // they outlast this object. They are in place before the client is made, and TearDown
        // clears both so that the next test does not inherit them.
        AppConfiguration::setCompiledAddressForTesting(service.baseUrl());
        AppConfiguration::setExtraAuthorityFileForTesting(FakeKorvelanService::caFile());
        api = std::make_unique<KorvelanApi>(storage, clock, timers);
        // Counts the calls that ask for a new sign-in. Tests compare the count to show that one
        // ended session is reported once, and not from inside the request that found out.
        api->onReauthRequired = [this] { ++reauthCalls; };
        service.addSessionRoute("GET", "/trips", [](const RecordedRequest&, const RouteCaptures&, const QString&) {
            return FakeReply::json(Json{{"trips", Json::array()}});
        });
        // Echoes the body under "saved", which lets a test see that a write repeated after a
        // renewal still carries its data.
        service.addSessionRoute("POST", "/notes", [](const RecordedRequest& r, const RouteCaptures&, const QString&) {
            return FakeReply::json(Json{{"saved", r.json.value_or(Json())}});
        });
        service.addSessionRoute("GET", "/fleet/live-positions",
                                [](const RecordedRequest&, const RouteCaptures&, const QString&) {
                                    return FakeReply::json(Json::array({Json{{"shift_id", "s1"}}}));
                                });
        signIn();
    }

    void TearDown() override {
        // The order matters: the client ends its requests, then the service stops, and the events
        // both leave behind run while the client object still exists. The client is destroyed only
        // after that.
        api->close();
        service.stop();
        drainEvents();  // deferred deletions
        api.reset();
        AppConfiguration::setCompiledAddressForTesting(std::nullopt);
        AppConfiguration::setExtraAuthorityFileForTesting(std::nullopt);
    }

    void signIn(const QString& memberId = QStringLiteral("m-disp")) {
        // Starts a new session each time it is called, also in the middle of a test, which is how
        // tests show that cool-downs, entity tags and held values end with their session. The wall
        // clock is left where it was, so a test that moved it may have to set it again.
        tokens = service.issueTokens(memberId);
        api->setSession(tokens.accessToken, tokens.refreshToken);
    }

    // Puts the client's wall clock `seconds` before the access token expires.
    void expireWithin(qint64 seconds) {
        // Works from the pair in tokens, so it must follow the sign-in it is meant for. With 59
        // the clock is set to the expiry minus 59 seconds, which is inside the 60 seconds in which
        // the client renews ahead; with 61 it is just outside.
        clock.setWallTime(WallTime(std::chrono::seconds(expiryOf(tokens.accessToken) - seconds)));
    }

    // The token records on the device; empty until a renewal.
    QString stored(const QString& key) const {
        // A missing record reads as an empty string, so a test can wait for a renewal to be saved
        // by waiting until the text is no longer empty.
        const auto found = storage->values().find(key);
        return found == storage->values().end() ? QString() : found->second;
    }

    FakeKorvelanService service;
    // Shared with the client, so a test can look at the records and at the number of storage
    // operations after the client has written them.
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    ManualClock clock;
    // Must stay below clock, since members are built in the order of declaration and this one is
    // built from it. It keeps a tally by duration: count(250ms) tells how many retry pauses were
    // started, including those that have ended.
    RecordingTimers timers{clock};
    std::unique_ptr<KorvelanApi> api;
    // The pair of the last sign-in. A renewal does not update it, so it still names the old tokens
    // when a test compares them with the renewed ones in storage.
    TokenPair tokens;
    int reauthCalls = 0;
};

// --- The request road ---------------------------------------------------------

TEST_F(ApiRoad, ReadsAndWritesCarryJsonHeadersTheTokenAndOneSegmentPerId) {
    const Json me = valueOf(start(api->get("/me")));
    EXPECT_EQ(readText(me, "id"), "m-disp");
    const RecordedRequest* read = service.lastRequest("GET", "/me");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header("Accept"), "application/json");
    EXPECT_EQ(read->header("Content-Type"), "application/json");
    EXPECT_EQ(read->bearerToken(), tokens.accessToken);

    service.addSessionRoute("POST", "/trips/{id}/notes",
                            [](const RecordedRequest&, const RouteCaptures& c, const QString&) {
                                return FakeReply::json(Json{{"trip", c.value("id").toStdString()}});
                            });
    // The id holds a slash and a question mark on purpose. Without pathSegment it would split into
    // the segments "a" and "b" and a query "c=1"; the route would not match, and the segment and
    // query checks below would fail.
    const Json posted = valueOf(start(api->post("/trips/" + pathSegment(QStringLiteral("a/b?c=1")) + "/notes")));
    EXPECT_EQ(readText(posted, "trip"), "a/b?c=1");
    const RecordedRequest* write = service.lastRequest("POST");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->segments, (QStringList{"trips", "a/b?c=1", "notes"}));
    EXPECT_TRUE(write->rawQuery.isEmpty());
    EXPECT_EQ(write->body, "{}");  // a write without data sends an empty object
    EXPECT_EQ(write->header("Content-Type"), "application/json");

    service.addSessionRoute("PATCH", "/trips/{id}", [](const RecordedRequest& r, const RouteCaptures&, const QString&) {
        return FakeReply::json(*r.json);
    });
    const Json patched = valueOf(start(api->patch("/trips/7", Json{{"note", "ñ"}})));
    EXPECT_EQ(patched, (Json{{"note", "ñ"}}));
    EXPECT_EQ(service.lastRequest("PATCH", "/trips/7")->bearerToken(), tokens.accessToken);
}

TEST_F(ApiRoad, RepliesOfTheWrongShapeAreUnexpected) {
    // Both reads are scripted for every request because /list is read twice: once by getList,
    // which accepts the array, and once by get, which expects an object and refuses it.
    service.script("GET", "/list", FakeReply::json(Json::array({1, 2})), FakeKorvelanService::kAlways);
    service.script("GET", "/object", FakeReply::json(Json::object()), FakeKorvelanService::kAlways);
    service.script("POST", "/text", FakeReply::json(Json("done")));

    EXPECT_EQ(valueOf(start(api->getList("/list"))), Json::array({1, 2}));
    for (const auto& pending : {start(api->get("/list")), start(api->getList("/object")), start(api->post("/text"))}) {
        const auto e = apiError(pending);
        EXPECT_EQ(e.message(), QStringLiteral("Respuesta inesperada del servidor."));
        // The service answered with success, so there is no refusal status to report. A shape
        // failure is told apart by its message and by the absent status.
        EXPECT_FALSE(e.statusCode());
    }
}

TEST_F(ApiRoad, RefusalsAndBodiesThatAreNotJson) {
    // The rows show the order of the checks. A body that is not JSON fails as unreadable whatever
    // the status, so the 502 page has its number in the message but no statusCode. Only a JSON
    // body gives a status, and its detail supplies the message: a string as it is, an object
    // through its message field, a list as a form error. Without a detail the message is general,
    // as in the 500 row. The 422 row also shows loc and msg renamed, max_length kept, and the
    // pattern and the plain string left out.
    const struct {
        FakeReply reply;
        QString message;
        std::optional<int> status;
        Json detail;  // null: none
    } cases[] = {
        {FakeReply::raw(502, "<html><body>Bad gateway</body></html>", "text/html"),
         QStringLiteral("Error del servidor (502)."), std::nullopt, Json()},
        {FakeReply::raw(200, "OK"), QStringLiteral("No se pudo leer la respuesta del servidor."), std::nullopt, Json()},
        {FakeReply::empty(200), QStringLiteral("No se pudo leer la respuesta del servidor."), std::nullopt, Json()},
        {FakeReply::empty(204), QStringLiteral("No se pudo leer la respuesta del servidor."), std::nullopt, Json()},
        {FakeReply::error(400, QStringLiteral("Matrícula repetida")), QStringLiteral("Matrícula repetida"), 400,
         Json()},
        {FakeReply::json(Json{{"error", "x"}}, 500), QStringLiteral("Operación no completada (500)."), 500, Json()},
        {FakeReply::json(
             Json{{"detail", {{"code", "trailer_empty"}, {"message", "El remolque está vacío."}, {"plate", "R1"}}}},
             409),
         QStringLiteral("El remolque está vacío."), 409,
         Json{{"code", "trailer_empty"}, {"message", "El remolque está vacío."}, {"plate", "R1"}}},
        {FakeReply::json(Json::parse(R"({"detail":[{"loc":["body","email"],"type":"value_error","msg":"bad",
                                         "ctx":{"max_length":64,"pattern":"x"}}, "skipped"]})"),
                         422),
         QStringLiteral("Revisa los datos del formulario."), 422,
         Json::parse(R"({"validation_errors":[{"location":["body","email"],"type":"value_error","message":"bad",
                                                "limits":{"max_length":64}}]})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Each reply is scripted once for a write and once for a read, and both must fail alike.
        // No row uses 429 or 503: those start a cool-down, and the client would then refuse the
        // requests of the next row by itself.
        service.script("POST", "/notes", c.reply);
        service.script("GET", "/trips", c.reply);
        for (const auto& pending : {start(api->post("/notes", Json{{"a", 1}})), start(api->get("/trips"))}) {
            const auto e = apiError(pending);
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.statusCode(), c.status);
            EXPECT_EQ(e.detail().value_or(Json()), c.detail);
        }
    }
}

TEST_F(ApiRoad, LargeRepliesParsedOffTheInterfaceThreadReadTheSame) {
    // A list well past the size that goes to the decoding worker, and a body
    // of that size that is not JSON: the same value and the same failure as
    // a small reply gives.
    Json rows = Json::array();
    // Rows are added until the serialised text is at least twice the worker threshold, so the size
    // follows kWorkerDecodeBytes if that constant changes. The assertion below confirms that such
    // a body really goes to the worker.
    for (int i = 0; rows.dump().size() < std::size_t(kWorkerDecodeBytes) * 2; ++i)
        rows.push_back({{"shift_id", "sh-" + std::to_string(i)}, {"plate", std::string(40, 'X')}, {"n", i}});
    ASSERT_TRUE(decodesOnWorker(200, qsizetype(rows.dump().size())));
    service.script("GET", "/fleet/vehicles", FakeReply::json(rows));
    const auto shared = start(api->getSharedList("/fleet/vehicles"));
    ASSERT_TRUE(finished(shared));
    // Two things are checked before the double dereference: that the request produced a value, and
    // that the shared pointer in it is not null.
    ASSERT_TRUE(shared->value && *shared->value);
    EXPECT_EQ(**shared->value, rows);
    service.script("GET", "/list", FakeReply::json(rows));
    EXPECT_EQ(valueOf(start(api->getList("/list"))), rows);

    // Opening brackets without one closing bracket cannot be complete JSON, however long the body.
    // The message must be the one a short unreadable body such as "OK" gets.
    service.script("GET", "/trips", FakeReply::raw(200, QByteArray(kWorkerDecodeBytes * 2, '[')));
    const auto e = apiError(start(api->get("/trips")));
    EXPECT_EQ(e.message(), QStringLiteral("No se pudo leer la respuesta del servidor."));
}

TEST_F(ApiRoad, EqualReadsInFlightAreOneRequestWithOneOutcome) {
    // Two stalls are scripted, one for each pair of equal reads below. Holding the reply keeps the
    // first read in flight while the second starts, which is the condition for joining them.
    service.script("GET", "/me", FakeReply::stall(), 2);
    auto first = start(api->get("/me"));
    auto second = start(api->get("/me"));
    ASSERT_TRUE(service.waitForStalled(1));
    // The returned number of released requests is a second proof of the joining: two callers, one
    // request held at the service.
    EXPECT_EQ(service.releaseStalled(), 1);
    EXPECT_EQ(valueOf(first), valueOf(second));
    EXPECT_EQ(service.requestCount("GET", "/me"), 1);

    // A failure reaches every caller; nothing is kept after the read.
    first = start(api->get("/me"));
    second = start(api->get("/me"));
    ASSERT_TRUE(service.waitForStalled(1));
    service.releaseStalled(FakeReply::error(500, QStringLiteral("Caído")));
    EXPECT_EQ(apiError(first).message(), QStringLiteral("Caído"));
    EXPECT_EQ(apiError(second).statusCode(), 500);
    EXPECT_EQ(readText(valueOf(start(api->get("/me"))), "id"), "m-disp");
    // One request for the first pair, one for the failed pair and one for the last read make
    // three. The last read shows that the failure was not kept for later callers.
    EXPECT_EQ(service.requestCount("GET", "/me"), 3);
}

TEST_F(ApiRoad, AWriteSeparatesReadsStartedBeforeDuringAndAfterIt) {
    // The rule holds whether the write succeeds or not, since a failed write may still have
    // changed something at the service. Both rounds use the same client, so the record of requests
    // is cleared at the start of each.
    for (const bool writeFails : {false, true}) {
        SCOPED_TRACE(writeFails ? "failing write" : "successful write");
        service.clearRequests();
        service.script("GET", "/trips", FakeReply::stall(), FakeKorvelanService::kAlways);
        // The failing write is answered at once, while the successful one stalls so that reads can
        // start during it. This is why the numbers of stalled requests below differ: two reads in
        // one round, two reads and the write in the other.
        service.script("POST", "/notes", writeFails ? FakeReply::error(400, QStringLiteral("No")) : FakeReply::stall());

        auto before = start(api->get("/trips"));
        ASSERT_TRUE(service.waitForStalled(1));
        auto write = start(api->post("/notes"));
        if (writeFails) {
            EXPECT_EQ(apiError(write).statusCode(), 400);
        } else {
            ASSERT_TRUE(service.waitForStalled(2));
        }
        auto during = start(api->get("/trips"));
        auto joined = start(api->get("/trips"));
        ASSERT_TRUE(service.waitForStalled(writeFails ? 2 : 3));
        // Three callers, two requests: the read from before the write stands alone, because its
        // answer may be older than the write, and the two reads started afterwards share one.
        EXPECT_EQ(service.requestCount("GET", "/trips"), 2);

        // The scripts go first and the held requests second, so the read at the end of the round
        // meets the ordinary route and not another stall.
        service.clearScripts();
        service.releaseStalled();
        for (const auto& p : {before, during, joined}) valueOf(p);
        if (!writeFails) valueOf(write);
        EXPECT_EQ(service.requestCount("GET", "/trips"), 2);  // the joined read sent nothing

        valueOf(start(api->get("/trips")));
        EXPECT_EQ(service.requestCount("GET", "/trips"), 3);
    }
}

// --- Cool-downs ---------------------------------------------------------------

TEST_F(ApiRoad, A429CoolsDownTheSameMethodAndPathOnly) {
    service.script("GET", "/trips",
                   FakeReply::error(429, QStringLiteral("Demasiadas peticiones")).withHeader("Retry-After", "5"));
    auto e = apiError(start(api->get("/trips")));
    EXPECT_EQ(e.message(), QStringLiteral("Demasiadas peticiones"));
    EXPECT_EQ(e.retryAfter(), 5);

    // This refusal comes from the client: the message is its own and the request count below stays
    // at 1. It keeps the status 429, so callers can treat it like the service's own refusal.
    e = apiError(start(api->get("/trips")));
    EXPECT_EQ(e.message(), QStringLiteral("Espera 5 segundos antes de reintentar."));
    EXPECT_EQ(e.statusCode(), 429);
    EXPECT_EQ(e.retryAfter(), 5);
    // The remaining time is rounded up: 5 s less 1.5 s leaves 3.5 s, shown as 4. Rounding down
    // would tell the user to try again too early.
    clock.advance(1500ms);
    EXPECT_EQ(apiError(start(api->get("/trips"))).message(), QStringLiteral("Espera 4 segundos antes de reintentar."));
    EXPECT_EQ(service.requestCount("GET", "/trips"), 1);

    valueOf(start(api->get("/me")));      // another path
    valueOf(start(api->post("/notes")));  // another method and path

    // Brings the total to exactly 5 s, the first moment at which the request must be let through
    // again.
    clock.advance(3500ms);
    valueOf(start(api->get("/trips")));
    EXPECT_EQ(service.requestCount("GET", "/trips"), 2);

    // No header: 2 s, with the 503 kept as the status.
    service.script("POST", "/notes", FakeReply::error(503, QStringLiteral("Mantenimiento")));
    apiError(start(api->post("/notes")));
    // The one scripted 503 has been used up by the call before, so an error here can only come
    // from the cool-down. The clock has not moved, which leaves the full 2 seconds.
    e = apiError(start(api->post("/notes")));
    EXPECT_EQ(e.statusCode(), 503);
    EXPECT_EQ(e.retryAfter(), 2);
    clock.advance(2s);
    valueOf(start(api->post("/notes")));
}

TEST_F(ApiRoad, CooldownsBelongToTheSessionThatMetThem) {
    service.script("GET", "/trips", FakeReply::error(429, QStringLiteral("Espera")).withHeader("Retry-After", "60"));
    apiError(start(api->get("/trips")));
    // Shows that the cool-down is running before the session changes. The clock stands still
    // afterwards, so the success below is due to the new sign-in and not to the 60 seconds having
    // passed.
    EXPECT_EQ(apiError(start(api->get("/trips"))).statusCode(), 429);
    signIn(QStringLiteral("m-owner"));
    valueOf(start(api->get("/trips")));
}

// --- Time limits and lost connections --------------------------------------

TEST_F(ApiRoad, AReadWhoseConnectionDropsIsSentOnceMoreAfter250ms) {
    service.script("GET", "/me", FakeReply::drop(), FakeKorvelanService::kAlways);
    auto read = start(api->get("/me"));
    // The retry pause must have started before the clock moves. Advancing earlier would pass the
    // time before the timer exists, and the pause would then wait for an advance that does not
    // come.
    ASSERT_TRUE(spinUntil([&] { return timers.count(250ms) == 1; }));
    EXPECT_FALSE(read->done);
    // The count is read here and later compared only as greater, so the test does not depend on
    // how many times the network layer itself tries within one attempt.
    const int firstAttempt = service.requestCount("GET", "/me");
    clock.advance(250ms);
    const auto e = apiError(read);
    EXPECT_EQ(e.message(), kNoConnection);
    EXPECT_FALSE(e.statusCode());
    EXPECT_EQ(timers.count(250ms), 1);
    EXPECT_GT(service.requestCount("GET", "/me"), firstAttempt);
    // The one budget covers both attempts: the second gets what is left.
    EXPECT_EQ(timers.count(25s), 1);
    // The first attempt uses no time on the manual clock, so only the pause is taken off: 25,000
    // ms less 250 ms leaves 24,750 ms for the second attempt.
    EXPECT_EQ(timers.count(24750ms), 1);
}

TEST_F(ApiRoad, AWriteIsNeverSentAgainAfterAConnectionError) {
    // Every attempt would be dropped, so a repeated write would show up in the request count. It
    // must not be repeated because the service may have carried out the first one before the
    // connection was lost.
    service.script("POST", "/notes", FakeReply::drop(), FakeKorvelanService::kAlways);
    const auto e = apiError(start(api->post("/notes")));
    EXPECT_EQ(e.message(), kNoConnection);
    EXPECT_EQ(timers.count(250ms), 0);
    EXPECT_EQ(service.requestCount("POST", "/notes"), 1);
}

TEST_F(ApiRoad, ARefusedConnection) {
    // With the service stopped no request can be recorded, so the timers are the evidence: the
    // read starts one 250 ms pause, and the count is still 1 after the write.
    service.stop();
    auto read = start(api->get("/me"));
    ASSERT_TRUE(spinUntil([&] { return timers.count(250ms) == 1; }));
    clock.advance(250ms);
    auto e = apiError(read);
    EXPECT_EQ(e.message(), kNoConnection);
    EXPECT_FALSE(e.statusCode());

    e = apiError(start(api->post("/notes")));
    EXPECT_EQ(e.message(), kNoConnection);
    EXPECT_EQ(timers.count(250ms), 1);
}

TEST_F(ApiRoad, AStalledReadEndsAfter25sAndIsAborted) {
    service.script("GET", "/me", FakeReply::stall());
    auto read = start(api->get("/me"));
    ASSERT_TRUE(service.waitForStalled(1));
    // One millisecond short of the limit the read must still be waiting; the next advance ends it.
    // The pair fixes the limit at exactly 25 s.
    clock.advance(24999ms);
    EXPECT_FALSE(read->done);
    clock.advance(1ms);
    const auto e = apiError(read);
    EXPECT_EQ(e.message(), kNoConnection);
    EXPECT_FALSE(e.statusCode());
    EXPECT_EQ(timers.count(250ms), 0);  // a time-out is not retried
    // The caller's failure alone would not show that the request was cancelled. The service sees
    // the connection close after some real network time, hence the wait.
    EXPECT_TRUE(spinUntil([&] { return service.stalledCount() == 0; }));
}

TEST_F(ApiRoad, AReadWhoseRetryWouldCrossASessionChangeGets409) {
    // Unauthenticated too: the retry itself checks the session.
    service.script("GET", "/legal/current", FakeReply::drop(), FakeKorvelanService::kAlways);
    auto read = start(KorvelanApiInternals::requestWithoutSession(*api, "GET", "/legal/current"));
    ASSERT_TRUE(spinUntil([&] { return timers.count(250ms) == 1; }));
    // Taken during the pause, after the first attempt has ended. The same number at the end proves
    // that the session check came before anything was sent again.
    const int attempts = service.requestCount("GET", "/legal/current");
    // Signs out while the read sits in its retry pause. The advance then wakes the retry, which
    // finds that the session it started in has changed.
    api->setSession(std::nullopt, std::nullopt);
    clock.advance(250ms);
    const auto e = apiError(read);
    EXPECT_EQ(e.message(), kRelogin);
    EXPECT_EQ(e.statusCode(), 409);
    EXPECT_EQ(service.requestCount("GET", "/legal/current"), attempts);
}

TEST_F(ApiRoad, AStalledWriteIsWaitedFor25sButNotAborted) {
    service.script("POST", "/notes", FakeReply::stall());
    auto write = start(api->post("/notes"));
    ASSERT_TRUE(service.waitForStalled(1));
    clock.advance(25s);
    // The caller gets the same message as for a timed-out read, but here it does not mean that the
    // write failed, since the request is left running.
    EXPECT_EQ(apiError(write).message(), kNoConnection);
    // The request still runs: the service could yet answer it.
    EXPECT_FALSE(spinUntil([&] { return service.stalledCount() == 0; }, 200));
    // The service still holds one request, which confirms from its side that the client did not
    // abort the write.
    EXPECT_EQ(service.releaseStalled(), 1);
}

TEST_F(ApiRoad, CloseEndsRequestsInFlightAndRefusesNewOnes) {
    service.script("GET", "/me", FakeReply::stall());
    auto read = start(api->get("/me"));
    ASSERT_TRUE(service.waitForStalled(1));
    // Closing does not wait for replies: the read fails at once although the service still holds
    // it. The write started afterwards fails with the same message and, as the count shows, is not
    // sent.
    api->close();
    EXPECT_EQ(apiError(read).message(), kNoConnection);
    EXPECT_EQ(apiError(start(api->post("/notes"))).message(), kNoConnection);
    EXPECT_EQ(service.requestCount("POST", "/notes"), 0);
}

// --- Live fleet read --------------------------------------------------------------

TEST_F(ApiRoad, LiveFleetReadIsItsOwnRoad) {
    const Json rows = valueOf(start(api->getList("/fleet/live-positions")));
    EXPECT_EQ(readText(rows[0], "shift_id"), "s1");
    const RecordedRequest* read = service.lastRequest("GET", "/fleet/live-positions");
    EXPECT_EQ(read->bearerToken(), tokens.accessToken);
    EXPECT_EQ(read->header("Accept"), "application/json");
    // An ordinary get also sends a Content-Type header, as the first test of this fixture checks.
    // The live read must leave it out.
    EXPECT_FALSE(read->hasHeader("Content-Type"));

    // Not joined: two reads are two requests.
    service.clearRequests();
    auto a = start(api->getList("/fleet/live-positions"));
    auto b = start(api->getList("/fleet/live-positions"));
    valueOf(a);
    valueOf(b);
    EXPECT_EQ(service.requestCount("GET", "/fleet/live-positions"), 2);

    // A 401 renews and reads once more.
    service.expireAccessTokens();
    valueOf(start(api->getList("/fleet/live-positions")));
    EXPECT_EQ(service.requestCount("POST", "/auth/refresh"), 1);
    // Counted since clearRequests: the two separate reads, the one refused with 401 and its
    // repeat.
    EXPECT_EQ(service.requestCount("GET", "/fleet/live-positions"), 4);

    // Cool-downs apply to it too.
    service.script("GET", "/fleet/live-positions",
                   FakeReply::error(503, QStringLiteral("Ocupado")).withHeader("Retry-After", "3"));
    // The first call receives the scripted 503 and the second is refused by the client, with the 3
    // seconds still to wait.
    apiError(start(api->getList("/fleet/live-positions")));
    EXPECT_EQ(apiError(start(api->getList("/fleet/live-positions"))).retryAfter(), 3);
}

TEST_F(ApiRoad, LiveFleetReadIsAbortedAfter5sWithTheTransportError) {
    service.script("GET", "/fleet/live-positions", FakeReply::stall());
    auto read = start(api->getList("/fleet/live-positions"));
    ASSERT_TRUE(service.waitForStalled(1));
    clock.advance(4999ms);
    EXPECT_FALSE(read->done);
    clock.advance(1ms);
    ASSERT_TRUE(finished(read));
    // The time-out reaches the caller as the transport error itself, not turned into a
    // KorvelanApiException, so apiError cannot be used here. A caller of the live read has to
    // handle both types.
    const auto e = read->errorAs<HttpTransportError>();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isAbort());

    api->setSession(std::nullopt, std::nullopt);
    const auto signedOut = apiError(start(api->getList("/fleet/live-positions")));
    EXPECT_EQ(signedOut.message(), kRelogin);
    // The live read reports 401 when there is no session, whereas an ordinary request without a
    // token fails with the same message and no status.
    EXPECT_EQ(signedOut.statusCode(), 401);
}

// --- Entity tags of the fleet vehicle list -----------------------------------------

TEST_F(ApiRoad, FleetVehicleListIsReadWithEntityTags) {
    const Json vehicles = Json::array({Json{{"id", "v1"}, {"plate", "1234ABC"}}});
    service.script("GET", "/fleet/vehicles", FakeReply::json(vehicles).withETag("\"r1\""),
                   FakeKorvelanService::kAlways);

    EXPECT_EQ(valueOf(start(api->getList("/fleet/vehicles"))), vehicles);
    // The first read of a session has no tag to offer. Its reply brings one, and the second read
    // sends it back.
    EXPECT_FALSE(service.lastRequest("GET", "/fleet/vehicles")->hasHeader("If-None-Match"));
    EXPECT_EQ(valueOf(start(api->getList("/fleet/vehicles"))), vehicles);
    EXPECT_EQ(service.lastRequest("GET", "/fleet/vehicles")->header("If-None-Match"), "\"r1\"");

    // A write in between: the tag is out of reach, the next read is whole.
    valueOf(start(api->post("/notes")));
    EXPECT_EQ(valueOf(start(api->getList("/fleet/vehicles"))), vehicles);
    EXPECT_FALSE(service.lastRequest("GET", "/fleet/vehicles")->hasHeader("If-None-Match"));
    // The whole read after the write has brought a tag again, so this one offers it. The write
    // makes one read go without a tag; it does not turn tags off.
    valueOf(start(api->getList("/fleet/vehicles")));
    EXPECT_TRUE(service.lastRequest("GET", "/fleet/vehicles")->hasHeader("If-None-Match"));

    // A new session drops it too.
    signIn();
    valueOf(start(api->getList("/fleet/vehicles")));
    EXPECT_FALSE(service.lastRequest("GET", "/fleet/vehicles")->hasHeader("If-None-Match"));

    // Another path never uses tags.
    service.script("GET", "/fleet/catalog", FakeReply::json(vehicles).withETag("\"c\""), 2);
    valueOf(start(api->getList("/fleet/catalog")));
    valueOf(start(api->getList("/fleet/catalog")));
    EXPECT_FALSE(service.lastRequest("GET", "/fleet/catalog")->hasHeader("If-None-Match"));
}

namespace {

// Like valueOf for shared reads. A failure yields a new object holding null instead of an empty
// pointer, so a caller may dereference the result without a check.
KorvelanApi::SharedJson sharedValueOf(const std::shared_ptr<Pending<KorvelanApi::SharedJson>>& pending) {
    EXPECT_TRUE(finished(pending));
    if (const auto e = pending->errorAs<std::exception>()) ADD_FAILURE() << "failed: " << e->what();
    return pending->value.value_or(std::make_shared<const Json>());
}

}  // namespace

TEST_F(ApiRoad, AnUnchangedFleetListIsHandedOverAsTheVeryReadBefore) {
    const Json vehicles = Json::array({Json{{"id", "v1"}, {"plate", "1234ABC"}}});
    service.script("GET", "/fleet/vehicles", FakeReply::json(vehicles).withETag("\"r1\""),
                   FakeKorvelanService::kAlways);
    const KorvelanApi::SharedJson first = sharedValueOf(start(api->getSharedList("/fleet/vehicles")));
    const KorvelanApi::SharedJson again = sharedValueOf(start(api->getSharedList("/fleet/vehicles")));
    EXPECT_EQ(service.lastRequest("GET", "/fleet/vehicles")->header("If-None-Match"), "\"r1\"");
    // The 304 gives the same object: its caller knows nothing changed.
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(*again, vehicles);
    // A value of the caller's own from the same tag leaves the shared read as it was.
    Json own = valueOf(start(api->getList("/fleet/vehicles")));
    // Changes the caller's own copy. If getList handed out the shared object itself, the added row
    // would appear in first as well.
    own.push_back(Json{{"id", "v2"}});
    EXPECT_EQ(*first, vehicles);

    // After a write the tag is out of reach: a whole reply, a new read.
    valueOf(start(api->post("/notes")));
    const KorvelanApi::SharedJson next = sharedValueOf(start(api->getSharedList("/fleet/vehicles")));
    EXPECT_FALSE(service.lastRequest("GET", "/fleet/vehicles")->hasHeader("If-None-Match"));
    // first is still held, so its address cannot have been reused for the new object, and
    // different pointers really mean a new read. For this small body equal bytes do not bring the
    // old object back.
    EXPECT_NE(next.get(), first.get());
    EXPECT_EQ(*next, vehicles);
    // Other lists are shared reads too, each a new one.
    service.script("GET", "/fleet/catalog", FakeReply::json(vehicles), 2);
    const KorvelanApi::SharedJson catalog = sharedValueOf(start(api->getSharedList("/fleet/catalog")));
    EXPECT_NE(sharedValueOf(start(api->getSharedList("/fleet/catalog"))).get(), catalog.get());
}

TEST_F(ApiRoad, ALargeReplyOfTheSameBytesIsHandedOverAsTheValueStillHeld) {
    // Builds a body above the worker threshold, where a reply of the same bytes is not parsed
    // again as long as somebody holds the earlier value. No tags are involved at first, so it is
    // the body that is compared.
    Json rows = Json::array();
    for (int i = 0; rows.dump().size() < std::size_t(kWorkerDecodeBytes) * 2; ++i)
        rows.push_back({{"id", "r-" + std::to_string(i)}, {"note", std::string(40, 'a')}});
    const Json board{{"drivers", rows}};
    service.script("GET", "/big-list", FakeReply::json(rows), FakeKorvelanService::kAlways);
    service.script("GET", "/big-board", FakeReply::json(board), FakeKorvelanService::kAlways);
    KorvelanApi::SharedJson list = sharedValueOf(start(api->getSharedList("/big-list")));
    const KorvelanApi::SharedJson object = sharedValueOf(start(api->getShared("/big-board")));
    // list and object stay held by the test, which is what keeps their values available. The paths
    // are read in turn to show that one does not push out the other.
    EXPECT_EQ(sharedValueOf(start(api->getSharedList("/big-list"))).get(), list.get());
    EXPECT_EQ(sharedValueOf(start(api->getShared("/big-board"))).get(), object.get());
    EXPECT_EQ(*object, board);

    // One byte other, the length the same: a new value, with the change.
    Json changed = rows;
    // Changes the last letter of one note, leaving 40 characters. A comparison by length alone
    // would hand out the old value here.
    changed[5]["note"] = std::string(39, 'a') + "b";
    service.clearScripts();
    service.script("GET", "/big-list", FakeReply::json(changed), FakeKorvelanService::kAlways);
    service.script("GET", "/big-board", FakeReply::json(board), FakeKorvelanService::kAlways);
    KorvelanApi::SharedJson next = sharedValueOf(start(api->getSharedList("/big-list")));
    EXPECT_NE(next.get(), list.get());
    EXPECT_EQ(*next, changed);

    // Once nobody holds the value it is parsed again; a plain read owns
    // what it gets, and what it does to it reaches no later read.
    list.reset();
    next.reset();
    Json own = valueOf(start(api->getList("/big-list")));
    EXPECT_EQ(own, changed);
    // Empties the caller's own value. The shared read that follows must still see the complete
    // list, so a plain read may not hand out what later reads are given.
    own.clear();
    EXPECT_EQ(*sharedValueOf(start(api->getSharedList("/big-list"))), changed);

    // Another session never gets the value of the one before.
    signIn();
    // object is held throughout, so the value is available and the body is the same. Only the
    // change of session can explain the new pointer, and the old address cannot have been given
    // out again.
    EXPECT_NE(sharedValueOf(start(api->getShared("/big-board"))).get(), object.get());

    // A large fleet list of the same bytes read again after a write is the
    // same value, and its new tag is offered on the next read.
    service.script("GET", "/fleet/vehicles", FakeReply::json(rows).withETag("\"big\""), 2);
    const KorvelanApi::SharedJson fleet = sharedValueOf(start(api->getSharedList("/fleet/vehicles")));
    valueOf(start(api->post("/notes")));
    // Two mechanisms meet here. The write has put the tag out of reach, so the whole body is sent
    // again, but its bytes are equal and fleet is still held, so the same object is handed out.
    EXPECT_EQ(sharedValueOf(start(api->getSharedList("/fleet/vehicles"))).get(), fleet.get());
    EXPECT_FALSE(service.lastRequest("GET", "/fleet/vehicles")->hasHeader("If-None-Match"));
    // The two scripted replies are used up, so a third is added. The read must offer the tag that
    // came with the second reply.
    service.script("GET", "/fleet/vehicles", FakeReply::json(rows).withETag("\"big\""));
    EXPECT_EQ(sharedValueOf(start(api->getSharedList("/fleet/vehicles"))).get(), fleet.get());
    EXPECT_EQ(service.lastRequest("GET", "/fleet/vehicles")->header("If-None-Match"), "\"big\"");

    // Bodies beyond an entity tag's bound are not kept.
    Json huge = Json::array();
    const std::string padding(1000, 'x');
    // 4100 rows with 1000 characters of padding each come to more than 4,100,000 bytes. The
    // assertion below checks that this exceeds the limit, and it fails first if the limit is
    // raised.
    for (int i = 0; i < 4100; ++i) huge.push_back(Json{{"id", std::to_string(i)}, {"p", padding}});
    ASSERT_GT(huge.dump().size(), std::size_t(KorvelanApi::kEntityTagBodyLimit));
    service.script("GET", "/huge", FakeReply::json(huge), 2);
    const KorvelanApi::SharedJson one = sharedValueOf(start(api->getSharedList("/huge")));
    // one is still held, so below the limit this read would have returned the same pointer. A
    // different one shows that such bodies are not compared.
    EXPECT_NE(sharedValueOf(start(api->getSharedList("/huge"))).get(), one.get());
}

TEST_F(ApiRoad, LargeFleetListsAreNotKeptForEntityTags) {
    Json big = Json::array();
    const std::string padding(1000, 'x');
    // The same row sizes as for the oversized body of the test above, so the reply is beyond the
    // limit for entity tags. Its tag is dropped with it: a tag without the kept body would be of
    // no use when the service answers that nothing changed.
    for (int i = 0; i < 4100; ++i) big.push_back(Json{{"id", std::to_string(i)}, {"p", padding}});
    service.script("GET", "/fleet/vehicles", FakeReply::json(big).withETag("\"big\""), 2);
    EXPECT_EQ(valueOf(start(api->getList("/fleet/vehicles"))).size(), 4100u);
    valueOf(start(api->getList("/fleet/vehicles")));
    EXPECT_FALSE(service.lastRequest("GET", "/fleet/vehicles")->hasHeader("If-None-Match"));
}

// --- Tokens, renewal and re-login ------------------------------------------------

TEST_F(ApiRoad, A401RenewsOnceAndRepeatsTheRequestWithTheNewToken) {
    const qint64 generation = api->sessionGeneration();
    // The client does not learn of this from its clock, so the first attempt goes out with the old
    // token and it is the 401 that starts the renewal.
    service.expireAccessTokens();
    EXPECT_EQ(readText(valueOf(start(api->get("/me"))), "id"), "m-disp");

    const auto reads = service.requestsTo("GET", "/me");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].bearerToken(), tokens.accessToken);
    const RecordedRequest* renewal = service.lastRequest("POST", "/auth/refresh");
    ASSERT_TRUE(renewal);
    // The renewal is identified by the refresh token in its body. The access token, which has just
    // been refused, is not sent with it.
    EXPECT_FALSE(renewal->hasHeader("Authorization"));
    EXPECT_EQ(renewal->header("Content-Type"), "application/json");
    EXPECT_EQ(*renewal->json, (Json{{"refresh_token", tokens.refreshToken.toStdString()}}));
    const QString renewedAccess = stored(KorvelanApi::kAccessTokenKey);
    EXPECT_EQ(reads[1].bearerToken(), renewedAccess);
    EXPECT_NE(renewedAccess, tokens.accessToken);
    EXPECT_TRUE(service.isAccessTokenValid(renewedAccess));
    EXPECT_TRUE(service.isRefreshTokenValid(stored(KorvelanApi::kRefreshTokenKey)));
    // A renewal continues the same session. If it counted as a new one, the request being repeated
    // would itself be failed as belonging to an old session.
    EXPECT_EQ(api->sessionGeneration(), generation);

    // Writes are repeated too.
    service.expireAccessTokens();
    const Json saved = valueOf(start(api->post("/notes", Json{{"n", 1}})));
    EXPECT_EQ(saved["saved"], (Json{{"n", 1}}));
    // The refused attempt and its repeat. Repeating a write is acceptable here, unlike after a
    // lost connection, because the 401 says that the service did not accept it.
    EXPECT_EQ(service.requestCount("POST", "/notes"), 2);
    EXPECT_EQ(service.requestCount("POST", "/auth/refresh"), 2);
    EXPECT_EQ(reauthCalls, 0);
}

TEST_F(ApiRoad, A401AfterTheRenewalRequiresReloginAndTellsTheRootOnceLater) {
    // Two refusals are needed: one for the first attempt and one for the repeat after a renewal
    // that succeeds. The second 401 is what ends the session.
    service.script("GET", "/me", FakeReply::error(401, QStringLiteral("Sesión caducada.")), 2);
    service.script("GET", "/trips", FakeReply::stall());
    // Belongs to the same session but stays unanswered until that session has ended, to test what
    // a late 401 does.
    auto olderRead = start(api->get("/trips"));
    ASSERT_TRUE(service.waitForStalled(1));

    auto calls = start(callsWhenFailed(api->get("/me"), &reauthCalls));
    ASSERT_TRUE(finished(calls));
    EXPECT_EQ(*calls->value, 0);  // not inside the request that found out
    EXPECT_EQ(service.requestCount("POST", "/auth/refresh"), 1);
    EXPECT_EQ(service.requestCount("GET", "/me"), 2);
    // The call comes in a later turn of the event loop, so the failing request can finish first
    // and the handler does not run in the middle of it.
    ASSERT_TRUE(spinUntil([&] { return reauthCalls == 1; }));
    EXPECT_FALSE(api->signedIn());

    // The read of the ended session gets 409; the root is not told again.
    service.releaseStalled(FakeReply::error(401, QStringLiteral("Sesión caducada.")));
    const auto stale = apiError(olderRead);
    EXPECT_EQ(stale.message(), kRelogin);
    EXPECT_EQ(stale.statusCode(), 409);

    // Until the next sign-in nothing authenticated is sent.
    service.clearRequests();
    for (const auto& pending :
         {start(api->get("/trips")), start(api->post("/notes")), start(api->getList("/fleet/live-positions"))}) {
        const auto e = apiError(pending);
        EXPECT_EQ(e.message(), kRelogin);
        EXPECT_EQ(e.statusCode(), 401);
    }
    EXPECT_TRUE(service.requests().empty());
    // Runs what is still queued before the count is checked; a second call waiting in the event
    // loop would otherwise go unnoticed.
    drainEvents();
    EXPECT_EQ(reauthCalls, 1);

    signIn();
    EXPECT_TRUE(api->signedIn());
    valueOf(start(api->get("/trips")));
}

TEST_F(ApiRoad, RefusedRenewal) {
    // A request that met a 401 fails with the service's own 401 error.
    service.revokeAll();
    auto e = apiError(start(api->get("/me")));
    EXPECT_EQ(e.statusCode(), 401);
    EXPECT_NE(e.message(), kRelogin);
    EXPECT_FALSE(e.message().contains(tokens.accessToken) || e.message().contains(tokens.refreshToken));
    ASSERT_TRUE(spinUntil([&] { return reauthCalls == 1; }));
    EXPECT_FALSE(api->signedIn());

    // A request waiting in its token check fails with the client's own 401.
    signIn();
    service.revokeAll();
    // At 30 seconds before expiry the client renews before it sends. The renewal is refused, so
    // the read itself does not leave the client, and the message is the client's own.
    expireWithin(30);
    e = apiError(start(api->get("/me")));
    EXPECT_EQ(e.message(), kRelogin);
    EXPECT_EQ(e.statusCode(), 401);
    EXPECT_EQ(service.requestCount("GET", "/me"), 1);  // only the first one was sent
    ASSERT_TRUE(spinUntil([&] { return reauthCalls == 2; }));
}

TEST_F(ApiRoad, ATokenIsRenewedAheadWhenItExpiresWithin60s) {
    // One second on either side of the limit. At 61 the token is used as it is, and nothing is
    // renewed, so the second half can work with the same token.
    expireWithin(61);
    valueOf(start(api->get("/me")));
    EXPECT_EQ(service.requestCount("POST", "/auth/refresh"), 0);

    expireWithin(59);
    valueOf(start(api->get("/me")));
    EXPECT_EQ(service.requestCount("POST", "/auth/refresh"), 1);
    const auto reads = service.requestsTo("GET", "/me");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].bearerToken(), stored(KorvelanApi::kAccessTokenKey));
}

TEST_F(ApiRoad, RequestsWaitingTogetherShareOneRenewal) {
    expireWithin(10);
    // Holding the one renewal gives all five requests time to reach their token check. Reads, a
    // write and the live read then wait for the same reply.
    service.script("POST", "/auth/refresh", FakeReply::stall());
    std::vector<PendingJson> requests{start(api->get("/me")), start(api->get("/company/current")),
                                      start(api->post("/notes")), start(api->get("/trips")),
                                      start(api->getList("/fleet/live-positions"))};
    ASSERT_TRUE(service.waitForStalled(1));
    service.releaseStalled();
    for (const auto& r : requests) valueOf(r);
    EXPECT_EQ(service.requestCount("POST", "/auth/refresh"), 1);
    // A write of both records takes two operations. More would mean that some waiting request had
    // saved the tokens again.
    EXPECT_EQ(storage->operations(), 2);  // the two token records, once
}

TEST_F(ApiRoad, ATokenThatCannotBeReadIsRenewedOnlyAfterA401) {
    for (const QString& unreadable :
         {QStringLiteral("not-a-jwt"), QStringLiteral("a.bm90IGpzb24.c"), QStringLiteral("a.eyJleHAiOiIxIn0.c")}) {
        service.clearRequests();
        tokens = service.issueTokens(QStringLiteral("m-disp"));
        // The client cannot tell from such a token when it expires. It neither refuses the token
        // nor renews ahead, but sends it and lets the service decide, which gives the sequence
        // checked below: request, renewal, request.
        api->setSession(unreadable, tokens.refreshToken);
        valueOf(start(api->get("/me")));
        const auto& seen = service.requests();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].path, QStringLiteral("/me"));
        EXPECT_EQ(seen[1].path, QStringLiteral("/auth/refresh"));
        EXPECT_EQ(seen[2].path, QStringLiteral("/me"));
    }
}

TEST_F(ApiRoad, RenewalFailuresReachEveryWaitingRequest) {
    expireWithin(10);
    // A refusal other than 401: the service's error, and still signed in.
    service.script("POST", "/auth/refresh", FakeReply::error(500, QStringLiteral("Mantenimiento")));
    // The error is scripted once. If the second request started a renewal of its own, it would
    // meet the ordinary reply and succeed, so two equal failures prove that they shared one.
    auto a = start(api->get("/me"));
    auto b = start(api->post("/notes"));
    for (const auto& p : {a, b}) {
        const auto e = apiError(p);
        EXPECT_EQ(e.message(), QStringLiteral("Mantenimiento"));
        EXPECT_EQ(e.statusCode(), 500);
    }
    EXPECT_TRUE(api->signedIn());

    // No reply within 15 s: 503 and the connection message.
    service.script("POST", "/auth/refresh", FakeReply::stall());
    a = start(api->get("/me"));
    b = start(api->get("/trips"));
    ASSERT_TRUE(service.waitForStalled(1));
    // The renewal has a limit of its own, 15 s, shorter than the 25 s of a request. The requests
    // waiting for it fail when it does.
    clock.advance(14999ms);
    EXPECT_FALSE(a->done);
    clock.advance(1ms);
    for (const auto& p : {a, b}) {
        const auto e = apiError(p);
        EXPECT_EQ(e.message(), kNoConnection);
        EXPECT_EQ(e.statusCode(), 503);
    }
    // Its reply, when it comes, is still taken: the service rotated the
    // tokens when it read the request.
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !stored(KorvelanApi::kRefreshTokenKey).isEmpty(); }));
    const QString lateAccess = stored(KorvelanApi::kAccessTokenKey);

    // 200 without both tokens: a failed renewal.
    service.script("POST", "/auth/refresh", FakeReply::json(Json{{"access_token", "only-one"}}));
    // Half a pair cannot be used for the next renewal, so the reply counts as refused: the caller
    // gets the client's 401, and the access token in it is not stored.
    const auto e = apiError(start(api->get("/me")));
    EXPECT_EQ(e.message(), kRelogin);
    EXPECT_EQ(e.statusCode(), 401);
    EXPECT_EQ(stored(KorvelanApi::kAccessTokenKey), lateAccess) << "nothing of the failed renewal is kept";
    // All the reads of /me in this test failed while waiting for a token, so none of them was
    // sent.
    EXPECT_EQ(service.requestCount("GET", "/me"), 0);
}

TEST_F(ApiRoad, ASessionChangeFailsWhatTheOldSessionStarted) {
    // A sign-out while a read is in flight.
    service.script("GET", "/me", FakeReply::stall());
    auto read = start(api->get("/me"));
    ASSERT_TRUE(service.waitForStalled(1));
    api->setSession(std::nullopt, std::nullopt);
    // The service now answers normally. The read must fail all the same, since its data belongs to
    // a session that has ended.
    service.releaseStalled();
    auto e = apiError(read);
    EXPECT_EQ(e.message(), kRelogin);
    EXPECT_EQ(e.statusCode(), 409);

    // Without a token an authenticated request is refused without a status.
    e = apiError(start(api->get("/me")));
    EXPECT_EQ(e.message(), kRelogin);
    EXPECT_FALSE(e.statusCode());

    // A sign-in while a renewal runs: its reply is dropped and the new
    // session's tokens stay.
    signIn();
    expireWithin(10);
    service.script("POST", "/auth/refresh", FakeReply::stall());
    read = start(api->get("/me"));
    ASSERT_TRUE(service.waitForStalled(1));
    const TokenPair newer = service.issueTokens(QStringLiteral("m-owner"));
    // Replaces the session while the renewal of the old one is held. If the late reply were
    // applied, it would overwrite the new member's tokens with those of the member before.
    api->setSession(newer.accessToken, newer.refreshToken);
    service.releaseStalled();
    // This read was still waiting for its token and had not been sent, so it gets 401 and not the
    // 409 of a read caught in flight.
    EXPECT_EQ(apiError(read).statusCode(), 401);
    EXPECT_TRUE(storage->values().empty());
    // expireWithin left the clock shortly before the end of the old token. Without this the newer
    // token could look due for renewal, and the request would not carry the token compared below.
    clock.setWallTime(WallTime(std::chrono::seconds(service.now())));
    valueOf(start(api->get("/trips")));
    EXPECT_EQ(service.lastRequest("GET", "/trips")->bearerToken(), newer.accessToken);
}

TEST_F(ApiRoad, AWrongPasswordReadsAsAWrongPasswordInEveryLanguage) {
    const Json body{{"company_code", "DEMO"}, {"username", "trafico"}, {"password", "wrong"}};
    const KorvelanApiException e =
        apiError(start(KorvelanApiInternals::requestWithoutSession(*api, "POST", "/auth/login", body)));
    const QString generic = QStringLiteral("Operación no completada. Vuelve a intentarlo.");
    for (const QString& language : UiStrings::languageCodes()) {
        SCOPED_TRACE(language.toStdString());
        // The language is a setting shared by all tests, so it is put back to Spanish after the
        // loop. The loop uses EXPECT, which goes on after a failure, so that line is still
        // reached.
        UiStrings::setCurrentLanguage(language);
        EXPECT_EQ(apiErrorText(e), UiStrings::lookup(language, e.message()));
        // A message with no entry of its own could fall back to the general text. This catches a
        // language in which a wrong password would read as just any failure.
        EXPECT_NE(apiErrorText(e), UiStrings::lookup(language, generic));
    }
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    EXPECT_EQ(apiErrorText(e), e.message());
}

TEST_F(ApiRoad, RequestsWithoutASessionCarryNoTokenAndAreNotRenewed) {
    const Json body{{"company_code", "DEMO"}, {"username", "trafico"}, {"password", "wrong"}};
    auto e = apiError(start(KorvelanApiInternals::requestWithoutSession(*api, "POST", "/auth/login", body)));
    // In a request without a session a 401 speaks of the credentials in the body, not of the
    // token. It must not start a renewal, end the present session or call for a new sign-in.
    EXPECT_EQ(e.statusCode(), 401);
    EXPECT_EQ(e.message(), QStringLiteral("Código de empresa, usuario o contraseña incorrectos."));
    const RecordedRequest* login = service.lastRequest("POST", "/auth/login");
    EXPECT_FALSE(login->hasHeader("Authorization"));
    EXPECT_EQ(login->header("Accept"), "application/json");
    EXPECT_EQ(service.requestCount("POST", "/auth/refresh"), 0);
    drainEvents();
    EXPECT_EQ(reauthCalls, 0);
    EXPECT_TRUE(api->signedIn());

    // Also while a re-login is required.
    service.revokeAll();
    // Ends the session by the usual way: a 401, then a refused renewal. Requests that need no
    // session must still go through, or a signed-out user could neither read the legal texts nor
    // log in.
    apiError(start(api->get("/me")));
    service.script("GET", "/legal/current?language=es", FakeReply::json(Json{{"version", "1"}}));
    const Json legal =
        valueOf(start(KorvelanApiInternals::requestWithoutSession(*api, "GET", "/legal/current?language=es")));
    EXPECT_EQ(readText(legal, "version"), "1");
}

}  // namespace

TEST_F(ApiRoad, EveryFailureCarriesItsKind) {
    using Kind = KorvelanApiException::Kind;
    const Json login{{"company_code", "DEMO"}, {"username", "trafico"}, {"password", "wrong"}};
    // In this order: the last cases end the session.
    const struct {
        const char* name;
        // A function and not a started request, so that each one begins in its turn. Started while
        // the table is built, all would run at once and in the session of the first row.
        std::function<PendingJson()> request;
        Kind kind;
        std::optional<int> status;
    } cases[] = {
        {"a refusal with the service's message",
         [&] {
             service.script("GET", "/missing", FakeReply::error(404, "No existe."));
             return start(api->get("/missing"));
         },
         Kind::Refused, 404},
        {"a stale write",
         [&] {
             service.script("POST", "/stale", FakeReply::error(409, "Versión antigua."));
             return start(api->post("/stale"));
         },
         Kind::Refused, 409},
        {"a wrong password before signing in",
         [&] { return start(KorvelanApiInternals::requestWithoutSession(*api, "POST", "/auth/login", login)); },
         Kind::Refused, 401},
        {"the service asks to wait",
         [&] {
             // The next row relies on this one: the clock does not move, so the 5 seconds are
             // still running when /busy is read again.
             service.script("GET", "/busy", FakeReply::error(429, "Despacio.").withHeader("Retry-After", "5"));
             return start(api->get("/busy"));
         },
         Kind::RateLimited, 429},
        {"a cool-down still running", [&] { return start(api->get("/busy")); }, Kind::RateLimited, 429},
        {"the service is unavailable",
         [&] {
             service.script("POST", "/unavailable", FakeReply::error(503, "Mantenimiento."));
             return start(api->post("/unavailable"));
         },
         Kind::RateLimited, 503},
        {"no connection",
         [&] {
             service.script("POST", "/dropped", FakeReply::drop(), FakeKorvelanService::kAlways);
             return start(api->post("/dropped"));
         },
         Kind::Offline, std::nullopt},
        {"a body that is not JSON",
         [&] {
             service.script("GET", "/html", FakeReply::raw(502, "<html>Bad gateway</html>", "text/html"));
             return start(api->get("/html"));
         },
         Kind::BadReply, std::nullopt},
        {"a reply of the wrong shape",
         [&] {
             service.script("GET", "/shape", FakeReply::json(Json::array()));
             return start(api->get("/shape"));
         },
         Kind::BadReply, std::nullopt},
        {"the service forbids the session",
         [&] {
             // A 403 has the kind SignedOut, but it does not stop the client from sending: the
             // next row's read still reaches the service.
             service.script("GET", "/forbidden", FakeReply::error(403, "Acceso pausado."));
             return start(api->get("/forbidden"));
         },
         Kind::SignedOut, 403},
        {"the session changed while the request ran",
         [&] {
             service.script("GET", "/slow", FakeReply::stall());
             auto read = start(api->get("/slow"));
             // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void
             // and this one returns the request.
             EXPECT_TRUE(service.waitForStalled(1));
             signIn();
             service.releaseStalled();
             return read;
         },
         Kind::SignedOut, 409},
        {"the service refuses the token even after a renewal",
         [&] {
             // Scripted for every request, since the repeat after the renewal must be refused as
             // well. This ends the session, and the row after it depends on that.
             service.script("GET", "/refused", FakeReply::error(401, "Token inválido."), FakeKorvelanService::kAlways);
             return start(api->get("/refused"));
         },
         Kind::SignedOut, 401},
        {"a re-login is required", [&] { return start(api->get("/trips")); }, Kind::SignedOut, 401},
        {"no session at all",
         [&] {
             api->setSession(std::nullopt, std::nullopt);
             return start(api->get("/trips"));
         },
         Kind::SignedOut, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KorvelanApiException e = apiError(c.request());
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.statusCode(), c.status);
    }
}

TEST_F(ApiRoad, TheLiveFleetReadCarriesKindsToo) {
    using Kind = KorvelanApiException::Kind;
    service.script("GET", "/fleet/live-positions", FakeReply::error(429, "Despacio."));
    EXPECT_EQ(apiError(start(api->getList("/fleet/live-positions"))).kind(), Kind::RateLimited);
    const KorvelanApiException cooling = apiError(start(api->getList("/fleet/live-positions")));
    EXPECT_EQ(cooling.kind(), Kind::RateLimited);
    // The scripted 429 was used up by the first call, so this error comes from the cool-down.
    EXPECT_EQ(cooling.retryAfter(), 2);  // the client's own wait without a header
    api->setSession(std::nullopt, std::nullopt);
    EXPECT_EQ(apiError(start(api->getList("/fleet/live-positions"))).kind(), Kind::SignedOut);
}
