#include "platform/mapview/frame_ticker.h"

namespace korvelan {

FrameTicker::FrameTicker(Clock& clock, TimerSource& timers, Callback onTick)
    : _clock(clock), _timers(timers), _onTick(std::move(onTick)) {}

FrameTicker::~FrameTicker() {
    *_alive = false;
    _timer.reset();
}

void FrameTicker::start() {
    if (_timer) return;
    _started = _clock.steadyNow();
    _timer = _timers.periodic(kFrame, [this, alive = _alive] {
        if (!*alive || !_timer) return;
        _onTick(elapsed());
    });
}

void FrameTicker::stop() { _timer.reset(); }

Duration FrameTicker::elapsed() const {
    if (!_timer) return Duration(0);
    return std::chrono::duration_cast<Duration>(_clock.steadyNow() - _started);
}

}  // namespace korvelan
