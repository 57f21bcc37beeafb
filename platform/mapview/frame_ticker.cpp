/*
 * Calls back on each program frame between start() and stop(), passing the time since the start. A
 * rate set while stopped is kept for the next start.
 */
#include "platform/mapview/frame_ticker.h"

namespace korvelan {

FrameTicker::FrameTicker(Clock& clock, TimerSource& timers, Callback onTick)
    : _time(clock), _clock(FrameClock::on(clock, timers)), _onTick(std::move(onTick)) {}

FrameTicker::~FrameTicker() { _frames.reset(); }

void FrameTicker::start() {
    // A second start keeps the first start time, so elapsed() does not fall back to zero.
    if (_frames) return;
    _started = _time.steadyNow();
    _frames = _clock->everyFrame([this](SteadyTime) { _onTick(elapsed()); }, _rate);
}

void FrameTicker::stop() { _frames.reset(); }

void FrameTicker::setRate(double framesPerSecond) {
    _rate = framesPerSecond;
    if (_frames) _frames->setRate(framesPerSecond);
}

Duration FrameTicker::elapsed() const {
    if (!_frames) return Duration(0);
    return std::chrono::duration_cast<Duration>(_time.steadyNow() - _started);
}

}  // namespace korvelan
