#include "cartoweave/src/core/worker_executor.h"

#include <optional>
#include <utility>

namespace cartoweave {

WorkerExecutor::WorkerExecutor(std::shared_ptr<EventLoop> loop, std::string threadName)
    : _loop(std::move(loop)), _threadName(std::move(threadName)) {}

WorkerExecutor::~WorkerExecutor() {
    *_self = nullptr;
    _link.reset();  // stops the thread and waits for the job in hand
}

bool WorkerExecutor::_start() {
    if (_link) return true;
    std::weak_ptr<WorkerExecutor*> weak = _self;
    Link::Listener listener;
    listener.message = [weak](std::uint64_t id) {
        if (auto self = weak.lock(); self && *self) (*self)->_completed(id);
    };
    listener.exited = [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->_ended();
    };
    _link = Link::start(
        _loop, _threadName,
        [](Link::Context& context) {
            while (std::optional<Job> job = context.receive()) {
                job->work();
                const std::uint64_t id = job->id;
                // The job's captures go here, on the thread that used them.
                job.reset();
                context.reply(std::uint64_t{id});
            }
        },
        std::move(listener));
    if (_link) ++_started;
    return static_cast<bool>(_link);
}

void WorkerExecutor::run(std::function<void()> work, std::function<void()> done) {
    if (!_start()) {
        // No thread to be had: on this thread, but never inside the caller.
        _loop->post([work = std::move(work), done = std::move(done)] {
            work();
            done();
        });
        return;
    }
    const std::uint64_t id = _nextId++;
    _done.emplace(id, std::move(done));
    _link->send(Job{id, std::move(work)});
}

void WorkerExecutor::_completed(std::uint64_t id) {
    auto it = _done.find(id);
    if (it == _done.end()) return;
    std::function<void()> done = std::move(it->second);
    _done.erase(it);
    done();
}

void WorkerExecutor::_ended() {
    // The ended link goes on a later turn: this runs inside its own listener.
    _loop->post([ended = std::shared_ptr<Link>(std::move(_link))] {});
    _link.reset();
    // Their work never ran or never finished: dropping the completions fails
    // the waiting tasks as abandoned rather than completing them empty.
    auto lost = std::move(_done);
    _done.clear();
}

}  // namespace cartoweave
