#pragma once
// A chain that runs asynchronous actions one at a time, in the order they
// were asked for. Each action waits for the one before it to end, with a
// value or a failure; a failure reaches only its own caller and never blocks
// the actions after it. All of it runs on the interface thread.
#include <QCoroTask>
#include <coroutine>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace korvelan {

class TaskChain {
    // One link: done when its action has ended. At most one action waits on
    // it, the one asked for next.
    struct Link {
        bool done = false;
        std::coroutine_handle<> waiter;

        void complete() {
            done = true;
            if (auto h = std::exchange(waiter, nullptr)) h.resume();
        }
    };

    struct LinkAwaiter {
        std::shared_ptr<Link> link;
        bool await_ready() const noexcept { return link->done; }
        void await_suspend(std::coroutine_handle<> h) { link->waiter = h; }
        void await_resume() const noexcept {}
    };

    // Completes the link when the action ends, however it ends.
    struct Completion {
        std::shared_ptr<Link> link;
        ~Completion() { link->complete(); }
    };

public:
    TaskChain() : _tail(std::make_shared<Link>()) { _tail->done = true; }

    // Runs `action` after every action asked for before it. The action (and
    // whatever it captures) is kept alive until its task has ended.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> action) {
        auto previous = std::exchange(_tail, std::make_shared<Link>());
        const Completion completion{_tail};
        {
            // Named: GCC 12 may destroy a temporary of a co_await twice.
            LinkAwaiter wait{std::move(previous)};
            co_await wait;
        }
        if constexpr (std::is_void_v<T>) {
            QCoro::Task<> task = action();
            co_await std::move(task);
        } else {
            QCoro::Task<T> task = action();
            co_return co_await std::move(task);
        }
    }

    // True when no action is running or waiting.
    bool idle() const { return _tail->done; }

private:
    std::shared_ptr<Link> _tail;
};

}  // namespace korvelan
