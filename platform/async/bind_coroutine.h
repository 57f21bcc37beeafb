#pragma once
// A lambda's captures live in its closure, not in the coroutine frame: when
// the closure goes (a callback table, a rebuilt widget, a temporary) while the
// coroutine waits, a later read of a capture reads freed memory. So a
// coroutine lambda captures nothing; bindCoroutine() gives it its values as
// leading parameters, which each call copies into its own frame.
#include <type_traits>
#include <utility>

namespace korvelan {

template <typename Coroutine, typename... Bound>
auto bindCoroutine(Coroutine coroutine, Bound... bound) {
    static_assert(std::is_empty_v<Coroutine>, "the coroutine must capture nothing: bind its values instead");
    return [coroutine, bound...](auto&&... args) { return coroutine(bound..., std::forward<decltype(args)>(args)...); };
}

}  // namespace korvelan
