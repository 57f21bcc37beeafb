#include "platform/mapview/engine_frame_clock.h"

namespace korvelan {

EngineFrameClock::EngineFrameClock(Clock& clock, TimerSource& timers)
    : _clock(clock), _ticker(clock, timers, [this](Duration) { onTick(); }) {}

EngineFrameClock::~EngineFrameClock() { *_alive = false; }

EngineFrameClock::Time EngineFrameClock::now() const { return _clock.steadyNow(); }

std::unique_ptr<cartoweave::FrameClock::Request> EngineFrameClock::nextFrame(Callback callback) {
    auto request = _callbacks.add(std::move(callback));
    _ticker.start();
    return request;
}

void EngineFrameClock::onTick() {
    const auto alive = _alive;
    _callbacks.runFrame(_clock.steadyNow());
    // A callback may have dropped this clock.
    if (!*alive) return;
    if (_callbacks.empty()) _ticker.stop();
}

}  // namespace korvelan
