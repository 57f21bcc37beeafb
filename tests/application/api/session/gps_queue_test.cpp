// The GPS page queue and the working-day records on the device, and their
// upload to the fake Korvelan service.
#include "application/api/gps_page_queue.h"
#include "application/api/task_chain.h"
#include "application/core/service_time.h"
#include "tests/application/api/session/session_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Tests the GPS path from the bottom up: time parsing and the task chain alone, then the page
// queue on in-memory storage, then the same queue driven by a signed-in client that uploads to the
// fake service. Points are generated from their index, so a slice such as points(130, 100) can be
// compared directly with what a queue returns. In the client tests a queue is first written as a
// single list, turned into pages when it is used, sent in batches and acknowledged from the head.
// The last tests cover live posts, which bypass the queue, and the background recovery.
Json points(int from, int count) {
    Json list = Json::array();
    for (int i = from; i < from + count; ++i) {
        // The minute wraps at 60, so points 15 and 75 both carry 08:15; seq is what keeps them
        // apart when lists are compared.
        list.push_back(
            {{"recorded_at", QStringLiteral("2024-03-01T08:%1:00Z").arg(i % 60, 2, 10, QChar('0')).toStdString()},
             {"seq", i},
             {"lat", 40.0}});
    }
    return list;
}

// Stored pages are compared with this text character by character, so the tests also fix the key
// order and the absence of spaces.
QString text(const Json& value) { return QString::fromStdString(value.dump()); }

// Turns the outcome into one string, so a table can list expected failures as text. The API
// exception is caught first and reported by its type name, which keeps it from passing for a queue
// error with the same message; success has its own text, so a missing failure shows up as well.
template <typename T>
std::string failureOf(QCoro::Task<T>&& task) {
    try {
        runTask(std::move(task));
    } catch (const KorvelanApiException&) {
        return "KorvelanApiException";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// --- Times ------------------------------------------------------------------------

TEST(ServiceTime, ReadsIsoTimesLenientlyAndWritesUtc) {
    struct Case {
        const char* text;
        const char* utc;  // nullptr: not a time
    };
    // Offsets are subtracted to reach UTC: 08:15:00.5 at -02:30 becomes 10:45:00.500. A date alone
    // is local midnight, which in July is two hours ahead of UTC and so falls on 30 June at 22:00.
    // A seventh fraction digit is cut off, not rounded, and the output has three digits unless
    // microseconds need six. A day or hour out of range is refused instead of rolling over into
    // the next day.
    const Case cases[] = {
        {"2024-03-01T09:15:00+01:00", "2024-03-01T08:15:00.000Z"},
        {"2024-03-01T08:15:00Z", "2024-03-01T08:15:00.000Z"},
        {"2024-03-01 08:15:00.123456Z", "2024-03-01T08:15:00.123456Z"},
        {"2024-03-01T08:15:00.1234567Z", "2024-03-01T08:15:00.123456Z"},
        {"2024-03-01T08:15:00.5-0230", "2024-03-01T10:45:00.500Z"},
        {"2024-03-01T08:15", "2024-03-01T07:15:00.000Z"},  // local time, Europe/Madrid in the tests
        {"2024-07-01", "2024-06-30T22:00:00.000Z"},
        {"2024-02-30T08:00:00Z", nullptr},
        {"2024-03-01T24:00:00Z", nullptr},
        {"2024-03-01T08:15:00Zjunk", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto time = parseServiceTime(QString::fromLatin1(c.text));
        if (!c.utc) {
            EXPECT_FALSE(time) << c.text;
        } else {
            // Stops the test before an empty result is dereferenced on the next line.
            ASSERT_TRUE(time) << c.text;
            EXPECT_EQ(formatUtcTime(*time), QString::fromLatin1(c.utc)) << c.text;
        }
    }
}

// --- The lock chain ---------------------------------------------------------------

TEST(TaskChain, RunsActionsOneAtATimeInOrderAndAFailureBlocksNothing) {
    TaskChain chain;
    QStringList log;
    // An action adds its gate when it starts, so gates[1] exists only once the chain has let b
    // begin.
    std::vector<std::function<void()>> gates;
    // The returned lambda is a coroutine that reads name and fail from its closure after it has
    // been suspended. The function object therefore has to live until the coroutine ends, which is
    // up to whoever runs it.
    const auto action = [&](QString name, bool fail) {
        return std::function<QCoro::Task<int>()>([&, name, fail]() -> QCoro::Task<int> {
            log.append(name + ":start");
            bool open = false;
            std::coroutine_handle<> waiting;
            // Holds the action in the middle until the test opens it. If it is already open,
            // await_ready skips the suspension; otherwise the handle is kept for the gate function
            // to resume.
            struct Gate {
                bool& open;
                std::coroutine_handle<>& waiting;
                bool await_ready() const noexcept { return open; }
                void await_suspend(std::coroutine_handle<> h) { waiting = h; }
                void await_resume() const noexcept {}
            };
            // The closure refers to locals of the coroutine frame, so a gate may be called while
            // its action is waiting, but not after the action has ended.
            gates.push_back([&] {
                open = true;
                if (waiting) waiting.resume();
            });
            Gate gate{open, waiting};
            co_await gate;
            log.append(name + ":end");
            if (fail) throw std::runtime_error("failed");
            co_return 1;
        });
    };
    auto a = start(chain.run<int>(action("a", true)));
    auto b = start(chain.run<int>(action("b", false)));
    auto c = start(chain.run<int>(action("c", false)));
    EXPECT_EQ(log, QStringList{"a:start"});
    EXPECT_FALSE(chain.idle());
    // Resuming runs on this stack: a ends with its exception and b starts before the call returns,
    // so the log can be checked at once without an event loop.
    gates[0]();
    EXPECT_TRUE(a->error);
    EXPECT_EQ(log, (QStringList{"a:start", "a:end", "b:start"}));
    gates[1]();
    gates[2]();
    EXPECT_EQ(log, (QStringList{"a:start", "a:end", "b:start", "b:end", "c:start", "c:end"}));
    EXPECT_EQ(b->value, 1);
    EXPECT_EQ(c->value, 1);
    EXPECT_TRUE(chain.idle());
}

// --- The page queue ------------------------------------------------------------------

class GpsQueue : public ::testing::Test {
protected:
    std::optional<QString> stored(const QString& key) { return runTask(storage->read(key)); }
    void put(const QString& key, const QString& value) { runTask(storage->write(key, value)); }

    // Declared before the queue because members are initialised in this order and the queue takes
    // the storage in its initialiser.
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    GpsPageQueue queue{storage, QStringLiteral("korvelan_gps_queue_m1_s1")};
};

TEST_F(GpsQueue, TheSingleListFormIsMovedIntoPages) {
    put(queue.key(), text(points(0, 250)));
    // The first read does the move. 250 points become pages of 100, 100 and 50, and the manifest
    // counts points, not pages: head is the first one not yet acknowledged and tail is one past
    // the last.
    const Json first = runTask(queue.read());
    EXPECT_EQ(first, points(0, 100));
    EXPECT_EQ(stored(queue.key()), std::nullopt);
    EXPECT_EQ(stored(queue.key() + ":v2"), QString(R"({"head":0,"tail":250})"));
    EXPECT_EQ(stored(queue.key() + ":v2:page:0"), text(points(0, 100)));
    EXPECT_EQ(stored(queue.key() + ":v2:page:1"), text(points(100, 100)));
    EXPECT_EQ(stored(queue.key() + ":v2:page:2"), text(points(200, 50)));

    // Nothing at all: an empty queue.
    GpsPageQueue empty(storage, "korvelan_gps_queue_m1_s2");
    // Reading a queue that was never written gives an empty list and still leaves a manifest with
    // head and tail at 0.
    EXPECT_EQ(runTask(empty.read()), Json::array());
    EXPECT_EQ(stored("korvelan_gps_queue_m1_s2:v2"), QString(R"({"head":0,"tail":0})"));
}

TEST_F(GpsQueue, AcknowledgingDropsTheHeadAndItsWholePages) {
    put(queue.key(), text(points(0, 250)));
    // No read comes first, so acknowledging must also move the single list into pages before it
    // can compare the head.
    runTask(queue.acknowledge(points(0, 100)));
    EXPECT_EQ(stored(queue.key() + ":v2"), QString(R"({"head":100,"tail":250})"));
    EXPECT_EQ(stored(queue.key() + ":v2:page:0"), std::nullopt);
    runTask(queue.acknowledge(points(100, 30)));
    EXPECT_NE(stored(queue.key() + ":v2:page:1"), std::nullopt);  // it still holds the head
    // Head is 130, so page 1 supplies points 130 to 199 and page 2 the remaining 30, up to 229.
    EXPECT_EQ(runTask(queue.read()), points(130, 100));           // across two pages
    runTask(queue.acknowledge(points(130, 120)));
    EXPECT_EQ(stored(queue.key() + ":v2"), QString(R"({"head":250,"tail":250})"));
    EXPECT_EQ(stored(queue.key() + ":v2:page:1"), std::nullopt);
    // Page 2 holds 50 of its 100 points. It is kept even though head has reached tail, since only
    // full pages behind the head are dropped.
    EXPECT_NE(stored(queue.key() + ":v2:page:2"), std::nullopt);
    EXPECT_EQ(runTask(queue.read()), Json::array());

    // Points that are not the head change nothing.
    put(queue.key() + ":v2", R"({"head":200,"tail":250})");
    // The first point matches and the second differs in its time alone, so checking just the first
    // point or the sequence numbers would not be enough. The list of 51 fails for another reason:
    // 50 points are left between 200 and 250. Both refusals must leave the manifest as it was, or
    // unsent points would be lost.
    Json wrong = points(200, 2);
    wrong[1]["recorded_at"] = "2030-01-01T00:00:00Z";
    EXPECT_EQ(failureOf(queue.acknowledge(wrong)), "GPS acknowledgement does not match queue head");
    EXPECT_EQ(failureOf(queue.acknowledge(points(200, 51))), "GPS acknowledgement does not match queue head");
    EXPECT_EQ(stored(queue.key() + ":v2"), QString(R"({"head":200,"tail":250})"));
}

TEST_F(GpsQueue, RecordsThatCannotBeUsed) {
    struct Case {
        const char* manifest;
        const char* page0;  // nullptr: missing
        const char* failure;
    };
    const QString fifty = text(points(0, 50));
    // The first two manifests have numbers of the right type in an impossible order or range, and
    // they fail before a page is looked for. With a tail of 60, a page of 50 points is ten short.
    // Values of the wrong type, a page whose records are not objects, and text that is not a JSON
    // object share one message.
    const Case cases[] = {
        {R"({"head":5,"tail":3})", nullptr, "Invalid GPS queue manifest"},
        {R"({"head":-1,"tail":3})", nullptr, "Invalid GPS queue manifest"},
        {R"({"head":0,"tail":3})", nullptr, "GPS page unavailable"},
        {R"({"head":0,"tail":60})", "FIFTY", "Incomplete GPS page"},
        {R"({"head":0,"tail":2})", "[1,2]", "Malformed GPS queue record"},
        {R"({"head":"0","tail":2})", nullptr, "Malformed GPS queue record"},
        {R"({"head":0.5,"tail":2})", nullptr, "Malformed GPS queue record"},
        {"not json", nullptr, "Malformed GPS queue record"},
        {"[]", nullptr, "Malformed GPS queue record"},
    };
    for (const Case& c : cases) {
        put(queue.key() + ":v2", c.manifest);
        // Page 0 is either written or removed on every turn, so a page left by the previous case
        // cannot change the failure of the next one.
        if (c.page0) put(queue.key() + ":v2:page:0", QString(c.page0) == "FIFTY" ? fifty : QString(c.page0));
        else runTask(storage->remove(queue.key() + ":v2:page:0"));
        EXPECT_EQ(failureOf(queue.read()), c.failure) << c.manifest;
    }
}

// --- Uploads and working-day records through the client ---------------------------------

class GpsRecords : public ServiceClientTest {
protected:
    void SetUp() override {
        // The base set-up goes first because the routes below are added to the service it
        // prepares, and they must be in place before a test uploads.
        ServiceClientTest::SetUp();
        service.addSessionRoute("POST", "/shifts/{id}/positions/batch",
                                [this](const RecordedRequest& r, const RouteCaptures& c, const QString&) {
                                    // Logged before onBatch chooses the reply, so batches that the
                                    // service refuses are counted too.
                                    batches.append({c.value("id"), static_cast<int>((*r.json)["points"].size())});
                                    if (onBatch) return onBatch(c.value("id"));
                                    return FakeReply::json(Json::object());
                                });
        service.addSessionRoute(
            "POST", "/shifts/{id}/finish", [](const RecordedRequest& r, const RouteCaptures& c, const QString&) {
                // Echoes the request body under "sent", which lets a test see through the return
                // value what finishing a shift sent.
                return FakeReply::json(Json{{"id", c.value("id").toStdString()}, {"sent", *r.json}});
            });
        signIn(QStringLiteral("conductor1"));
    }

    void queuePoints(const QString& shift, int count) {
        // Uses the single-list form under the plain key, so the uploads also go through the move
        // into pages.
        runTask(storage->write(WorkingDayGps::gpsQueueKey("m-drv1", shift), text(points(0, count))));
    }
    void listShifts(const QString& list) { runTask(storage->write("korvelan_pending_gps_shifts_m-drv1", list)); }

    QList<QPair<QString, int>> batches;
    // While this is empty, a batch is answered with success.
    std::function<FakeReply(const QString& shift)> onBatch;
};

TEST_F(GpsRecords, AQueueIsUploadedInBatchesOf100) {
    queuePoints("s1", 250);
    listShifts(R"(["s1","s2"])");
    const QString key = WorkingDayGps::gpsQueueKey("m-drv1", "s1");
    QStringList pagesAtEachBatch;
    // Looks at storage at the moment a batch arrives, one digit per page. "111", "011", "001"
    // shows that a page is still there while its points are being sent and gone before the next
    // batch leaves, so an interrupted upload can repeat a batch but not lose it.
    onBatch = [&](const QString&) {
        QString pages;
        for (int n = 0; n < 3; ++n)
            pages += memory->values().contains(key + ":v2:page:" + QString::number(n)) ? "1" : "0";
        pagesAtEachBatch.append(pages);
        return FakeReply::json(Json::object());
    };
    EXPECT_EQ(runTask(api->gps().syncBufferedGps("m-drv1", "s1")), 250);
    EXPECT_EQ(batches, (QList<QPair<QString, int>>{{"s1", 100}, {"s1", 100}, {"s1", 50}}));
    EXPECT_EQ(pagesAtEachBatch, (QStringList{"111", "011", "001"}));
    EXPECT_EQ(stored(key + ":v2"), QString(R"({"head":250,"tail":250})"));
    EXPECT_NE(stored(key + ":v2:page:2"), std::nullopt);
    // The empty queue leaves the pending list; its keys stay.
    EXPECT_EQ(stored("korvelan_pending_gps_shifts_m-drv1"), QString(R"(["s2"])"));
    EXPECT_EQ(runTask(api->gps().pendingGpsShifts("m-drv1")), QStringList{"s2"});

    // A drained queue returns 0 and sends no empty batch, so the log stays at three.
    EXPECT_EQ(runTask(api->gps().syncBufferedGps("m-drv1", "s1")), 0);
    EXPECT_EQ(batches.size(), 3);
    EXPECT_EQ(service.lastRequest("POST", "/shifts/s1/positions/batch")->bearerToken(),
              stored(KorvelanApi::kAccessTokenKey).value());
}

TEST_F(GpsRecords, AFailedBatchStaysAtTheHeadAndUploadsOfOneQueueJoin) {
    queuePoints("s1", 150);
    int calls = 0;
    onBatch = [&](const QString&) {
        // The first batch of 100 succeeds and the second, with 50 points, fails. Head therefore
        // stops at 100, and the later sync returns 50, the points it sent itself.
        return ++calls == 2 ? FakeReply::error(500, QStringLiteral("Caído")) : FakeReply::json(Json::object());
    };
    auto first = start(api->gps().syncBufferedGps("m-drv1", "s1"));
    auto joined = start(api->gps().syncBufferedGps("m-drv1", "s1"));
    EXPECT_EQ(apiErrorOf(first).statusCode(), 500);
    EXPECT_EQ(apiErrorOf(joined).statusCode(), 500);
    // Two posts for two callers show that the second call joined the running upload and received
    // its error. An upload of its own would have added a further post.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(stored(WorkingDayGps::gpsQueueKey("m-drv1", "s1") + ":v2"), QString(R"({"head":100,"tail":150})"));
    EXPECT_EQ(runTask(api->gps().syncBufferedGps("m-drv1", "s1")), 50);
}

TEST_F(GpsRecords, SyncingAMemberStartsWithTheActiveDayAndStopsOnlyForTheSession) {
    for (const char* shift : {"a", "b", "c"}) queuePoints(shift, 1);
    listShifts(R"(["a","b"])");
    runTask(storage->write("korvelan_active_shift_m-drv1", R"({"id":"c","started_at":"x","ends_at":"y"})"));
    runTask(api->gps().syncAllPendingGps("m-drv1"));
    // Shift c is sent first although it is missing from the pending list; it is found through the
    // active-day record.
    EXPECT_EQ(batches, (QList<QPair<QString, int>>{{"c", 1}, {"a", 1}, {"b", 1}}));

    struct Case {
        int status;
        QList<QPair<QString, int>> sent;
        bool reachesCaller;
    };
    // A 500 on shift a is swallowed and b is still sent. A 403 means the session is over, so the
    // loop stops after a and the error reaches the caller as SignedOut.
    for (const Case& c : {Case{500, {{"a", 1}, {"b", 1}}, false}, Case{403, {{"a", 1}}, true}}) {
        SCOPED_TRACE(c.status);
        batches.clear();
        // Without this, c would be visited again and the expected batches would not match.
        runTask(storage->remove("korvelan_active_shift_m-drv1"));
        for (const char* shift : {"a", "b"}) {
            // Taking the manifest away returns the queue to the single-list form that queuePoints
            // writes, so both passes begin with one unsent point per shift, whatever the pass
            // before acknowledged.
            runTask(storage->remove(WorkingDayGps::gpsQueueKey("m-drv1", shift) + ":v2"));
            queuePoints(shift, 1);
        }
        listShifts(R"(["a","b"])");
        onBatch = [&](const QString& shift) {
            return shift == "a" ? FakeReply::error(c.status, QStringLiteral("No.")) : FakeReply::json(Json::object());
        };
        auto sync = start(api->gps().syncAllPendingGps("m-drv1"));
        ASSERT_TRUE(finished(sync));
        EXPECT_EQ(bool(sync->errorAs<KorvelanApiException>()), c.reachesCaller);
        if (const auto e = sync->errorAs<KorvelanApiException>()) {
            EXPECT_EQ(e->kind(), KorvelanApiException::Kind::SignedOut);
        }
        EXPECT_EQ(batches, c.sent);
    }
}

TEST_F(GpsRecords, ShiftEndRecords) {
    clock.setWallTime(WallTime(std::chrono::microseconds(1'709'280'900'000'000)));  // 2024-03-01T08:15:00Z
    runTask(api->gps().savePendingShiftEnd("m-drv1", "s1"));
    const QString first = R"({"shift_id":"s1","finished_at":"2024-03-01T08:15:00.000Z"})";
    EXPECT_EQ(stored("korvelan_shift_end_m-drv1"), first);
    // One minute and one microsecond later. Saving the same shift again keeps 08:15, while saving
    // s2 replaces the record, and the odd microsecond makes the time print with six digits.
    clock.setWallTime(WallTime(std::chrono::microseconds(1'709'280'960'000'001)));
    runTask(api->gps().savePendingShiftEnd("m-drv1", "s1"));  // the first end stays
    EXPECT_EQ(stored("korvelan_shift_end_m-drv1"), first);
    runTask(api->gps().savePendingShiftEnd("m-drv1", "s2"));
    EXPECT_EQ(stored("korvelan_shift_end_m-drv1"),
              QString(R"({"shift_id":"s2","finished_at":"2024-03-01T08:16:00.000001Z"})"));
    EXPECT_EQ(runTask(api->gps().pendingShiftEnd("m-drv1")), QString("s2"));

    // Finishing sends the recorded end in UTC, for the recorded shift only.
    runTask(
        storage->write("korvelan_shift_end_m-drv1", R"({"shift_id":"s3","finished_at":"2024-03-01T10:00:00+02:00"})"));
    // 10:00 at +02:00 is sent as 08:00 UTC. For s4 the record belongs to another shift, so the
    // body is empty and that shift does not get the wrong end time.
    EXPECT_EQ(runTask(api->gps().finishPendingShift("m-drv1", "s3"))["sent"],
              (Json{{"finished_at", "2024-03-01T08:00:00.000Z"}}));
    EXPECT_EQ(runTask(api->gps().finishPendingShift("m-drv1", "s4"))["sent"], Json::object());
    EXPECT_NE(stored("korvelan_shift_end_m-drv1"), std::nullopt);  // the caller clears it after success

    // A plain shift id is the record of that shift, without an end time.
    runTask(storage->write("korvelan_shift_end_m-drv1", "s5"));
    EXPECT_EQ(runTask(api->gps().pendingShiftEnd("m-drv1")), QString("s5"));
    EXPECT_EQ(runTask(api->gps().finishPendingShift("m-drv1", "s5"))["sent"], Json::object());
    runTask(api->gps().clearPendingShiftEnd("m-drv1"));
    EXPECT_EQ(runTask(api->gps().pendingShiftEnd("m-drv1")), std::nullopt);

    // The active working day: only an object is one.
    for (const char* value : {"not json", "[1]", "\"x\""}) {
        runTask(storage->write("korvelan_active_shift_m-drv1", value));
        EXPECT_EQ(runTask(api->gps().cachedActiveShift("m-drv1")), std::nullopt) << value;
    }
    // The fields are not checked: a numeric id is returned as it was stored.
    runTask(storage->write("korvelan_active_shift_m-drv1", R"({"id":7})"));
    EXPECT_EQ(runTask(api->gps().cachedActiveShift("m-drv1")), (Json{{"id", 7}}));
    runTask(api->gps().clearActiveShift("m-drv1"));
    EXPECT_EQ(runTask(api->gps().cachedActiveShift("m-drv1")), std::nullopt);
    // Text that is not JSON, and JSON that is not a list, both count as no pending shifts instead
    // of raising an error.
    for (const char* value : {"not json", "{\"a\":1}"}) {
        listShifts(value);
        EXPECT_EQ(runTask(api->gps().pendingGpsShifts("m-drv1")), QStringList()) << value;
    }
}

// --- Live positions ------------------------------------------------------------------------

TEST_F(GpsRecords, StoppingLiveGpsAbortsALivePostInFlight) {
    service.script("POST", "/shifts/s1/positions/live", FakeReply::stall());
    auto live = start(KorvelanApiInternals::sendLiveGps(*api, "s1", points(0, 2)));
    // The post must have reached the service before it is stopped. Stopped earlier, it would end
    // quietly without sending, as in the next test, and there would be no abort to see.
    ASSERT_TRUE(service.waitForStalled(1));
    const RecordedRequest* request = service.lastRequest("POST", "/shifts/s1/positions/live");
    EXPECT_EQ(*request->json, (Json{{"points", points(0, 2)}}));
    EXPECT_EQ(request->header("Accept"), "application/json");
    api->gps().stopLiveGps();
    ASSERT_TRUE(finished(live));
    const auto e = live->errorAs<HttpTransportError>();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isAbort());

    // On its own it gives up after 5 s.
    service.releaseStalled();
    service.script("POST", "/shifts/s1/positions/live", FakeReply::stall());
    auto slow = start(KorvelanApiInternals::sendLiveGps(*api, "s1", points(0, 1)));
    ASSERT_TRUE(service.waitForStalled(1));
    // One millisecond short of the limit. Draining the events gives a timer that fired too early
    // the chance to finish the task, so the check that it is still running means something.
    clock.advance(4999ms);
    drainEvents();
    EXPECT_FALSE(slow->done);
    clock.advance(1ms);
    ASSERT_TRUE(finished(slow));
    EXPECT_TRUE(slow->errorAs<HttpTransportError>());
}

TEST_F(GpsRecords, ALivePostOfAnEndedSessionSendsNothing) {
    // The token check renews; the live generation moves meanwhile.
    clock.setWallTime(WallTime(
        std::chrono::seconds(jwtPayload(stored(KorvelanApi::kAccessTokenKey).value())["exp"].get<qint64>() - 10)));
    service.script("POST", "/auth/refresh", FakeReply::stall());
    auto live = start(KorvelanApiInternals::sendLiveGps(*api, "s1", points(0, 1)));
    // Ten seconds before expiry the post has to renew first, and it is held there. Stopping at
    // this point makes the post outdated before it was sent, so it must end without an error and
    // without a request.
    ASSERT_TRUE(service.waitForStalled(1));
    api->gps().stopLiveGps();
    service.releaseStalled();
    ASSERT_TRUE(finished(live));
    EXPECT_FALSE(live->error);
    EXPECT_EQ(service.requestCount("POST", "/shifts/s1/positions/live"), 0);

    // A live post answered 401 whose renewal succeeds is not sent again.
    service.expireAccessTokens();
    runTask(KorvelanApiInternals::sendLiveGps(*api, "s1", points(0, 1)));
    // The count of 1 is the post that was refused. The renewal keeps the member signed in, but
    // positions that were live at that time are not repeated.
    EXPECT_EQ(service.requestCount("POST", "/shifts/s1/positions/live"), 1);
    EXPECT_TRUE(api->signedIn());
}

// stop() moves the generation on to 1 even though nothing was running, and handoffToUi() leaves it
// there.
TEST(BackgroundShiftRecovery, OnTheDesktopStoppingOnlyCountsAndHandsNothingOver) {
    KorvelanApi api(std::make_shared<MemorySecureStorage>());
    BackgroundShiftRecovery recovery(api);
    EXPECT_TRUE(recovery.stopped());
    runTask(recovery.stop());
    EXPECT_EQ(recovery.generation(), 1);
    EXPECT_FALSE(recovery.isActive());
    runTask(BackgroundShiftRecovery::handoffToUi());
    EXPECT_EQ(recovery.generation(), 1);
}

}  // namespace
