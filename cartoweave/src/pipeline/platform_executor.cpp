#include "cartoweave/src/pipeline/platform_executor.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

#include "cartoweave/src/core/worker.h"
#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/qt/qt_event_loop.h"
#include "cartoweave/src/style/expr/filter_ids.h"

namespace cartoweave {

namespace {

// Filter texts the worker has not received yet; sent ahead of the job that
// needs them, so they stay with the worker even when that job is withdrawn.
struct FilterTexts {
    std::map<int, std::string> texts;
};
// A prepared tile that its last holder let go of: released on the worker
// that made it.
struct Release {
    PreparedTilePtr tile;
};
using WorkerMessage = std::variant<FilterTexts, PrepareInput, Release>;
using PrepareWorker = Worker<WorkerMessage, PreparedTilePtr>;
using PrepareFn = std::function<PreparedTilePtr(const PrepareInput&, const CompiledFilters&)>;

PreparedTilePtr prepareGuarded(const PrepareFn& prepare, const PrepareInput& input, const CompiledFilters& filters) {
    try {
        return prepare(input, filters);
    } catch (const WorkerFatalError&) {
        throw;
    } catch (...) {
        return nullptr;
    }
}

// A tile's thousands of small blocks come from its worker's heap. Freed on
// another thread they cost that thread more than they cost the worker, and
// the worker's heap shrinks and grows again with every batch; so the tile
// goes back to its worker when its last holder lets go (or is freed where it
// is dropped once the worker has ended).
PreparedTilePtr handedBackWhenDropped(PreparedTilePtr tile, Mailbox<WorkerMessage> home) {
    const PreparedTile* shared = tile.get();
    return PreparedTilePtr(shared, [home = std::move(home), tile = std::move(tile)](const PreparedTile*) mutable {
        home.send(WorkerMessage(Release{std::move(tile)}));
    });
}

// The worker thread: answers each job in the order it takes them; every
// failure of a preparation is a null reply. A fatal error ends the thread.
void workerMain(const PrepareFn& prepare, PrepareWorker::Context& context) {
    CompiledFilters filters;
    while (std::optional<WorkerMessage> message = context.receive()) {
        if (auto* texts = std::get_if<FilterTexts>(&*message)) {
            filters.addAll(texts->texts);
            continue;
        }
        if (std::holds_alternative<Release>(*message)) continue;  // freed here, leaving scope
        PreparedTilePtr tile = prepareGuarded(prepare, std::get<PrepareInput>(*message), filters);
        if (tile) tile = handedBackWhenDropped(std::move(tile), context.mailbox());
        context.reply(std::move(tile));
    }
}

}  // namespace

struct PlatformExecutor::Impl : std::enable_shared_from_this<Impl> {
    struct Job {
        PrepareInput input;  // moved to a worker on offer, back on withdrawal
        std::int64_t priority;
        CancellationTokenPtr token;
        Promise<PreparedTilePtr> result;
        int worker = 0;                    // the last worker it was offered to
        std::map<int, std::string> texts;  // filter texts sent to that worker for it
        void deliver(PreparedTilePtr tile) { result.setValue(std::move(tile)); }
        bool delivered() const { return result.isSet(); }
    };
    using JobPtr = std::shared_ptr<Job>;

    struct WorkerSlot {
        int id = 0;
        std::unique_ptr<PrepareWorker> link;
        // Jobs offered to it and not yet answered, in order: the ones it took,
        // then perhaps one still on offer.
        std::deque<JobPtr> given;
        std::set<int> sentFilterIds;
        bool disposed = false;

        bool idle() const { return given.empty(); }
        bool offering() const { return link->hasOffer(); }
    };
    using WorkerPtr = std::shared_ptr<WorkerSlot>;

    Hooks hooks;
    PrepareFn prepareFn;
    std::shared_ptr<EventLoop> loop;
    std::vector<JobPtr> queue;
    std::vector<WorkerPtr> workers;     // ready, in the order they became ready
    std::map<int, WorkerPtr> starting;  // started, handshake not yet received
    std::vector<WorkerPtr> retired;     // stopped; their threads are joined when they end
    std::optional<Promise<void>> turn;  // the inline drain's wait for the next turn
    int started = 0;
    int nextWorkerId = 1;
    bool disposed = false;
    bool inlineMode = false;
    bool draining = false;

    ~Impl() {
        dispose();
        // The inline drain stops waiting and gives its job null.
        turn.reset();
        retired.clear();
    }

    static bool cancelled(const JobPtr& job) { return job->token && job->token->isCancelled(); }

    // Jobs of equal priority keep their order; one put back goes before its
    // equals, since it was taken ahead of them.
    void enqueue(JobPtr job) {
        auto at = std::upper_bound(queue.begin(), queue.end(), job->priority,
                                   [](std::int64_t p, const JobPtr& j) { return p < j->priority; });
        queue.insert(at, std::move(job));
    }
    void requeue(JobPtr job) {
        auto at = std::lower_bound(queue.begin(), queue.end(), job->priority,
                                   [](const JobPtr& j, std::int64_t p) { return j->priority < p; });
        queue.insert(at, std::move(job));
    }

    void dispatch() {
        if (disposed) return;
        if (inlineMode) {
            drainInline();
            return;
        }
        reapRetired();
        reclaimOffers();
        if (disposed) return;
        if (started < hooks.maxWorkers && !queue.empty()) {
            ++started;
            spawn();
        }
        // An idle worker is sent its job, which it takes at once; then every
        // busy worker without an offer gets one, its next job as soon as it
        // is done.
        for (const bool busy : {false, true}) {
            for (std::size_t i = 0; i < workers.size(); ++i) {
                WorkerPtr worker = workers[i];
                if (worker->disposed || worker->idle() == busy || worker->offering()) continue;
                JobPtr job = takeLiveJob();
                if (!job) return;
                give(*worker, std::move(job), busy);
            }
        }
    }

    // Takes back offers that should not stay where they are: their caller
    // gave up, a better job waits, or a worker has nothing to do.
    void reclaimOffers() {
        const bool someIdle =
            std::any_of(workers.begin(), workers.end(), [](const WorkerPtr& w) { return !w->disposed && w->idle(); });
        for (std::size_t i = 0; i < workers.size(); ++i) {
            WorkerPtr worker = workers[i];
            if (worker->disposed || worker->given.empty()) continue;
            const JobPtr& last = worker->given.back();
            const bool better = !queue.empty() && queue.front()->priority < last->priority;
            const bool elsewhere = someIdle && worker->given.size() > 1;
            if (!cancelled(last) && !better && !elsewhere) continue;
            JobPtr job = withdraw(*worker);
            if (!job) continue;
            if (cancelled(job)) {
                job->deliver(nullptr);
                if (disposed) return;
            } else {
                requeue(std::move(job));
            }
        }
    }

    // The worker's offer back, unless it has taken it.
    JobPtr withdraw(WorkerSlot& worker) {
        std::optional<WorkerMessage> message = worker.link->withdraw();
        if (!message) return nullptr;
        JobPtr job = std::move(worker.given.back());
        worker.given.pop_back();
        job->input = std::get<PrepareInput>(std::move(*message));
        return job;
    }

    // The first queued job whose caller still wants it; cancelled ones get
    // null on the way.
    JobPtr takeLiveJob() {
        while (!queue.empty()) {
            JobPtr job = queue.front();
            queue.erase(queue.begin());
            if (!cancelled(job)) return job;
            job->deliver(nullptr);
            if (disposed) return nullptr;
        }
        return nullptr;
    }

    // Sends the job, or offers it (to a busy worker: it can still be taken
    // back), with the filter texts the worker lacks ahead of it.
    void give(WorkerSlot& worker, JobPtr job, bool asOffer) {
        if (job->worker != worker.id) job->texts.clear();
        job->worker = worker.id;
        std::map<int, std::string> texts;
        if (job->input.filterIds) {
            for (const auto& [layer, ids] : *job->input.filterIds) {
                for (const std::int32_t id : ids) {
                    if (!worker.sentFilterIds.insert(id).second) continue;
                    if (auto text = FilterIds::source(id)) texts.emplace(id, std::move(*text));
                }
            }
        }
        if (!texts.empty()) {
            job->texts.insert(texts.begin(), texts.end());
            worker.link->send(WorkerMessage(FilterTexts{std::move(texts)}));
        }
        // The input is the worker's now; an offer's comes back if withdrawn.
        WorkerMessage message(std::move(job->input));
        if (!asOffer) {
            worker.link->send(std::move(message));
        } else if (!worker.link->offer(std::move(message), job->token)) {
            job->input = std::get<PrepareInput>(std::move(message));
            requeue(std::move(job));
            return;
        }
        worker.given.push_back(std::move(job));
    }

    void spawn() {
        auto worker = std::make_shared<WorkerSlot>();
        worker->id = nextWorkerId++;
        const int id = worker->id;
        std::weak_ptr<Impl> self = weak_from_this();
        if (!(hooks.failSpawn && hooks.failSpawn())) {
            PrepareWorker::Listener listener;
            listener.ready = [self, id] {
                if (auto impl = self.lock()) impl->onHandshake(id);
            };
            listener.message = [self, id](PreparedTilePtr tile) {
                if (auto impl = self.lock()) impl->onResult(id, std::move(tile));
            };
            listener.refused = [self, id](WorkerMessage) {
                if (auto impl = self.lock()) impl->onRefused(id);
            };
            listener.exited = [self, id] {
                if (auto impl = self.lock()) impl->onExit(id);
            };
            worker->link = PrepareWorker::start(
                loop, kWorkerThreadName,
                [prepare = prepareFn](PrepareWorker::Context& context) { workerMain(prepare, context); },
                std::move(listener));
        }
        if (!worker->link) {
            // Told asynchronously, as a start that completes would be.
            loop->post([self] {
                if (auto impl = self.lock()) impl->onWorkerReady(nullptr);
            });
            return;
        }
        starting.emplace(id, std::move(worker));
    }

    void onHandshake(int id) {
        auto it = starting.find(id);
        if (it == starting.end()) return;
        WorkerPtr worker = std::move(it->second);
        starting.erase(it);
        onWorkerReady(std::move(worker));
    }

    void onWorkerReady(WorkerPtr worker) {
        if (!worker) {
            --started;
            if (workers.empty() && !disposed) {
                inlineMode = true;
                drainInline();
            }
            return;
        }
        if (disposed || inlineMode) {
            disposeWorker(worker);
            return;
        }
        workers.push_back(std::move(worker));
        dispatch();
    }

    WorkerPtr findWorker(int id) const {
        for (const WorkerPtr& w : workers) {
            if (w->id == id) return w;
        }
        return nullptr;
    }

    void onResult(int id, PreparedTilePtr tile) {
        WorkerPtr worker = findWorker(id);
        if (!worker || worker->given.empty()) return;  // disposed: its jobs already have their null
        JobPtr job = std::move(worker->given.front());
        worker->given.pop_front();
        if (hooks.onSend) hooks.onSend(worker->id, job->texts);
        if (!job->delivered()) job->deliver(tile && !cancelled(job) ? std::move(tile) : nullptr);
        if (!worker->disposed) dispatch();
    }

    // The worker found the caller of its offer gone and did not prepare it.
    void onRefused(int id) {
        WorkerPtr worker = findWorker(id);
        if (!worker || worker->given.empty()) return;
        JobPtr job = std::move(worker->given.front());
        worker->given.pop_front();
        if (!job->delivered()) job->deliver(nullptr);
        if (!worker->disposed) dispatch();
    }

    void onExit(int id) {
        WorkerPtr worker = findWorker(id);
        if (!worker) {
            auto it = starting.find(id);
            if (it == starting.end()) return;
            worker = std::move(it->second);
            starting.erase(it);
            if (!disposed) {
                --started;
                retire(worker);
                dispatch();
            }
            return;
        }
        if (worker->disposed) return;
        // An offer it never took goes back to the queue; the job it died on
        // gets null.
        if (JobPtr job = withdraw(*worker)) requeue(std::move(job));
        auto lost = std::move(worker->given);
        worker->given.clear();
        for (const JobPtr& job : lost) {
            if (hooks.onSend) hooks.onSend(worker->id, job->texts);
            if (!job->delivered()) job->deliver(nullptr);
        }
        if (disposed) return;
        workers.erase(std::remove(workers.begin(), workers.end(), worker), workers.end());
        --started;
        disposeWorker(worker);
        dispatch();
    }

    // Cooperative stop: the thread finishes the tile in hand, its reply is
    // not delivered, and it ends.
    void disposeWorker(const WorkerPtr& worker) {
        worker->disposed = true;
        if (worker->link) worker->link->withdraw();
        auto given = std::move(worker->given);
        worker->given.clear();
        if (worker->link) worker->link->stop();
        retire(worker);
        for (const JobPtr& job : given) {
            if (!job->delivered()) job->deliver(nullptr);
        }
    }

    void retire(const WorkerPtr& worker) {
        if (worker->link) worker->link->stop();
        if (std::find(retired.begin(), retired.end(), worker) == retired.end()) retired.push_back(worker);
    }

    // Joins the threads of stopped workers that have ended.
    void reapRetired() {
        retired.erase(std::remove_if(retired.begin(), retired.end(),
                                     [](const WorkerPtr& w) { return !w->link || w->link->finished(); }),
                      retired.end());
    }

    Task<void> nextTurn() {
        turn.emplace();
        Task<void> next = turn->task();
        std::weak_ptr<Impl> self = weak_from_this();
        loop->post([self] {
            auto impl = self.lock();
            if (!impl || !impl->turn) return;
            auto current = std::move(*impl->turn);
            impl->turn.reset();
            current.setDone();
        });
        return next;
    }

    // Prepares queued jobs on this thread, yielding to the event loop before
    // each one so that drawing goes on.
    void drainInline() {
        if (draining) return;
        drainLoop(weak_from_this());
    }

    static Task<void> drainLoop(std::weak_ptr<Impl> weak) {
        auto self = weak.lock();
        if (!self) co_return;
        self->draining = true;
        struct Reset {
            std::weak_ptr<Impl> weak;
            ~Reset() {
                if (auto impl = weak.lock()) impl->draining = false;
            }
        } reset{weak};
        while (!self->queue.empty() && !self->disposed) {
            JobPtr job = self->takeLiveJob();
            if (!job) break;
            Task<void> next = self->nextTurn();
            self.reset();
            try {
                co_await next;
            } catch (const BrokenPromise&) {
                // The executor went away.
            }
            self = weak.lock();
            if (!self || self->disposed || cancelled(job)) {
                self.reset();
                job->deliver(nullptr);
                self = weak.lock();
                if (!self) co_return;
                continue;
            }
            const CompiledFilters none;
            PreparedTilePtr tile;
            try {
                tile = self->prepareFn(job->input, none);
            } catch (...) {
                tile = nullptr;
            }
            // The receiver may dispose or drop the executor: hold nothing.
            self.reset();
            job->deliver(std::move(tile));
            self = weak.lock();
            if (!self) co_return;
        }
    }

    void dispose() {
        if (disposed) return;
        disposed = true;
        auto waiting = std::move(queue);
        queue.clear();
        auto ready = std::move(workers);
        workers.clear();
        auto pending = std::move(starting);
        starting.clear();
        for (auto& [id, worker] : pending) disposeWorker(worker);
        for (const WorkerPtr& worker : ready) disposeWorker(worker);
        for (const JobPtr& job : waiting) job->deliver(nullptr);
    }
};

PlatformExecutor::PlatformExecutor() : PlatformExecutor(Hooks{}) {}

PlatformExecutor::PlatformExecutor(Hooks hooks) : PlatformExecutor(std::move(hooks), qtEventLoop()) {}

PlatformExecutor::PlatformExecutor(Hooks hooks, std::shared_ptr<EventLoop> loop) : _impl(std::make_shared<Impl>()) {
    _impl->hooks = std::move(hooks);
    _impl->hooks.maxWorkers = std::clamp(_impl->hooks.maxWorkers, 1, kMaxWorkers);
    _impl->prepareFn = _impl->hooks.prepare ? _impl->hooks.prepare
                                            : PrepareFn([](const PrepareInput& input, const CompiledFilters& filters) {
                                                  return prepareTileSync(input, &filters);
                                              });
    _impl->loop = std::move(loop);
}

PlatformExecutor::~PlatformExecutor() = default;

Task<PreparedTilePtr> PlatformExecutor::prepare(PrepareInput input, CancellationTokenPtr token, std::int64_t priority) {
    if (_impl->disposed) return Task<PreparedTilePtr>::fromValue(PreparedTilePtr());
    auto job = std::make_shared<Impl::Job>();
    job->input = std::move(input);
    job->priority = priority;
    job->token = std::move(token);
    Task<PreparedTilePtr> result = job->result.task();
    // A caller woken on the way (a cancelled job's null) may drop this executor.
    std::shared_ptr<Impl> impl = _impl;
    impl->enqueue(std::move(job));
    impl->dispatch();
    return result;
}

void PlatformExecutor::dispose() { _impl->dispose(); }

int PlatformExecutor::started() const { return _impl->started; }
std::size_t PlatformExecutor::readyWorkers() const { return _impl->workers.size(); }
std::size_t PlatformExecutor::queued() const {
    std::size_t offered = 0;
    for (const auto& worker : _impl->workers) {
        if (!worker->disposed && worker->offering()) ++offered;
    }
    return _impl->queue.size() + offered;
}
bool PlatformExecutor::inlineMode() const { return _impl->inlineMode; }

}  // namespace cartoweave
