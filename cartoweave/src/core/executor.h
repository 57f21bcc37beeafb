#pragma once
// Blocking work (file access) runs off the interface thread through an
// Executor and comes back as a Task completed on the thread that asked.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "cartoweave/src/core/task.h"

namespace cartoweave {

class Executor {
public:
    virtual ~Executor() = default;
    // Runs work (perhaps on another thread), then done on the calling thread.
    // Work must touch only what it was given.
    virtual void run(std::function<void()> work, std::function<void()> done) = 0;
};

// Runs the work at once on the calling thread (benchmarks, simple tests).
class InlineExecutor final : public Executor {
public:
    void run(std::function<void()> work, std::function<void()> done) override {
        work();
        done();
    }
};

// Runs a function through an executor; its result or error completes the task.
template <typename F, typename R = std::invoke_result_t<F>>
Task<R> offload(Executor& executor, F fn) {
    struct Outcome {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    Promise<R> promise;
    executor.run(
        [outcome, fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    outcome->value = true;
                } else {
                    outcome->value.emplace(fn());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
        },
        [outcome, promise]() mutable {
            if (outcome->error) {
                promise.setException(outcome->error);
            } else if constexpr (std::is_void_v<R>) {
                promise.setDone();
            } else {
                promise.setValue(std::move(*outcome->value));
            }
        });
    return promise.task();
}

}  // namespace cartoweave
