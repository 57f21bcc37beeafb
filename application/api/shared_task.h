#pragma once
// A pending result that several coroutines can await together: every waiter
// receives the same value, or the same failure, of one piece of work. Used
// for the single flight of reads and the one token renewal.
#include <QCoroTask>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/time/clock.h"

namespace korvelan {

template <typename T>
class SharedTask {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool settled = false;
        std::function<void()> onSettled;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    SharedTask() = default;

    // Takes over a started task. `onSettled` runs once when the task ends,
    // before any waiter resumes, so that a table holding this result can drop
    // it first. A task that ends at once settles inside this constructor.
    explicit SharedTask(QCoro::Task<T> task, std::function<void()> onSettled = {}) : _state(std::make_shared<State>()) {
        _state->onSettled = std::move(onSettled);
        drive(std::move(task), _state);
    }

    bool isValid() const { return static_cast<bool>(_state); }
    bool isSettled() const { return _state && _state->settled; }
    bool sameAs(const SharedTask& other) const { return _state == other._state; }
    std::size_t waiterCount() const { return _state ? _state->waiters.size() : 0; }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
        bool await_ready() const noexcept { return _state->settled; }
        void await_suspend(std::coroutine_handle<> h) { _state->waiters.push_back(h); }
        T await_resume() const {
            if (_state->error) std::rethrow_exception(_state->error);
            return *_state->value;
        }

    private:
        std::shared_ptr<State> _state;
    };

    Awaiter operator co_await() const { return Awaiter(_state); }

    // Waits at most `limit` on `timers`: nothing when the limit came first.
    // The work goes on for the other waiters and for whoever waits next.
    class LimitedAwaiter {
    public:
        LimitedAwaiter(std::shared_ptr<State> state, TimerSource& timers, Duration limit)
            : _state(std::move(state)), _timers(timers), _limit(limit) {}
        bool await_ready() const noexcept { return _state->settled || _limit.count() <= 0; }
        void await_suspend(std::coroutine_handle<> h) {
            auto race = std::make_shared<Race>(Race{h});
            watch(_state, race);
            _timer = _timers.singleShot(_limit, [race] { race->finish(); });
        }
        std::optional<T> await_resume() {
            _timer.reset();
            if (!_state->settled) return std::nullopt;
            if (_state->error) std::rethrow_exception(_state->error);
            return *_state->value;
        }

    private:
        struct Race {
            std::coroutine_handle<> handle;
            bool done = false;
            void finish() {
                if (std::exchange(done, true)) return;
                handle.resume();
            }
        };
        // Resumes once the work settled, whatever its outcome.
        struct Settled {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->settled; }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            void await_resume() const noexcept {}
        };
        static QCoro::Task<> watch(std::shared_ptr<State> state, std::shared_ptr<Race> race) {
            Settled settled{std::move(state)};
            co_await settled;
            race->finish();
        }

        std::shared_ptr<State> _state;
        TimerSource& _timers;
        Duration _limit;
        std::unique_ptr<Timer> _timer;
    };

    LimitedAwaiter within(TimerSource& timers, Duration limit) const { return LimitedAwaiter(_state, timers, limit); }

private:
    static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->settled = true;
        if (auto done = std::move(state->onSettled)) done();
        // A resumed waiter may start new work that waits on a new result;
        // this one's list is taken first so that it cannot change underfoot.
        auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (auto h : waiters) h.resume();
    }

    std::shared_ptr<State> _state;
};

}  // namespace korvelan
