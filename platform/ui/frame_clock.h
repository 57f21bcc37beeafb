#pragma once
// The display's frames, one clock for the whole program: whatever moves (a
// breathing icon, the map's camera, the map engine drawing its tiles) is
// called back at the frames of this clock, so that however many things move
// the program wakes once a display frame, and not at all when nothing does.
// At rest a wake costs far more than the little each of them draws.
//
// Frames lie on a grid of the fastest display among those who wait for them
// (a callback says the rate of the screen it shows on): a callback on a
// slower screen is called at the faster one's frames while both wait, and
// once the faster one is gone the clock goes back to the slower pace. A wake
// that comes before the next frame of the grid waits for it, so that no wake
// falls within a frame already run.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/time/clock.h"

class QWidget;

namespace korvelan {

class FrameClock {
public:
    // Called with the start of the frame: whatever moves is drawn as it
    // stands then, however late within the frame the wake.
    using Callback = std::function<void(SteadyTime frame)>;
    static constexpr double kDefaultRate = 60;

    // A callback waiting for frames; destroying the handle lets it go, also
    // from within its own call.
    class Subscription {
    public:
        virtual ~Subscription() = default;
        // The rate of the display the callback shows on, which may change.
        virtual void setRate(double framesPerSecond) = 0;
        virtual bool isPending() const = 0;
    };

    FrameClock(Clock& clock, TimerSource& timers);
    ~FrameClock();
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    // The program's, on the system clock and the event loop's timers.
    static FrameClock& program();
    // The one frame clock of a clock and its timers (the program's for the
    // system ones), shared by everything that runs on them while one holds it.
    static std::shared_ptr<FrameClock> on(Clock& clock, TimerSource& timers);
    // The frames a second of the display `widget` is shown on; the default
    // when its screen does not say.
    static double rateOf(const QWidget* widget);

    // Calls back at every frame, until the handle goes.
    [[nodiscard]] std::unique_ptr<Subscription> everyFrame(Callback callback, double framesPerSecond = kDefaultRate);
    // Calls back once, at the next frame (one asked for while a frame runs
    // waits for the frame after).
    [[nodiscard]] std::unique_ptr<Subscription> nextFrame(Callback callback, double framesPerSecond = kDefaultRate);
    // Calls back once, at the first frame that starts at or after `when`:
    // something that next changes then shares that frame's wake with all
    // else that moves, and the program sleeps until then if nothing does.
    [[nodiscard]] std::unique_ptr<Subscription> frameAt(SteadyTime when, Callback callback,
                                                        double framesPerSecond = kDefaultRate);

    SteadyTime now() const;
    // A frame's length now, the fastest waiting display's, and the start of
    // the frame `at` lies in.
    std::chrono::nanoseconds frameLength() const;
    SteadyTime frameStart(SteadyTime at) const;
    // Whether a wake is planned, and the frames run so far.
    bool ticking() const;
    std::uint64_t framesRun() const;

private:
    struct State;
    class Handle;
    std::unique_ptr<Subscription> add(Callback callback, double framesPerSecond, bool repeat,
                                      std::optional<SteadyTime> due = std::nullopt);
    std::shared_ptr<State> _state;
};

}  // namespace korvelan
