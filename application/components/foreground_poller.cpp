/*
 * Runs an action periodically while the application is in the foreground, and another on the
 * return to it. start registers a lifecycle observer and arms the timer; each lifecycle change
 * drops the timer, and Resumed arms a new one with a full period. dispose undoes both and is also
 * run by the destructor. The lifecycle and timer source are held by reference and must outlive the
 * poller.
 */
#include "application/components/foreground_poller.h"

namespace korvelan {

ForegroundPoller::ForegroundPoller(Duration period, std::function<bool()> canRun, std::function<void()> onTick,
                                   std::function<void()> onResume, Lifecycle& lifecycle, TimerSource& timers)
    : _period(period),
      _canRun(std::move(canRun)),
      _onTick(std::move(onTick)),
      _onResume(std::move(onResume)),
      _lifecycle(lifecycle),
      _timers(timers) {}

std::unique_ptr<ForegroundPoller> ForegroundPoller::started(Duration period, std::function<bool()> canRun,
                                                            std::function<void()> refresh, Lifecycle* lifecycle,
                                                            TimerSource* timers) {
    // Both callbacks get their own copy of `refresh`, so state held by value inside it is not
    // shared between them.
    auto poller = std::make_unique<ForegroundPoller>(period, std::move(canRun), refresh, refresh,
                                                     lifecycle ? *lifecycle : Lifecycle::instance(),
                                                     timers ? *timers : systemTimers());
    poller->start();
    return poller;
}

ForegroundPoller::~ForegroundPoller() { dispose(); }

void ForegroundPoller::start() {
    if (_started) return;
    _started = true;
    _observerId = _lifecycle.addObserver([this](LifecycleState s) { onLifecycle(s); });
    // Nothing runs at once here: the first tick comes after a whole period.
    if (_lifecycle.isForeground()) arm();
}

void ForegroundPoller::arm() {
    if (_timer) return;
    _timer = _timers.periodic(_period, [this] { tick(); });
}

void ForegroundPoller::tick() {
    if (_started && _lifecycle.isForeground() && _canRun()) _onTick();
}

void ForegroundPoller::onLifecycle(LifecycleState state) {
    _timer.reset();
    if (_started && state == LifecycleState::Resumed) {
        // Armed before the callbacks, so that a dispose called from one of them is final and not
        // undone by a later arm.
        arm();
        if (_canRun()) _onResume();
    }
}

void ForegroundPoller::dispose() {
    _started = false;
    _timer.reset();
    // 0 stands for no registration, which makes a second dispose harmless.
    if (_observerId != 0) {
        _lifecycle.removeObserver(_observerId);
        _observerId = 0;
    }
}

}  // namespace korvelan
