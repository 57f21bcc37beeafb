/*
 * Checks how results and errors pass from a Promise or an executor through awaiting coroutines to
 * the Task the caller reads. Most tests hold a Promise, start a coroutine that suspends on its
 * task, then settle the promise and read the outcome straight away, because settling resumes the
 * waiters before it returns. The last part counts copies to pin down when an awaited result is
 * moved and when it is copied.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <stdexcept>

#include "cartoweave/src/core/executor.h"
#include "cartoweave/src/core/task.h"
#include "tests/support/run_task.h"

using namespace cartoweave;

namespace {

Task<int> twice(Task<int> input) {
    const int v = co_await input;
    co_return 2 * v;
}

// Throws only after it was resumed, so the error belongs to this coroutine's task and not to the
// awaited one.
Task<void> failing(Task<int> input) {
    co_await input;
    throw std::runtime_error("after await");
}

}  // namespace

TEST(Task, EveryAwaiterReceivesTheSameResult) {
    Promise<int> source;
    Task<int> a = twice(source.task());
    Task<int> b = twice(source.task());
    EXPECT_FALSE(a.isReady());
    source.setValue(21);
    source.setValue(99);  // a result is set once
    // 2 * 21; had the second setValue counted, this would be 198.
    EXPECT_EQ(a.result(), 42);
    EXPECT_EQ(b.result(), 42);
    EXPECT_EQ(twice(Task<int>::fromValue(1)).result(), 2);  // already ready: no suspension
}

TEST(Task, ErrorsTravelToTheAwaiter) {
    Promise<int> source;
    Task<void> t = failing(source.task());
    source.setValue(1);
    EXPECT_THROW(t.result(), std::runtime_error);

    // The stored exception is raised again at the co_await inside twice, which ends that coroutine
    // before it multiplies.
    Task<int> rejected = twice(Task<int>::fromException(std::make_exception_ptr(std::logic_error("no"))));
    EXPECT_TRUE(rejected.failed());
    EXPECT_THROW(rejected.result(), std::logic_error);
}

TEST(Task, OffloadCarriesResultsAndErrors) {
    InlineExecutor executor;
    EXPECT_EQ(offload(executor, [] { return 5; }).result(), 5);
    EXPECT_THROW(offload(executor, []() -> int { throw std::runtime_error("io"); }).result(), std::runtime_error);
    int ran = 0;
    offload(executor, [&] { ++ran; }).result();
    EXPECT_EQ(ran, 1);
}

TEST(Task, ApplicationCoroutinesCanAwaitEngineTasks) {
    Promise<int> source;
    auto app = [](Task<int> engine) -> QCoro::Task<int> { co_return (co_await engine) + 1; };
    QCoro::Task<int> running = app(source.task());
    source.setValue(41);
    EXPECT_EQ(korvelan::testing::runTask(std::move(running)), 42);
}

TEST(Task, ADroppedPromiseFailsItsWaitersInsteadOfParkingThem) {
    Task<int> waiting;
    {
        Promise<int> source;
        // Copies share one state, so the waiter fails only when the last of them is gone, here at
        // the end of the block.
        Promise<int> copy = source;
        waiting = twice(source.task());
    }
    ASSERT_TRUE(waiting.isReady());
    EXPECT_THROW(waiting.result(), BrokenPromise);
}

namespace {

// Counts its copies; moves are free.
struct Counted {
    static inline int copies = 0;
    int value = 0;
    explicit Counted(int v) : value(v) {}
    Counted(const Counted& other) : value(other.value) { ++copies; }
    Counted& operator=(const Counted& other) {
        value = other.value;
        ++copies;
        return *this;
    }
    Counted(Counted&&) = default;
    Counted& operator=(Counted&&) = default;
    ~Counted() = default;
};

Task<Counted> produce(Task<int> input) {
    const int v = co_await input;
    co_return Counted(v);
}

Task<int> consume(Task<int> input) {
    // The task from produce is a temporary with no other holder, so its result can be moved out.
    Counted c = co_await produce(std::move(input));
    co_return c.value;
}

Task<int> consumeShared(Task<Counted> shared) {
    Counted c = co_await shared;
    co_return c.value;
}

}  // namespace

TEST(Task, ASoleAwaiterReceivesTheResultWithoutACopy) {
    Counted::copies = 0;
    Promise<int> source;
    Task<int> done = consume(source.task());
    source.setValue(5);
    EXPECT_EQ(done.result(), 5);
    EXPECT_EQ(Counted::copies, 0);

    // Other holders may still read a shared result: each awaiter gets a copy.
    Promise<int> again;
    Task<Counted> shared = produce(again.task());
    Task<int> a = consumeShared(shared);
    Task<int> b = consumeShared(shared);
    again.setValue(7);
    EXPECT_EQ(a.result(), 7);
    EXPECT_EQ(b.result(), 7);
    EXPECT_EQ(shared.result().value, 7);
    // One copy for each of the two awaiters; reading the value through shared.result() adds none.
    EXPECT_EQ(Counted::copies, 2);
}
