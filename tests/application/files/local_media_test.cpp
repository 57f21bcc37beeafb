/*
 * Checks a store that keeps downloaded files on disk per scope, together with an index of library
 * entries. Operations on one file run as a chain in the order asked, and a marker remembers that a
 * file was here, so a deleted one is not fetched again. The fetch is supplied by the test, which
 * counts calls and can hold one at a gate to look at the store in the middle of a download.
 * Rebuilding the store on the same folder separates what lives on disk from what lives in memory.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "application/files/local_media.h"
#include "tests/application/files/async_helpers.h"
#include "tests/support/run_task.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

const QString kScopeA = QStringLiteral("scope-a");
const QString kScopeB = QStringLiteral("scope-b");

// The service's side of the downloads: counts fetches per path and can hold
// one until the test opens its gate.
struct Downloads {
    // Counted by path alone, so the same path fetched for two scopes gives 2.
    QHash<QString, int> fetched;
    std::map<QString, std::shared_ptr<Gate>> gates;

    // Must be called before the fetch starts, since the fetch looks for a gate only once, at its
    // beginning.
    Gate& hold(const QString& path) {
        gates[path] = std::make_shared<Gate>();
        return *gates[path];
    }

    LocalMedia::Fetch of(QString path, QByteArray bytes, bool fail = false) {
        // A coroutine lambda keeps its captures in the closure and not in the coroutine frame, so
        // the Fetch object has to stay alive until its task ends. The Downloads object must
        // outlive it too, because `this` is captured.
        return [this, path, bytes, fail]() -> QCoro::Task<QByteArray> {
            // Counted before any wait, so a test can spin until the count is 1 and know that the
            // fetch is under way.
            ++fetched[path];
            auto gate = gates.find(path);
            if (gate != gates.end()) {
                // This copy keeps the gate alive while suspended, even if hold() replaces the
                // map's entry for the path.
                std::shared_ptr<Gate> held = gate->second;
                co_await held->wait();
            }
            // Thrown after the gate, so a failing fetch can also be held while other operations
            // queue behind it.
            if (fail) throw std::runtime_error("service unavailable");
            co_return bytes;
        };
    }
};

class LocalMediaTest : public ::testing::Test {
protected:
    // The order of these members matters: `folder` is built from `dir` and `store` from `folder`.
    // Destruction runs the other way, so the store is gone before the directory is removed.
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/received-media");
    std::unique_ptr<LocalMedia> store = std::make_unique<LocalMedia>(folder);
    Downloads downloads;

    QByteArray download(const QString& scope, const QString& path, const QByteArray& bytes) {
        return runTask(store->downloadLocalMedia(scope, path, downloads.of(path, bytes)));
    }
    std::optional<QByteArray> read(const QString& scope, const QString& path) {
        return runTask(store->readLocalMedia(scope, path));
    }
    bool seen(const QString& scope, const QString& path) {
        return runTask(store->wasLocalMediaDownloaded(scope, path));
    }
    std::vector<Json> library(const QString& scope) { return runTask(store->readLocalLibrary(scope)); }
    void update(const QString& scope, const QString& original, std::optional<Json> entry = std::nullopt) {
        runTask(store->updateLocalLibrary(scope, original, std::move(entry)));
    }
    // Goes past the store's own update to plant arbitrary bytes. The index lies under a key made
    // from the scope and kLibraryPath, just as a media file lies under the key of its path.
    void writeIndex(const QString& scope, const QByteArray& raw) {
        store->io().writeNow(LocalMedia::mediaKey(scope, LocalMedia::kLibraryPath), raw);
    }
    std::optional<QByteArray> rawIndex(const QString& scope) {
        return store->io().readNow(LocalMedia::mediaKey(scope, LocalMedia::kLibraryPath));
    }
    // Another run of the program on the same folder: nothing in memory.
    void restartProgram() { store = std::make_unique<LocalMedia>(folder); }

    static std::vector<std::string> originals(const std::vector<Json>& entries) {
        std::vector<std::string> out;
        out.reserve(entries.size());
        for (const Json& e : entries) out.push_back(readText(e, "original"));
        return out;
    }
};

TEST_F(LocalMediaTest, MediaKeyIsTheDigestOfScopeAndPath) {
    // The exact 64 hex digits are fixed because files are found on disk by this key; a different
    // digest would no longer find files stored earlier.
    EXPECT_EQ(LocalMedia::mediaKey(kScopeA, QStringLiteral("/chat/attachments/7/file")),
              QStringLiteral("d7dc7505dbf2cf99e2ca95ba25a924a984b8aa7e31ec0749195f6d5d3fc0d221"));
    EXPECT_NE(LocalMedia::mediaKey(kScopeA, QStringLiteral("/x")), LocalMedia::mediaKey(kScopeB, QStringLiteral("/x")));
}

TEST_F(LocalMediaTest, ADownloadIsFetchedOnceAndAFileDeletedHereIsNeverFetchedAgain) {
    const QString path = QStringLiteral("/chat/attachments/7/file");
    EXPECT_FALSE(seen(kScopeA, path));
    EXPECT_EQ(read(kScopeA, path), std::nullopt);  // reading never fetches
    EXPECT_EQ(download(kScopeA, path, "pdf-bytes"), QByteArrayLiteral("pdf-bytes"));
    // The second fetch would give "other", so getting "pdf-bytes" shows that the stored file
    // answered without calling it.
    EXPECT_EQ(download(kScopeA, path, "other"), QByteArrayLiteral("pdf-bytes"));
    EXPECT_EQ(downloads.fetched[path], 1);
    EXPECT_EQ(read(kScopeA, path), std::optional<QByteArray>("pdf-bytes"));
    EXPECT_TRUE(seen(kScopeA, path));

    // Another account has its own copy.
    EXPECT_EQ(download(kScopeB, path, "b-bytes"), QByteArrayLiteral("b-bytes"));
    EXPECT_EQ(downloads.fetched[path], 2);

    runTask(store->deleteLocalMedia(kScopeA, path));
    // The marker stays after the deletion, so the download is refused before its fetch is called
    // and the count remains 2.
    EXPECT_THROW(download(kScopeA, path, "again"), LocalMediaMissing);
    EXPECT_EQ(downloads.fetched[path], 2);
    EXPECT_EQ(read(kScopeA, path), std::nullopt);
    EXPECT_TRUE(seen(kScopeA, path));
    EXPECT_EQ(read(kScopeB, path), std::optional<QByteArray>("b-bytes"));

    // The marker outlives the run.
    restartProgram();
    EXPECT_THROW(download(kScopeA, path, "again"), LocalMediaMissing);
    EXPECT_EQ(downloads.fetched[path], 2);
    // Deleting a file that was never here still marks it.
    runTask(store->deleteLocalMedia(kScopeA, QStringLiteral("/never")));
    EXPECT_TRUE(seen(kScopeA, QStringLiteral("/never")));
}

#ifndef Q_OS_WIN
// Offline documents carry identity numbers and phones: folders and files are
// the user's alone whatever the umask, and a folder made earlier with the
// umask is narrowed.
TEST_F(LocalMediaTest, HostileUsersOfTheMachineCanReadNoKeptFile) {
    const auto permsOf = [](const QString& path) {
        // The mask keeps the nine read, write and execute bits and leaves out special bits such as
        // sticky.
        return std::filesystem::status(path.toStdString()).permissions() & std::filesystem::perms::all;
    };
    // With a mask of 0 the system takes no rights away, so narrow permissions can only come from
    // the store itself. The mask belongs to the whole process and is therefore put back
    // afterwards.
    const mode_t umaskBefore = ::umask(0);
    // Two levels are missing here, so the store has to create both, and the parent must be as
    // narrow as the folder itself.
    folder = dir.path() + QStringLiteral("/app/received-media");
    restartProgram();
    const QString path = QStringLiteral("/chat/attachments/7/file");
    download(kScopeA, path, "pdf-bytes");
    runTask(store->deleteLocalMedia(kScopeA, QStringLiteral("/gone")));  // leaves a marker
    ::umask(umaskBefore);
    EXPECT_EQ(permsOf(dir.path() + QStringLiteral("/app")), std::filesystem::perms::owner_all);
    EXPECT_EQ(permsOf(folder), std::filesystem::perms::owner_all);
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_GE(files.size(), 2) << files.join(u' ').toStdString();  // the file and the markers
    for (const QString& name : files) {
        EXPECT_EQ(permsOf(QDir(folder).filePath(name)),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << name.toStdString();
    }

    // A folder left by an older version with the umask's rights.
    std::filesystem::permissions(folder.toStdString(), std::filesystem::perms::all);
    // The folder now exists with rights for everybody; a new store that merely reads a file must
    // narrow it again.
    restartProgram();
    EXPECT_EQ(read(kScopeA, path), std::optional<QByteArray>("pdf-bytes"));
    EXPECT_EQ(permsOf(folder), std::filesystem::perms::owner_all);
}
#endif

TEST_F(LocalMediaTest, AFailedFetchStoresNeitherFileNorMarker) {
    const QString path = QStringLiteral("/docs/1");
    EXPECT_THROW(runTask(store->downloadLocalMedia(kScopeA, path, downloads.of(path, "x", true))), std::runtime_error);
    EXPECT_FALSE(seen(kScopeA, path));
    // Also holds if the folder was not created at all, since Qt lists a missing folder as empty.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(download(kScopeA, path, "second try"), QByteArrayLiteral("second try"));
}

TEST_F(LocalMediaTest, OperationsOnOneFileRunInTheOrderAskedAndOthersRunMeanwhile) {
    const QString path = QStringLiteral("/docs/1/file");
    const QString other = QStringLiteral("/docs/2/file");
    downloads.hold(path);

    auto first = start(store->downloadLocalMedia(kScopeA, path, downloads.of(path, "v1")));
    // Makes sure the first download is inside its fetch, so that the operations started next
    // really queue behind it.
    ASSERT_TRUE(spinUntil([&] { return downloads.fetched[path] == 1; }));
    auto second = start(store->downloadLocalMedia(kScopeA, path, downloads.of(path, "v2")));
    auto removal = start(store->deleteLocalMedia(kScopeA, path));
    auto reading = start(store->readLocalMedia(kScopeA, path));
    auto independent = start(store->downloadLocalMedia(kScopeA, other, downloads.of(other, "o")));

    // Another path has its own chain, so this download finishes while the four operations on
    // `path` are still held.
    ASSERT_TRUE(spinUntil([&] { return independent->done; }));
    EXPECT_EQ(independent->value, QByteArrayLiteral("o"));
    EXPECT_FALSE(first->done || second->done || removal->done || reading->done);
    // Only the chain of `path` is left; the finished chain has already been removed.
    EXPECT_EQ(store->pendingChains(), 1u);

    downloads.gates[path]->open();
    ASSERT_TRUE(spinUntil([&] { return first->done && second->done && removal->done && reading->done; }));
    EXPECT_EQ(first->value, QByteArrayLiteral("v1"));
    EXPECT_EQ(second->value, QByteArrayLiteral("v1"));  // found the stored file: one fetch for both
    EXPECT_EQ(downloads.fetched[path], 1);
    EXPECT_FALSE(removal->error);
    // Fatal, because the next line needs a result. That result is itself an optional, and its
    // emptiness means no file was found.
    ASSERT_FALSE(reading->error);
    EXPECT_EQ(*reading->value, std::nullopt);  // ran after the removal
    EXPECT_EQ(read(kScopeA, other), std::optional<QByteArray>("o"));
    EXPECT_EQ(store->pendingChains(), 0u);
}

TEST_F(LocalMediaTest, AFailureDoesNotBreakTheChain) {
    const QString path = QStringLiteral("/docs/3");
    downloads.hold(path);
    auto failing = start(store->downloadLocalMedia(kScopeA, path, downloads.of(path, "x", true)));
    ASSERT_TRUE(spinUntil([&] { return downloads.fetched[path] == 1; }));
    // Queued behind the failing download. Since that one leaves neither file nor marker, this one
    // runs its own fetch, which passes the gate that is open by then and brings the count to 2.
    auto next = start(store->downloadLocalMedia(kScopeA, path, downloads.of(path, "good")));
    downloads.gates[path]->open();
    ASSERT_TRUE(spinUntil([&] { return failing->done && next->done; }));
    EXPECT_TRUE(failedWith<std::runtime_error>(failing->error));
    EXPECT_EQ(next->value, QByteArrayLiteral("good"));
    EXPECT_EQ(downloads.fetched[path], 2);
    EXPECT_EQ(store->pendingChains(), 0u);
}

TEST_F(LocalMediaTest, TheLibraryIsNewestFirstWithOneEntryPerOriginal) {
    EXPECT_TRUE(library(kScopeA).empty());
    update(kScopeA, QStringLiteral("/docs/1"), Json{{"kind", "export"}, {"title", "uno.pdf"}});
    update(kScopeA, QStringLiteral("/trips/4/deca/9"),
           Json{{"kind", "carta"}, {"title", "Carta de porte"}, {"pages", 3}, {"tripId", "4"}, {"documentId", "9"}});
    // The store sets "original" itself.
    update(kScopeA, QStringLiteral("/chat/attachments/7/file"),
           Json{{"original", "/elsewhere"}, {"kind", "chat"}, {"title", "foto.jpg"}, {"attachment", {{"id", 7}}}});
    EXPECT_EQ(originals(library(kScopeA)),
              (std::vector<std::string>{"/chat/attachments/7/file", "/trips/4/deca/9", "/docs/1"}));

    // Saving again moves the entry to the front with its new content.
    update(kScopeA, QStringLiteral("/docs/1"), Json{{"kind", "export"}, {"title", "uno-bis.pdf"}});
    const auto entries = library(kScopeA);
    EXPECT_EQ(originals(entries), (std::vector<std::string>{"/docs/1", "/chat/attachments/7/file", "/trips/4/deca/9"}));
    EXPECT_EQ(readText(entries[0], "title"), "uno-bis.pdf");
    EXPECT_EQ(entries[2]["pages"], 3);

    // Without an entry the update only removes; other scopes are apart.
    update(kScopeA, QStringLiteral("/chat/attachments/7/file"));
    EXPECT_EQ(originals(library(kScopeA)), (std::vector<std::string>{"/docs/1", "/trips/4/deca/9"}));
    EXPECT_TRUE(library(kScopeB).empty());
}

TEST_F(LocalMediaTest, ElementsThatAreNotObjectsAreSkippedAndDroppedAtTheNextUpdate) {
    // The entry "/b" has neither kind nor title and is still kept: being an object is enough.
    writeIndex(kScopeA,
               R"([1, {"original": "/a", "kind": "export", "title": "A"}, "text", null, [], {"original": "/b"}])");
    EXPECT_EQ(originals(library(kScopeA)), (std::vector<std::string>{"/a", "/b"}));
    update(kScopeA, QStringLiteral("/c"), Json{{"kind", "export"}, {"title", "C"}});
    // Read from disk, because library() filters the elements and would hide whether the update
    // really dropped them.
    const Json stored = parseJson(rawIndex(kScopeA)->toStdString());
    EXPECT_EQ(stored, Json::parse(R"([{"kind": "export", "title": "C", "original": "/c"},
                                      {"original": "/a", "kind": "export", "title": "A"},
                                      {"original": "/b"}])"));
}

TEST_F(LocalMediaTest, AnIndexThatIsNotAListFailsReadingUpdatingAndErasing) {
    // Three ways of not being a list: a JSON object, text that does not parse, and a JSON string.
    for (const QByteArray& raw :
         {QByteArrayLiteral(R"({"original": "/a"})"), QByteArrayLiteral("not json"), QByteArrayLiteral("\"/a\"")}) {
        SCOPED_TRACE(raw.toStdString());
        writeIndex(kScopeA, raw);
        try {
            library(kScopeA);
            ADD_FAILURE() << "read succeeded";
        } catch (const LocalMediaFormatError& e) {
            EXPECT_STREQ(e.what(), "Invalid local library");
        }
        EXPECT_THROW(update(kScopeA, QStringLiteral("/x"), Json{{"kind", "export"}}), LocalMediaFormatError);
        EXPECT_THROW(update(kScopeA, QStringLiteral("/x")), LocalMediaFormatError);
        EXPECT_THROW(runTask(store->eraseLocalLibrary(kScopeA)), LocalMediaFormatError);
        // The failed update and erasure leave the bytes as they were, rather than replacing them
        // with an empty list.
        EXPECT_EQ(rawIndex(kScopeA), std::optional<QByteArray>(raw));
    }
    // The failed erasure did not mark the scope as erased.
    EXPECT_FALSE(store->wasErased(kScopeA));
    EXPECT_EQ(download(kScopeA, QStringLiteral("/docs/5"), "five"), QByteArrayLiteral("five"));
}

TEST_F(LocalMediaTest, TheLibraryHoldsAtMost5000Entries) {
    Json full = Json::array();
    // Written in one go as /f/0 to /f/4999, so "/f/4999" starts as the last entry.
    for (int i = 0; i < LocalMedia::kLibraryLimit; ++i) {
        full.push_back(Json{{"original", "/f/" + std::to_string(i)}, {"kind", "export"}, {"title", "f"}});
    }
    writeIndex(kScopeA, QByteArray::fromStdString(full.dump()));
    const Json entry{{"kind", "export"}, {"title", "new.pdf"}};

    try {
        update(kScopeA, QStringLiteral("/new"), entry);
        ADD_FAILURE() << "a 5001st entry was added";
    } catch (const LocalMediaStateError& e) {
        EXPECT_STREQ(e.what(), "Local library full");
    }
    // The refused update must not have dropped an old entry to make room.
    EXPECT_EQ(library(kScopeA).size(), 5000u);

    // A listed file saved again moves to the front.
    update(kScopeA, QStringLiteral("/f/4999"), Json{{"kind", "export"}, {"title", "again"}});
    auto entries = library(kScopeA);
    ASSERT_EQ(entries.size(), 5000u);
    EXPECT_EQ(readText(entries.front(), "original"), "/f/4999");
    EXPECT_EQ(readText(entries.front(), "title"), "again");
    EXPECT_EQ(readText(entries.back(), "original"), "/f/4998");

    // Once one is removed there is room again.
    update(kScopeA, QStringLiteral("/f/10"));
    update(kScopeA, QStringLiteral("/new"), entry);
    entries = library(kScopeA);
    EXPECT_EQ(entries.size(), 5000u);
    EXPECT_EQ(readText(entries.front(), "original"), "/new");
}

TEST_F(LocalMediaTest, ErasingAScopeRemovesItsFilesAndIndexAndLeavesOtherScopes) {
    // Files of an earlier run, known only through the index (also deep inside
    // an entry), and one downloaded in this run without an index entry.
    const QString carta = QStringLiteral("/trips/4/deca/9");
    const QString page = QStringLiteral("/trips/4/deca/9/preview/1.png");
    const QString attachment = QStringLiteral("/chat/attachments/7/file");
    const QString thisRun = QStringLiteral("/members/3/photo");
    // Both scopes get the same paths with different contents, so an erasure that reached into the
    // other scope would show.
    for (const QString& scope : {kScopeA, kScopeB}) {
        download(scope, carta, "carta " + scope.toUtf8());
        download(scope, page, "page " + scope.toUtf8());
        download(scope, attachment, "photo " + scope.toUtf8());
        // Only the carta and the attachment become originals. The path of the page is given solely
        // as a url nested in the attachment's entry.
        update(scope, carta, Json{{"kind", "carta"}, {"title", "Carta de porte"}, {"pages", 1}});
        update(
            scope, QStringLiteral("/chat/attachments/7/file"),
            Json{
                {"kind", "chat"}, {"title", "foto.jpg"}, {"attachment", {{"files", {{{"url", page.toStdString()}}}}}}});
    }
    // Drops the memory of the earlier downloads, so their paths can be found only through the
    // index. The next download has no index entry and is known only to this run.
    restartProgram();
    download(kScopeA, thisRun, "avatar");

    runTask(store->eraseLocalLibrary(kScopeA));

    for (const QString& path : {carta, page, attachment, thisRun}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(QFile::exists(store->io().file(LocalMedia::mediaKey(kScopeA, path))));
        EXPECT_TRUE(seen(kScopeA, path));
        EXPECT_EQ(read(kScopeA, path), std::nullopt);
        // The counts differ by path, 2 for those fetched in both scopes and 1 for the photo, so
        // the refused download is compared with the count just before it.
        const int fetches = downloads.fetched[path];
        EXPECT_THROW(download(kScopeA, path, "refetched"), LocalMediaMissing);
        EXPECT_EQ(downloads.fetched[path], fetches);
    }
    EXPECT_EQ(rawIndex(kScopeA), std::nullopt);
    // A path never seen in the scope: still no download for an erased account.
    EXPECT_THROW(download(kScopeA, QStringLiteral("/docs/new"), "x"), LocalMediaMissing);
    EXPECT_EQ(downloads.fetched[QStringLiteral("/docs/new")], 0);
    // The index is not written again in this run.
    update(kScopeA, QStringLiteral("/docs/new"), Json{{"kind", "export"}});
    EXPECT_EQ(rawIndex(kScopeA), std::nullopt);

    // The other account is untouched.
    EXPECT_EQ(read(kScopeB, carta), std::optional<QByteArray>("carta scope-b"));
    EXPECT_EQ(read(kScopeB, page), std::optional<QByteArray>("page scope-b"));
    EXPECT_EQ(read(kScopeB, attachment), std::optional<QByteArray>("photo scope-b"));
    EXPECT_EQ(originals(library(kScopeB)), (std::vector<std::string>{attachment.toStdString(), carta.toStdString()}));

    // Next run: the markers still refuse the erased account's files.
    restartProgram();
    // The new store holds no memory of the erasure, so the refusal comes from the marker written
    // for this path.
    EXPECT_THROW(download(kScopeA, carta, "refetched"), LocalMediaMissing);
}

TEST_F(LocalMediaTest, ADownloadThatEndsAfterItsScopeWasErasedStoresNothing) {
    const QString path = QStringLiteral("/docs/slow");
    downloads.hold(path);
    auto running = start(store->downloadLocalMedia(kScopeA, path, downloads.of(path, "late")));
    ASSERT_TRUE(spinUntil([&] { return downloads.fetched[path] == 1; }));
    auto erasing = start(store->eraseLocalLibrary(kScopeA));
    // The erasure marks the scope, then waits behind the download on its chain.
    ASSERT_TRUE(spinUntil([&] { return store->wasErased(kScopeA); }));
    settle();
    EXPECT_FALSE(erasing->done);
    downloads.gates[path]->open();
    ASSERT_TRUE(spinUntil([&] { return running->done && erasing->done; }));
    // The fetch itself succeeds with "late". The download fails because the scope is checked again
    // after the fetch, so the bytes are not handed out either.
    EXPECT_TRUE(failedWith<LocalMediaMissing>(running->error)) << errorText(running->error);
    EXPECT_FALSE(erasing->error) << errorText(erasing->error);
    EXPECT_FALSE(QFile::exists(store->io().file(LocalMedia::mediaKey(kScopeA, path))));
    // The erasure leaves a marker even for a path whose download stored nothing.
    EXPECT_TRUE(seen(kScopeA, path));
}

}  // namespace
