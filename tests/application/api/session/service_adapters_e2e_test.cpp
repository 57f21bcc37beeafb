// The offline documents, the avatars' photo source and the account erasure
// working through the real client against the fake Korvelan service.
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include "application/files/local_media.h"
#include "application/root/service_adapters.h"
#include "tests/application/api/session/session_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Drives a document save, photo downloads and an account deletion through one signed-in client,
// and checks the outcome both in the fake service's request log and in a LocalMedia store on a
// temporary folder. The fixture registers the routes and signs in; the tests then read the store
// back under the scope that api->localMediaScope() gave while the account was signed in. Saving
// goes through an OfflineDocumentClient that joins that client, the store and the fixture's
// timers, so a throttling wait passes when the test advances the clock.
const QString kDoc = QStringLiteral("/trips/t1/deca/9");
const QString kInfo = QStringLiteral("/trips/t1/deca/9/preview-info");
// A page's image: a small PNG of its own (pages are kept only when they decode).
QByteArray pngOf(const QString& page) {
    QImage image(2, 2, QImage::Format_RGB32);
    // The red level is the name's hash modulo 256, so it stays within 0 to 255, and the same name
    // gives the same image. The tests can therefore rebuild the expected bytes instead of keeping
    // a copy.
    image.fill(QColor(static_cast<int>(qHash(page) % 256), 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// For n = 2 this gives /trips/t1/deca/9/preview/2.png. The route captures the last segment, 2.png,
// as page, and that is the name to hand to pngOf when checking what was stored.
QString pageOf(int n) { return kDoc + QStringLiteral("/preview/") + QString::number(n) + QStringLiteral(".png"); }

class Adapters : public ServiceClientTest {
protected:
    void SetUp() override {
        ServiceClientTest::SetUp();
        // A fatal failure here leaves SetUp before the routes and the sign-in, and GoogleTest then
        // skips the test body.
        ASSERT_TRUE(folder.isValid());
        service.addSessionRoute("GET", "/trips/{id}/deca/{doc}",
                                [](const RecordedRequest&, const RouteCaptures&, const QString&) {
                                    return FakeReply::raw(200, "%PDF-1.7 deca", "application/pdf");
                                });
        service.addSessionRoute("GET", "/trips/{id}/deca/{doc}/preview-info",
                                [](const RecordedRequest&, const RouteCaptures&, const QString&) {
                                    return FakeReply::json(Json{{"pages", 2}});
                                });
        service.addSessionRoute("GET", "/trips/{id}/deca/{doc}/preview/{page}",
                                [](const RecordedRequest&, const RouteCaptures& c, const QString&) {
                                    return FakeReply::raw(200, pngOf(c.value("page")), "image/png");
                                });
        service.addSessionRoute("POST", "/trips/{id}/deca/{doc}/received",
                                [](const RecordedRequest&, const RouteCaptures&, const QString&) {
                                    return FakeReply::json(Json::object());
                                });
        service.addSessionRoute("GET", "/members/{id}/photo",
                                [](const RecordedRequest&, const RouteCaptures& c, const QString&) {
                                    // One id has no photo; the others get bytes that name the id,
                                    // so a test can tell whose photo arrived.
                                    if (c.value("id") == "m-none") return FakeReply::error(404, "Sin foto");
                                    return FakeReply::raw(200, "photo of " + c.value("id").toUtf8(), "image/png");
                                });
        signIn();
    }

    // Builds a new client at each call, over the same api and store. Its timers are replaced by
    // the fixture's, without which the Retry-After wait would not follow the test's clock.
    OfflineDocumentClient documents() {
        OfflineDocumentClient client = offlineDocumentClient(*api, store);
        client.timers = &timers;
        return client;
    }

    QTemporaryDir folder;
    // Declared after folder because its path comes from it; on destruction the store goes first,
    // while the folder still exists.
    LocalMedia store{folder.filePath(QStringLiteral("received-media"))};
};

TEST_F(Adapters, AMultiPageDocumentIsKeptOfflineInTheAccountsScopeAndAThrottledPageWaits) {
    // The scripted 429 answers the first request for page 2 and the route answers the next one,
    // hence the two requests counted below.
    service.script("GET", pageOf(2), FakeReply::error(429, "Demasiadas solicitudes").withHeader("Retry-After", "3"));
    std::vector<int> progress;
    auto saving = start(savePdfOffline(
        documents(), [&](int done, int) { progress.push_back(done); }, kDoc, pageOf, 2));
    // The throttled page waits the service's three seconds, then is asked again.
    ASSERT_TRUE(spinUntil([&] { return timers.count(3s) >= 1; }));
    EXPECT_FALSE(saving->done);
    clock.advance(3s);
    valueOf(saving);
    // Progress is told once per finished page: the throttled attempt at page 2 adds no entry of
    // its own.
    EXPECT_EQ(progress, (std::vector<int>{1, 2}));
    EXPECT_EQ(service.requestCount("GET", pageOf(2)), 2);

    const QString scope = api->localMediaScope();
    EXPECT_EQ(runTask(store.readLocalMedia(scope, kDoc)), std::optional<QByteArray>("%PDF-1.7 deca"));
    EXPECT_EQ(runTask(store.readLocalMedia(scope, pageOf(2))),
              std::optional<QByteArray>(pngOf(QStringLiteral("2.png"))));
    EXPECT_EQ(runTask(localPdfPageCount(documents(), kDoc, kInfo)), 2);

    runTask(acknowledgeLocalMedia(documents(), kDoc + QStringLiteral("/received"), scope));
    const RecordedRequest* ack = service.lastRequest("POST");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->path, kDoc + QStringLiteral("/received"));
    // The acknowledgement carries an empty JSON object, not an empty body.
    EXPECT_EQ(ack->body, "{}");
}

TEST_F(Adapters, ThePhotoSourceDownloadsWithTheSessionAndReportsTheServiceStatus) {
    KorvelanPhotoSource photos(*api);
    EXPECT_EQ(photos.currentMediaScope(), api->localMediaScope());
    EXPECT_EQ(runTask(photos.getProtectedBytes(QStringLiteral("/members/m-drv1/photo"))), "photo of m-drv1");

    auto missing = start(photos.getProtectedBytes(QStringLiteral("/members/m-none/photo")));
    ASSERT_TRUE(finished(missing));
    EXPECT_EQ(photos.failureStatus(missing->error), std::optional<int>(404));
    // Only a failure that came with a service status yields a number; another exception, such as
    // this runtime_error, yields nullopt.
    EXPECT_EQ(photos.failureStatus(std::make_exception_ptr(std::runtime_error("disk"))), std::nullopt);

    // An announced change makes the next download go to the service again.
    const int before = service.requestCount("GET", QStringLiteral("/members/m-drv1/photo"));
    photos.invalidateProfilePhoto(QStringLiteral("m-drv1"));
    runTask(photos.getProtectedBytes(QStringLiteral("/members/m-drv1/photo")));
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/members/m-drv1/photo")), before + 1);
}

TEST_F(Adapters, ErasingTheLocalAccountErasesItsOfflineLibrary) {
    connectLocalLibrary(*api, store);
    // Taken while signed in, because the checks after the deletion still have to name the erased
    // account's scope.
    const QString scope = api->localMediaScope();
    runTask(savePdfOffline(documents(), {}, kDoc, pageOf, 2));
    runTask(store.updateLocalLibrary(scope, kDoc, Json{{"title", "DECA 9"}}));
    // Makes sure there is an entry to lose; otherwise the empty library found after the deletion
    // would prove nothing.
    ASSERT_EQ(runTask(store.readLocalLibrary(scope)).size(), 1u);

    EXPECT_TRUE(runTask(api->records().finishAccountDeletion({})));
    EXPECT_FALSE(api->signedIn());

    EXPECT_EQ(runTask(store.readLocalMedia(scope, kDoc)), std::nullopt);
    EXPECT_EQ(runTask(store.readLocalMedia(scope, pageOf(1))), std::nullopt);
    EXPECT_TRUE(runTask(store.readLocalLibrary(scope)).empty());
    // For the rest of the run the scope stays erased: nothing is fetched into it.
    auto again =
        start(store.downloadLocalMedia(scope, kDoc, [this] { return api->transfers().getProtectedBytes(kDoc); }));
    ASSERT_TRUE(finished(again));
    EXPECT_TRUE(again->errorAs<LocalMediaMissing>());
}

}  // namespace
