#pragma once
// The engine's asynchronous value: an eager C++20 coroutine whose result any
// number of callers may await (single-flight loads hand one result to every
// waiter). It needs no event loop of its own: whoever completes the work
// (a network reply, a timer, a file job coming back) resumes the waiters on
// its own thread, which in the engine is always the interface thread.
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace cartoweave {

template <typename T = void>
class Task;

namespace detail {

struct Unit {};

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <typename T>
class TaskState {
public:
    bool ready() const noexcept { return _result.index() != 0; }
    bool failed() const noexcept { return _result.index() == 2; }

    // Stores without waking anyone; the coroutine's final step wakes them.
    void store(Stored<T> value) {
        if (!ready()) _result.template emplace<1>(std::move(value));
    }
    void storeException(std::exception_ptr e) {
        if (!ready()) _result.template emplace<2>(std::move(e));
    }

    const Stored<T>& value() const {
        if (failed()) std::rethrow_exception(std::get<2>(_result));
        return std::get<1>(_result);
    }
    // For the last holder of the state only: nobody else can see the value.
    Stored<T>&& takeValue() {
        if (failed()) std::rethrow_exception(std::get<2>(_result));
        return std::move(std::get<1>(_result));
    }
    std::exception_ptr exception() const { return failed() ? std::get<2>(_result) : nullptr; }

    void addWaiter(std::function<void()> waiter) { _waiters.push_back(std::move(waiter)); }

    // Wakes every waiter once. A waiter may drop the last reference to this
    // state, so the list is moved out first.
    void wake() {
        auto waiters = std::move(_waiters);
        _waiters.clear();
        for (auto& w : waiters) w();
    }
    // The same, letting go of `self` first: a coroutine's own reference goes
    // before its awaiters run, so that a sole awaiter can take the value.
    static void wakeReleasing(std::shared_ptr<TaskState> self) {
        auto waiters = std::move(self->_waiters);
        self->_waiters.clear();
        self.reset();
        for (auto& w : waiters) w();
    }

private:
    std::variant<std::monostate, Stored<T>, std::exception_ptr> _result;
    std::vector<std::function<void()>> _waiters;
};

template <typename T>
struct PromiseBase {
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <typename P>
        void await_suspend(std::coroutine_handle<P> h) noexcept {
            auto s = std::move(h.promise().state);
            h.destroy();
            TaskState<T>::wakeReleasing(std::move(s));
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { state->storeException(std::current_exception()); }
};

template <typename T>
struct Promise : PromiseBase<T> {
    Task<T> get_return_object();
    template <typename U>
    void return_value(U&& value) {
        this->state->store(Stored<T>(std::forward<U>(value)));
    }
};

template <>
struct Promise<void> : PromiseBase<void> {
    Task<void> get_return_object();
    void return_void() { state->store(Unit{}); }
};

}  // namespace detail

// A shared handle to one asynchronous result. Copies refer to the same result.
template <typename T>
class Task {
public:
    using promise_type = detail::Promise<T>;
    using value_type = T;

    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : _state(std::move(state)) {}

    template <typename U = T>
    requires(!std::is_void_v<U>) static Task fromValue(U value) {
        auto s = std::make_shared<detail::TaskState<T>>();
        s->store(std::move(value));
        return Task(std::move(s));
    }
    static Task done() requires std::is_void_v<T> {
        auto s = std::make_shared<detail::TaskState<T>>();
        s->store(detail::Unit{});
        return Task(std::move(s));
    }
    static Task fromException(std::exception_ptr e) {
        auto s = std::make_shared<detail::TaskState<T>>();
        s->storeException(std::move(e));
        return Task(std::move(s));
    }

    bool valid() const noexcept { return static_cast<bool>(_state); }
    bool isReady() const noexcept { return _state && _state->ready(); }
    bool failed() const noexcept { return _state && _state->failed(); }
    std::exception_ptr exception() const { return _state ? _state->exception() : nullptr; }

    // The value of a ready task; raises its error.
    decltype(auto) result() const {
        if constexpr (std::is_void_v<T>) {
            _state->value();
        } else {
            return static_cast<const T&>(_state->value());
        }
    }

    // Calls the callback once the task is ready (at once when it already is).
    // The callback must not raise.
    void onReady(std::function<void()> callback) const {
        if (_state->ready()) {
            callback();
        } else {
            _state->addWaiter(std::move(callback));
        }
    }

    // The awaiter gets the value itself, not a copy, when nobody else holds
    // the result (a task awaited as a temporary, whose work has ended);
    // otherwise a copy, since other holders may still read it.
    auto operator co_await() const& noexcept { return Awaiter{_state}; }
    auto operator co_await() && noexcept { return Awaiter{std::move(_state)}; }

private:
    struct Awaiter {
        std::shared_ptr<detail::TaskState<T>> state;
        bool await_ready() const noexcept { return state->ready(); }
        void await_suspend(std::coroutine_handle<> h) {
            state->addWaiter([h] { h.resume(); });
        }
        T await_resume() const {
            if constexpr (std::is_void_v<T>) {
                state->value();
            } else {
                if (state.use_count() == 1) return state->takeValue();
                return state->value();
            }
        }
    };

    std::shared_ptr<detail::TaskState<T>> _state;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() {
    return Task<T>(this->state);
}
inline Task<void> Promise<void>::get_return_object() { return Task<void>(state); }
}  // namespace detail

// The failure of a task whose completing side was dropped unset.
class BrokenPromise : public std::runtime_error {
public:
    BrokenPromise() : std::runtime_error("the work behind this task was abandoned") {}
};

// The completing side of a task made by hand (network replies, file jobs).
// Copies complete the same task; when the last copy goes without a result,
// the task fails with BrokenPromise, so nobody waits on it forever.
template <typename T = void>
class Promise {
public:
    Promise() : _state(std::make_shared<detail::TaskState<T>>()), _keeper(std::make_shared<Keeper>(_state)) {}

    Task<T> task() const { return Task<T>(_state); }
    bool isSet() const noexcept { return _state->ready(); }

    template <typename U = T>
    requires(!std::is_void_v<U>) void setValue(U value) {
        if (_state->ready()) return;
        _state->store(std::move(value));
        _state->wake();
    }
    void setDone() requires std::is_void_v<T> {
        if (_state->ready()) return;
        _state->store(detail::Unit{});
        _state->wake();
    }
    void setException(std::exception_ptr e) {
        if (_state->ready()) return;
        _state->storeException(std::move(e));
        _state->wake();
    }

private:
    struct Keeper {
        explicit Keeper(const std::shared_ptr<detail::TaskState<T>>& s) : state(s) {}
        Keeper(const Keeper&) = delete;
        Keeper& operator=(const Keeper&) = delete;
        ~Keeper() {
            auto s = state.lock();
            if (!s || s->ready()) return;
            s->storeException(std::make_exception_ptr(BrokenPromise()));
            s->wake();
        }
        std::weak_ptr<detail::TaskState<T>> state;
    };

    std::shared_ptr<detail::TaskState<T>> _state;
    std::shared_ptr<Keeper> _keeper;  // after _state: it goes first
};

}  // namespace cartoweave
