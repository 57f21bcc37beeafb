// The program's one frame clock: however many wait, one wake a display
// frame, none when nobody waits; the pace of the fastest display waiting,
// and the slower one's again once the faster has gone. Driven by a manual
// clock whose wakes are counted.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/time/clock.h"
#include "platform/ui/frame_clock.h"

using namespace korvelan;
using namespace std::chrono_literals;

namespace {

// The manual clock's timers, counting the wakes they make.
class CountedTimers final : public TimerSource {
public:
    explicit CountedTimers(ManualClock& clock) : _clock(clock) {}
    int wakes = 0;

    std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) override {
        return _clock.singleShot(delay, [this, callback = std::move(callback)] {
            ++wakes;
            callback();
        });
    }
    std::unique_ptr<Timer> periodic(Duration period, std::function<void()> callback) override {
        return _clock.periodic(period, [this, callback = std::move(callback)] {
            ++wakes;
            callback();
        });
    }

private:
    ManualClock& _clock;
};

template <typename Length>
double milliseconds(Length length) {
    return std::chrono::duration<double, std::milli>(length).count();
}

struct Driven {
    ManualClock manual;
    CountedTimers timers{manual};
    FrameClock frames{manual, timers};

    // The frames run while `ms` go by, one ms at a time.
    int run(int ms) {
        const auto before = frames.framesRun();
        for (int i = 0; i < ms; ++i) manual.advance(1ms);
        return int(frames.framesRun() - before);
    }
};

}  // namespace

TEST(FrameClock, SeveralWaitingWakeTheProgramOnceAFrame) {
    Driven d;
    std::vector<std::vector<SteadyTime>> calls(3);
    std::vector<std::unique_ptr<FrameClock::Subscription>> waiting;
    for (auto& times : calls) waiting.push_back(d.frames.everyFrame([&times](SteadyTime t) { times.push_back(t); }));
    EXPECT_TRUE(d.frames.ticking());
    EXPECT_EQ(d.manual.pendingTimers(), 1u);

    const int frames = d.run(1000);
    EXPECT_GE(frames, 59);
    EXPECT_LE(frames, 60);
    EXPECT_EQ(d.timers.wakes, frames);
    for (const auto& times : calls) {
        ASSERT_EQ(int(times.size()), frames);
        // All at the same wakes, each told the start of its own frame, one after another.
        EXPECT_EQ(times, calls[0]);
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_NEAR(milliseconds(times[i] - times[i - 1]), 1000.0 / 60, 0.01);
            EXPECT_EQ(d.frames.frameStart(times[i]), times[i]);
        }
    }

    // Nobody waits: no wake at all.
    waiting.clear();
    EXPECT_FALSE(d.frames.ticking());
    EXPECT_EQ(d.manual.pendingTimers(), 0u);
    EXPECT_EQ(d.run(500), 0);
}

TEST(FrameClock, AFasterScreensWaiterLeavingRestoresTheSlowerPace) {
    Driven d;
    int slow = 0, fast = 0;
    auto onSlow = d.frames.everyFrame([&](SteadyTime) { ++slow; }, 60);
    auto onFast = d.frames.everyFrame([&](SteadyTime) { ++fast; }, 144);
    d.run(5);
    // Both at the faster screen's frames, in one wake each.
    slow = fast = d.timers.wakes = 0;
    const int together = d.run(1000);
    EXPECT_NEAR(together, 144, 1);
    EXPECT_EQ(slow, together);
    EXPECT_EQ(fast, together);
    EXPECT_EQ(d.timers.wakes, together);

    // Gone from within its own call: the next frames come at 60 a second.
    auto leave = d.frames.everyFrame([&](SteadyTime) { onFast.reset(); }, 144);
    d.run(10);
    leave.reset();
    EXPECT_EQ(onFast, nullptr);
    EXPECT_NEAR(milliseconds(d.frames.frameLength()), 1000.0 / 60, 0.01);
    slow = d.timers.wakes = 0;
    EXPECT_NEAR(d.run(1000), 60, 1);
    EXPECT_EQ(d.timers.wakes, slow);

    // A screen changed: its rate follows.
    onSlow->setRate(120);
    slow = 0;
    EXPECT_NEAR(d.run(1000), 120, 1);
    EXPECT_NEAR(slow, 120, 1);
}

TEST(FrameClock, NextFrameCallsBackOnceAndWhatIsAskedWithinAFrameWaitsForTheNext) {
    Driven d;
    std::vector<int> ran;
    std::unique_ptr<FrameClock::Subscription> again;
    auto first = d.frames.nextFrame([&](SteadyTime) {
        ran.push_back(1);
        again = d.frames.nextFrame([&](SteadyTime) { ran.push_back(2); });
    });
    auto dropped = d.frames.nextFrame([&](SteadyTime) { ran.push_back(3); });
    dropped.reset();
    EXPECT_TRUE(first->isPending());
    EXPECT_EQ(d.run(17), 1);
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_FALSE(first->isPending());
    EXPECT_TRUE(again->isPending());
    EXPECT_EQ(d.run(17), 1);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // Nothing waits any more: no more wakes.
    EXPECT_EQ(d.manual.pendingTimers(), 0u);
    EXPECT_EQ(d.run(100), 0);
}

TEST(FrameClock, AWaiterForALaterTimeSleepsUntilItsFrameAndSharesTheWakesOfWhatMoves) {
    Driven d;
    std::vector<SteadyTime> at;
    // Alone: the one wake is at the first frame starting at or after the time.
    const SteadyTime when = d.manual.steadyNow() + 100ms;
    auto later = d.frames.frameAt(when, [&](SteadyTime frame) { at.push_back(frame); });
    EXPECT_EQ(d.run(99), 0);
    EXPECT_EQ(d.timers.wakes, 0);
    d.run(20);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_GE(at[0], when);
    EXPECT_LT(milliseconds(at[0] - when), 1000.0 / 60);
    EXPECT_EQ(d.timers.wakes, 1);
    EXPECT_EQ(d.manual.pendingTimers(), 0u);

    // Beside a breath at every frame: no wake of its own, and one asked for
    // sooner than the wake planned comes first.
    int breaths = 0;
    auto breath = d.frames.everyFrame([&](SteadyTime) { ++breaths; });
    d.run(5);
    d.timers.wakes = breaths = 0;
    at.clear();
    later = d.frames.frameAt(d.manual.steadyNow() + 50ms, [&](SteadyTime frame) { at.push_back(frame); });
    d.run(200);
    EXPECT_EQ(at.size(), 1u);
    EXPECT_EQ(d.timers.wakes, breaths);
    breath.reset();
    auto far = d.frames.frameAt(d.manual.steadyNow() + 500ms, [&](SteadyTime frame) { at.push_back(frame); });
    auto near = d.frames.frameAt(d.manual.steadyNow() + 30ms, [&](SteadyTime frame) { at.push_back(frame); });
    d.timers.wakes = 0;
    d.run(100);
    EXPECT_EQ(at.size(), 2u);
    EXPECT_EQ(d.timers.wakes, 1);
    // A waiter gone before its time leaves no wake behind it.
    far.reset();
    d.run(1000);
    EXPECT_EQ(at.size(), 2u);
    EXPECT_EQ(d.timers.wakes, 1);
    EXPECT_EQ(d.manual.pendingTimers(), 0u);
}

TEST(FrameClock, OneClockPerTimeSourceAndTheProgramsForTheSystemOnes) {
    EXPECT_EQ(FrameClock::on(systemClock(), systemTimers()).get(), &FrameClock::program());
    ManualClock manual;
    const std::shared_ptr<FrameClock> first = FrameClock::on(manual, manual);
    EXPECT_EQ(FrameClock::on(manual, manual), first);
    ManualClock other;
    EXPECT_NE(FrameClock::on(other, other), first);

    // A waiter may drop the last hold on the clock that calls it.
    std::shared_ptr<FrameClock> held = FrameClock::on(other, other);
    std::unique_ptr<FrameClock::Subscription> waiting;
    int calls = 0;
    waiting = held->everyFrame([&](SteadyTime) {
        ++calls;
        held.reset();
    });
    other.advance(17ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(held, nullptr);
    EXPECT_FALSE(waiting->isPending());
    waiting.reset();
    other.advance(100ms);
    EXPECT_EQ(calls, 1);
}
