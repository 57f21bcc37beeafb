/*
 * Checks how TileByteLoader chooses between the disk cache and the tile source, and what it
 * remembers about failures. The fixture joins a real DiskCache in a temporary folder to a scripted
 * source, and both cache and loader use one manual clock, so ages and waiting times are exact. A
 * load asks the disk first and the source only on a miss, and writes the answer back. A refresh
 * asks the source even when the disk has an entry, and reports only what differs from the bytes
 * the caller already holds. The source's load counter shows whether a request was made.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <deque>
#include <filesystem>

#include "cartoweave/src/cache/cache_resolver_io.h"
#include "cartoweave/src/cache/disk_cache.h"
#include "cartoweave/src/cache/tile_byte_loader.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/wait.h"

using namespace cartoweave;
using namespace cartoweave::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A source that answers from a script, or holds its answer until released.
class ScriptedProvider final : public VectorTileProvider {
public:
    std::int64_t minZoom() const override { return 0; }
    std::int64_t maxZoom() const override { return 14; }
    std::string cacheKey() const override { return "https://tiles.example/{z}/{x}/{y}.pbf"; }
    void dispose() override {}
    // Counts the call first, so held requests are counted too. With hold set, the answer waits in
    // held until the test settles that promise. Otherwise answers leave the script in order, and
    // an empty script answers with an error.
    Task<TileResponse> load(TileKey, CancellationTokenPtr) override {
        ++loads;
        if (hold) {
            held.emplace_back();
            return held.back().task();
        }
        TileResponse r = script.empty() ? TileResponse{TileResponseError{}} : script.front();
        if (!script.empty()) script.pop_front();
        return Task<TileResponse>::fromValue(r);
    }

    std::deque<TileResponse> script;
    bool hold = false;
    std::deque<Promise<TileResponse>> held;
    int loads = 0;
};

class TileByteLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        files = std::make_shared<LocalFileSystem>(executor, fs::path(dir.path().toStdString()));
        disk = DiskCache::create(fs::path(dir.path().toStdString()) / "cartoweave", DiskCacheRegistry::tileCacheMaxAge,
                                 10'000'000, files, clock);
        // The cache is initialized before the loader gets it, and the loader receives it as a
        // finished task, so no test has to wait for the cache to open.
        waitFor(disk->initialize());
        loader = TileByteLoader::create(provider, Task<std::shared_ptr<ByteCache>>::fromValue(disk), clock);
    }
    TileBytesResult load(TileKey key = {3, 1, 2}) { return waitFor(loader->load(key, nullptr, nullptr)); }
    // Puts the entry through the cache and then moves the file's modification time back, since
    // that time is what gives an entry its age. The put has to come first: it creates the file and
    // would give it a new time.
    void store(const TileKey& key, Bytes bytes, std::chrono::seconds age) {
        waitFor(disk->put(loader->cacheKeyOf(key), std::move(bytes)));
        fs::last_write_time(disk->fileFor(loader->cacheKeyOf(key)), toFileTime(clock.now() - age));
    }

    QTemporaryDir dir;
    cartoweave::testing::ManualEngineClock clock;
    std::shared_ptr<InlineExecutor> executor = std::make_shared<InlineExecutor>();
    std::shared_ptr<LocalFileSystem> files;
    std::shared_ptr<DiskCache> disk;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    std::shared_ptr<TileByteLoader> loader;
};

// Another kind of result makes get_if return null, so the check is false instead of throwing.
bool loaded(const TileBytesResult& r, const Bytes& bytes, bool stale) {
    auto* l = std::get_if<TileBytesLoaded>(&r);
    return l && l->bytes == bytes && l->stale == stale;
}
bool absent(const TileBytesResult& r, bool stale) {
    auto* a = std::get_if<TileBytesAbsent>(&r);
    return a && a->stale == stale;
}

constexpr std::chrono::seconds loaderDays(std::int64_t n) { return std::chrono::seconds(n * 86'400); }

}  // namespace

TEST_F(TileByteLoaderTest, CacheKeyNamesSourceAndTile) {
    // The source's key comes first, then zoom, column and row. The column is used as given: -1 is
    // not wrapped to 7.
    EXPECT_EQ(loader->cacheKeyOf({3, -1, 2}), "https://tiles.example/{z}/{x}/{y}.pbf/3/-1/2");
}

TEST_F(TileByteLoaderTest, FreshEntriesComeFromDiskAndStaleOnesAreFlagged) {
    // The two ages lie on either side of the cache's maximum age: 13 days is fresh, 15 days is
    // stale.
    store({3, 1, 2}, {1, 2}, loaderDays(13));
    EXPECT_TRUE(loaded(load(), {1, 2}, false));
    EXPECT_EQ(provider->loads, 0);

    store({3, 1, 2}, {1, 2}, loaderDays(15));
    EXPECT_TRUE(loaded(load(), {1, 2}, true));
    // A stale entry is served without asking the source; renewing it is a separate call to
    // refresh.
    EXPECT_EQ(provider->loads, 0);
    provider->script = {TileResponseData{{1, 2}}};
    // The source sends the bytes the caller passed in, so there is no change to report and the
    // result is nullopt.
    EXPECT_EQ(waitFor(loader->refresh({3, 1, 2}, {1, 2}, nullptr, nullptr)), std::nullopt);
    EXPECT_EQ(provider->loads, 1);
    EXPECT_TRUE(loaded(load(), {1, 2}, false));  // the refresh renewed the entry

    // An entry with no bytes records that the source has no such tile, and it ages like the
    // others.
    store({4, 0, 0}, {}, loaderDays(20));
    EXPECT_TRUE(absent(load({4, 0, 0}), true));
    // Empty bytes mean an expired entry for an absent tile, while nullopt means there is no
    // expired entry, as for the tile just renewed.
    EXPECT_EQ(waitFor(loader->expiredBytes({4, 0, 0})), Bytes{});
    EXPECT_EQ(waitFor(loader->expiredBytes({3, 1, 2})), std::nullopt);
}

TEST_F(TileByteLoaderTest, SourceAnswersAreWrittenBack) {
    provider->script = {TileResponseData{{7}}, TileResponseNotFound{}};
    EXPECT_TRUE(loaded(load({1, 0, 0}), {7}, false));
    EXPECT_TRUE(absent(load({1, 1, 0}), false));
    EXPECT_EQ(provider->loads, 2);
    EXPECT_TRUE(loaded(load({1, 0, 0}), {7}, false));
    EXPECT_TRUE(absent(load({1, 1, 0}), false));  // the empty entry, without a request
    EXPECT_EQ(provider->loads, 2);
}

TEST_F(TileByteLoaderTest, AFailureIsThrottledForFifteenSeconds) {
    provider->script = {TileResponseError{}};
    EXPECT_TRUE(std::holds_alternative<TileBytesUnavailable>(load()));
    EXPECT_TRUE(loader->throttled({3, 1, 2}));
    // The wait is 15,000 ms from the failure: still blocked at 14,999 and free at exactly 15,000.
    clock.advance(14'999ms);
    EXPECT_TRUE(loader->throttled({3, 1, 2}));
    clock.advance(1ms);
    EXPECT_FALSE(loader->throttled({3, 1, 2}));

    // Both calls act on the same record that a failed load writes, without any request.
    loader->noteFailure({3, 1, 2});
    EXPECT_TRUE(loader->throttled({3, 1, 2}));
    loader->noteSuccess({3, 1, 2});
    EXPECT_FALSE(loader->throttled({3, 1, 2}));

    // Bytes written meanwhile are served after a failure, not flagged stale.
    provider->hold = true;
    // This load has already missed on disk and now waits for the source, so the put below lands in
    // between. When the source fails, the loader finds the new entry and serves it, yet the
    // failure still counts for throttling.
    Task<TileBytesResult> pending = loader->load({5, 5, 5}, nullptr, nullptr);
    waitFor(disk->put(loader->cacheKeyOf({5, 5, 5}), {3}));
    provider->held.front().setValue(TileResponseError{});
    EXPECT_TRUE(loaded(waitFor(pending), {3}, false));
    EXPECT_TRUE(loader->throttled({5, 5, 5}));
}

TEST_F(TileByteLoaderTest, RefreshRunsOncePerKeyAndReportsChanges) {
    provider->hold = true;
    // The empty bytes say that the caller knows the tile as absent, so the two bytes that arrive
    // later are a change.
    Task<std::optional<TileBytesResult>> first = loader->refresh({2, 1, 1}, {}, nullptr, nullptr);
    Task<std::optional<TileBytesResult>> second = loader->refresh({2, 1, 1}, {}, nullptr, nullptr);
    // The second call does not wait for the first: it is ready at once with nullopt and sends
    // nothing.
    ASSERT_TRUE(second.isReady());
    EXPECT_EQ(second.result(), std::nullopt);
    EXPECT_EQ(provider->loads, 1);
    provider->held.front().setValue(TileResponseData{{8, 8}});
    const auto appeared = waitFor(first);
    ASSERT_TRUE(appeared);
    EXPECT_TRUE(loaded(*appeared, {8, 8}, false));

    provider->hold = false;
    provider->script = {TileResponseNotFound{}, TileResponseNotFound{}};
    // The caller held bytes and the source now has no tile, so the absence is reported as a
    // change.
    const auto vanished = waitFor(loader->refresh({2, 1, 1}, {8, 8}, nullptr, nullptr));
    ASSERT_TRUE(vanished);
    EXPECT_TRUE(absent(*vanished, false));
    EXPECT_EQ(waitFor(loader->refresh({2, 1, 1}, {}, nullptr, nullptr)), std::nullopt);  // still absent
}

TEST_F(TileByteLoaderTest, AFailedRefreshBlocksRefreshesForFifteenSeconds) {
    // The second answer must stay unused until the wait is over; the refresh in between returns
    // nullopt and leaves the load count at 1.
    provider->script = {TileResponseError{}, TileResponseData{{1}}};
    const auto failed = waitFor(loader->refresh({2, 0, 0}, {9}, nullptr, nullptr));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(std::holds_alternative<TileBytesUnavailable>(*failed));
    EXPECT_EQ(waitFor(loader->refresh({2, 0, 0}, {9}, nullptr, nullptr)), std::nullopt);
    EXPECT_EQ(provider->loads, 1);
    clock.advance(15s);
    const auto later = waitFor(loader->refresh({2, 0, 0}, {9}, nullptr, nullptr));
    ASSERT_TRUE(later);
    EXPECT_TRUE(loaded(*later, {1}, false));
}

TEST_F(TileByteLoaderTest, CancellingDuringTheDiskReadSendsNoRequest) {
    // This executor holds its work until runAll, which leaves the disk read pending while the
    // token is cancelled.
    auto manual = std::make_shared<ManualExecutor>();
    auto slowFiles = std::make_shared<LocalFileSystem>(manual, fs::path(dir.path().toStdString()));
    auto slowDisk = DiskCache::create(fs::path(dir.path().toStdString()) / "cartoweave",
                                      DiskCacheRegistry::tileCacheMaxAge, 10'000'000, slowFiles, clock);
    auto slow = TileByteLoader::create(provider, Task<std::shared_ptr<ByteCache>>::fromValue(slowDisk), clock);
    auto token = std::make_shared<CancellationToken>();
    Task<TileBytesResult> load = slow->load({3, 3, 3}, token, nullptr);
    ASSERT_EQ(manual->pending(), 1u);
    token->cancel();
    manual->runAll();
    ASSERT_TRUE(load.isReady());
    EXPECT_TRUE(std::holds_alternative<TileBytesUnavailable>(load.result()));
    // The count is the real proof: the empty script would answer a request with an error, which
    // also ends as unavailable.
    EXPECT_EQ(provider->loads, 0);
}

TEST_F(TileByteLoaderTest, DisposalAndAMissingCacheAreHandled) {
    provider->script = {TileResponseData{{4}}};
    // The callback reports disposal, so the load ends before the source is asked and the scripted
    // answer is left for the cacheless loader below.
    bool disposed = true;
    EXPECT_TRUE(std::holds_alternative<TileBytesUnavailable>(
        waitFor(loader->load({6, 1, 1}, nullptr, [&] { return disposed; }))));
    EXPECT_EQ(provider->loads, 0);

    auto noCache = TileByteLoader::create(provider, Task<std::shared_ptr<ByteCache>>::fromValue(nullptr), clock);
    EXPECT_TRUE(loaded(waitFor(noCache->load({6, 1, 1}, nullptr, nullptr)), {4}, false));
    EXPECT_EQ(waitFor(noCache->expiredBytes({6, 1, 1})), std::nullopt);
    // A cache that failed to open is treated like a missing one: the source's answer still gets
    // through.
    auto failedCache = TileByteLoader::create(
        provider, Task<std::shared_ptr<ByteCache>>::fromException(std::make_exception_ptr(std::runtime_error("x"))),
        clock);
    provider->script = {TileResponseNotFound{}};
    EXPECT_TRUE(absent(waitFor(failedCache->load({6, 1, 1}, nullptr, nullptr)), false));

    loader->noteFailure({1, 1, 1});
    loader->dispose();
    // The failure was noted just before and the clock has not moved, so only dispose() can have
    // cleared it.
    EXPECT_FALSE(loader->throttled({1, 1, 1}));
}
