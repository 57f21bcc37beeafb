#pragma once
// Calls back once a display frame while started, at the frames of the
// program's one frame clock (that of the clock and timers it is given), so
// that a moving map wakes the program no more often than anything else that
// moves. Owners stop it as soon as nothing moves, so an idle map asks for no
// frame at all.
#include "platform/time/clock.h"
#include "platform/ui/frame_clock.h"

#include <functional>
#include <memory>

namespace korvelan {

class FrameTicker {
public:
    using Callback = std::function<void(Duration elapsed)>;
    // A frame's length at most, for what waits a frame on timers of its own.
    static constexpr Duration kFrame{16};

    FrameTicker(Clock& clock, TimerSource& timers, Callback onTick);
    ~FrameTicker();
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

    // Starts counting from zero; does nothing while running.
    void start();
    void stop();
    bool isActive() const { return _frames != nullptr; }
    // Time since start (zero while stopped).
    Duration elapsed() const;
    // The frames a second of the display shown on.
    void setRate(double framesPerSecond);
    FrameClock& clock() const { return *_clock; }

private:
    Clock& _time;
    std::shared_ptr<FrameClock> _clock;
    Callback _onTick;
    SteadyTime _started;
    double _rate = FrameClock::kDefaultRate;
    std::unique_ptr<FrameClock::Subscription> _frames;
};

}  // namespace korvelan
