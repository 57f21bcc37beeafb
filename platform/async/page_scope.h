#pragma once
// The lifetime of a page's coroutines. A page (or its controller) owns a
// PageScope and awaits its service calls through it:
//
//     const Json reply = co_await _scope(_api.login(...));
//
// The awaited work always runs to its end. When it ends after the owner is
// gone, the coroutine does not get the result: ScopeEnded is thrown at that
// point, so the code after the co_await (which would touch the page) never
// runs. QCoro cannot destroy a suspended coroutine, so it is resumed and
// unwound instead.
//
// ScopeEnded is not a std::exception: handlers that catch std::exception (how
// pages catch service failures) let it pass, and launch() drops it without a
// warning. Page coroutines therefore never catch (...).
//
// Work that may outlive the page (signing out, deleting an account, a trip's
// action) is awaited as one task through the scope: the task finishes whatever
// happens to the page, and only the page's own follow-up is skipped.
#include <QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace korvelan {

// Thrown into a page's coroutine that resumes after its page has gone.
struct ScopeEnded {};

class PageScope {
public:
    PageScope() = default;
    ~PageScope() { *_alive = false; }
    PageScope(const PageScope&) = delete;
    PageScope& operator=(const PageScope&) = delete;

    bool active() const { return *_alive; }

    // Awaits `step` to its end, then hands over its result or failure while
    // the owner lives, or throws ScopeEnded once it does not.
    template <typename T>
    QCoro::Task<T> operator()(QCoro::Task<T> step) const {
        return guarded<T>(_alive, std::move(step));
    }

private:
    template <typename T>
    static QCoro::Task<T> guarded(std::shared_ptr<const bool> alive, QCoro::Task<T> step) {
        std::exception_ptr failure;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await std::move(step);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!*alive) throw ScopeEnded{};
            if (failure) std::rethrow_exception(failure);
        } else {
            std::optional<T> value;
            try {
                T result = co_await std::move(step);
                value.emplace(std::move(result));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!*alive) throw ScopeEnded{};
            if (failure) std::rethrow_exception(failure);
            co_return std::move(*value);
        }
    }

    // Shared with the guards of suspended coroutines, which outlive the owner.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace korvelan
