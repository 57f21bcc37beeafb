/*
 * Checks that a shared task runs its work once and hands the one outcome, value or failure, to all
 * who wait for it. Small coroutines sleep on a manual clock, so nothing settles until a test
 * advances it by 10 ms. Each waiter notes what it got as text in a common list, which the tests
 * then compare.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "application/api/shared_task.h"
#include "platform/time/clock.h"

using namespace korvelan;
using namespace std::chrono_literals;

namespace {

// The counter goes up when the body starts, so a second run for another waiter would show.
QCoro::Task<int> valueLater(ManualClock& clock, int value, int* runs) {
    ++*runs;
    co_await sleepFor(clock, 10ms);
    co_return value;
}

QCoro::Task<int> failureLater(ManualClock& clock) {
    co_await sleepFor(clock, 10ms);
    throw std::runtime_error("refused");
}

QCoro::Task<> await(SharedTask<int> shared, std::vector<std::string>* outcomes) {
    try {
        outcomes->push_back(std::to_string(co_await shared));
    } catch (const std::exception& e) {
        outcomes->push_back(e.what());
    }
}

}  // namespace

TEST(SharedTask, EveryWaiterGetsTheOneResult) {
    ManualClock clock;
    int runs = 0;
    std::vector<std::string> outcomes;
    bool settledBeforeWaiters = false;
    // The callback sees an empty list only if it runs before the first waiter is resumed.
    SharedTask<int> shared(valueLater(clock, 7, &runs), [&] { settledBeforeWaiters = outcomes.empty(); });
    for (int i = 0; i < 3; ++i) await(shared, &outcomes);
    EXPECT_EQ(shared.waiterCount(), 3u);
    EXPECT_FALSE(shared.isSettled());

    clock.advance(10ms);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(settledBeforeWaiters);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"7", "7", "7"}));
    // A late waiter reads the kept result at once.
    await(shared, &outcomes);
    EXPECT_EQ(outcomes.back(), "7");
}

TEST(SharedTask, EveryWaiterGetsTheOneFailure) {
    ManualClock clock;
    std::vector<std::string> outcomes;
    SharedTask<int> shared(failureLater(clock));
    await(shared, &outcomes);
    await(shared, &outcomes);
    clock.advance(10ms);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"refused", "refused"}));
}

// A task that never suspends is finished before the constructor returns, so the callback has
// already run by then and may not rely on the new object being assigned.
TEST(SharedTask, TaskEndingAtOnceSettlesInTheConstructor) {
    int settled = 0;
    SharedTask<int> shared([]() -> QCoro::Task<int> { co_return 3; }(), [&] { ++settled; });
    EXPECT_TRUE(shared.isSettled());
    EXPECT_EQ(settled, 1);
    std::vector<std::string> outcomes;
    await(shared, &outcomes);
    EXPECT_EQ(outcomes, std::vector<std::string>{"3"});
}
