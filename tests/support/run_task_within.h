#pragma once
// Runs a coroutine inside a test for at most a given time. A service that
// never answers (a keyring waiting on a password prompt that nobody sees)
// then fails the test instead of holding it for ever.
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace korvelan::testing {

namespace detail {

template <typename T>
struct BoundedRun {
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<Result> result;
};

// The state travels in the coroutine's own frame: a run that is given up on
// finishes (or not) without touching the test's stack.
template <typename T>
QCoro::Task<> driveBounded(std::shared_ptr<BoundedRun<T>> run, QCoro::Task<T> inner) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            run->result.emplace(true);
        } else {
            run->result.emplace(co_await std::move(inner));
        }
    } catch (...) {
        run->error = std::current_exception();
    }
    run->done = true;
    run->loop.quit();
}

}  // namespace detail

// The task's result (true for a task without one), or nothing when it did not
// finish within `ms` milliseconds; rethrows what the task threw.
template <typename T>
auto runTaskWithin(QCoro::Task<T>&& task, int ms) -> std::optional<typename detail::BoundedRun<T>::Result> {
    auto run = std::make_shared<detail::BoundedRun<T>>();
    // An unfinished task left behind here carries on and frees itself.
    auto running = detail::driveBounded<T>(run, std::move(task));
    if (!run->done) {
        QTimer::singleShot(ms, &run->loop, [loop = &run->loop] { loop->quit(); });
        run->loop.exec();
    }
    if (!run->done) return std::nullopt;
    if (run->error) std::rethrow_exception(run->error);
    return std::move(run->result);
}

}  // namespace korvelan::testing
