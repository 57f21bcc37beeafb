// The engine's frame clock: next-frame callbacks, stopwatch and budget, on the
// engine's manual clock and on the program's frame clock driven by a manual
// clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cartoweave/src/core/frame_clock.h"
#include "platform/mapview/engine_frame_clock.h"
#include "platform/time/clock.h"

namespace cartoweave {
namespace {

using std::chrono::milliseconds;

// One clock under test and how to let a frame go by on it.
struct Driven {
    std::string name;
    std::unique_ptr<korvelan::ManualClock> manual;  // for the platform adapter
    std::unique_ptr<FrameClock> clock;
    std::function<void()> frame;
};

std::vector<Driven> clocks() {
    std::vector<Driven> all;
    {
        Driven d{"engine manual clock", nullptr, std::make_unique<ManualFrameClock>(), {}};
        auto* clock = static_cast<ManualFrameClock*>(d.clock.get());
        d.frame = [clock] {
            clock->advance(milliseconds(16));
            clock->frame();
        };
        all.push_back(std::move(d));
    }
    {
        Driven d{"program frame clock", std::make_unique<korvelan::ManualClock>(), nullptr, {}};
        d.clock = std::make_unique<korvelan::EngineFrameClock>(*d.manual, *d.manual);
        // Up to the program's next frame, a ms at a time.
        d.frame = [manual = d.manual.get()] {
            const std::shared_ptr<korvelan::FrameClock> frames = korvelan::FrameClock::on(*manual, *manual);
            const auto before = frames->framesRun();
            for (int ms = 0; ms < 100 && frames->framesRun() == before; ++ms) manual->advance(milliseconds(1));
        };
        all.push_back(std::move(d));
    }
    return all;
}

TEST(FrameClock, CallbacksRunOnceAtTheNextFrameInTheOrderAsked) {
    for (Driven& d : clocks()) {
        SCOPED_TRACE(d.name);
        FrameClock& clock = *d.clock;
        std::vector<std::string> ran;
        std::vector<FrameClock::Time> times;
        std::unique_ptr<FrameClock::Request> again;
        auto first = clock.nextFrame([&](FrameClock::Time t) {
            ran.push_back("first");
            times.push_back(t);
            // Asked for during a frame: waits for the next one.
            again = clock.nextFrame([&](FrameClock::Time) { ran.push_back("again"); });
        });
        auto second = clock.nextFrame([&](FrameClock::Time) { ran.push_back("second"); });
        auto dropped = clock.nextFrame([&](FrameClock::Time) { ran.push_back("dropped"); });
        dropped.reset();
        auto cancelled = clock.nextFrame([&](FrameClock::Time) { ran.push_back("cancelled"); });
        cancelled->cancel();
        EXPECT_TRUE(ran.empty());
        EXPECT_TRUE(first->isPending());
        EXPECT_FALSE(cancelled->isPending());

        d.frame();
        EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
        ASSERT_EQ(times.size(), 1u);
        EXPECT_EQ(times[0], clock.now());
        EXPECT_FALSE(first->isPending());
        d.frame();
        EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "again"}));
        d.frame();
        EXPECT_EQ(ran.size(), 3u);
    }
}

TEST(FrameClock, TheTickerRunsOnlyWhileACallbackWaits) {
    // A frame of 60 a second, in whole ms: the next frame's wake lies within it.
    constexpr milliseconds kFrame(17);
    korvelan::ManualClock manual;
    korvelan::EngineFrameClock clock(manual, manual);
    EXPECT_EQ(manual.pendingTimers(), 0u);
    int frames = 0;
    auto request = clock.nextFrame([&](FrameClock::Time) { ++frames; });
    EXPECT_TRUE(clock.ticking());
    manual.advance(kFrame);
    EXPECT_EQ(frames, 1);
    EXPECT_FALSE(clock.ticking());
    EXPECT_EQ(manual.pendingTimers(), 0u);

    // A request cancelled before its frame still lets the ticker stop.
    auto gone = clock.nextFrame([&](FrameClock::Time) { ++frames; });
    gone.reset();
    manual.advance(kFrame * 3);
    EXPECT_EQ(frames, 1);
    EXPECT_FALSE(clock.ticking());

    // A callback may drop the clock it runs on.
    auto owned = std::make_unique<korvelan::EngineFrameClock>(manual, manual);
    auto last = owned->nextFrame([&](FrameClock::Time) {
        ++frames;
        owned.reset();
    });
    manual.advance(kFrame);
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(owned, nullptr);
}

TEST(FrameClock, StopwatchAndBudgetReadTheClockAtEveryCheck) {
    ManualFrameClock clock;
    Stopwatch camera(clock);
    EXPECT_FALSE(camera.isRunning());
    EXPECT_EQ(camera.elapsed().count(), 0);
    clock.advance(milliseconds(500));
    EXPECT_EQ(camera.elapsed().count(), 0);  // never started: zero

    // The render pump's rule: 12 ms while the camera is still (never moved,
    // or not for 150 ms), 4 ms otherwise.
    const auto budget = [&] {
        const bool still = !camera.isRunning() || camera.elapsed() >= milliseconds(150);
        return FrameClock::Duration(still ? 12000 : 4000);
    };
    FrameBudget frame(clock, budget);
    struct Step {
        int advanceMicros;
        bool cameraMoves;
        bool spent;
    };
    const Step steps[] = {
        {0, false, false},     // 0 of 12 ms
        {3999, false, false},  // 3.999 of 12 ms
        {1, true, true},       // 4 ms, and the camera just moved: 4 ms budget
        {0, false, true},
    };
    for (const Step& s : steps) {
        clock.advance(FrameClock::Duration(s.advanceMicros));
        if (s.cameraMoves) camera.start();
        EXPECT_EQ(frame.spent(), s.spent) << "at " << frame.elapsed().count() << " us";
    }
    clock.advance(milliseconds(150));
    EXPECT_EQ(camera.elapsed(), milliseconds(150));
    EXPECT_TRUE(frame.spent());  // 154 ms of a 12 ms budget

    FrameBudget fixed(clock, milliseconds(2));
    clock.advance(FrameClock::Duration(1999));
    EXPECT_FALSE(fixed.spent());
    clock.advance(FrameClock::Duration(1));
    EXPECT_TRUE(fixed.spent());
    camera.reset();
    EXPECT_FALSE(camera.isRunning());
}

}  // namespace
}  // namespace cartoweave
