/*
 * Drives a poller with a hand-moved clock and a settable lifecycle, so that periods pass without
 * real waiting. The fixture's callbacks count ticks and resume actions, and its guard flag can be
 * flipped between advances; the tests compare those counts as they go.
 */
#include <gtest/gtest.h>

#include "application/components/foreground_poller.h"

using namespace korvelan;
using namespace std::chrono_literals;

namespace {
struct Fixture {
    ManualClock clock;
    Lifecycle lifecycle;
    bool guard = true;
    int ticks = 0;
    int resumes = 0;
    // Declared last because it takes the clock and lifecycle and its callbacks use the members
    // above: they are built before it and destroyed after it.
    ForegroundPoller poller{1000ms, [this] { return guard; }, [this] { ++ticks; }, [this] { ++resumes; }, lifecycle,
                            clock};
};
}  // namespace

TEST(ForegroundPoller, TicksOnlyInForegroundAndWhileTheGuardHolds) {
    Fixture f;
    f.poller.start();
    f.clock.advance(3000ms);
    EXPECT_EQ(f.ticks, 3);
    f.guard = false;
    f.clock.advance(2000ms);
    EXPECT_EQ(f.ticks, 3);  // skipped, not delayed
    f.guard = true;
    f.clock.advance(1000ms);
    EXPECT_EQ(f.ticks, 4);
    f.lifecycle.setState(LifecycleState::Hidden);
    EXPECT_FALSE(f.poller.isArmed());
    f.clock.advance(5000ms);
    EXPECT_EQ(f.ticks, 4);
    EXPECT_EQ(f.resumes, 0);
}

TEST(ForegroundPoller, StartedInBackgroundWaitsForResumeWhichRestartsThePeriod) {
    Fixture f;
    f.lifecycle.setState(LifecycleState::Inactive);
    f.poller.start();
    f.clock.advance(5000ms);
    EXPECT_EQ(f.ticks, 0);
    f.clock.advance(400ms);
    // Resumed at 5400 ms, the next tick is due at 6400 ms; a period still counted from the start
    // would tick at 6000 ms, within the 999 ms advance.
    f.lifecycle.setState(LifecycleState::Resumed);
    EXPECT_EQ(f.resumes, 1);
    f.clock.advance(999ms);
    EXPECT_EQ(f.ticks, 0);  // one full period after the notification
    f.clock.advance(1ms);
    EXPECT_EQ(f.ticks, 1);

    f.guard = false;
    f.lifecycle.setState(LifecycleState::Hidden);
    f.lifecycle.setState(LifecycleState::Resumed);
    EXPECT_EQ(f.resumes, 1);  // no resume action while the guard is false
    EXPECT_TRUE(f.poller.isArmed());
}

TEST(ForegroundPoller, SecondStartAndDispose) {
    Fixture f;
    f.poller.start();
    // A repeated start must add neither a second observer nor a second timer.
    f.poller.start();
    EXPECT_EQ(f.lifecycle.observerCount(), 1u);
    EXPECT_EQ(f.clock.pendingTimers(), 1u);
    f.poller.dispose();
    EXPECT_EQ(f.lifecycle.observerCount(), 0u);
    EXPECT_EQ(f.clock.pendingTimers(), 0u);
    f.clock.advance(5000ms);
    EXPECT_EQ(f.ticks, 0);
}
