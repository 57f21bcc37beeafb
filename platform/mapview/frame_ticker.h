#pragma once
// Calls back once a frame while started. Owners stop it as soon as nothing
// moves, so an idle map schedules no timer at all.
#include "platform/time/clock.h"

#include <functional>
#include <memory>

namespace korvelan {

class FrameTicker {
public:
    using Callback = std::function<void(Duration elapsed)>;
    static constexpr Duration kFrame{16};

    FrameTicker(Clock& clock, TimerSource& timers, Callback onTick);
    ~FrameTicker();
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

    // Starts counting from zero; does nothing while running.
    void start();
    void stop();
    bool isActive() const { return _timer != nullptr; }
    // Time since start (zero while stopped).
    Duration elapsed() const;

private:
    Clock& _clock;
    TimerSource& _timers;
    Callback _onTick;
    SteadyTime _started;
    std::unique_ptr<Timer> _timer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace korvelan
