#pragma once
// The engine's time: it reads a Clock and schedules through a TimerSource of
// its own, which whoever builds the engine's objects adapts from its clock, so
// that tests drive time by hand and the engine never knows its host.
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace cartoweave {

using Duration = std::chrono::milliseconds;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time (file ages, failure back-off).
    virtual WallTime now() const = 0;
};

// A scheduled callback. Destroying the handle cancels it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class TimerSource {
public:
    virtual ~TimerSource() = default;
    // Calls back once after the delay, on the thread that scheduled it.
    virtual std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) = 0;
};

// Awaitable pause on a timer source: `co_await sleepFor(timers, 250ms);`
class SleepAwaiter {
public:
    SleepAwaiter(TimerSource& timers, Duration d) : _timers(timers), _delay(d) {}
    bool await_ready() const noexcept { return _delay.count() <= 0; }
    void await_suspend(std::coroutine_handle<> h) {
        _timer = _timers.singleShot(_delay, [h] { h.resume(); });
    }
    void await_resume() noexcept {}

private:
    TimerSource& _timers;
    Duration _delay;
    std::unique_ptr<Timer> _timer;
};

inline SleepAwaiter sleepFor(TimerSource& timers, Duration d) { return SleepAwaiter(timers, d); }

}  // namespace cartoweave
