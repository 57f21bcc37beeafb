#pragma once
// An owner loop for worker tests that runs posted tasks only when the test
// pumps it. Header-only and free of Qt, so the ThreadSanitizer build can use
// it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "cartoweave/src/core/worker.h"

namespace cartoweave::testing {

class QueueLoop final : public EventLoop {
public:
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(_mutex);
            _tasks.push_back(std::move(task));
        }
        _changed.notify_all();
    }

    // Runs tasks until `done` holds; false after 20 s (a broken test).
    bool pumpUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(_mutex);
                if (!_changed.wait_until(lock, limit, [this] { return !_tasks.empty(); })) return false;
                task = std::move(_tasks.front());
                _tasks.pop_front();
            }
            task();
        }
        return true;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::function<void()>> _tasks;
};

}  // namespace cartoweave::testing
