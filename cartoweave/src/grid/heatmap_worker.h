#pragma once
// The heat-map painter's density jobs, computed on a worker thread named
// "vector-tile-heatmap" with its own memory: the job goes over as the
// worker's own copy and the pixels come back as a moved buffer. The worker
// starts on the first job and keeps nothing between jobs. When it cannot
// start (or ends before announcing itself) every job from then on is
// computed on the calling thread; when it ends while running, the jobs it
// held give nothing and the next job starts a new worker.
//
// Everything but the worker thread's own loop runs on the thread that made
// the worker, which must run an event loop.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cartoweave/src/grid/heatmap_grid.h"

namespace cartoweave {

class EventLoop;

// Thrown inside a job to end the worker thread as a fatal error would (tests
// inject worker deaths with it). Any other error fails the job alone.
class HeatmapWorkerFatal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using HeatmapAnswer = std::function<void(std::optional<HeatmapResult>)>;

class HeatmapWorker {
public:
    virtual ~HeatmapWorker() = default;
    // `answer` is called once on the calling thread: with the image, or with
    // nothing when the job gave none, failed, its worker ended or the worker
    // was disposed.
    virtual void render(HeatmapJob job, HeatmapAnswer answer) = 0;
    virtual void dispose() = 0;
};

class PlatformHeatmapWorker final : public HeatmapWorker {
public:
    static constexpr const char* kThreadName = "vector-tile-heatmap";

    // Seams for tests and benchmarks; every field is optional.
    struct Hooks {
        // Asked before a worker thread starts: true makes the start fail.
        std::function<bool()> failSpawn;
        // Runs on the worker before it announces itself; throwing ends it
        // there, a worker that dies at start.
        std::function<void()> startup;
        // In place of renderHeatmap, on the worker or inline.
        std::function<std::optional<HeatmapResult>(const HeatmapJob&)> render;
    };

    explicit PlatformHeatmapWorker(std::shared_ptr<EventLoop> loop, Hooks hooks = {});
    ~PlatformHeatmapWorker() override;
    PlatformHeatmapWorker(const PlatformHeatmapWorker&) = delete;
    PlatformHeatmapWorker& operator=(const PlatformHeatmapWorker&) = delete;

    void render(HeatmapJob job, HeatmapAnswer answer) override;
    void dispose() override;

    // For tests: threads started so far, jobs sent to them, whether jobs now
    // run inline for good.
    int startedWorkers() const { return _started; }
    std::int64_t jobsSent() const { return _nextJob; }
    bool runsInline() const { return _state == State::failed; }

    struct Request;
    struct Reply;
    struct Link;

private:
    enum class State : std::uint8_t { idle, starting, running, failed, disposed };

    void spawn();
    void onAnnounced();
    void onResult(Reply reply);
    void onExit();
    void startFailed();
    void send(HeatmapJob job, HeatmapAnswer answer);
    void runInline(const HeatmapJob& job, const HeatmapAnswer& answer) const;
    void failPending();
    void dropLink();
    void releaseEnded();

    std::shared_ptr<EventLoop> _loop;
    Hooks _hooks;
    State _state = State::idle;
    std::unique_ptr<Link> _link;
    // Stopped workers whose threads may still finish a job.
    std::vector<std::unique_ptr<Link>> _retired;
    // Jobs that arrived while the worker was starting, in order.
    std::vector<std::pair<HeatmapJob, HeatmapAnswer>> _waiting;
    std::map<std::int64_t, HeatmapAnswer> _pending;
    std::int64_t _nextJob = 0;
    int _started = 0;
    // Tells listeners of a link still on its way that this object is gone.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace cartoweave
