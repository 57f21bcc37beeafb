// Replies far larger than anything the service sends: a read and a download
// of 100 MB, with and without a length header, fail with a clear error
// while the client reads no more than its limit, and a download kept for the
// device leaves no file behind.
#include <QDir>
#include <QTemporaryDir>

#include "application/files/local_media.h"
#include "tests/application/api/session/session_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

constexpr qint64 kHuge = 100LL * 1024 * 1024;
// What may be on its way beyond the limit when the client stops reading:
// Qt's read-ahead and the buffers of the loopback connection and of TLS.
constexpr qint64 kInFlight = 24LL * 1024 * 1024;

const QString kTooLarge = QStringLiteral("La respuesta del servidor es demasiado grande.");

class HostileReplies : public ServiceClientTest {
protected:
    void SetUp() override {
        ServiceClientTest::SetUp();
        signIn();
        service.addSessionRoute("GET", "/docs/big/file",
                                [](const RecordedRequest&, const RouteCaptures&, const QString&) {
                                    return FakeReply::raw(200, "%PDF-1.7 small", "application/pdf");
                                });
    }
};

TEST_F(HostileReplies, AHugeReadOrDownloadFailsClearlyAndIsNotReadToItsEnd) {
    struct Case {
        const char* name;
        bool download;
        bool announced;
    };
    const Case cases[] = {
        {"read, length announced", false, true},
        {"read, length not announced", false, false},
        {"download, length announced", true, true},
        {"download, length not announced", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = service.streamedBytes();
        const QString path = c.download ? QStringLiteral("/docs/big/file") : QStringLiteral("/me");
        service.script("GET", path,
                       FakeReply::streamed(kHuge, c.announced, c.download ? "application/pdf" : "application/json"));
        KorvelanApiException error(QString{});
        if (c.download) {
            error = apiErrorOf(start(api->transfers().getProtectedBytes(path)));
        } else {
            error = apiErrorOf(start(api->get(path)));
        }
        EXPECT_EQ(error.kind(), KorvelanApiException::Kind::BadReply);
        EXPECT_EQ(error.message(), kTooLarge);
        const qint64 limit = c.download ? kFileReplyLimit : kJsonReplyLimit;
        EXPECT_LT(service.streamedBytes() - before, limit + kInFlight);
        // Nothing is retried, and the session goes on.
        EXPECT_EQ(service.requestCount("GET", path), 1);
        service.clearRequests();
        EXPECT_TRUE(api->signedIn());
    }
    // The same read of a reasonable size goes through on the same client.
    EXPECT_EQ(valueOf(start(api->transfers().getProtectedBytes("/docs/big/file"))), QByteArray("%PDF-1.7 small"));
}

TEST_F(HostileReplies, AHugeDownloadKeepsNothingOnTheDevice) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/received-media");
    LocalMedia store(folder);
    const QString path = QStringLiteral("/docs/big/file");
    service.script("GET", path, FakeReply::streamed(kHuge, false, "application/pdf"));
    KorvelanApi* client = api.get();
    const LocalMedia::Fetch fetch = [client, path] { return client->transfers().getProtectedBytes(path); };
    const auto pending = start(store.downloadLocalMedia(api->localMediaScope(), path, fetch));
    ASSERT_TRUE(finished(pending));
    EXPECT_TRUE(pending->error);
    EXPECT_EQ(runTask(store.readLocalMedia(api->localMediaScope(), path)), std::nullopt);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
