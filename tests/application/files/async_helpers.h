#pragma once
// Tasks that tests start, leave waiting and look at later, and a gate that
// holds a fake download until the test opens it. File work runs on worker
// threads, so the tests spin the event loop until what they expect happened.
#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "tests/support/wait.h"

namespace korvelan::testing {

template <typename T>
struct Started {
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

template <typename T>
std::shared_ptr<Started<T>> start(QCoro::Task<T> task) {
    auto state = std::make_shared<Started<T>>();
    [](QCoro::Task<T> inner, std::shared_ptr<Started<T>> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
            } else {
                s->value.emplace(co_await std::move(inner));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), state);
    return state;
}

// Lets pending work on other threads and queued hand-overs run for a moment,
// for checks that something did NOT happen.
inline void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

template <typename E>
bool failedWith(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

inline std::string errorText(const std::exception_ptr& error) {
    if (!error) return "(none)";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(unknown)";
    }
}

// `co_await gate.wait();` suspends until the test calls open(). (QCoro copies
// what it awaits, so the gate hands out a small awaiter that points to it.)
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return gate->_open; }
        void await_suspend(std::coroutine_handle<> h) { gate->_waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

    void open() {
        _open = true;
        auto waiting = std::move(_waiting);
        _waiting.clear();
        for (auto h : waiting) h.resume();
    }

private:
    bool _open = false;
    std::vector<std::coroutine_handle<>> _waiting;
};

}  // namespace korvelan::testing
