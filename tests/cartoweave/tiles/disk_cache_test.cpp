/*
 * Exercises the on-disk tile cache and its registry against a real temporary folder. Tests wait
 * for the cache's tasks, then check both the answers and the files left behind. Age comes from
 * setting file times back relative to a manual clock, so expiry and sweep order need no real
 * waiting. Where file steps must overlap, a ManualExecutor holds the jobs until the test runs
 * them.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cartoweave/src/cache/cache_resolver_io.h"
#include "cartoweave/src/cache/disk_cache.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/wait.h"

using namespace cartoweave;
using namespace cartoweave::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The maximum age is 1'209'600 s, 14 days: days(13) is 1'123'200 s and still fresh, days(15) is
// 1'296'000 s and expired.
constexpr std::chrono::seconds days(std::int64_t n) { return std::chrono::seconds(n * 86'400); }

// GoogleTest builds a new fixture for each test, so every test starts with its own empty folder,
// clock and log capture.
class DiskCacheTest : public ::testing::Test {
protected:
    fs::path root() const { return fs::path(_dir.path().toStdString()); }
    // Only creates the cache object; a test that needs the folder made calls initialize itself.
    // Two calls in one test give separate caches over the same folder, which stands for the
    // program being started again.
    std::shared_ptr<DiskCache> cache(std::int64_t maxBytes = 1'000'000, std::shared_ptr<Executor> executor = nullptr) {
        if (!executor) executor = std::make_shared<InlineExecutor>();
        auto files = std::make_shared<LocalFileSystem>(executor, root());
        return DiskCache::create(root() / "cartoweave", DiskCacheRegistry::tileCacheMaxAge, maxBytes, files, clock);
    }
    // The file must already exist. Its time is set relative to the manual clock, the same one
    // handed to the cache, and a later put of the same key writes the file anew, so the age is set
    // after the put.
    void setAge(const fs::path& file, std::chrono::seconds age) {
        fs::last_write_time(file, toFileTime(clock.now() - age));
    }
    // Lists regular files only, so a subfolder such as "style" does not show up. The set makes
    // comparisons independent of the order in which the directory is read.
    std::set<std::string> filesIn(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.is_regular_file()) names.insert(e.path().filename().string());
        }
        return names;
    }

    cartoweave::testing::ManualEngineClock clock;
    LogCapture logs;

private:
    QTemporaryDir _dir;
};

}  // namespace

// These names are where entries live on disk, so a changed hash would leave existing files
// unfindable. Negative values carry a minus sign, and the digits are padded to 16, as the leading
// zero of "089c4407b545986a" shows.
TEST(DiskCacheNames, HashUtf16CodeUnitsAsSignedHex) {
    const struct {
        const char* key;
        const char* name;
    } cases[] = {
        {"abc", "-18e05de6fabea8b5"},
        {"ab", "089c4407b545986a"},
        {"\xC3\xA9", "-509b9bb379fd2c5c"},  // é as its one code unit 0xE9
        {"tile/\xC3\xA9", "005527da3659ffa1"},
        {"\xF0\x9F\x98\x80", "-1a1ba5f5dbe47728"},  // a surrogate pair
        {"pmtiles:https://x/a.pmtiles/3/1/2", "5c9b20c0aa3c128d"},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskCache::fnv1a(c.key), c.name) << c.key;
}

TEST_F(DiskCacheTest, StoresOneFileInsideTheFolderUsingThePlatformSeparator) {
    auto c = cache();
    waitFor(c->initialize());
    EXPECT_TRUE(fs::is_directory(root() / "cartoweave"));
    const fs::path file = c->fileFor("abc");
    EXPECT_EQ(file.parent_path(), root() / "cartoweave");
    EXPECT_EQ(file.filename(), "-18e05de6fabea8b5.bin");
    waitFor(c->put("abc", {1, 2, 3}));
    // Comparing the whole listing also proves that put left no temporary file behind.
    EXPECT_EQ(filesIn(root() / "cartoweave"), (std::set<std::string>{"-18e05de6fabea8b5.bin"}));
    EXPECT_EQ(waitFor(c->get("abc")), (Bytes{1, 2, 3}));
    EXPECT_EQ(waitFor(c->get("missing")), std::nullopt);
    EXPECT_EQ(waitFor(c->getStale("missing")), std::nullopt);

    waitFor(c->put("empty", {}));
    EXPECT_EQ(waitFor(c->get("empty")), Bytes{});  // an empty entry is an entry
}

#ifndef _WIN32
// The cache holds where people drive: others on the machine read none of it,
// whatever the umask.
TEST_F(DiskCacheTest, HostileUsersOfTheMachineCanReadNothingOfTheCache) {
    // With the umask cleared, the narrow permissions checked below must come from the cache
    // itself. The umask belongs to the whole process, so it is put back right after the writes.
    const mode_t umaskBefore = ::umask(0);
    auto c = cache();
    waitFor(c->initialize());
    waitFor(c->put("abc", {1, 2, 3}));
    ::umask(umaskBefore);
    const auto permsOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    EXPECT_EQ(permsOf(root() / "cartoweave"), fs::perms::owner_all);
    EXPECT_EQ(permsOf(c->fileFor("abc")), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(waitFor(c->get("abc")), (Bytes{1, 2, 3}));

    // A folder and a file left open by an earlier version are narrowed.
    fs::permissions(root() / "cartoweave", fs::perms::all);
    fs::permissions(c->fileFor("abc"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // A second cache meets the widened folder. The folder is narrowed by initialize, while the
    // file's mode is checked only after it has been written again.
    auto again = cache();
    waitFor(again->initialize());
    EXPECT_EQ(permsOf(root() / "cartoweave"), fs::perms::owner_all);
    waitFor(again->put("abc", {4}));
    EXPECT_EQ(permsOf(again->fileFor("abc")), fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST_F(DiskCacheTest, EntriesExpireAfterTheMaximumAgeButStayReadableAsStale) {
    auto c = cache();
    waitFor(c->initialize());
    waitFor(c->put("k", {9}));
    setAge(c->fileFor("k"), days(13));
    EXPECT_EQ(waitFor(c->get("k")), Bytes{9});
    // The age bound is inclusive: at exactly 14 days get still answers, and only beyond it does
    // the entry become stale.
    setAge(c->fileFor("k"), DiskCacheRegistry::tileCacheMaxAge);
    EXPECT_EQ(waitFor(c->get("k")), Bytes{9});  // exactly the maximum still counts
    setAge(c->fileFor("k"), days(15));
    EXPECT_EQ(waitFor(c->get("k")), std::nullopt);
    EXPECT_EQ(waitFor(c->getStale("k")), Bytes{9});
}

TEST_F(DiskCacheTest, SweepsTheOldestFilesOnceATenthOfTheBoundWasWritten) {
    // A tenth of 1000 is 100 bytes, so each 400-byte put passes the mark and resets the counter.
    // Three files make 1200 bytes; removing k0 leaves 800, within the bound, so k1 and k2 stay.
    auto c = cache(1000);
    waitFor(c->initialize());
    for (int i = 0; i < 3; ++i) {
        const std::string key = "k" + std::to_string(i);
        waitFor(c->put(key, Bytes(400, static_cast<std::uint8_t>(i))));
        setAge(c->fileFor(key), days(3 - i));  // k0 oldest
        EXPECT_EQ(c->bytesSinceSweep(), 0);    // every put of 400 bytes asked for a sweep
    }
    waitFor(c->sweep());
    EXPECT_EQ(waitFor(c->getStale("k0")), std::nullopt);
    EXPECT_TRUE(waitFor(c->getStale("k1")));
    EXPECT_TRUE(waitFor(c->getStale("k2")));
    EXPECT_EQ(filesIn(root() / "cartoweave").size(), 2u);

    // Here the mark is 1000 bytes: 500 stays on the counter, then 500 + 600 = 1100 passes it and
    // resets it to 0. The counter starts at zero although the folder already holds files from the
    // first cache.
    auto small = cache(10'000);
    waitFor(small->put("a", Bytes(500, 1)));
    EXPECT_EQ(small->bytesSinceSweep(), 500);
    waitFor(small->put("b", Bytes(600, 1)));
    EXPECT_EQ(small->bytesSinceSweep(), 0);
}

TEST_F(DiskCacheTest, OverlappingWritesOfOneKeyUseTheirOwnTemporaryFiles) {
    auto executor = std::make_shared<ManualExecutor>();
    auto c = cache(1'000'000, executor);
    // The folder is made directly instead of through initialize, so the executor's queue holds
    // nothing but the two writes.
    fs::create_directories(root() / "cartoweave");
    Task<void> first = c->put("same", {1, 1, 1});
    Task<void> second = c->put("same", {2, 2});
    ASSERT_EQ(executor->pending(), 2u);
    // The executor runs jobs in the order they came. The first write's rename is queued behind the
    // second write, so after two steps both temporaries exist side by side.
    executor->runNext();  // first temporary written
    executor->runNext();  // second temporary written
    const auto temporaries = filesIn(root() / "cartoweave");
    EXPECT_EQ(temporaries.size(), 2u);
    for (const auto& name : temporaries) EXPECT_TRUE(name.ends_with(".tmp")) << name;
    executor->runAll();  // both renames, the later one wins
    EXPECT_TRUE(first.isReady() && second.isReady());
    EXPECT_FALSE(logs.contains("disk cache write failed"));
    EXPECT_EQ(filesIn(root() / "cartoweave"), (std::set<std::string>{c->fileFor("same").filename().string()}));
    // The executor has to be run by hand here: waitFor only turns the Qt event loop, which would
    // never start this job.
    Task<std::optional<SharedBytes>> read = c->get("same");
    executor->runAll();
    EXPECT_EQ(read.result(), (Bytes{2, 2}));
}

TEST_F(DiskCacheTest, TheSweepRemovesOrphanedTemporariesOnly) {
    auto c = cache();
    const fs::path folder = root() / "cartoweave";
    fs::create_directories(folder / "style");
    // Writes a one-byte file and sets its age, so the total stays far below the size bound and no
    // file is removed for space.
    const auto touch = [&](const std::string& name, std::chrono::seconds age) {
        std::ofstream(folder / name) << "x";
        setAge(folder / name, age);
    };
    // The two temporaries differ only in age: an hour old is taken as abandoned, a minute old is
    // kept, since deleting it could break a write still under way.
    touch("0123456789abcdef.bin.1-1.tmp", 1h);    // left by an interrupted write
    touch("0123456789abcdef.bin.1-2.tmp", 1min);  // a write in progress
    touch("notes.txt", days(400));
    // Well past the maximum age, yet it stays: a sweep does not remove entries for age alone,
    // which keeps them available to getStale.
    touch("fedcba9876543210.bin", days(400));
    waitFor(c->initialize());
    waitFor(c->sweep());
    EXPECT_EQ(filesIn(folder),
              (std::set<std::string>{"0123456789abcdef.bin.1-2.tmp", "notes.txt", "fedcba9876543210.bin"}));
    EXPECT_TRUE(fs::is_directory(folder / "style"));
}

TEST_F(DiskCacheTest, AnUnusableFolderMakesReadsMissAndWritesLog) {
    // A plain file in the folder's place makes creating the folder fail. The task from initialize
    // still completes, and the trouble shows only in the log.
    std::ofstream(root() / "cartoweave") << "a file where the folder should be";
    auto c = cache();
    waitFor(c->initialize());
    EXPECT_TRUE(logs.contains("disk cache unavailable: "));
    waitFor(c->put("k", {1}));
    waitFor(c->put("k", {1}));
    // Both failed writes are logged; the first failure does not silence the second.
    EXPECT_EQ(logs.count("disk cache write failed: "), 2u);
    EXPECT_EQ(waitFor(c->get("k")), std::nullopt);
    EXPECT_EQ(filesIn(root()), (std::set<std::string>{"cartoweave"}));
}

TEST_F(DiskCacheTest, RegistrySharesOneTileCacheWithTheFirstCallersBound) {
    auto executor = std::make_shared<ManualExecutor>();
    auto files = std::make_shared<LocalFileSystem>(executor, root());
    auto registry = DiskCacheRegistry::create(files, clock);
    // Both calls are made before any file job has run, so the second arrives while the first is
    // still opening the cache and must share its result.
    Task<std::shared_ptr<DiskCache>> a = registry->obtain(200 * 1024 * 1024);
    Task<std::shared_ptr<DiskCache>> b = registry->obtain(100 * 1024 * 1024);
    executor->runAll();
    ASSERT_TRUE(a.isReady() && b.isReady());
    ASSERT_TRUE(a.result());
    EXPECT_EQ(a.result(), b.result());
    EXPECT_EQ(a.result()->maxBytes(), 200 * 1024 * 1024);
    EXPECT_EQ(a.result()->maxAge(), std::chrono::seconds(1'209'600));
    EXPECT_EQ(a.result()->folder(), root() / "cartoweave");
    // A call after opening gets the same cache too, and its bound of 1 changes nothing.
    Task<std::shared_ptr<DiskCache>> later = registry->obtain(1);
    executor->runAll();
    EXPECT_EQ(later.result(), a.result());
}

TEST_F(DiskCacheTest, StyleCacheIsNewForEveryReadInsideTheTileFolder) {
    auto files = std::make_shared<LocalFileSystem>(std::make_shared<InlineExecutor>(), root());
    auto registry = DiskCacheRegistry::create(files, clock);
    auto first = waitFor(registry->openStyleCache(std::chrono::seconds(43'200)));
    auto second = waitFor(registry->openStyleCache(std::chrono::seconds(43'200)));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // The style cache is handed out through a base type, so the cast is needed to look at the disk
    // cache's own settings.
    auto* disk = dynamic_cast<DiskCache*>(first.get());
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->folder(), root() / "cartoweave" / "style");
    // The bound is fixed at 8 MiB; the age is the caller's, here 43'200 s or 12 hours.
    EXPECT_EQ(disk->maxBytes(), 8'388'608);
    EXPECT_EQ(disk->maxAge(), std::chrono::seconds(43'200));
    EXPECT_TRUE(fs::is_directory(root() / "cartoweave" / "style"));
}

TEST_F(DiskCacheTest, WithoutAnApplicationSupportFolderThereIsNoCache) {
    // No root folder at all, unlike an unusable one: the registry completes with a null cache, so
    // callers have to check for null.
    auto files = std::make_shared<LocalFileSystem>(std::make_shared<InlineExecutor>(), std::nullopt);
    auto registry = DiskCacheRegistry::create(files, clock);
    EXPECT_EQ(waitFor(registry->openStyleCache(std::chrono::seconds(43'200))), nullptr);
    EXPECT_TRUE(logs.contains("style cache unavailable: "));
    EXPECT_EQ(waitFor(registry->obtain(1000)), nullptr);
    EXPECT_TRUE(logs.contains("disk cache unavailable: "));
}

TEST_F(DiskCacheTest, QtFileJobsCompleteThroughTheEventLoop) {
    auto files = std::make_shared<LocalFileSystem>(std::make_shared<QtExecutor>(), root());
    auto c = DiskCache::create(root() / "qt", std::chrono::seconds(60), 1'000'000, files, clock);
    waitFor(c->initialize());
    waitFor(c->put("k", {4, 5}));
    EXPECT_EQ(waitFor(c->get("k")), (Bytes{4, 5}));
    // The write set a sweep going on a worker; it reads this test's clock
    // when it comes back, so it must be back before the test ends.
    waitFor(c->sweep());
}
