#pragma once
// What the engine needs of its host's frames to slice long work by time (the
// render pump draws tiles a few milliseconds per frame): a callback on the
// next frame, a monotonic time, a stopwatch on that time and a budget check.
// Plain C++ on purpose: the host adapts its own frame ticker to it, and tests
// drive ManualFrameClock.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace cartoweave {

class FrameClock {
public:
    using Time = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::microseconds;
    using Callback = std::function<void(Time frameTime)>;

    // A callback waiting for its frame. Destroying the handle cancels it.
    class Request {
    public:
        virtual ~Request() = default;
        virtual void cancel() = 0;
        virtual bool isPending() const = 0;
    };

    virtual ~FrameClock() = default;
    virtual Time now() const = 0;
    // Calls back once, at the next frame, with the frame's time. A callback
    // asked for while a frame runs waits for the frame after.
    [[nodiscard]] virtual std::unique_ptr<Request> nextFrame(Callback callback) = 0;
};

// The callbacks waiting for a clock's next frame; for implementations.
class FrameCallbacks {
public:
    std::unique_ptr<FrameClock::Request> add(FrameClock::Callback callback) {
        auto entry = std::make_shared<Entry>();
        entry->callback = std::move(callback);
        _waiting.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    bool empty() const {
        return std::none_of(_waiting.begin(), _waiting.end(), [](const auto& e) { return e->pending; });
    }

    // Runs, in the order asked, the callbacks that waited when the frame
    // began. A callback may cancel others, ask for the next frame, or drop
    // the clock.
    void runFrame(FrameClock::Time time) {
        auto frame = std::move(_waiting);
        _waiting.clear();
        for (const auto& entry : frame) {
            if (!entry->pending) continue;
            entry->pending = false;
            FrameClock::Callback callback = std::move(entry->callback);
            callback(time);
        }
    }

private:
    struct Entry {
        FrameClock::Callback callback;
        bool pending = true;
    };

    class Handle final : public FrameClock::Request {
    public:
        explicit Handle(std::weak_ptr<Entry> entry) : _entry(std::move(entry)) {}
        ~Handle() override { cancel(); }
        void cancel() override {
            if (auto e = _entry.lock(); e && e->pending) {
                e->pending = false;
                e->callback = nullptr;
            }
        }
        bool isPending() const override {
            auto e = _entry.lock();
            return e && e->pending;
        }

    private:
        std::weak_ptr<Entry> _entry;
    };

    std::vector<std::shared_ptr<Entry>> _waiting;
};

// Measures time on a frame clock. Never started, it shows zero.
class Stopwatch {
public:
    explicit Stopwatch(const FrameClock& clock) : _clock(&clock) {}

    // Starts again from zero.
    void start() {
        _started = _clock->now();
        _running = true;
    }
    void reset() { _running = false; }
    bool isRunning() const { return _running; }
    FrameClock::Duration elapsed() const {
        if (!_running) return FrameClock::Duration(0);
        return std::chrono::duration_cast<FrameClock::Duration>(_clock->now() - _started);
    }

private:
    const FrameClock* _clock;
    FrameClock::Time _started{};
    bool _running = false;
};

// The share of a frame that a piece of work may take, measured from the
// budget's making. The budget is asked afresh at every check, since it may
// shrink while the work runs (the camera starts moving).
class FrameBudget {
public:
    FrameBudget(const FrameClock& clock, std::function<FrameClock::Duration()> budget)
        : _watch(clock), _budget(std::move(budget)) {
        _watch.start();
    }
    FrameBudget(const FrameClock& clock, FrameClock::Duration budget)
        : FrameBudget(clock, [budget] { return budget; }) {}

    bool spent() const { return _watch.elapsed() >= _budget(); }
    FrameClock::Duration elapsed() const { return _watch.elapsed(); }

private:
    Stopwatch _watch;
    std::function<FrameClock::Duration()> _budget;
};

// A frame clock whose time and frames move only when a test says so.
class ManualFrameClock final : public FrameClock {
public:
    Time now() const override { return _now; }
    std::unique_ptr<Request> nextFrame(Callback callback) override { return _callbacks.add(std::move(callback)); }

    void advance(Duration d) { _now += d; }
    // Runs one frame at the current time.
    void frame() { _callbacks.runFrame(_now); }
    bool framePending() const { return !_callbacks.empty(); }

private:
    Time _now{};
    FrameCallbacks _callbacks;
};

}  // namespace cartoweave
