// The worker primitive: handshake, message order, moved buffers, the offer
// slot, the exit notice on a fatal error and the cooperative stop.
#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cartoweave/src/core/executor.h"
#include "cartoweave/src/core/worker.h"
#include "cartoweave/src/core/worker_executor.h"
#include "cartoweave/src/qt/qt_event_loop.h"
#include "tests/cartoweave/support/wait.h"

namespace cartoweave {
namespace {

using cartoweave::testing::pumpUntil;

// Holds the worker inside a message while closed; tells when it is inside.
struct Gate {
    std::mutex mutex;
    // Serves two kinds of waiter, the worker waiting for the gate to open and the test waiting for
    // the worker to arrive. Each change therefore notifies all of them, and each waiter checks its
    // own condition.
    std::condition_variable changed;
    bool open = true;
    int inside = 0;

    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    void release() {
        {
            // The lock ends before the notification, so a woken thread does not run straight into
            // a mutex that is still held.
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Reports its arrival before it waits, so the test can tell that the worker is held inside a
    // message. If the gate is open, the call passes straight through.
    void pass() {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --inside;
    }
    // Blocks the owner without pumping its event loop, so callbacks bound for the owner are not
    // delivered meanwhile. After 20 seconds it returns false, so a stuck worker fails the test
    // instead of hanging it.
    bool waitInside() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return inside > 0; });
    }
};

// What the owner heard, in order.
struct Heard {
    // Has no lock, because the tests read it on the owner thread, between pumps of the loop that
    // delivers the callbacks.
    std::vector<std::string> events;
    // The callbacks capture this, so a Heard has to outlive its worker. The tests declare it
    // first, which means it is destroyed last.
    Worker<std::string, std::string>::Listener listener() {
        Worker<std::string, std::string>::Listener l;
        l.ready = [this] { events.push_back("ready"); };
        l.message = [this](std::string m) { events.push_back(m); };
        l.refused = [this](std::string m) { events.push_back("refused " + m); };
        l.exited = [this] { events.push_back("exited"); };
        return l;
    }
};

using TextWorker = Worker<std::string, std::string>;

TEST(Worker, HandshakeFirstThenMessagesInOrderOnANamedThread) {
    Heard heard;
    auto worker = TextWorker::start(
        qtEventLoop(), "cartoweave labels",
        [](TextWorker::Context& context) {
            // Linux limits a thread name to 15 characters and a terminating null. The 17
            // characters of "cartoweave labels" are therefore cut to "cartoweave labe", the text
            // expected below.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            // Sent before the first receive, so it has to arrive between the ready notice and the
            // answers to "a" and "b".
            context.reply(std::string("name ") + name);
            while (auto m = context.receive()) context.reply("got " + *m);
        },
        heard.listener());
    ASSERT_NE(worker, nullptr);
    // Sent before the handshake: they wait and arrive after it, in order.
    EXPECT_FALSE(worker->ready());
    worker->send("a");
    worker->send("b");
    ASSERT_TRUE(pumpUntil([&] { return heard.events.size() == 4; }));
    EXPECT_TRUE(worker->ready());
    EXPECT_EQ(heard.events, (std::vector<std::string>{"ready", "name cartoweave labe", "got a", "got b"}));
    worker->send("c");
    ASSERT_TRUE(pumpUntil([&] { return heard.events.size() == 5; }));
    EXPECT_EQ(heard.events.back(), "got c");
}

TEST(Worker, BuffersMoveAcrossWithoutACopy) {
    using BufferWorker = Worker<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;
    std::vector<std::vector<std::uint8_t>> back;
    BufferWorker::Listener listener;
    listener.message = [&](std::vector<std::uint8_t> b) { back.push_back(std::move(b)); };
    auto worker = BufferWorker::start(
        qtEventLoop(), "buffers",
        [](BufferWorker::Context& context) {
            // The loop ends when receive returns nothing, which lets the thread finish.
            while (auto b = context.receive()) {
                // Changes the bytes in place, from 7 to 8, which proves that the worker really
                // handled this buffer.
                for (auto& byte : *b) byte = static_cast<std::uint8_t>(byte + 1);
                context.reply(std::move(*b));
            }
        },
        std::move(listener));
    ASSERT_NE(worker, nullptr);
    std::vector<std::uint8_t> pixels(1 << 20, 7);
    // Noted before the move. Moving a vector hands over its storage, so finding the same address
    // at the end means that no step made a copy.
    const std::uint8_t* storage = pixels.data();
    worker->send(std::move(pixels));
    EXPECT_TRUE(pixels.empty());  // NOLINT(bugprone-use-after-move): the sender is left without it
    ASSERT_TRUE(pumpUntil([&] { return back.size() == 1; }));
    EXPECT_EQ(back[0].data(), storage);  // the same storage, there and back
    EXPECT_EQ(back[0].size(), 1u << 20);
    EXPECT_EQ(back[0][12345], 8);
}

TEST(Worker, ExitNoticeFollowsTheLastReplyWhateverEndsTheThread) {
    struct Case {
        const char* name;
        bool fatal;
    };
    for (const Case c : {Case{"fatal error", true}, Case{"entry returns", false}}) {
        SCOPED_TRACE(c.name);
        Heard heard;
        auto worker = TextWorker::start(
            qtEventLoop(), "ending",
            [fatal = c.fatal](TextWorker::Context& context) {
                auto m = context.receive();
                // The reply goes out before the thread ends in either way, so it has to be heard
                // before the exit notice.
                context.reply("last " + *m);
                if (fatal) throw std::runtime_error("worker lost");
            },
            heard.listener());
        ASSERT_NE(worker, nullptr);
        worker->send("x");
        // The check for empty comes first because back() must not be called on an empty vector.
        ASSERT_TRUE(pumpUntil([&] { return !heard.events.empty() && heard.events.back() == "exited"; }));
        EXPECT_EQ(heard.events, (std::vector<std::string>{"ready", "last x", "exited"}));
        EXPECT_TRUE(worker->finished());
        worker->send("y");  // to an ended worker: dropped, nothing breaks
    }
}

TEST(Worker, StopLetsTheMessageInHandFinishAndSilencesTheWorker) {
    Gate gate;
    gate.close();
    Heard heard;
    // Needs no mutex, because the test reads it only after finished() has become true.
    std::vector<std::string> handled;  // written by the worker, read after it ended
    auto worker = TextWorker::start(
        qtEventLoop(), "stopping",
        [&](TextWorker::Context& context) {
            while (auto m = context.receive()) {
                gate.pass();
                handled.push_back(*m);
                context.reply("done " + *m);
            }
        },
        heard.listener());
    ASSERT_NE(worker, nullptr);
    worker->send("in hand");
    worker->send("waiting");
    // Makes sure that the first message is in hand and the second still queued when the stop
    // arrives.
    ASSERT_TRUE(gate.waitInside());
    // The ready notice has to be delivered before stop(), which silences the worker; otherwise it
    // might not be among the events expected below.
    ASSERT_TRUE(pumpUntil([&] { return worker->ready(); }));
    // Stopping comes before the gate opens. Otherwise the worker could finish the first message
    // and pick up "waiting" before it learns of the stop.
    worker->stop();
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return worker->finished(); }));
    // One more round of events gives a stray reply or exit notice the chance to show up before the
    // check.
    cartoweave::testing::pumpEvents();
    EXPECT_EQ(handled, std::vector<std::string>{"in hand"});
    EXPECT_EQ(heard.events, std::vector<std::string>{"ready"});  // neither its reply nor an exit notice
    worker.reset();                                              // joins a thread that has ended
}

TEST(Worker, OfferIsTakenAfterSentMessagesAndCanBeTakenBack) {
    Gate gate;
    gate.close();
    Heard heard;
    std::vector<std::string> handled;
    // Needed here because the test looks at handled while the worker is still running.
    std::mutex handledMutex;
    // Declared after everything the entry captures by reference, so the worker is destroyed first
    // and those objects outlive its thread.
    auto worker = TextWorker::start(
        qtEventLoop(), "offers",
        [&](TextWorker::Context& context) {
            while (auto m = context.receive()) {
                // Passes the gate before taking the lock, so a worker held at the gate does not
                // keep the test from reading handled.
                gate.pass();
                std::lock_guard lock(handledMutex);
                handled.push_back(*m);
            }
        },
        heard.listener());
    ASSERT_NE(worker, nullptr);
    worker->send("first");
    ASSERT_TRUE(gate.waitInside());

    // One offer at a time; a second one stays with the caller.
    std::string offered = "offer 1";
    // The worker is held inside "first", so the offer stays in its slot and the next steps do not
    // depend on timing.
    EXPECT_TRUE(worker->offer(std::move(offered)));
    std::string other = "offer 2";
    EXPECT_FALSE(worker->offer(std::move(other)));
    // Despite the std::move, a rejected offer is left untouched, so the caller can still use it.
    EXPECT_EQ(other, "offer 2");
    // Taken back while the worker is busy, then offered again behind a
    // message sent later, which still goes first.
    std::optional<std::string> back = worker->withdraw();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, "offer 1");
    EXPECT_FALSE(worker->hasOffer());
    EXPECT_TRUE(worker->offer(std::move(*back)));
    // Sent after the offer but handled before it, as the order checked at the end shows: the slot
    // has to wait until the sent messages are done.
    worker->send("sent later");

    gate.release();
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(handledMutex);
        return handled.size() == 3;
    }));
    EXPECT_FALSE(worker->hasOffer());
    EXPECT_FALSE(worker->withdraw().has_value());  // taken: too late
    // The worker is still alive at this point, so the final look at handled takes the lock as
    // well.
    std::lock_guard lock(handledMutex);
    EXPECT_EQ(handled, (std::vector<std::string>{"first", "sent later", "offer 1"}));
}

TEST(Worker, AnOfferWhoseCallerGaveUpComesBackUntaken) {
    Gate gate;
    gate.close();
    Heard heard;
    auto worker = TextWorker::start(
        qtEventLoop(), "refusing",
        [&](TextWorker::Context& context) {
            while (auto m = context.receive()) {
                gate.pass();
                context.reply("did " + *m);
            }
        },
        heard.listener());
    ASSERT_NE(worker, nullptr);
    worker->send("busy");
    ASSERT_TRUE(gate.waitInside());
    auto token = std::make_shared<CancellationToken>();
    EXPECT_TRUE(worker->offer("unwanted", token));
    // Cancelled while the worker is busy, so the token is already cancelled when the worker comes
    // to the slot.
    token->cancel();
    // The worker decides on its own, with the owner not looking.
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return heard.events.size() == 3; }));
    // The offer comes back with its own text through refused, and no "did unwanted" appears, so it
    // was not handled.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"ready", "did busy", "refused unwanted"}));
    // A refusal does not end the worker: the next message is handled as usual.
    worker->send("next");
    ASSERT_TRUE(pumpUntil([&] { return heard.events.size() == 4; }));
    EXPECT_EQ(heard.events.back(), "did next");
}

}  // namespace
}  // namespace cartoweave

namespace cartoweave {
namespace {

TEST(WorkerExecutor, RunsJobsInOrderOnItsThreadAndCompletesThemOnTheOwner) {
    WorkerExecutor executor(qtEventLoop(), "test-executor");
    const pthread_t owner = pthread_self();
    std::vector<Task<pthread_t>> jobs;
    std::vector<int> order;  // written by the worker only, read after
    for (int i = 0; i < 3; ++i) {
        // Each job returns the id of the thread it ran on, which the checks below compare with the
        // owner's and with each other.
        jobs.push_back(offload(executor, [&order, i] {
            order.push_back(i);
            return pthread_self();
        }));
    }
    bool completedHere = true;
    // Records the thread on which the completion runs, which has to be the owner's although the
    // job ran elsewhere.
    jobs.back().onReady([&] { completedHere = pthread_equal(pthread_self(), owner) != 0; });
    for (auto& job : jobs) {
        EXPECT_FALSE(pthread_equal(cartoweave::testing::waitFor(job), owner));
        EXPECT_TRUE(pthread_equal(job.result(), jobs.front().result()));  // one thread
    }
    EXPECT_TRUE(completedHere);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Still 1 after three jobs, so this does not count jobs.
    EXPECT_EQ(executor.started(), 1);
    EXPECT_EQ(executor.pending(), 0u);

    // A failure reaches the awaiting task as the job raised it.
    Task<int> failing = offload(executor, []() -> int { throw std::runtime_error("undecodable"); });
    ASSERT_TRUE(pumpUntil([&] { return failing.isReady(); }));
    EXPECT_TRUE(failing.failed());
}

TEST(WorkerExecutor, JobsLeftAtDestructionFailAsAbandoned) {
    Gate gate;
    gate.close();
    // Declared outside the block so that both tasks can still be examined once the executor is
    // gone.
    Task<int> held;
    Task<int> waiting;
    {
        WorkerExecutor executor(qtEventLoop(), "test-executor");
        held = offload(executor, [&gate] {
            gate.pass();
            return 1;
        });
        waiting = offload(executor, [] { return 2; });
        // The first job is now in hand and held at the gate, so the second is certain to be still
        // waiting when the executor is destroyed.
        ASSERT_TRUE(gate.waitInside());
        // The owner is about to block in the destructor until the job in hand returns, so another
        // thread has to open the gate.
        std::thread opener([&gate] { gate.release(); });
        opener.detach();
    }  // waits for the job in hand; neither completion runs
    // This job did run and return 1, but its completion is due on the owner, which was inside the
    // destructor, so its task fails like the one that did not start.
    EXPECT_TRUE(held.failed());
    EXPECT_TRUE(waiting.failed());
}

}  // namespace
}  // namespace cartoweave
