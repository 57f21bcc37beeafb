#pragma once
// Runs tile preparation away from the interface thread: up to three worker
// threads, each with its own memory (its compiled filters, the decoder's
// coordinate buffer), linked to the interface thread by moved messages only.
// Jobs wait in one queue by priority (smaller first). Each worker prepares
// one job at a time and holds at most one more on offer, which it takes as
// soon as it is done, without waiting for a busy interface thread; the offer
// goes back to the queue when a better job arrives or a worker idles, and a
// worker never takes one whose caller has cancelled. A worker that ends is
// replaced; when a worker cannot be started while none is ready, jobs are
// prepared on the interface thread, one per turn of the event loop. Workers
// stop cooperatively: they finish the tile in hand and are never killed.
//
// Everything but the worker threads' own loop runs on the thread that created
// the executor, which must run an event loop.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "cartoweave/src/core/cancellation.h"
#include "cartoweave/src/core/task.h"
#include "cartoweave/src/pipeline/prepared_tile.h"
#include "cartoweave/src/pipeline/tile_filters.h"

namespace cartoweave {

class EventLoop;

// Thrown by a preparation to end its worker thread as a fatal error would
// (tests inject worker deaths with it); any other error is a failed tile.
class WorkerFatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PlatformExecutor {
public:
    static constexpr int kMaxWorkers = 3;
    static constexpr const char* kWorkerThreadName = "vector-tile-prepare";

    // Seams for tests and benchmarks; every field is optional.
    struct Hooks {
        // Asked on the interface thread before a worker thread starts: true
        // makes the start fail.
        std::function<bool()> failSpawn;
        // Runs on a worker thread (or inline) in place of prepareTileSync; it
        // must touch only what it is given.
        std::function<PreparedTilePtr(const PrepareInput&, const CompiledFilters&)> prepare;
        // Told on the interface thread of every job a worker took, once it
        // answered or ended: the worker's serial number and the filter texts
        // sent to it for the job.
        std::function<void(int worker, const std::map<int, std::string>& texts)> onSend;
        // At most this many workers (1 to 3).
        int maxWorkers = kMaxWorkers;
    };

    // On the calling thread's Qt event loop.
    PlatformExecutor();
    explicit PlatformExecutor(Hooks hooks);
    PlatformExecutor(Hooks hooks, std::shared_ptr<EventLoop> loop);
    PlatformExecutor(const PlatformExecutor&) = delete;
    PlatformExecutor& operator=(const PlatformExecutor&) = delete;
    // Disposes, then waits for the worker threads to finish the tile in hand.
    ~PlatformExecutor();

    // The prepared tile, or null: disposed, cancelled before a worker took
    // the job or before its reply, or preparation failed.
    Task<PreparedTilePtr> prepare(PrepareInput input, CancellationTokenPtr token, std::int64_t priority);
    void dispose();

    // Observations for tests.
    int started() const;
    std::size_t readyWorkers() const;
    // Jobs no worker has taken yet: in the queue or on offer.
    std::size_t queued() const;
    bool inlineMode() const;

private:
    struct Impl;
    std::shared_ptr<Impl> _impl;
};

}  // namespace cartoweave
