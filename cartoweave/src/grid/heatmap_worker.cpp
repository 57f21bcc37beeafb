#include "cartoweave/src/grid/heatmap_worker.h"

#include <exception>
#include <new>

#include "cartoweave/src/core/worker.h"

namespace cartoweave {

struct PlatformHeatmapWorker::Request {
    std::int64_t number = 0;
    HeatmapJob job;
};

struct PlatformHeatmapWorker::Reply {
    // The worker's first message says it runs; then one per job.
    bool announce = false;
    std::int64_t number = 0;
    std::optional<HeatmapResult> result;
};

using HeatmapThread = Worker<PlatformHeatmapWorker::Request, PlatformHeatmapWorker::Reply>;

struct PlatformHeatmapWorker::Link {
    std::unique_ptr<HeatmapThread> thread;
};

namespace {

using RenderFn = std::function<std::optional<HeatmapResult>(const HeatmapJob&)>;

std::optional<HeatmapResult> renderWith(const RenderFn& render, const HeatmapJob& job) {
    return render ? render(job) : renderHeatmap(job);
}

}  // namespace

PlatformHeatmapWorker::PlatformHeatmapWorker(std::shared_ptr<EventLoop> loop, Hooks hooks)
    : _loop(std::move(loop)), _hooks(std::move(hooks)) {}

PlatformHeatmapWorker::~PlatformHeatmapWorker() {
    dispose();
    *_alive = false;
    // A map may go in the middle of a pass: its thread finishes the pass on
    // its own rather than holding up this thread.
    for (auto& link : _retired) link->thread->detach();
    _retired.clear();
}

void PlatformHeatmapWorker::render(HeatmapJob job, HeatmapAnswer answer) {
    releaseEnded();
    switch (_state) {
    case State::disposed:
        answer(std::nullopt);
        return;
    case State::failed:
        runInline(job, answer);
        return;
    case State::running:
        send(std::move(job), std::move(answer));
        return;
    case State::starting:
        _waiting.emplace_back(std::move(job), std::move(answer));
        return;
    case State::idle:
        _waiting.emplace_back(std::move(job), std::move(answer));
        spawn();
        return;
    }
}

void PlatformHeatmapWorker::spawn() {
    _state = State::starting;
    if (_hooks.failSpawn && _hooks.failSpawn()) {
        startFailed();
        return;
    }
    // The entry holds only its own copies: the hooks' functions must touch
    // nothing of this side.
    HeatmapThread::Entry entry = [startup = _hooks.startup, render = _hooks.render](HeatmapThread::Context& context) {
        if (startup) startup();
        context.reply(Reply{true, 0, std::nullopt});
        while (auto request = context.receive()) {
            std::optional<HeatmapResult> result;
            try {
                result = renderWith(render, request->job);
            } catch (const HeatmapWorkerFatal&) {
                throw;
            } catch (const std::bad_alloc&) {
                // Out of memory ends the worker as it would end a thread
                // with memory of its own.
                throw;
            } catch (const std::exception&) {
                result.reset();
            }
            context.reply(Reply{false, request->number, std::move(result)});
        }
    };
    HeatmapThread::Listener listener;
    std::weak_ptr<bool> alive = _alive;
    listener.message = [this, alive](Reply reply) {
        if (alive.expired()) return;
        if (reply.announce) {
            onAnnounced();
        } else {
            onResult(std::move(reply));
        }
    };
    listener.exited = [this, alive] {
        if (!alive.expired()) onExit();
    };
    auto thread = HeatmapThread::start(_loop, kThreadName, std::move(entry), std::move(listener));
    if (!thread) {
        startFailed();
        return;
    }
    ++_started;
    _link = std::make_unique<Link>();
    _link->thread = std::move(thread);
}

void PlatformHeatmapWorker::onAnnounced() {
    if (_state != State::starting) return;
    _state = State::running;
    auto waiting = std::move(_waiting);
    _waiting.clear();
    for (auto& [job, answer] : waiting) send(std::move(job), std::move(answer));
}

void PlatformHeatmapWorker::send(HeatmapJob job, HeatmapAnswer answer) {
    const std::int64_t number = _nextJob++;
    _pending.emplace(number, std::move(answer));
    _link->thread->send(Request{number, std::move(job)});
}

void PlatformHeatmapWorker::onResult(Reply reply) {
    auto found = _pending.find(reply.number);
    if (found == _pending.end()) return;
    HeatmapAnswer answer = std::move(found->second);
    _pending.erase(found);
    answer(std::move(reply.result));
}

void PlatformHeatmapWorker::onExit() {
    if (_state == State::disposed) return;
    if (_state == State::starting) {
        // Ended before announcing itself: it cannot run here.
        dropLink();
        startFailed();
        return;
    }
    // Ended while running: its jobs are lost; the next job starts anew.
    dropLink();
    _state = State::idle;
    failPending();
}

void PlatformHeatmapWorker::startFailed() {
    _state = State::failed;
    auto waiting = std::move(_waiting);
    _waiting.clear();
    for (auto& [job, answer] : waiting) runInline(job, answer);
}

void PlatformHeatmapWorker::runInline(const HeatmapJob& job, const HeatmapAnswer& answer) const {
    std::optional<HeatmapResult> result;
    try {
        result = renderWith(_hooks.render, job);
    } catch (...) {
        // A failed job gives nothing; on this thread nothing is fatal.
        result.reset();
    }
    answer(std::move(result));
}

void PlatformHeatmapWorker::failPending() {
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto& [number, answer] : pending) answer(std::nullopt);
}

void PlatformHeatmapWorker::dropLink() {
    if (!_link) return;
    // The worker finishes the job in hand and hears nothing more. Its handle
    // is kept until the thread has ended: never released inside the
    // handle's own listener, and never blocking the caller on a job in hand.
    _link->thread->stop();
    _retired.push_back(std::move(_link));
}

void PlatformHeatmapWorker::releaseEnded() {
    std::erase_if(_retired, [](const std::unique_ptr<Link>& link) { return link->thread->finished(); });
}

void PlatformHeatmapWorker::dispose() {
    if (_state == State::disposed) return;
    _state = State::disposed;
    auto waiting = std::move(_waiting);
    _waiting.clear();
    for (auto& entry : waiting) entry.second(std::nullopt);
    failPending();
    dropLink();
}

}  // namespace cartoweave
