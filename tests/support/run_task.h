#pragma once
// Runs a coroutine to completion inside a test by spinning an event loop, and
// rethrows what it threw (QCoro::waitFor would wait forever on a failure).
#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

namespace korvelan::testing {

template <typename T>
T runTask(QCoro::Task<T>&& task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
            } else {
                result.emplace(co_await std::move(inner));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace korvelan::testing
