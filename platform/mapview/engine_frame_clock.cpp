/*
 * Lends the program's shared frame clock to the map engine. The first waiting callback subscribes
 * to frames, and the subscription ends after a frame that leaves none waiting.
 */
#include "platform/mapview/engine_frame_clock.h"

namespace korvelan {

EngineFrameClock::EngineFrameClock(Clock& clock, TimerSource& timers)
    : _clock(clock), _program(korvelan::FrameClock::on(clock, timers)) {}

EngineFrameClock::~EngineFrameClock() {
    *_alive = false;
    _frames.reset();
}

EngineFrameClock::Time EngineFrameClock::now() const { return _clock.steadyNow(); }

std::unique_ptr<cartoweave::FrameClock::Request> EngineFrameClock::nextFrame(Callback callback) {
    auto request = _callbacks.add(std::move(callback));
    if (!_frames) _frames = _program->everyFrame([this](SteadyTime) { onFrame(); }, _rate);
    return request;
}

void EngineFrameClock::setRate(double framesPerSecond) {
    _rate = framesPerSecond;
    if (_frames) _frames->setRate(framesPerSecond);
}

void EngineFrameClock::onFrame() {
    // A copy of the shared flag outlives this object, so it can still be read after the destructor
    // has set it to false.
    const auto alive = _alive;
    // The engine slices its work by the time it starts.
    _callbacks.runFrame(_clock.steadyNow());
    // A callback may have dropped this clock.
    if (!*alive) return;
    if (_callbacks.empty()) _frames.reset();
}

}  // namespace korvelan
