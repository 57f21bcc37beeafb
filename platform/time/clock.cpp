/*
 * Gives timed code the process's real clock and Qt timers, and a hand-driven clock that stands in
 * for both. A Qt timer handle wraps a QTimer that runs the callback from the event loop. The
 * manual clock files each callback under a growing id with its due time; the handle it returns
 * keeps that id, a pointer to the clock and a shared flag that turns false when the clock is
 * destroyed. Callbacks on the manual clock run inside advance(), which walks from one due time to
 * the next.
 */
#include "platform/time/clock.h"

#include <QPointer>
#include <QTimer>
#include <vector>

namespace korvelan {

namespace {

class SystemClockImpl final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
};

class QtTimer final : public Timer {
public:
    QtTimer(Duration d, bool repeat, std::function<void()> cb) : _timer(new QTimer) {
        _timer->setSingleShot(!repeat);
        // A coarse timer, Qt's default, may be off by about five percent of its interval.
        _timer->setTimerType(Qt::PreciseTimer);
        _timer->setInterval(static_cast<int>(d.count()));
        QObject::connect(_timer, &QTimer::timeout, _timer, [cb = std::move(cb)] { cb(); });
        _timer->start();
    }
    ~QtTimer() override {
        // Stopped first: a due timer would still fire before the deletion.
        if (_timer) {
            _timer->stop();
            // Deletion waits for the event loop because the handle may be destroyed inside its own
            // callback, while the QTimer is still emitting the signal.
            _timer->deleteLater();
        }
    }
    void cancel() override {
        if (_timer) _timer->stop();
    }
    bool isActive() const override { return _timer && _timer->isActive(); }

private:
    QPointer<QTimer> _timer;
};

class QtTimerSource final : public TimerSource {
public:
    std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) override {
        return std::make_unique<QtTimer>(delay, false, std::move(callback));
    }
    std::unique_ptr<Timer> periodic(Duration period, std::function<void()> callback) override {
        return std::make_unique<QtTimer>(period, true, std::move(callback));
    }
};

}  // namespace

Clock& systemClock() {
    static SystemClockImpl clock;
    return clock;
}

TimerSource& systemTimers() {
    static QtTimerSource timers;
    return timers;
}

struct ManualClock::Entry {
    SteadyTime due;
    Duration period{0};
    bool repeat = false;
    std::function<void()> callback;
};

class ManualClock::ManualTimer final : public Timer {
public:
    ManualTimer(ManualClock* clock, std::uint64_t id, std::shared_ptr<bool> alive)
        : _clock(clock), _id(id), _alive(std::move(alive)) {}
    ~ManualTimer() override { cancel(); }
    void cancel() override {
        // The flag is read before the clock pointer, so a handle that outlives its clock does
        // nothing. Erasing the id of a timer that already fired removes nothing.
        if (*_alive) _clock->_entries.erase(_id);
    }
    bool isActive() const override { return *_alive && _clock->_entries.count(_id) > 0; }

private:
    ManualClock* _clock;
    std::uint64_t _id;
    std::shared_ptr<bool> _alive;
};

ManualClock::ManualClock(WallTime start)
    : _wall(start), _steady(SteadyTime(std::chrono::hours(1))), _alive(std::make_shared<bool>(true)) {}

ManualClock::~ManualClock() { *_alive = false; }

std::unique_ptr<Timer> ManualClock::singleShot(Duration delay, std::function<void()> callback) {
    auto id = _nextId++;
    _entries[id] = std::make_shared<Entry>(Entry{_steady + delay, delay, false, std::move(callback)});
    return std::make_unique<ManualTimer>(this, id, _alive);
}

std::unique_ptr<Timer> ManualClock::periodic(Duration period, std::function<void()> callback) {
    auto id = _nextId++;
    // A period of zero would leave the entry due forever, and advance() would never end.
    if (period.count() <= 0) period = Duration(1);
    _entries[id] = std::make_shared<Entry>(Entry{_steady + period, period, true, std::move(callback)});
    return std::make_unique<ManualTimer>(this, id, _alive);
}

std::size_t ManualClock::pendingTimers() const { return _entries.size(); }

void ManualClock::advance(Duration d) {
    const SteadyTime target = _steady + d;
    for (;;) {
        // The earliest due timer; ties fire in order of creation.
        std::uint64_t bestId = 0;
        std::shared_ptr<Entry> best;
        for (auto& [id, e] : _entries) {
            if (e->due <= target && (!best || e->due < best->due)) {
                best = e;
                bestId = id;
            }
        }
        if (!best) break;
        const auto step = best->due - _steady;
        if (step.count() > 0) {
            _steady = best->due;
            _wall += std::chrono::duration_cast<WallTime::duration>(step);
        }
        // The entry is rescheduled or erased before its callback runs, so a cancel from inside the
        // callback holds. With a period of 10 ms, advancing 25 ms fires at 10 and 20, leaves the
        // timer due at 30 and then moves the last 5 ms.
        if (best->repeat) {
            best->due += best->period;
        } else {
            _entries.erase(bestId);
        }
        // This copy outlives the clock: the callback may destroy it, and then no member can be
        // touched.
        auto alive = _alive;
        auto cb = best->callback;  // the callback may cancel its own timer
        cb();
        if (!*alive) return;
    }
    const auto rest = target - _steady;
    _steady = target;
    _wall += std::chrono::duration_cast<WallTime::duration>(rest);
}

}  // namespace korvelan
