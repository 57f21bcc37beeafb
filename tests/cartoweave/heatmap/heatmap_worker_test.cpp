// The heat-map worker: the shared start, job numbers, a worker that dies
// while running, a failed start that makes every job run inline, failed jobs
// and disposal. The owner's loop is a plain queue, so the test needs no Qt
// and runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "cartoweave/src/core/worker.h"
#include "cartoweave/src/grid/heatmap_worker.h"
#include "tests/cartoweave/support/queue_loop.h"

namespace cartoweave {
namespace {

using cartoweave::testing::QueueLoop;

// Holds the worker inside a job while closed.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool inside = false;
    // Left the job, opened or not; a closed gate gives up after a while, so
    // that an owner waiting for the job in hand stalls without hanging.
    bool left = false;

    void pass() {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
        left = true;
        changed.notify_all();
    }
    bool hasLeft() {
        std::lock_guard lock(mutex);
        return left;
    }
    void waitLeft() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return left; });
    }
    void waitInside() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return inside; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

// A job marked by its origin x, answered with where it ran: `left` is the
// mark, `top` is 1 off the owner's thread.
HeatmapJob marked(double mark) {
    HeatmapJob job;
    job.originX = mark;
    return job;
}

// What each job's answer was, by mark; -1 for nothing.
struct Answers {
    std::map<double, double> where;
    HeatmapAnswer forJob(double mark) {
        return [this, mark](std::optional<HeatmapResult> result) { where[mark] = result ? result->top : -1; };
    }
    bool has(double mark) const { return where.count(mark) != 0; }
};

constexpr double kOffThread = 1, kInline = 0, kNothing = -1;

PlatformHeatmapWorker::Hooks markingHooks(std::thread::id owner) {
    PlatformHeatmapWorker::Hooks hooks;
    hooks.render = [owner](const HeatmapJob& job) -> std::optional<HeatmapResult> {
        if (job.originX == 66) throw HeatmapWorkerFatal("worker dies");
        if (job.originX == 13) throw std::runtime_error("job fails");
        HeatmapResult result;
        result.left = job.originX;
        result.top = std::this_thread::get_id() == owner ? kInline : kOffThread;
        return result;
    };
    return hooks;
}

TEST(HeatmapWorker, JobsDuringTheStartShareItAndAreNumberedInOrder) {
    auto loop = std::make_shared<QueueLoop>();
    PlatformHeatmapWorker worker(loop, markingHooks(std::this_thread::get_id()));
    Answers answers;
    worker.render(marked(1), answers.forJob(1));
    worker.render(marked(2), answers.forJob(2));
    EXPECT_EQ(worker.jobsSent(), 0);  // nothing is sent before the worker runs
    ASSERT_TRUE(loop->pumpUntil([&] { return answers.has(1) && answers.has(2); }));
    EXPECT_EQ(answers.where[1], kOffThread);
    EXPECT_EQ(answers.where[2], kOffThread);
    EXPECT_EQ(worker.startedWorkers(), 1);
    EXPECT_EQ(worker.jobsSent(), 2);

    // A job that fails gives nothing and leaves the worker running.
    worker.render(marked(13), answers.forJob(13));
    worker.render(marked(3), answers.forJob(3));
    ASSERT_TRUE(loop->pumpUntil([&] { return answers.has(3); }));
    EXPECT_EQ(answers.where[13], kNothing);
    EXPECT_EQ(answers.where[3], kOffThread);
    EXPECT_EQ(worker.startedWorkers(), 1);
}

TEST(HeatmapWorker, AWorkerThatDiesFailsItsJobsAndTheNextJobStartsANewOne) {
    auto loop = std::make_shared<QueueLoop>();
    PlatformHeatmapWorker worker(loop, markingHooks(std::this_thread::get_id()));
    Answers answers;
    worker.render(marked(1), answers.forJob(1));
    worker.render(marked(66), answers.forJob(66));
    worker.render(marked(2), answers.forJob(2));  // sent to the dying worker
    ASSERT_TRUE(loop->pumpUntil([&] { return answers.has(66) && answers.has(2); }));
    EXPECT_EQ(answers.where[1], kOffThread);
    EXPECT_EQ(answers.where[66], kNothing);
    EXPECT_EQ(answers.where[2], kNothing);

    worker.render(marked(4), answers.forJob(4));
    ASSERT_TRUE(loop->pumpUntil([&] { return answers.has(4); }));
    EXPECT_EQ(answers.where[4], kOffThread);
    EXPECT_EQ(worker.startedWorkers(), 2);
    EXPECT_EQ(worker.jobsSent(), 4);  // numbers are never reused
    EXPECT_FALSE(worker.runsInline());
}

TEST(HeatmapWorker, AFailedStartMakesEveryJobRunInline) {
    struct Case {
        const char* name;
        bool failSpawn;
        bool dieAtStart;
        int started;
    };
    for (const Case& c : {Case{"cannot start", true, false, 0}, Case{"dies before announcing", false, true, 1}}) {
        SCOPED_TRACE(c.name);
        auto loop = std::make_shared<QueueLoop>();
        auto hooks = markingHooks(std::this_thread::get_id());
        if (c.failSpawn) hooks.failSpawn = [] { return true; };
        if (c.dieAtStart) hooks.startup = [] { throw HeatmapWorkerFatal("no memory for the worker"); };
        PlatformHeatmapWorker worker(loop, hooks);
        Answers answers;
        worker.render(marked(1), answers.forJob(1));
        worker.render(marked(2), answers.forJob(2));
        ASSERT_TRUE(loop->pumpUntil([&] { return answers.has(1) && answers.has(2); }));
        EXPECT_EQ(answers.where[1], kInline);
        EXPECT_EQ(answers.where[2], kInline);

        worker.render(marked(3), answers.forJob(3));
        worker.render(marked(13), answers.forJob(13));
        EXPECT_EQ(answers.where[3], kInline);  // at once, on this thread
        EXPECT_EQ(answers.where[13], kNothing);
        EXPECT_TRUE(worker.runsInline());
        EXPECT_EQ(worker.startedWorkers(), c.started);
    }
}

// A worker whose first job is held inside its pass until the gate opens.
struct HeldPass {
    std::shared_ptr<QueueLoop> loop = std::make_shared<QueueLoop>();
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<PlatformHeatmapWorker> worker;
    Answers answers;

    // Whether the first job got inside its pass.
    bool start() {
        auto hooks = markingHooks(std::this_thread::get_id());
        auto render = hooks.render;
        hooks.render = [gate = gate, render](const HeatmapJob& job) {
            gate->pass();
            return render(job);
        };
        worker = std::make_unique<PlatformHeatmapWorker>(loop, hooks);
        worker->render(marked(1), answers.forJob(1));
        if (!loop->pumpUntil([&] { return worker->jobsSent() == 1; })) return false;
        gate->waitInside();
        return true;
    }
};

TEST(HeatmapWorker, DisposingFailsPendingJobsAndDropsLateReplies) {
    HeldPass held;
    ASSERT_TRUE(held.start());
    auto& [loop, gate, worker, answers] = held;
    worker->dispose();
    EXPECT_EQ(answers.where[1], kNothing);
    worker->render(marked(2), answers.forJob(2));
    EXPECT_EQ(answers.where[2], kNothing);

    // The worker finishes the job in hand; its reply reaches no one, and the
    // released handle ends the thread.
    gate->release();
    worker.reset();
    ASSERT_TRUE(loop->pumpUntil([&] { return answers.where.size() == 2; }));
    EXPECT_EQ(answers.where[1], kNothing);
}

// A map disposed in the middle of a pass lets go of the worker at once:
// the owner's thread does not wait for the pass, which ends on its own.
TEST(HeatmapWorker, ReleasingTheWorkerMidPassDoesNotWaitForThePass) {
    HeldPass held;
    ASSERT_TRUE(held.start());
    auto& [loop, gate, worker, answers] = held;

    worker->dispose();
    worker.reset();
    EXPECT_FALSE(gate->hasLeft()) << "the owner waited for the pass in hand";
    EXPECT_EQ(answers.where[1], kNothing);

    // The pass ends on its own thread once it may.
    gate->release();
    gate->waitLeft();
    EXPECT_TRUE(gate->hasLeft());
}

}  // namespace
}  // namespace cartoweave
