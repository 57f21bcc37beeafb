// A slow or failing service must not end a session it did not end, nor have
// the device keep what it did not send: a renewal answered after the limit,
// a file sent compressed though it was asked for plain, a sign-out the
// service never heard of, and a sign-out mark left by another session.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "application/files/local_media.h"
#include "tests/application/api/session/session_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Runs the client against the fake service through failures it must survive, then compares what
// the service recorded with what the device still stores. The client is replaced again and again,
// while the service, the storage and the sign-out mark file outlive it, so state left by one
// client is what the next one starts from. Time moves through the fixture's clock, which the
// renewal test advances by hand. Tests that loop sign in afresh on each pass and clear the
// recorded requests before the step they count.
class EveryPageBounded : public ServiceClientTest {
protected:
    // The stored access token is about to expire: the next read renews first.
    void expireSoon() {
        // The expiry is read from the token itself, so the helper works for whatever lifetime the
        // service gave it: an exp of 1000 puts the clock at 970.
        const qint64 exp = jwtPayload(stored(KorvelanApi::kAccessTokenKey).value())["exp"].get<qint64>();
        clock.setWallTime(WallTime(std::chrono::seconds(exp - 30)));
    }

    void restartClient() {
        // The old client is closed before its successor exists, so two clients do not work on the
        // same stored session. restore() must finish here, because callers check the requests and
        // stored keys of the start-up right afterwards.
        api->close();
        api = newClient();
        runTask(api->restore());
    }
};

TEST_F(EveryPageBounded, ARenewalReplyLaterThanTheLimitKeepsTheMemberSignedIn) {
    for (const bool askedMeanwhile : {true, false}) {
        SCOPED_TRACE(askedMeanwhile ? "a read waits for the late reply" : "the late reply comes unasked");
        api->close();
        api = newClient();
        const std::string spent = readText(signIn(), "refresh_token");
        expireSoon();
        service.clearRequests();
        // The service rotates the tokens at once and answers 1.5 s later.
        service.setRouteDelay("POST", "/auth/refresh", 1500);
        auto first = start(api->get("/me"));
        // The renewal has to be at the service before the clock moves; otherwise the limit could
        // pass with nothing sent, and there would be no late reply to test.
        ASSERT_TRUE(service.waitForRequests(1));
        clock.advance(KorvelanApi::kRenewalWait);
        EXPECT_EQ(apiErrorOf(first).statusCode(), 503) << "the limit holds";

        if (!askedMeanwhile) {
            // The caller has already been given its 503, so a changed token in storage shows that
            // the late reply was still taken in. Without this wait the second read could overtake
            // the reply, which is the other pass.
            ASSERT_TRUE(spinUntil([&] { return stored(KorvelanApi::kRefreshTokenKey) != qText(spent); }));
        }
        auto again = start(api->get("/me"));
        EXPECT_EQ(readText(valueOf(again), "id"), "m-disp");
        int spentSent = 0;
        for (const RecordedRequest& renewal : service.requestsTo("POST", "/auth/refresh")) {
            // Counts renewals that carried the old token, not renewals as such: one made with the
            // rotated token is allowed and adds 0, as does a request without a JSON body.
            spentSent += renewal.json && (*renewal.json)["refresh_token"] == spent ? 1 : 0;
        }
        EXPECT_EQ(spentSent, 1) << "the spent token is never sent again";
        EXPECT_TRUE(api->signedIn());
        EXPECT_EQ(reauthCalls, 0);
        EXPECT_TRUE(service.isRefreshTokenValid(stored(KorvelanApi::kRefreshTokenKey).value_or(QString())));
        service.setRouteDelay("POST", "/auth/refresh", 0);
    }
}

// The reply is a valid 200 whose one fault is its Content-Encoding, so the refusal must come from
// that. The body is built with an explicit length of 34 because it contains zero bytes, at the
// first of which a plain C string would end.
TEST_F(EveryPageBounded, AFileSentCompressedThoughAskedPlainIsRefusedAndNotKept) {
    signIn();
    // "%PDF-1.7 small" in gzip.
    const QByteArray gzipped(
        "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\x53\x0D\x70\x71\xD3\x35\xD4\x33\x57\x28\xCE"
        "\x4D\xCC\xC9\x01\x00\x51\xA8\x74\x2A\x0E\x00\x00\x00",
        34);
    const QString path = QStringLiteral("/trips/t-1/documents/d-1");
    service.script("GET", path, FakeReply::raw(200, gzipped, "application/pdf").withHeader("Content-Encoding", "gzip"),
                   FakeKorvelanService::kAlways);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/received-media");
    LocalMedia store(folder);
    KorvelanApi* client = api.get();
    const LocalMedia::Fetch fetch = [client, path] { return client->transfers().getProtectedBytes(path); };
    const auto pending = start(store.downloadLocalMedia(api->localMediaScope(), path, fetch));
    ASSERT_TRUE(finished(pending));
    EXPECT_TRUE(pending->error);
    const RecordedRequest* asked = service.lastRequest("GET", path);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->header("Accept-Encoding"), "identity");
    EXPECT_EQ(runTask(store.readLocalMedia(api->localMediaScope(), path)), std::nullopt);
    // Hidden files are listed too, so a leftover partial file with a dot name would also fail the
    // test.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Both passes reach the same half-finished sign-out and part only at the end, where either a
// sign-in or another start makes the service end the old token.
TEST_F(EveryPageBounded, ARefreshTokenStaysMarkedUntilTheServiceHearsOfItsSignOut) {
    for (const bool signInNext : {false, true}) {
        SCOPED_TRACE(signInNext ? "a sign-in names it to the service" : "the following start ends it");
        api->close();
        api = newClient();
        const QString refresh = qText(readText(signIn(), "refresh_token"));
        // The sign-out can neither remove the token nor reach the service.
        memory->failKeysStartingWith(KorvelanApi::kRefreshTokenKey);
        service.script("POST", "/auth/logout", FakeReply::drop(), FakeKorvelanService::kAlways);
        EXPECT_THROW(runTask(api->logout()), SecureStorageError);
        memory->failKeysStartingWith(QString());

        // The next start cannot reach the service either (a 503 is no answer).
        service.clearScripts();
        service.script("POST", "/auth/logout", FakeReply::error(503, QStringLiteral("Mantenimiento.")),
                       FakeKorvelanService::kAlways);
        // Requests of the failed sign-out are dropped here, so the count of 1 below belongs to the
        // restart alone.
        service.clearRequests();
        restartClient();
        EXPECT_EQ(service.requestCount("POST", "/auth/logout"), 1);
        EXPECT_FALSE(api->signedIn());
        EXPECT_EQ(stored(KorvelanApi::kRefreshTokenKey), refresh) << "kept for the next start to end";
        EXPECT_EQ(stored(KorvelanApi::kAccessTokenKey), std::nullopt);
        // The mark is what tells the next start that the token still in storage belongs to an
        // ended session; without it, restore() would have no reason to leave the member signed
        // out.
        ASSERT_TRUE(mark().has_value());
        EXPECT_TRUE(mark()->keys.contains(KorvelanApi::kRefreshTokenKey));
        QFile file(markFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(refresh.toUtf8())) << "the mark never holds the token";

        service.clearScripts();
        service.clearRequests();
        if (signInNext) {
            signIn();
            const RecordedRequest* login = service.lastRequest("POST", "/auth/login");
            ASSERT_TRUE(login && login->json);
            // The old token travels with the login, so the service can end it in the same request,
            // and no separate sign-out has to succeed first.
            EXPECT_EQ((*login->json)["previous_refresh_token"], stdText(refresh));
            EXPECT_TRUE(api->signedIn());
        } else {
            // Heard at last: the session ends at the service and on the device.
            restartClient();
            const RecordedRequest* logout = service.lastRequest("POST", "/auth/logout");
            ASSERT_TRUE(logout && logout->json);
            EXPECT_EQ((*logout->json)["refresh_token"], stdText(refresh));
            EXPECT_FALSE(api->signedIn());
            EXPECT_EQ(stored(KorvelanApi::kRefreshTokenKey), std::nullopt);
        }
        EXPECT_FALSE(service.isRefreshTokenValid(refresh));
        EXPECT_EQ(mark(), std::nullopt);
    }
}

TEST_F(EveryPageBounded, AMarkOfAnotherSessionNeverSignsOutTheMemberSignedInAfterIt) {
    // As a sign-out writes it: the key names and a SHA-256 of the token it ends.
    const QByteArray staleMark =
        R"({"keys":["korvelan_refresh_token","korvelan_access_token"],"forget_user":true,"refresh_digest":")" +
        QCryptographicHash::hash("an earlier token", QCryptographicHash::Sha256).toHex() + R"("})";
    // Three marks that cannot be tied to the current token: a digest that does not match it, no
    // digest at all, and JSON cut off in the middle. In each case the session must win over the
    // mark.
    const struct {
        const char* name;
        QByteArray mark;
    } cases[] = {
        {"the digest of an earlier token", staleMark},
        {"no digest, as earlier builds wrote",
         R"({"keys":["korvelan_refresh_token","korvelan_access_token"],"forget_user":false})"},
        {"unreadable", "{\"keys\":[\"korvelan_refresh_tok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api->close();
        api = newClient();
        const QString refresh = qText(readText(signIn(), "refresh_token"));
        // Written after the sign-in, so the mark lies beside a live session when the next client
        // starts.
        QFile out(markFile());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.mark);
        out.close();

        service.clearRequests();
        restartClient();
        // A request here would end the new session at the service even if the device kept its
        // token.
        EXPECT_EQ(service.requestCount("POST", "/auth/logout"), 0);
        EXPECT_TRUE(api->signedIn());
        EXPECT_EQ(stored(KorvelanApi::kRefreshTokenKey), refresh);
        EXPECT_TRUE(service.isRefreshTokenValid(refresh));
        EXPECT_EQ(readText(runTask(api->get("/me")), "id"), "m-disp");
    }
}

}  // namespace
