#pragma once
// Every timed behaviour reads a Clock and schedules through a TimerSource, so
// that tests can drive time with a ManualClock instead of sleeping.
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace korvelan {

using Duration = std::chrono::milliseconds;
using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time, for what is shown or sent (expiry of a token, a day).
    virtual WallTime now() const = 0;
    // Monotonic time, for measuring waits and time limits.
    virtual SteadyTime steadyNow() const = 0;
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
    virtual std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) = 0;
    virtual std::unique_ptr<Timer> periodic(Duration period, std::function<void()> callback) = 0;
};

// The process's real clock and Qt timers on the calling thread's event loop.
Clock& systemClock();
TimerSource& systemTimers();

// A clock that moves only when a test advances it; timers scheduled through it
// fire, in order of their due time, while it advances.
class ManualClock final : public Clock, public TimerSource {
public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
    ~ManualClock() override;

    WallTime now() const override { return _wall; }
    SteadyTime steadyNow() const override { return _steady; }
    void setWallTime(WallTime t) { _wall = t; }
    void advance(Duration d);

    std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) override;
    std::unique_ptr<Timer> periodic(Duration period, std::function<void()> callback) override;
    std::size_t pendingTimers() const;

private:
    struct Entry;
    class ManualTimer;
    WallTime _wall;
    SteadyTime _steady;
    std::uint64_t _nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<Entry>> _entries;
    std::shared_ptr<bool> _alive;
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

}  // namespace korvelan
