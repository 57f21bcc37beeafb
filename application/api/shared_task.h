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
