// Preparation workers: pool growth, priorities, cancellation, filter texts
// sent once per worker, injected worker deaths and start failures.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "cartoweave/src/pipeline/platform_executor.h"
#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/style/expr/filter_ids.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/wait.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;
using t::pumpUntil;
using t::waitFor;

// Both features share one geometry and differ in their class, so a filter on "primary" passes
// index 0 alone.
Bytes roadsTile() {
    t::MvtLayerSpec roads{"roads", 4096, 2, {}};
    roads.features.push_back({1, t::MvtGeomType::lineString, {{{0, 0}, {5, 5}}}, {{"class", std::string("primary")}}});
    roads.features.push_back({2, t::MvtGeomType::lineString, {{{0, 0}, {5, 5}}}, {{"class", std::string("minor")}}});
    return t::encodeVectorTile({roads});
}

// The zoom doubles as the job's identity: column and row are left at their defaults, and the
// harness records zooms to show the order of work. A property key entry of nullopt keeps every
// property of "roads", so class filters have something to read. Zooms 98 and 99 make the harness
// hook throw and must not be used for ordinary jobs.
PrepareInput job(std::int64_t zoom, std::optional<FilterIdLists> filterIds = std::nullopt) {
    PrepareInput input;
    input.zoom = zoom;
    input.bytes = roadsTile();
    input.propertyKeys["roads"] = std::nullopt;
    input.filterIds = std::move(filterIds);
    return input;
}

// Holds worker threads inside their preparation while closed; records the
// zooms prepared, in order, and the filter texts sent with each job.
struct Harness {
    // Guards open, inside and order, which the worker threads and the test thread share. The
    // condition variable signals changes to all three, so both the closed gate and waitPrepared
    // wait on it.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    // Workers between entering the hook and passing the gate, including those blocked on it; a
    // worker doing the actual preparation is no longer counted.
    int inside = 0;
    std::vector<std::int64_t> order;
    std::vector<std::map<int, std::string>> sent;

    PlatformExecutor::Hooks hooks(int maxWorkers = 3) {
        PlatformExecutor::Hooks h;
        h.maxWorkers = maxWorkers;
        // Runs on the worker thread. A job counts itself in before it waits, so busy() can see a
        // blocked worker, and it is recorded in order as it leaves the gate, before any throw. A
        // failing job therefore still appears in prepared().
        h.prepare = [this](const PrepareInput& input, const CompiledFilters& filters) {
            {
                std::unique_lock lock(mutex);
                ++inside;
                changed.notify_all();
                // Waiting gives up the mutex, so several workers can stand at the closed gate
                // together; with the gate open the predicate holds at once and nothing blocks.
                changed.wait(lock, [this] { return open; });
                --inside;
                order.push_back(input.zoom);
                changed.notify_all();
            }
            // The two failures differ in reach: WorkerFatalError ends the worker itself, while an
            // ordinary exception costs just this one job. Both are thrown after the lock is gone,
            // so a dying worker does not leave the harness locked.
            if (input.zoom == 99) throw WorkerFatalError("worker lost");
            if (input.zoom == 98) throw std::runtime_error("broken tile");
            return prepareTileSync(input, &filters);
        };
        h.onSend = [this](int, const std::map<int, std::string>& texts) { sent.push_back(texts); };
        return h;
    }
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        // Several workers may be held at the gate, so waking a single one would leave the others
        // blocked.
        changed.notify_all();
    }
    int busy() {
        std::lock_guard lock(mutex);
        return inside;
    }
    // Opens the gate when a test ends early, before the executor joins its
    // workers.
    struct Opener {
        Harness& harness;
        // Useful where an ASSERT returns from the test early: a worker still held at the gate
        // would otherwise keep the executor's join from finishing.
        ~Opener() { harness.release(); }
    };
    std::vector<std::int64_t> prepared() {
        std::lock_guard lock(mutex);
        return order;
    }
    // Waits for the workers without looking at this thread's events.
    bool waitPrepared(std::size_t n) {
        std::unique_lock lock(mutex);
        // Counts jobs that have passed the gate, not results delivered to the test thread. Gives
        // false after 20 seconds, so a stuck worker fails the test instead of hanging it.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() >= n; });
    }
};

// Polls a state the workers change, without running this thread's events.
bool spinUntil(const std::function<bool()>& done) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(PlatformExecutor, PreparesOnAWorkerWithItsOwnCompiledFilters) {
    PlatformExecutor executor;
    const int primary = FilterIds::intern(Json::parse(R"(["==", ["get", "class"], "primary"])"));
    // The filter goes to the worker as an id from FilterIds; the result comes back keyed by the
    // same id, holding the indices of the features that pass.
    auto result = executor.prepare(job(3, FilterIdLists{{"roads", {primary}}}), nullptr, 0);
    EXPECT_EQ(executor.started(), 1);
    EXPECT_FALSE(result.isReady());
    const PreparedTilePtr tile = waitFor(result);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->key, TileKey(3, 0, 0));
    EXPECT_EQ(tile->sourceLayer("roads")->filterResults.at(primary), std::vector<std::int32_t>{0});
    EXPECT_FALSE(executor.inlineMode());
}

TEST(PlatformExecutor, FourQuickJobsStartThreeWorkers) {
    // Declared before the executor, so it is destroyed after it: the hooks hold a pointer to the
    // harness, and workers may use its mutex until they are joined.
    Harness h;
    h.close();
    PlatformExecutor executor(h.hooks());
    std::vector<Task<PreparedTilePtr>> results;
    // The gate is closed, so no worker becomes free while the jobs arrive. Each of the first three
    // starts a worker, the limit is then reached, and the fourth stays queued: 3 busy + 1 queued =
    // 4.
    for (int i = 0; i < 4; ++i) results.push_back(executor.prepare(job(i), nullptr, i));
    EXPECT_EQ(executor.started(), 3);
    ASSERT_TRUE(pumpUntil([&] { return h.busy() == 3; }));
    EXPECT_EQ(executor.readyWorkers(), 3u);
    EXPECT_EQ(executor.queued(), 1u);
    h.release();
    for (auto& r : results) EXPECT_NE(waitFor(r), nullptr);
    // The fourth job was done by a worker that had finished its first one, so the count has not
    // grown.
    EXPECT_EQ(executor.started(), 3);
}

TEST(PlatformExecutor, PriorityOrderAndCancelledJobsNeverSent) {
    Harness h;
    h.close();
    PlatformExecutor executor(h.hooks(1));
    auto first = executor.prepare(job(0), nullptr, 0);
    // Once the single worker is held on job 0, the jobs below have to queue together, and their
    // order depends on priority rather than on arrival.
    ASSERT_TRUE(pumpUntil([&] { return h.busy() == 1; }));
    auto cancelled = std::make_shared<CancellationToken>();
    auto low = executor.prepare(job(5), nullptr, 5);
    auto dropped = executor.prepare(job(7), cancelled, 1);
    auto high = executor.prepare(job(1), nullptr, 1);
    auto middle = executor.prepare(job(3), nullptr, 3);
    cancelled->cancel();
    h.release();
    // The lowest number goes first, so of the priorities 5, 1 and 3 the job with 5 runs last. Its
    // result means the others have passed the gate, and the recorded order is complete: 0, 1, 3,
    // 5. Zoom 7 was cancelled in the queue and is missing from both the order and the sent
    // messages.
    EXPECT_NE(waitFor(low), nullptr);
    EXPECT_EQ(waitFor(dropped), nullptr);
    EXPECT_EQ(h.prepared(), (std::vector<std::int64_t>{0, 1, 3, 5}));
    EXPECT_EQ(h.sent.size(), 4u);
    EXPECT_NE(waitFor(first), nullptr);

    // Cancelled after it was sent: the reply is replaced by null.
    h.close();
    // Here the token is cancelled after the worker has entered the preparation, so the work itself
    // is not prevented and just its result is discarded.
    auto late = std::make_shared<CancellationToken>();
    auto sentJob = executor.prepare(job(11), late, 0);
    ASSERT_TRUE(pumpUntil([&] { return h.busy() == 1; }));
    late->cancel();
    h.release();
    EXPECT_EQ(waitFor(sentJob), nullptr);
}

TEST(PlatformExecutor, FilterTextsGoOncePerWorkerAndAgainToAReplacement) {
    Harness h;
    PlatformExecutor executor(h.hooks(1));
    const int three = FilterIds::intern(Json::parse(R"(["==", ["get", "class"], "three"])"));
    const int five = FilterIds::intern(Json::parse(R"(["!=", ["get", "class"], "five"])"));
    const FilterIdLists ids{{"roads", {three, five}}};
    EXPECT_NE(waitFor(executor.prepare(job(1, ids), nullptr, 0)), nullptr);
    const PreparedTilePtr second = waitFor(executor.prepare(job(2, ids), nullptr, 0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->sourceLayer("roads")->filterResults.size(), 2u);  // compiled from the first message
    // One entry per job sent: the first carries both texts, the second an empty map, although both
    // jobs name the same two ids.
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(h.sent[0].size(), 2u);
    EXPECT_EQ(h.sent[0].at(three), *FilterIds::source(three));
    EXPECT_TRUE(h.sent[1].empty());

    // The worker dies while preparing: that job gets null, a replacement
    // starts for the waiting job and receives the texts again.
    auto dying = executor.prepare(job(99), nullptr, 0);
    auto waiting = executor.prepare(job(4, ids), nullptr, 1);
    EXPECT_EQ(waitFor(dying), nullptr);
    const PreparedTilePtr replaced = waitFor(waiting);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->sourceLayer("roads")->filterResults.size(), 2u);
    // Entry 2 belongs to the dying job, which names no filters; entry 3 is the waiting job, sent
    // to the replacement with both texts, since what the first worker had compiled died with it.
    ASSERT_EQ(h.sent.size(), 4u);
    EXPECT_EQ(h.sent[3].size(), 2u);
    // A replacement takes the place of the lost worker in this count, so it stays at 1 although
    // two threads have been started.
    EXPECT_EQ(executor.started(), 1);
    EXPECT_FALSE(executor.inlineMode());
}

TEST(PlatformExecutor, FailedPreparationIsNullAndTheWorkerGoesOn) {
    Harness h;
    PlatformExecutor executor(h.hooks(1));
    // An ordinary exception from the hook and undecodable tile bytes both end as a null result.
    // The valid job afterwards, with started() still at 1, shows that the worker survived both.
    EXPECT_EQ(waitFor(executor.prepare(job(98), nullptr, 0)), nullptr);
    PrepareInput corrupt = job(6);
    corrupt.bytes = {0x0B};
    EXPECT_EQ(waitFor(executor.prepare(corrupt, nullptr, 0)), nullptr);
    EXPECT_NE(waitFor(executor.prepare(job(6), nullptr, 0)), nullptr);
    EXPECT_EQ(executor.started(), 1);
}

TEST(PlatformExecutor, WithoutWorkersJobsArePreparedInlineWithoutFilters) {
    Harness h;
    PlatformExecutor::Hooks hooks = h.hooks();
    int attempts = 0;
    // Returning true makes the start fail, and the counter shows whether the executor tried again.
    hooks.failSpawn = [&] {
        ++attempts;
        return true;
    };
    PlatformExecutor executor(hooks);
    const int primary = FilterIds::intern(Json::parse(R"(["==", ["get", "class"], "primary"])"));
    auto a = executor.prepare(job(1, FilterIdLists{{"roads", {primary}}}), nullptr, 0);
    auto b = executor.prepare(job(2), nullptr, 0);
    const PreparedTilePtr tile = waitFor(a);
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(executor.inlineMode());
    // Inline preparation leaves the filters unresolved although the job named one: the tile has
    // its features but no entry for the id.
    EXPECT_TRUE(tile->sourceLayer("roads")->filterResults.empty());
    EXPECT_NE(waitFor(b), nullptr);
    const int before = attempts;
    EXPECT_NE(waitFor(executor.prepare(job(3), nullptr, 0)), nullptr);
    EXPECT_EQ(attempts, before);  // inline for good
    EXPECT_TRUE(h.sent.empty());
}

TEST(PlatformExecutor, DisposeCompletesEverythingWithNull) {
    Harness h;
    h.close();
    PlatformExecutor executor(h.hooks(1));
    auto running = executor.prepare(job(1), nullptr, 0);
    ASSERT_TRUE(pumpUntil([&] { return h.busy() == 1; }));
    auto queued = executor.prepare(job(2), nullptr, 0);
    executor.dispose();
    // Ready at once, while the worker is still held at the closed gate: dispose() does not wait
    // for a running preparation, it completes the job with null.
    EXPECT_TRUE(running.isReady());
    EXPECT_EQ(running.result(), nullptr);
    EXPECT_EQ(queued.result(), nullptr);
    // A job given after dispose() is not queued; its task is already complete with null.
    auto after = executor.prepare(job(3), nullptr, 0);
    ASSERT_TRUE(after.isReady());
    EXPECT_EQ(after.result(), nullptr);
    h.release();  // the worker finishes its tile and stops
}

TEST(PlatformExecutor, AWorkerGoesOnToItsNextJobWithoutTheInterfaceThread) {
    Harness h;
    h.close();
    PlatformExecutor executor(h.hooks(1));
    // Declared after the executor and so destroyed before it: on an early return the gate opens
    // first, and the executor can then join its worker.
    Harness::Opener opener{h};
    auto first = executor.prepare(job(1), nullptr, 0);
    ASSERT_TRUE(pumpUntil([&] { return h.busy() == 1; }));
    auto second = executor.prepare(job(2), nullptr, 0);
    EXPECT_EQ(executor.queued(), 1u);  // on offer, not taken
    // From here until waitPrepared returns, no event of this thread runs, so the worker cannot be
    // relying on the test thread to hand it the second job.
    h.release();
    // This thread runs no event meanwhile: the worker takes its offer itself.
    ASSERT_TRUE(h.waitPrepared(2));
    EXPECT_EQ(h.prepared(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_NE(waitFor(first), nullptr);
    EXPECT_NE(waitFor(second), nullptr);
}

TEST(PlatformExecutor, AnOfferYieldsToABetterJobAndKeepsItsFilterTexts) {
    Harness h;
    h.close();
    PlatformExecutor executor(h.hooks(1));
    Harness::Opener opener{h};
    const int wide = FilterIds::intern(Json::parse(R"(["!=", ["get", "class"], "offered"])"));
    const FilterIdLists ids{{"roads", {wide}}};
    auto running = executor.prepare(job(1), nullptr, 0);
    ASSERT_TRUE(pumpUntil([&] { return h.busy() == 1; }));
    // Offered with a text the worker lacks, then taken back for a better job
    // that needs the same text and is not sent it again.
    auto later = executor.prepare(job(9, ids), nullptr, 9);
    // Priority 2 beats 9, so this job takes over the offer although it came later, and the
    // recorded order becomes 1, 2, 9.
    auto sooner = executor.prepare(job(2, ids), nullptr, 2);
    // Counts the offered job as well as the one put back, since the worker has taken neither.
    EXPECT_EQ(executor.queued(), 2u);
    h.release();
    const PreparedTilePtr soonerTile = waitFor(sooner);
    const PreparedTilePtr laterTile = waitFor(later);
    EXPECT_NE(waitFor(running), nullptr);
    EXPECT_EQ(h.prepared(), (std::vector<std::int64_t>{1, 2, 9}));
    for (const PreparedTilePtr& tile : {soonerTile, laterTile}) {
        ASSERT_NE(tile, nullptr);
        // Both tiles have a result for the id, so its text reached the worker even though the
        // offer it first travelled with was withdrawn.
        EXPECT_EQ(tile->sourceLayer("roads")->filterResults.count(wide), 1u);
    }
}

TEST(PlatformExecutor, ACancelledOfferNeverRuns) {
    Harness h;
    h.close();
    PlatformExecutor executor(h.hooks(1));
    Harness::Opener opener{h};
    auto running = executor.prepare(job(1), nullptr, 0);
    ASSERT_TRUE(pumpUntil([&] { return h.busy() == 1; }));
    auto token = std::make_shared<CancellationToken>();
    auto offered = executor.prepare(job(2), token, 0);
    EXPECT_EQ(executor.queued(), 1u);
    token->cancel();
    h.release();
    // The worker meets the cancelled offer with this thread not looking.
    ASSERT_TRUE(spinUntil([&] { return executor.queued() == 0; }));
    EXPECT_EQ(waitFor(offered), nullptr);
    EXPECT_NE(waitFor(running), nullptr);
    EXPECT_NE(waitFor(executor.prepare(job(3), nullptr, 0)), nullptr);
    EXPECT_EQ(h.prepared(), (std::vector<std::int64_t>{1, 3}));
    ASSERT_EQ(h.sent.size(), 2u);  // only the jobs the worker took
}

TEST(PlatformExecutor, AnIdleWorkerTakesOverTheOfferOfABusyOne) {
    Harness h;
    h.close();
    PlatformExecutor::Hooks hooks = h.hooks(2);
    int spawns = 0;
    // True for attempt 2 alone: attempt 1 gives the first worker, attempt 2 fails, and a later
    // attempt succeeds. One failed start is thus not enough to switch the executor to inline work
    // while it has a worker.
    hooks.failSpawn = [&] { return ++spawns == 2; };  // the second worker comes later
    PlatformExecutor executor(hooks);
    Harness::Opener opener{h};
    auto blocked = executor.prepare(job(1), nullptr, 0);
    ASSERT_TRUE(pumpUntil([&] { return h.busy() == 1 && executor.started() == 1; }));
    EXPECT_EQ(executor.readyWorkers(), 1u);
    // Offered to the busy worker, then handed to the new one when it is ready.
    auto moved = executor.prepare(job(2), nullptr, 1);
    // The first worker is still held on job 1, so a count of 2 can be reached only if the second
    // worker has taken job 2.
    ASSERT_TRUE(pumpUntil([&] { return h.busy() == 2; }));
    EXPECT_EQ(executor.readyWorkers(), 2u);
    EXPECT_EQ(executor.queued(), 0u);
    h.release();
    EXPECT_NE(waitFor(moved), nullptr);
    EXPECT_NE(waitFor(blocked), nullptr);
}

TEST(PlatformExecutor, ATileIsReleasedOnTheWorkerThatMadeIt) {
    // These three are captured by reference in the deleter and are declared before the executor,
    // so they outlive its workers.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> releasedOn;  // thread names
    PlatformExecutor::Hooks hooks;
    hooks.maxWorkers = 1;
    hooks.prepare = [&](const PrepareInput& input, const CompiledFilters&) {
        auto* tile = new PreparedTile;
        tile->key = TileKey(input.zoom, 0, 0);
        // The custom deleter shows where the tile dies: it notes the name of the thread it runs
        // on.
        return PreparedTilePtr(tile, [&](const PreparedTile* t) {
            // Linux limits a thread name to 16 bytes with its terminating zero, which is why the
            // expected name below is cut to 15 characters.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            delete t;
            std::lock_guard lock(mutex);
            releasedOn.emplace_back(name);
            changed.notify_all();
        });
    };
    PlatformExecutor executor(hooks);
    PreparedTilePtr tile = waitFor(executor.prepare(job(1), nullptr, 0));
    ASSERT_NE(tile, nullptr);
    PreparedTilePtr copy = tile;
    tile.reset();
    EXPECT_TRUE(releasedOn.empty());  // still held
    // The last reference goes here, on the test thread, but the deleter runs on the worker some
    // time later, so the test has to wait for it.
    copy.reset();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return releasedOn.size() == 1; }));
        EXPECT_EQ(releasedOn[0], std::string(PlatformExecutor::kWorkerThreadName).substr(0, 15));
    }

    // Once the worker is gone, a tile is released where it is dropped.
    PreparedTilePtr kept = waitFor(executor.prepare(job(2), nullptr, 0));
    executor.dispose();
    // Must come before the lock below: the deleter now runs inside reset() on this thread and
    // takes the same mutex, so locking first would deadlock. Because it runs in place, no wait is
    // needed before the check.
    kept.reset();
    std::lock_guard lock(mutex);
    ASSERT_EQ(releasedOn.size(), 2u);
    char here[16] = {};
    pthread_getname_np(pthread_self(), here, sizeof here);
    EXPECT_EQ(releasedOn[1], std::string(here));
}

}  // namespace
}  // namespace cartoweave
