/*
 * Checks how a PDF and its page images are saved to a per-account local store, read back and
 * deleted, using an in-memory client in place of the service. The fixture fills that client with a
 * document, its page-count reply and three page images. The client's callbacks look up scope,
 * bodies, gates and throttles when they run, so a test can change them in the middle of a save.
 * Such tests start the task, spin until the fetch counter shows that the download was asked for,
 * make the change, then open the gate or advance the manual clock.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <stdexcept>

#include "application/files/offline_pdf.h"
#include "tests/application/files/async_helpers.h"
#include "tests/support/run_task.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

const QString kDoc = QStringLiteral("/trips/4/deca/9");
const QString kInfo = QStringLiteral("/trips/4/deca/9/preview-info");

QString pageOf(int n) { return kDoc + QStringLiteral("/preview/") + QString::number(n) + QStringLiteral(".png"); }

// Page n's image: a small PNG of its own (pages are kept only when they decode).
QByteArray pngOf(int n) {
    QImage image(2, 2, QImage::Format_RGB32);
    // The page number goes into the red channel, so each page has different bytes and a page
    // stored under another page's path fails the comparison.
    image.fill(QColor(n, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The service's 429 reply as the test service raises it.
struct Throttled : std::runtime_error {
    explicit Throttled(std::optional<qint64> after) : std::runtime_error("429"), retryAfter(after) {}
    // Counted in seconds; nullopt stands for a reply that names no wait.
    std::optional<qint64> retryAfter;
};

// The client side that offline documents use: a current scope the test can
// switch, protected downloads that can be held or answered 429, and posts.
class FakeClient {
public:
    QString scope = QStringLiteral("scope-a");
    QHash<QString, QByteArray> files;
    // Counts attempts, not successes: held, throttled and missing downloads are included. Reading
    // a path through operator[] adds it with 0.
    QHash<QString, int> fetched;
    std::map<QString, std::shared_ptr<Gate>> gates;
    // Replies still to be raised for a path, used up one per attempt. When the list is empty the
    // path answers from files again.
    QHash<QString, QList<std::optional<qint64>>> throttles;
    QStringList posted;
    bool postFails = false;
    ManualClock clock;

    // The callbacks capture this, and the client keeps the addresses of the store and the clock,
    // so this object and the store must outlive the client.
    OfflineDocumentClient client(LocalMedia& store) {
        OfflineDocumentClient c;
        c.localMediaScope = [this] { return scope; };
        // The path is taken by value so that the coroutine frame owns it while the download is
        // held at a gate.
        c.getProtectedBytes = [this](QString path) -> QCoro::Task<QByteArray> {
            // Counted before the gate, so a test that sees the count rise knows the request was
            // made and has not been answered yet.
            ++fetched[path];
            auto gate = gates.find(path);
            if (gate != gates.end()) {
                // The coroutine's own shared pointer keeps the gate alive even if the map entry is
                // replaced during the wait.
                std::shared_ptr<Gate> held = gate->second;
                co_await held->wait();
            }
            if (!throttles[path].isEmpty()) throw Throttled(throttles[path].takeFirst());
            if (!files.contains(path)) throw std::runtime_error("404");
            co_return files.value(path);
        };
        // The co_return makes this lambda a coroutine, so the failure below is raised when the
        // task is awaited, not when the callback is called.
        c.postEmptyObject = [this](QString path) -> QCoro::Task<> {
            if (postFails) throw std::runtime_error("offline");
            posted << path;
            co_return;
        };
        // Rethrowing is how the type behind an exception_ptr is found. Anything but Throttled
        // gives nullopt, which marks the failure as one not to retry.
        c.tooManyRequests = [](const std::exception_ptr& error) -> std::optional<TooManyRequests> {
            try {
                std::rethrow_exception(error);
            } catch (const Throttled& t) {
                return TooManyRequests{t.retryAfter};
            } catch (...) {
                return std::nullopt;
            }
        };
        c.store = &store;
        c.timers = &clock;
        return c;
    }
};

// Member order matters: the store needs the directory's path, and the client is built from the
// store and the service. Destruction runs the other way, so the client goes first.
class OfflinePdfTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    LocalMedia store{dir.path() + QStringLiteral("/received-media")};
    FakeClient service;
    OfflineDocumentClient client = service.client(store);

    void SetUp() override {
        service.files[kDoc] = "%PDF document";
        service.files[kInfo] = R"({"pages": 3})";
        for (int n = 1; n <= 3; ++n) service.files[pageOf(n)] = pngOf(n);
    }
    // Reads the store directly, past the client, so checking a path never causes a download.
    std::optional<QByteArray> stored(const QString& path, const QString& scope = QStringLiteral("scope-a")) {
        return runTask(store.readLocalMedia(scope, path));
    }
};

TEST_F(OfflinePdfTest, SavesTheDocumentThenEveryPageAndReadsItBackOffline) {
    std::vector<std::pair<int, int>> progress;
    runTask(savePdfOffline(
        client, [&](int done, int total) { progress.emplace_back(done, total); }, kDoc, pageOf, 3));
    // Progress counts pages only: the document is saved as well, but there is no {0, 3} or fourth
    // call for it.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(stored(kDoc), std::optional<QByteArray>("%PDF document"));
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(stored(pageOf(n)), std::optional<QByteArray>(pngOf(n)));

    EXPECT_EQ(runTask(localPdfPageCount(client, kDoc, kInfo)), 3);
    EXPECT_EQ(runTask(localDocument(client, kDoc)), QByteArrayLiteral("%PDF document"));
    EXPECT_EQ(service.fetched[kDoc], 1);
    EXPECT_EQ(service.fetched[kInfo], 1);

    runTask(deletePdfOffline(client, kDoc, pageOf, 3, kInfo));
    for (const QString& path : {kDoc, pageOf(1), pageOf(2), pageOf(3), kInfo}) {
        EXPECT_EQ(stored(path), std::nullopt) << path.toStdString();
        // Deleting removes the bytes but keeps the downloaded mark. With that mark the read below
        // throws LocalMediaMissing instead of fetching the document a second time.
        EXPECT_TRUE(runTask(store.wasLocalMediaDownloaded(QStringLiteral("scope-a"), path)));
    }
    EXPECT_THROW(runTask(localDocument(client, kDoc)), LocalMediaMissing);
    EXPECT_EQ(service.fetched[kDoc], 1);
}

TEST_F(OfflinePdfTest, APageCountOutside1To100FailsBeforeAnyDownload) {
    for (int count : {0, -1, 101}) {
        try {
            runTask(savePdfOffline(client, {}, kDoc, pageOf, count));
            ADD_FAILURE() << count;
        } catch (const LocalMediaFormatError& e) {
            EXPECT_STREQ(e.what(), "Invalid PDF page count");
        }
    }
    // The count is checked before even the document is asked for. The hash must not be indexed
    // before this line, since operator[] would add an entry.
    EXPECT_TRUE(service.fetched.isEmpty());
}

TEST_F(OfflinePdfTest, TheInfoDocumentMustGiveAWholePageCountFrom1To100) {
    const std::vector<std::pair<QByteArray, int>> valid{
        {R"({"pages": 1})", 1}, {R"({"pages": 100})", 100}, {R"({"pages": 7.0})", 7}};
    // Just outside the range on both sides, a fraction, a number in a string, a missing key, a top
    // level that is no object, and two bodies that are not JSON. By contrast 7.0 above passes,
    // being whole.
    const std::vector<QByteArray> invalid{R"({"pages": 0})",   R"({"pages": 101})",
                                          R"({"pages": 2.5})", R"({"pages": "3"})",
                                          R"({"count": 3})",   R"([3])",
                                          "not json",          ""};
    // Runs on through both loops, giving paths 1 to 3 and then 4 to 11, so no body can be answered
    // from what an earlier one left in the store.
    int n = 0;
    for (const auto& [body, pages] : valid) {
        const QString info = QStringLiteral("/info/") + QString::number(++n);
        service.files[info] = body;
        EXPECT_EQ(runTask(localPdfPageCount(client, kDoc, info)), pages) << body.toStdString();
    }
    for (const QByteArray& body : invalid) {
        const QString info = QStringLiteral("/info/") + QString::number(++n);
        service.files[info] = body;
        EXPECT_THROW(runTask(localPdfPageCount(client, kDoc, info)), LocalMediaFormatError) << body.toStdString();
    }
}

TEST_F(OfflinePdfTest, AnAccountChangeDuringAPageStoresNothingForIt) {
    service.gates[pageOf(2)] = std::make_shared<Gate>();
    auto saving = start(savePdfOffline(client, {}, kDoc, pageOf, 3));
    ASSERT_TRUE(spinUntil([&] { return service.fetched[pageOf(2)] == 1; }));
    // The switch falls between the request and its reply, so the bytes that arrive belong to an
    // account that is no longer current.
    service.scope = QStringLiteral("scope-b");
    service.gates[pageOf(2)]->open();
    ASSERT_TRUE(spinUntil([&] { return saving->done; }));
    try {
        std::rethrow_exception(saving->error);
    } catch (const LocalMediaStateError& e) {
        EXPECT_STREQ(e.what(), "Session changed");
    } catch (...) {
        ADD_FAILURE() << errorText(saving->error);
    }
    // The page must be found neither under the account that asked for it nor under the one that is
    // current when it arrives.
    EXPECT_EQ(stored(pageOf(2), QStringLiteral("scope-a")), std::nullopt);
    EXPECT_EQ(stored(pageOf(2), QStringLiteral("scope-b")), std::nullopt);
    EXPECT_EQ(service.fetched[pageOf(3)], 0);

    // A plain read of another account's document is refused the same way.
    service.gates[kInfo] = std::make_shared<Gate>();
    auto reading = start(localDocument(client, kInfo));
    ASSERT_TRUE(spinUntil([&] { return service.fetched[kInfo] == 1; }));
    service.scope = QStringLiteral("scope-c");
    service.gates[kInfo]->open();
    ASSERT_TRUE(spinUntil([&] { return reading->done; }));
    EXPECT_TRUE(failedWith<LocalMediaStateError>(reading->error)) << errorText(reading->error);
    EXPECT_FALSE(runTask(store.wasLocalMediaDownloaded(QStringLiteral("scope-b"), kInfo)));
}

TEST_F(OfflinePdfTest, DeletingTheDocumentWhileItsPagesAreSavedStopsAtTheNextPage) {
    service.gates[pageOf(1)] = std::make_shared<Gate>();
    std::vector<int> done;
    auto saving = start(savePdfOffline(
        client, [&](int page, int) { done.push_back(page); }, kDoc, pageOf, 3));
    ASSERT_TRUE(spinUntil([&] { return service.fetched[pageOf(1)] == 1; }));
    // The document is saved before its pages, so it is already in the store while page 1 is held,
    // and this really removes it.
    runTask(store.deleteLocalMedia(QStringLiteral("scope-a"), kDoc));
    service.gates[pageOf(1)]->open();
    ASSERT_TRUE(spinUntil([&] { return saving->done; }));
    EXPECT_TRUE(failedWith<LocalMediaMissing>(saving->error)) << errorText(saving->error);
    // Page 1 was already under way and still completes. The missing document is noticed before
    // page 2 is requested.
    EXPECT_EQ(done, std::vector<int>{1});
    EXPECT_EQ(service.fetched[pageOf(2)], 0);
}

TEST_F(OfflinePdfTest, ATooManyRequestsReplyIsRetriedTwiceAfterItsClampedWait) {
    // No retry-after waits 2 s; 0 s is raised to 1 s.
    service.throttles[kDoc] = {std::nullopt, 0};
    auto saving = start(savePdfOffline(client, {}, kDoc, pageOf, 1));
    ASSERT_TRUE(spinUntil([&] { return service.fetched[kDoc] == 1; }));
    service.clock.advance(1999ms);
    EXPECT_EQ(service.fetched[kDoc], 1);
    service.clock.advance(1ms);
    // There is no spin here: the retry has to start inside the advance that reaches exactly 2000
    // ms.
    EXPECT_EQ(service.fetched[kDoc], 2);
    service.clock.advance(999ms);
    EXPECT_EQ(service.fetched[kDoc], 2);
    service.clock.advance(1ms);
    EXPECT_EQ(service.fetched[kDoc], 3);
    ASSERT_TRUE(spinUntil([&] { return saving->done; }));
    EXPECT_FALSE(saving->error) << errorText(saving->error);
    EXPECT_EQ(stored(pageOf(1)), std::optional<QByteArray>(pngOf(1)));

    // A third 429 passes on; 100 s waits 60 s. Nothing is stored or marked.
    service.throttles[pageOf(2)] = {100, 100, 100};
    // Page 1 is mapped to page 2's path because page 1 was stored above, which would make the
    // check for a missing mark meaningless.
    auto page = start(savePdfOffline(
        client, {}, kDoc, [](int) { return pageOf(2); }, 1));
    ASSERT_TRUE(spinUntil([&] { return service.fetched[pageOf(2)] == 1; }));
    service.clock.advance(59999ms);
    EXPECT_EQ(service.fetched[pageOf(2)], 1);
    service.clock.advance(1ms);
    // The second capped wait passes in one step, so the third attempt is made and its 429 ends the
    // save.
    service.clock.advance(60s);
    EXPECT_EQ(service.fetched[pageOf(2)], 3);
    ASSERT_TRUE(spinUntil([&] { return page->done; }));
    EXPECT_TRUE(failedWith<Throttled>(page->error)) << errorText(page->error);
    EXPECT_FALSE(runTask(store.wasLocalMediaDownloaded(QStringLiteral("scope-a"), pageOf(2))));
    EXPECT_EQ(service.clock.pendingTimers(), 0u);
}

TEST_F(OfflinePdfTest, OtherFailuresAndPlainDocumentReadsAreNotRetried) {
    service.files.remove(pageOf(1));
    EXPECT_THROW(runTask(savePdfOffline(client, {}, kDoc, pageOf, 1)), std::runtime_error);
    EXPECT_EQ(service.fetched[pageOf(1)], 1);

    // The clock is never advanced here, so a read that waited for a retry could not finish; the
    // 429 has to come out of the first attempt.
    service.throttles[kInfo] = {1};
    EXPECT_THROW(runTask(localDocument(client, kInfo)), Throttled);
    EXPECT_EQ(service.fetched[kInfo], 1);
}

TEST_F(OfflinePdfTest, AnAcknowledgementIsSentOnlyForTheCurrentAccountAndNeverFails) {
    const QString downloaded = QStringLiteral("/chat/attachments/7/downloaded");
    runTask(acknowledgeLocalMedia(client, downloaded, QStringLiteral("scope-a")));
    // The current account is still scope-a, so this call finishes without posting, and the list
    // below holds one path only.
    runTask(acknowledgeLocalMedia(client, downloaded, QStringLiteral("scope-b")));
    EXPECT_EQ(service.posted, QStringList{downloaded});
    service.postFails = true;
    EXPECT_NO_THROW(runTask(acknowledgeLocalMedia(client, downloaded, QStringLiteral("scope-a"))));
}

}  // namespace
