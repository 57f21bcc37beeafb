/*
 * Moves a clock by hand and checks which timers fire, in what order, and when a sleeping coroutine
 * resumes. On the ManualClock time passes through advance(), so delays are exact and cost no real
 * waiting. The handle a timer call returns keeps that timer alive, so a test holds on to each one
 * it expects to fire; one test checks the same rule on the system's timers, by running the event
 * loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <vector>

#include "platform/time/clock.h"

using namespace korvelan;
using namespace std::chrono_literals;

TEST(ManualClock, FiresTimersInDueOrderAndMovesBothClocks) {
    ManualClock clock;
    const auto wall0 = clock.now();
    std::vector<std::string> fired;
    auto late = clock.singleShot(300ms, [&] { fired.push_back("late"); });
    auto early = clock.singleShot(100ms, [&] { fired.push_back("early"); });
    auto every = clock.periodic(120ms, [&] { fired.push_back("tick"); });

    // The timers fall due at 100, 120, 240 and 300 ms. 250 reaches the first three; 60 more reach
    // 310, short of the tick at 360.
    clock.advance(250ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "tick", "tick"}));
    clock.advance(60ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "tick", "tick", "late"}));
    EXPECT_EQ(clock.now() - wall0, 310ms);
    EXPECT_FALSE(late->isActive());
    EXPECT_TRUE(every->isActive());
}

TEST(ManualClock, DestroyedOrCancelledTimersNeverFire) {
    ManualClock clock;
    int count = 0;
    auto a = clock.singleShot(10ms, [&] { ++count; });
    a->cancel();
    clock.singleShot(10ms, [&] { ++count; });  // handle dropped at once
    // Declared before the timer is made because the callback reaches its own handle through it.
    std::unique_ptr<Timer> self;
    self = clock.periodic(10ms, [&] {
        ++count;
        self->cancel();  // a periodic callback that stops itself
    });
    clock.advance(100ms);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SystemTimers, ADestroyedTimerNeverFires) {
    int count = 0;
    auto kept = systemTimers().singleShot(0ms, [&] { count += 10; });
    systemTimers().singleShot(0ms, [&] { ++count; });  // handle dropped at once
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(count, 10);
}

TEST(ManualClock, SleepResumesACoroutineWhenTheClockAdvances) {
    ManualClock clock;
    bool done = false;
    // The lambda outlives the coroutine's suspension: the frame reads its captures.
    auto body = [&]() -> QCoro::Task<> {
        co_await sleepFor(clock, 250ms);
        done = true;
    };
    auto task = body();
    EXPECT_FALSE(done);
    clock.advance(249ms);
    EXPECT_FALSE(done);
    clock.advance(1ms);
    EXPECT_TRUE(done);
}
