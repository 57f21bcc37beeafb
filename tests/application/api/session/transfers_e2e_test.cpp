// Uploads, protected downloads and the schedule export against the fake
// Korvelan service. The client's time limits run on the manual clock.
#include "tests/application/api/session/session_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Both ways an upload can lose the network, a dropped connection and a time limit that runs out,
// must end in this one text.
const QString kNetworkError = QStringLiteral("Error de red al subir documento.");
using Kind = KorvelanApiException::Kind;

// Each test starts signed in, with plain routes that answer properly. A test that needs a failure
// scripts a reply for the same path, which comes before the route until it is used up or cleared.
class Transfers : public ServiceClientTest {
protected:
    void SetUp() override {
        // The base has to run first: it starts from the service's address and builds the client
        // that signIn() below uses.
        ServiceClientTest::SetUp();
        // The reply echoes the decoded trip id and the size of the file part. A form without that
        // part gives -1, which an empty file, with size 0, cannot be mistaken for.
        service.addSessionRoute(
            "POST", "/trips/{id}/documents", [](const RecordedRequest& r, const RouteCaptures& c, const QString&) {
                const MultipartPart* file = r.part("file");
                return FakeReply::json(
                    Json{{"trip", c.value("id").toStdString()}, {"size", file ? file->body.size() : -1}});
            });
        service.addSessionRoute("POST", "/trips/automatico/preview",
                                [](const RecordedRequest&, const RouteCaptures&, const QString&) {
                                    return FakeReply::json(Json{{"candidates", Json::array()}});
                                });
        // The id is part of the body, so a test can tell whose photo arrived and whether it came
        // from this route or from a script.
        service.addSessionRoute("GET", "/members/{id}/photo",
                                [](const RecordedRequest&, const RouteCaptures& c, const QString&) {
                                    return FakeReply::raw(200, "photo of " + c.value("id").toUtf8(), "image/png");
                                });
        service.addSessionRoute("GET", "/trips/{id}/documents/{doc}/file",
                                [](const RecordedRequest&, const RouteCaptures&, const QString&) {
                                    return FakeReply::raw(200, "%PDF-1.4", "application/pdf");
                                });
        service.addSessionRoute("POST", "/trips/{id}/horario/pdf",
                                [](const RecordedRequest&, const RouteCaptures&, const QString&) {
                                    return FakeReply::raw(200, "%PDF-1.7 schedule", "application/pdf; charset=binary");
                                });
        signIn();
    }

    // Returns while the upload is still running, so that a test can move the clock or start other
    // requests before it looks at the outcome. The body is 8 bytes long.
    std::shared_ptr<Pending<Json>> startUpload(const QString& path = QStringLiteral("/trips/t1/documents")) {
        return start(api->transfers().upload("%PDF-1.4", path, "a.pdf", "application/pdf"));
    }

    // The client's time limits start once the request is on its way and, for
    // the body, once the reply started: wait for them to be scheduled.
    bool limitsScheduled(Duration limit, int count) {
        // Limits of equal length are counted together, so the caller asks for the total: a 45 s
        // wait for the start followed by a 45 s wait for the body needs a count of 2.
        return spinUntil([&] { return timers.count(limit) >= count; });
    }
};

// --- Uploads ---------------------------------------------------------------------

TEST_F(Transfers, AnUploadIsAMultipartFormWithTheBearerToken) {
    // Read before the upload, to compare it with the token the service receives.
    const QString token = stored(KorvelanApi::kAccessTokenKey).value();
    const Json reply = runTask(
        api->transfers().upload("%PDF-1.4\r\n--x", "/trips/t%2F1/documents", QString::fromUtf8("albarán \"1\"\r\n.pdf"),
                                "application/pdf", {{"kind", "albaran"}, {"note", QString::fromUtf8("línea\r\ndos")}}));
    // The id is "t/1" because the path's %2F stayed escaped on its way and was decoded only after
    // the route had matched. The size is 8 for "%PDF-1.4", 2 for the line break and 3 for "--x",
    // 13 in all.
    EXPECT_EQ(reply, (Json{{"trip", "t/1"}, {"size", 13}}));
    const RecordedRequest* request = service.lastRequest("POST");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bearerToken(), token);
    EXPECT_TRUE(request->header("Content-Type").startsWith("multipart/form-data; boundary="));
    // The two fields come first, in the order given, and the file is the last part.
    ASSERT_EQ(request->parts.size(), 3u);
    EXPECT_EQ(request->parts[0].name, "kind");
    EXPECT_EQ(request->parts[0].body, "albaran");
    // A field's value travels in the body of its part, so its line break arrives unchanged, unlike
    // one in a file name.
    EXPECT_EQ(request->parts[1].body, QString::fromUtf8("línea\r\ndos").toUtf8());
    const MultipartPart& file = request->parts[2];
    EXPECT_EQ(file.name, "file");
    // Quotes and line breaks of a name can never end its header.
    EXPECT_EQ(file.filename, QString::fromUtf8("albarán %221%22%0D%0A.pdf").toUtf8());
    EXPECT_EQ(file.contentType, "application/pdf");
    // The line break followed by two dashes resembles the start of a boundary line, yet must not
    // cut the file short.
    EXPECT_EQ(file.body, "%PDF-1.4\r\n--x");

    // A content type without a slash is completed with "/octet-stream" instead of being sent as it
    // is.
    runTask(api->transfers().upload("x", "/trips/t1/documents", "a", "image"));
    EXPECT_EQ(service.lastRequest("POST")->part("file")->contentType, "image/octet-stream");
}

TEST_F(Transfers, UploadRefusalsAndRepliesOfTheWrongShape) {
    // The reply is valid JSON but a list, while an upload has to answer with an object. That
    // counts as a bad reply and not as a refusal or a network error.
    service.script("POST", "/trips/t1/documents", FakeReply::json(Json::array({1})));
    auto listReply = startUpload();
    EXPECT_EQ(apiErrorOf(listReply).message(), QStringLiteral("Respuesta inválida al subir archivo."));
    EXPECT_EQ(apiErrorOf(listReply).kind(), Kind::BadReply);

    service.script("POST", "/trips/t1/documents", FakeReply::error(413, QStringLiteral("Archivo demasiado grande.")));
    auto refused = startUpload();
    const auto e = apiErrorOf(refused);
    EXPECT_EQ(e.statusCode(), 413);
    EXPECT_EQ(e.message(), QStringLiteral("Archivo demasiado grande."));
    EXPECT_EQ(e.kind(), Kind::Refused);

    // Dropped on every try: with a single drop, a request sent again would reach the route and
    // succeed.
    service.script("POST", "/trips/t1/documents", FakeReply::drop(), FakeKorvelanService::kAlways);
    auto dropped = startUpload();
    EXPECT_EQ(apiErrorOf(dropped).message(), kNetworkError);
    EXPECT_EQ(apiErrorOf(dropped).kind(), Kind::Offline);
    EXPECT_EQ(apiErrorOf(dropped).statusCode(), std::nullopt);
    // A script set with kAlways stays until it is cleared and would otherwise still stand in the
    // way of the next steps.
    service.clearScripts();

    // A 429 cools the path down for the uploads after it.
    service.script("POST", "/trips/t1/documents",
                   FakeReply::error(429, QStringLiteral("Demasiadas")).withHeader("Retry-After", "5"));
    auto limited = startUpload();
    EXPECT_EQ(apiErrorOf(limited).statusCode(), 429);
    EXPECT_EQ(apiErrorOf(limited).kind(), Kind::RateLimited);
    // The count includes the earlier uploads of this test, so the later checks compare with it and
    // not with a fixed number.
    const int sent = service.requestCount("POST", "/trips/t1/documents");
    auto cooling = startUpload();
    // The manual clock has not moved since the 429, so all 5 seconds of Retry-After are still
    // left.
    EXPECT_EQ(apiErrorOf(cooling).retryAfter(), 5);
    EXPECT_EQ(apiErrorOf(cooling).kind(), Kind::RateLimited);
    EXPECT_EQ(service.requestCount("POST", "/trips/t1/documents"), sent);

    // Without a session nothing is sent.
    runTask(api->logout());
    // The path was still cooling down a moment ago, but what the caller hears about is the lost
    // session.
    auto signedOut = startUpload();
    EXPECT_EQ(apiErrorOf(signedOut).message(), QStringLiteral("Sesión caducada."));
    EXPECT_EQ(apiErrorOf(signedOut).kind(), Kind::SignedOut);
    EXPECT_EQ(service.requestCount("POST", "/trips/t1/documents"), sent);
}

TEST_F(Transfers, AnUploadAnswered401IsNeverSentAgain) {
    service.expireAccessTokens();  // the service refuses the token the client still trusts
    auto renewed = startUpload();
    const auto e = apiErrorOf(renewed);
    EXPECT_EQ(e.statusCode(), 401);
    // One upload and one renewal: the 401 makes the client fetch a new token, but the caller gets
    // the failure and has to decide whether to upload again. A download or a schedule export is
    // repeated by the client itself.
    EXPECT_EQ(service.requestCount("POST", "/trips/t1/documents"), 1);
    EXPECT_EQ(service.requestCount("POST", "/auth/refresh"), 1);
    EXPECT_TRUE(api->signedIn());  // the renewal went through
    // A new upload goes out with the renewed token and reaches the route.
    EXPECT_EQ(valueOf(startUpload())["trip"], "t1");

    // When the renewal is refused too, the session needs the password.
    service.expireAccessTokens();
    // Expired access tokens alone would be renewed as above; revoking makes the renewal fail as
    // well.
    service.revokeAll();
    auto lost = startUpload();
    EXPECT_EQ(apiErrorOf(lost).statusCode(), 401);
    // The callback may come after the upload has already failed, so it gets up to two seconds. The
    // result is not looked at because the next check fails anyway if the callback never came.
    spinUntil([&] { return reauthCalls > 0; }, 2000);
    EXPECT_EQ(reauthCalls, 1);
    EXPECT_FALSE(api->signedIn());
}

TEST_F(Transfers, AnUploadIsAWriteForTheReadsAroundIt) {
    // Every read of this path hangs, so the number of stalled requests tells how many reads were
    // really sent and how many joined another.
    service.script("GET", "/me", FakeReply::stall(), FakeKorvelanService::kAlways);
    auto before = start(api->get("/me"));
    ASSERT_TRUE(service.waitForStalled(1));
    auto upload = startUpload();
    auto during = start(api->get("/me"));
    ASSERT_TRUE(service.waitForStalled(2));  // not joined with the read before the upload
    ASSERT_TRUE(finished(upload));
    // The read started during the upload may have been answered from before the write took effect,
    // so a read after the upload may not join that one either.
    auto after = start(api->get("/me"));
    ASSERT_TRUE(service.waitForStalled(3));
    // The script goes before the release, so that no read can stall again once the others are let
    // go.
    service.clearScripts();
    service.releaseStalled();
    for (const auto& read : {before, during, after}) EXPECT_EQ(readText(valueOf(read), "id"), "m-disp");
}

TEST_F(Transfers, UploadTimeLimits) {
    struct Case {
        const char* what;
        QString path;
        FakeReply reply;
        Duration limit;       // the wait that runs out
        Duration firstLimit;  // the wait for the start, already scheduled
    };
    // The waits follow one another: first for the start of the reply, then for its body. A load
    // order has 600 s for the start but only the usual 45 s for a body that stops, so its last
    // case ends at 45 s although 600 s had been scheduled first.
    const Case cases[] = {
        {"no reply", "/trips/t1/documents", FakeReply::stall(), 45s, 45s},
        {"no reply to a load order", "/trips/automatico/preview", FakeReply::stall(), 600s, 600s},
        {"a body that stops", "/trips/t1/documents", FakeReply::stallBody(), 45s, 45s},
        {"a load order's body that stops", "/trips/automatico/preview", FakeReply::stallBody(), 45s, 600s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Delays recorded in an earlier case would otherwise satisfy the counts below before this
        // upload has scheduled its own.
        timers.delays.clear();
        // Qt sends a request again by itself when it went out on a connection
        // the server was closing: the resent one must stall too.
        service.script("POST", c.path, c.reply, FakeKorvelanService::kAlways);
        auto upload = startUpload(c.path);
        const bool bodyStall = c.reply.action == FakeReply::Action::StallBody;
        // Moving the clock before the limit is scheduled would start the wait at the later time,
        // and the upload would not end when expected.
        ASSERT_TRUE(limitsScheduled(c.firstLimit, 1));
        if (bodyStall) {
            // With 45 s for both waits the second one shows only as a count of 2. After a 600 s
            // start the body's wait is the first of its length, so 1 is enough.
            ASSERT_TRUE(limitsScheduled(45s, c.firstLimit == 45s ? 2 : 1));
        }
        // The clock stood still while the limits were scheduled, so they all count from the same
        // moment. A 45 s limit is tried at 44.999 s, where the upload must still be running, and
        // then at 45 s.
        clock.advance(c.limit - 1ms);
        drainEvents();  // nothing that is already due may end the upload early
        EXPECT_FALSE(upload->done);
        clock.advance(1ms);
        const auto e = apiErrorOf(upload);
        EXPECT_EQ(e.message(), kNetworkError);
        EXPECT_EQ(e.statusCode(), std::nullopt);
        service.clearScripts();
        // Lets go of the request this case left hanging, so that it does not reach into the next
        // one.
        service.releaseStalled();
    }
}

// --- Protected downloads ------------------------------------------------------------

TEST_F(Transfers, PhotoDownloadsShareThreeSlotsInTheOrderAsked) {
    // A photo that stalls keeps its slot, so the number of stalled requests is the number of slots
    // in use.
    service.scriptWhen(
        "GET", [](const RecordedRequest& r) { return r.path.endsWith("/photo"); }, FakeReply::stall(),
        FakeKorvelanService::kAlways);
    std::vector<std::shared_ptr<Pending<QByteArray>>> photos;
    // Ten different paths, because equal ones would join into one request. Three are sent and
    // seven wait for a slot.
    for (int i = 0; i < 10; ++i)
        photos.push_back(start(api->transfers().getProtectedBytes(QStringLiteral("/members/m%1/photo").arg(i))));
    ASSERT_TRUE(service.waitForStalled(3));
    // Other files never wait behind photos.
    EXPECT_EQ(valueOf(start(api->transfers().getProtectedBytes("/trips/t1/documents/d1/file"))),
              QByteArray("%PDF-1.4"));
    EXPECT_EQ(service.stalledCount(), 3);

    int released = 0;
    while (released < 10) {
        // The rounds release 3, 3, 3 and 1. In the last one 9 are done, so the wait is for min(3,
        // 10 - 9) = 1 request; waiting for three would fail.
        ASSERT_TRUE(service.waitForStalled(std::min(3, 10 - released)));
        drainEvents();  // a fourth would have arrived by now
        EXPECT_LE(service.stalledCount(), 3);
        released += service.releaseStalled(FakeReply::raw(200, "img", "image/png"));
    }
    QStringList order;
    // The service's list also holds the sign-in and the trip document, so only photo paths are
    // compared with the order asked.
    for (const RecordedRequest& r : service.requests()) {
        if (r.path.endsWith("/photo")) order.append(r.path);
    }
    QStringList asked;
    for (int i = 0; i < 10; ++i) asked.append(QStringLiteral("/members/m%1/photo").arg(i));
    EXPECT_EQ(order, asked);
    for (const auto& photo : photos) EXPECT_EQ(valueOf(photo), QByteArray("img"));
}

TEST_F(Transfers, EqualDownloadsJoinUntilAPhotoIsInvalidated) {
    // Scripted for one request only: the first read hangs, and the one sent after the invalidation
    // is answered by the route.
    service.script("GET", "/members/m-drv1/photo", FakeReply::stall());
    auto first = start(api->transfers().getProtectedBytes("/members/m-drv1/photo"));
    auto joined = start(api->transfers().getProtectedBytes("/members/m-drv1/photo"));
    ASSERT_TRUE(service.waitForStalled(1));
    // The running read is not cancelled, it only stops taking new callers. The two already waiting
    // still get its bytes, even though they arrive after the fresh ones.
    api->transfers().invalidateProfilePhoto("m-drv1");
    auto fresh = start(api->transfers().getProtectedBytes("/members/m-drv1/photo"));
    EXPECT_EQ(valueOf(fresh), QByteArray("photo of m-drv1"));
    service.releaseStalled(FakeReply::raw(200, "old photo", "image/png"));
    EXPECT_EQ(valueOf(first), QByteArray("old photo"));
    EXPECT_EQ(valueOf(joined), QByteArray("old photo"));
    // Three callers but two requests, since the second caller joined the first.
    EXPECT_EQ(service.requestCount("GET", "/members/m-drv1/photo"), 2);
    // Only the Authorization header; the bytes are not checked.
    const RecordedRequest* request = service.lastRequest("GET", "/members/m-drv1/photo");
    EXPECT_FALSE(request->hasHeader("Accept"));
    EXPECT_EQ(request->bearerToken(), stored(KorvelanApi::kAccessTokenKey).value());
}

// A PDF or any other document cut off on its way is no image: its failure
// says that the file could not be downloaded.
TEST_F(Transfers, HostileADocumentCutOffOnItsWaySaysTheFileFailed) {
    service.script("GET", "/trips/t-1/documents/d-1", FakeReply::drop(), FakeKorvelanService::kAlways);
    auto document = start(api->transfers().getProtectedBytes("/trips/t-1/documents/d-1"));
    // The delay before the second try must be scheduled before the clock moves, or the advance
    // would pass without waking it.
    ASSERT_TRUE(spinUntil([&] { return timers.count(250ms) >= 1; }));
    clock.advance(250ms);
    EXPECT_EQ(apiErrorOf(document).message(), QStringLiteral("No se pudo descargar el archivo."));
    EXPECT_EQ(apiErrorOf(document).kind(), Kind::Offline);
}

TEST_F(Transfers, DownloadFailures) {
    // A refusal is reported at once with the service's own status and text, unlike a lost
    // connection, which gets a second try.
    service.script("GET", "/members/x/photo", FakeReply::error(404, QStringLiteral("Sin foto.")));
    auto missing = start(api->transfers().getProtectedBytes("/members/x/photo"));
    EXPECT_EQ(apiErrorOf(missing).statusCode(), 404);
    EXPECT_EQ(apiErrorOf(missing).message(), QStringLiteral("Sin foto."));
    EXPECT_EQ(apiErrorOf(missing).kind(), Kind::Refused);

    // A lost connection is tried once more after 250 ms, then reported.
    service.script("GET", "/members/y/photo", FakeReply::drop(), FakeKorvelanService::kAlways);
    auto dropped = start(api->transfers().getProtectedBytes("/members/y/photo"));
    ASSERT_TRUE(spinUntil([&] { return timers.count(250ms) >= 1; }));
    clock.advance(250ms);
    EXPECT_EQ(apiErrorOf(dropped).message(), QStringLiteral("No se pudo descargar la imagen."));
    EXPECT_EQ(apiErrorOf(dropped).kind(), Kind::Offline);
    // A single delay was scheduled: the second drop was reported and did not lead to a third try.
    EXPECT_EQ(timers.count(250ms), 1);

    // An expired token is renewed and the download read once more.
    service.expireAccessTokens();
    EXPECT_EQ(valueOf(start(api->transfers().getProtectedBytes("/members/z/photo"))), QByteArray("photo of z"));
    // The first request is refused for its token, the second is sent with the renewed one.
    EXPECT_EQ(service.requestCount("GET", "/members/z/photo"), 2);

    // A sign-out ends a download waiting for its reply.
    service.script("GET", "/members/w/photo", FakeReply::stall());
    auto ended = start(api->transfers().getProtectedBytes("/members/w/photo"));
    ASSERT_TRUE(service.waitForStalled(1));
    // The sign-out comes while the reply is still held back. Releasing it afterwards must not turn
    // the ended download into a success.
    runTask(api->logout());
    service.releaseStalled();
    EXPECT_EQ(apiErrorOf(ended).statusCode(), 409);
    EXPECT_EQ(apiErrorOf(ended).kind(), Kind::SignedOut);
    auto signedOut = start(api->transfers().getProtectedBytes("/members/w/photo"));
    EXPECT_EQ(apiErrorOf(signedOut).message(), QStringLiteral("Inicia sesión."));
    EXPECT_EQ(apiErrorOf(signedOut).kind(), Kind::SignedOut);
}

// --- Schedule export -------------------------------------------------------------------

TEST_F(Transfers, TheScheduleExportMustAnswerAPdf) {
    const QByteArray pdf = runTask(api->transfers().exportSchedule("t/1", "hash-1", "ro"));
    // The route's content type carries a charset parameter, which must not keep the reply from
    // counting as a PDF.
    EXPECT_EQ(pdf, QByteArray("%PDF-1.7 schedule"));
    const RecordedRequest* request = service.lastRequest("POST");
    ASSERT_TRUE(request);
    // The trip id is given plain and escaped by the client, so a slash in it cannot add a path
    // segment. An upload takes a path that is already escaped.
    EXPECT_EQ(request->path, "/trips/t%2F1/horario/pdf");
    ASSERT_EQ(request->parts.size(), 3u);
    EXPECT_EQ(request->part("report_hash")->body, "hash-1");
    EXPECT_EQ(request->part("language")->body, "ro");
    EXPECT_EQ(request->part("require_map")->body, "false");
    EXPECT_FALSE(request->part("file"));

    // Status 200 is not enough: a web page in place of the PDF must fail and not be handed over as
    // the document.
    service.script("POST", "/trips/t1/horario/pdf", FakeReply::raw(200, "<html>login</html>", "text/html"));
    try {
        runTask(api->transfers().exportSchedule("t1", "h", "es"));
        ADD_FAILURE() << "no failure";
    } catch (const KorvelanApiException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se pudo descargar el PDF."));
        EXPECT_EQ(e.kind(), Kind::BadReply);
        EXPECT_EQ(e.statusCode(), std::nullopt);
    }

    // Refusals are the service's and cool nothing down.
    service.script("POST", "/trips/t1/horario/pdf",
                   FakeReply::error(429, QStringLiteral("Espera.")).withHeader("Retry-After", "30"));
    try {
        runTask(api->transfers().exportSchedule("t1", "h", "es"));
        ADD_FAILURE() << "no failure";
    } catch (const KorvelanApiException& e) {
        EXPECT_EQ(e.statusCode(), 429);
        EXPECT_EQ(e.kind(), Kind::RateLimited);
    }
    // The clock has not moved, so the 30 seconds of Retry-After are not over, yet this export is
    // sent. An upload in the same position would be held back.
    EXPECT_EQ(runTask(api->transfers().exportSchedule("t1", "h", "es")), QByteArray("%PDF-1.7 schedule"));

    // An expired token is renewed and the export sent once more.
    service.expireAccessTokens();
    // Forgets the earlier exports, so that the count of 2 below is the refused request and its
    // repetition.
    service.clearRequests();
    EXPECT_EQ(runTask(api->transfers().exportSchedule("t1", "h", "es")), QByteArray("%PDF-1.7 schedule"));
    EXPECT_EQ(service.requestCount("POST", "/trips/t1/horario/pdf"), 2);
}

// The 60 s cover the whole export. The reply starts and then stops in its body, and its start must
// not win more time, as it does for an upload.
TEST_F(Transfers, TheScheduleExportGivesUpAfter60sInAll) {
    service.script("POST", "/trips/t1/horario/pdf", FakeReply::stallBody(200, "%PDF", "application/pdf"));
    auto exported = start(api->transfers().exportSchedule("t1", "h", "es"));
    // Both are needed before the clock moves: the limit has to be scheduled and the request has to
    // have reached the service.
    ASSERT_TRUE(
        spinUntil([&] { return timers.count(60s) >= 1 && service.requestCount("POST", "/trips/t1/horario/pdf"); }));
    drainEvents();  // the reply has started by now
    clock.advance(60s - 1ms);
    drainEvents();
    EXPECT_FALSE(exported->done);
    clock.advance(1ms);
    ASSERT_TRUE(finished(exported));
    // The time limit surfaces as the transport's own error and is not turned into an API
    // exception, as it is for an upload.
    EXPECT_FALSE(exported->errorAs<KorvelanApiException>());
    EXPECT_TRUE(exported->errorAs<HttpTransportError>());
}

}  // namespace
