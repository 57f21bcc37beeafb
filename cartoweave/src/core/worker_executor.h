#pragma once
// An Executor on one thread of the worker primitive: each job runs there, one
// at a time in the order given, and its completion runs on the owner's event
// loop. Image decoding (raster and elevation tiles, sprite sheets) runs on one
// of these, so that the interface thread never decodes pixels. A job must
// touch only what it was given.
//
// When the thread cannot be started, jobs run on the owner's thread, each on
// a later turn of its loop. When the thread ends (a job died as a fatal error
// would end it), the jobs it still had never complete: their tasks fail as
// abandoned, and the next job starts a new thread. The owner's side lives on
// the owner's thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cartoweave/src/core/executor.h"
#include "cartoweave/src/core/worker.h"

namespace cartoweave {

class WorkerExecutor final : public Executor {
public:
    WorkerExecutor(std::shared_ptr<EventLoop> loop, std::string threadName);
    WorkerExecutor(const WorkerExecutor&) = delete;
    WorkerExecutor& operator=(const WorkerExecutor&) = delete;
    // Stops the thread after the job in hand; waiting jobs never complete.
    ~WorkerExecutor() override;

    void run(std::function<void()> work, std::function<void()> done) override;

    // Jobs given and not yet completed (tests).
    std::size_t pending() const { return _done.size(); }
    // Threads started so far (tests).
    int started() const { return _started; }

private:
    struct Job {
        std::uint64_t id = 0;
        std::function<void()> work;
    };
    using Link = Worker<Job, std::uint64_t>;

    bool _start();
    void _completed(std::uint64_t id);
    void _ended();

    std::shared_ptr<EventLoop> _loop;
    std::string _threadName;
    std::unique_ptr<Link> _link;
    std::map<std::uint64_t, std::function<void()>> _done;
    std::uint64_t _nextId = 1;
    int _started = 0;
    // Told to the listeners, which outlive nothing of this object.
    std::shared_ptr<WorkerExecutor*> _self = std::make_shared<WorkerExecutor*>(this);
};

}  // namespace cartoweave
