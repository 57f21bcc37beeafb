#pragma once
// Drives the Qt event loop inside tests until something has happened (a
// reply arrived, a task completed). Time-dependent behaviour is driven by a
// ManualClock instead; the real-time bound here only stops a broken test.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cartoweave/src/core/executor.h"
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/core/task.h"

namespace cartoweave::testing {

bool pumpUntil(const std::function<bool()>& done, int limitMs = 20000);
// Lets queued events run once (network replies already on the way).
void pumpEvents();

template <typename T>
decltype(auto) waitFor(const Task<T>& task, int limitMs = 20000) {
    if (!pumpUntil([&] { return task.isReady(); }, limitMs)) throw std::runtime_error("task did not complete");
    return task.result();
}

// Runs file jobs only when a test says so, to interleave them.
class ManualExecutor final : public Executor {
public:
    void run(std::function<void()> work, std::function<void()> done) override {
        _jobs.push_back({std::move(work), std::move(done)});
    }
    std::size_t pending() const { return _jobs.size(); }
    void runNext() {
        auto job = std::move(_jobs.front());
        _jobs.erase(_jobs.begin());
        job.first();
        job.second();
    }
    void runAll() {
        while (!_jobs.empty()) runNext();
    }

private:
    std::vector<std::pair<std::function<void()>, std::function<void()>>> _jobs;
};

// Collects the engine's log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<std::string>& lines() const { return _lines; }
    bool contains(const std::string& fragment) const;
    std::size_t count(const std::string& fragment) const;

private:
    std::vector<std::string> _lines;
};

}  // namespace cartoweave::testing
