#pragma once
// A time limit around one awaited step: the caller resumes with the step's
// result or failure, or with TimeLimitExceeded once the limit has passed.
// The step itself runs on to its end; its late result is dropped.
#include <QCoroTask>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/time/clock.h"

namespace korvelan {

struct TimeLimitExceeded : std::runtime_error {
    TimeLimitExceeded() : std::runtime_error("time limit exceeded") {}
};

namespace time_limit_detail {

template <typename T>
struct Race {
    std::optional<T> value;
    std::exception_ptr error;
    bool settled = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;
    std::unique_ptr<Timer> timer;

    void settle() {
        if (settled) return;
        settled = true;
        timer.reset();
        if (waiter) std::exchange(waiter, {}).resume();
    }
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> step, std::shared_ptr<Race<T>> race) {
    try {
        T result = co_await std::move(step);
        if (!race->settled) race->value.emplace(std::move(result));
    } catch (...) {
        if (!race->settled) race->error = std::current_exception();
    }
    race->settle();
}

template <typename T>
struct RaceAwaiter {
    std::shared_ptr<Race<T>> race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> h) { race->waiter = h; }
    void await_resume() const noexcept {}
};

}  // namespace time_limit_detail

template <typename T>
QCoro::Task<T> withinTimeLimit(TimerSource& timers, Duration limit, QCoro::Task<T> step) {
    using namespace time_limit_detail;
    auto race = std::make_shared<Race<T>>();
    // Tasks start eagerly: the step is already running when the timer is set.
    QCoro::Task<> running = drive<T>(std::move(step), race);
    if (!race->settled) {
        std::weak_ptr<Race<T>> weak = race;
        race->timer = timers.singleShot(limit, [weak] {
            if (auto held = weak.lock(); held && !held->settled) {
                held->timedOut = true;
                held->settle();
            }
        });
    }
    // Named first: GCC 12 may destroy a temporary inside a co_await twice.
    RaceAwaiter<T> waiting{race};
    co_await waiting;
    (void)running;
    if (race->timedOut) throw TimeLimitExceeded();
    if (race->error) std::rethrow_exception(race->error);
    co_return std::move(*race->value);
}

}  // namespace korvelan
