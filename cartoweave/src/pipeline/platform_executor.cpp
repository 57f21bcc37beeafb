#include "cartoweave/src/pipeline/platform_executor.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <variant>
#include <vector>

#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/style/expr/filter_ids.h"

namespace cartoweave {

namespace {

// The sending end of a port whose receiver lives on the interface thread.
// Sending after close does nothing; a message already queued for a receiver
// that goes away is dropped by Qt with its home object.
template <typename T>
class UiPort {
public:
    UiPort(QObject* home, std::function<void(T)> handler) : _home(home), _handler(std::move(handler)) {}

    void send(T message) {
        std::lock_guard lock(_mutex);
        if (_closed) return;
        QMetaObject::invokeMethod(
            _home, [handler = _handler, message = std::move(message)]() mutable { handler(std::move(message)); },
            Qt::QueuedConnection);
    }
    void close() {
        std::lock_guard lock(_mutex);
        _closed = true;
    }

private:
    std::mutex _mutex;
    bool _closed = false;
    QObject* _home;
    std::function<void(T)> _handler;
};

struct Unit {};
using ResultPort = UiPort<PreparedTilePtr>;
using SignalPort = UiPort<Unit>;

struct FiltersMessage {
    std::map<int, std::string> texts;
    PrepareInput input;
};
struct StopMessage {};
using WorkerMessage = std::variant<std::shared_ptr<ResultPort>, FiltersMessage, PrepareInput, StopMessage>;

// The worker's receiving port.
class Mailbox {
public:
    void post(WorkerMessage message) {
        {
            std::lock_guard lock(_mutex);
            _messages.push_back(std::move(message));
        }
        _ready.notify_one();
    }
    WorkerMessage take() {
        std::unique_lock lock(_mutex);
        _ready.wait(lock, [this] { return !_messages.empty(); });
        WorkerMessage message = std::move(_messages.front());
        _messages.pop_front();
        return message;
    }

private:
    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<WorkerMessage> _messages;
};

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

// The worker thread: answers each job on the reply port in arrival order;
// every failure of a preparation is a null reply. Ends on a stop message or
// a fatal error, and then reports its end on the exit port.
void workerMain(std::shared_ptr<Mailbox> mailbox, std::shared_ptr<SignalPort> handshake,
                std::shared_ptr<SignalPort> exitPort, PrepareFn prepare) {
    pthread_setname_np(pthread_self(), std::string(PlatformExecutor::kWorkerThreadName).substr(0, 15).c_str());
    try {
        handshake->send(Unit{});
        CompiledFilters filters;
        std::shared_ptr<ResultPort> reply;
        bool running = true;
        while (running) {
            WorkerMessage message = mailbox->take();
            if (auto* port = std::get_if<std::shared_ptr<ResultPort>>(&message)) {
                reply = std::move(*port);
            } else if (auto* withFilters = std::get_if<FiltersMessage>(&message)) {
                filters.addAll(withFilters->texts);
                PreparedTilePtr result = prepareGuarded(prepare, withFilters->input, filters);
                if (reply) reply->send(std::move(result));
            } else if (auto* input = std::get_if<PrepareInput>(&message)) {
                PreparedTilePtr result = prepareGuarded(prepare, *input, filters);
                if (reply) reply->send(std::move(result));
            } else {
                running = false;
            }
        }
    } catch (...) {
        // A fatal error ends the thread like any other end.
    }
    exitPort->send(Unit{});
}

}  // namespace

struct PlatformExecutor::Impl : std::enable_shared_from_this<Impl> {
    struct Job {
        PrepareInput input;
        std::int64_t priority;
        CancellationTokenPtr token;
        Promise<PreparedTilePtr> result;
        void deliver(PreparedTilePtr tile) { result.setValue(std::move(tile)); }
        bool delivered() const { return result.isSet(); }
    };
    using JobPtr = std::shared_ptr<Job>;

    struct Worker {
        int id = 0;
        std::shared_ptr<Mailbox> mailbox;
        std::shared_ptr<ResultPort> resultPort;
        std::shared_ptr<SignalPort> exitPort;
        std::shared_ptr<SignalPort> handshakePort;
        std::thread thread;
        JobPtr currentJob;
        std::set<int> sentFilterIds;
        bool disposed = false;
    };
    using WorkerPtr = std::shared_ptr<Worker>;

    Hooks hooks;
    PrepareFn prepareFn;
    std::unique_ptr<QObject> home = std::make_unique<QObject>();
    std::vector<JobPtr> queue;
    std::vector<WorkerPtr> workers;                // ready, in the order they became ready
    std::map<int, WorkerPtr> starting;             // started, handshake not yet received
    std::vector<std::thread> retiredThreads;       // stopped; joined on destruction
    int started = 0;
    int nextWorkerId = 1;
    bool disposed = false;
    bool inlineMode = false;
    bool draining = false;

    ~Impl() {
        dispose();
        // No port sends any more; events already queued for home go with it.
        home.reset();
        for (std::thread& t : retiredThreads) {
            if (t.joinable()) t.join();
        }
    }

    static bool cancelled(const JobPtr& job) { return job->token && job->token->isCancelled(); }

    void enqueue(JobPtr job) {
        queue.push_back(std::move(job));
        std::stable_sort(queue.begin(), queue.end(),
                         [](const JobPtr& a, const JobPtr& b) { return a->priority < b->priority; });
        dispatch();
    }

    void dispatch() {
        if (disposed) return;
        if (inlineMode) {
            drainInline();
            return;
        }
        if (started < hooks.maxWorkers && !queue.empty()) {
            ++started;
            spawn();
        }
        for (std::size_t i = 0; i < workers.size(); ++i) {
            WorkerPtr worker = workers[i];
            if (worker->currentJob || worker->disposed) continue;
            JobPtr job = takeLiveJob();
            if (!job) return;
            run(worker, std::move(job));
            if (disposed) return;
        }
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

    void run(const WorkerPtr& worker, JobPtr job) {
        worker->currentJob = job;
        std::map<int, std::string> texts;
        if (job->input.filterIds) {
            for (const auto& [layer, ids] : *job->input.filterIds) {
                for (const std::int32_t id : ids) {
                    if (!worker->sentFilterIds.insert(id).second) continue;
                    if (auto text = FilterIds::source(id)) texts.emplace(id, std::move(*text));
                }
            }
        }
        if (hooks.onSend) hooks.onSend(worker->id, texts);
        // The job is the worker's now: its input moves into the message.
        if (texts.empty()) {
            worker->mailbox->post(std::move(job->input));
        } else {
            worker->mailbox->post(FiltersMessage{std::move(texts), std::move(job->input)});
        }
    }

    void spawn() {
        auto worker = std::make_shared<Worker>();
        worker->id = nextWorkerId++;
        worker->mailbox = std::make_shared<Mailbox>();
        std::weak_ptr<Impl> self = weak_from_this();
        const int id = worker->id;
        worker->handshakePort = std::make_shared<SignalPort>(home.get(), [self, id](Unit) {
            if (auto impl = self.lock()) impl->onHandshake(id);
        });
        worker->exitPort = std::make_shared<SignalPort>(home.get(), [self, id](Unit) {
            if (auto impl = self.lock()) impl->onExit(id);
        });
        bool ok = !(hooks.failSpawn && hooks.failSpawn());
        if (ok) {
            try {
                worker->thread =
                    std::thread(workerMain, worker->mailbox, worker->handshakePort, worker->exitPort, prepareFn);
            } catch (const std::system_error&) {
                ok = false;
            }
        }
        if (!ok) {
            worker->handshakePort->close();
            worker->exitPort->close();
            QMetaObject::invokeMethod(
                home.get(),
                [self] {
                    if (auto impl = self.lock()) impl->onWorkerReady(nullptr);
                },
                Qt::QueuedConnection);
            return;
        }
        starting.emplace(id, std::move(worker));
    }

    void onHandshake(int id) {
        auto it = starting.find(id);
        if (it == starting.end()) return;
        WorkerPtr worker = std::move(it->second);
        starting.erase(it);
        std::weak_ptr<Impl> self = weak_from_this();
        worker->resultPort = std::make_shared<ResultPort>(home.get(), [self, id](PreparedTilePtr tile) {
            if (auto impl = self.lock()) impl->onResult(id, std::move(tile));
        });
        worker->mailbox->post(worker->resultPort);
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
            disposeWorker(*worker);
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
        if (!worker) return;  // disposed: its job already has its null
        JobPtr job = std::move(worker->currentJob);
        worker->currentJob.reset();
        if (job && !job->delivered()) {
            if (!worker->disposed && tile && !cancelled(job)) {
                job->deliver(std::move(tile));
            } else {
                job->deliver(nullptr);
            }
        }
        if (!worker->disposed) dispatch();
    }

    void onExit(int id) {
        WorkerPtr worker = findWorker(id);
        if (!worker) {
            // Ended before its handshake.
            auto it = starting.find(id);
            if (it == starting.end()) return;
            worker = std::move(it->second);
            starting.erase(it);
            if (worker->thread.joinable()) worker->thread.join();
            if (!disposed) {
                --started;
                dispatch();
            }
            return;
        }
        if (worker->disposed) return;
        if (JobPtr job = std::move(worker->currentJob); job && !job->delivered()) job->deliver(nullptr);
        worker->currentJob.reset();
        if (disposed) return;
        workers.erase(std::remove(workers.begin(), workers.end(), worker), workers.end());
        --started;
        disposeWorker(*worker);
        dispatch();
    }

    // Cooperative stop: the thread finishes the tile in hand, its reply is
    // not delivered, and it ends at the stop message.
    void disposeWorker(Worker& worker) {
        worker.disposed = true;
        if (JobPtr job = std::move(worker.currentJob); job && !job->delivered()) job->deliver(nullptr);
        worker.currentJob.reset();
        if (worker.resultPort) worker.resultPort->close();
        if (worker.exitPort) worker.exitPort->close();
        if (worker.handshakePort) worker.handshakePort->close();
        worker.mailbox->post(StopMessage{});
        if (worker.thread.joinable()) retiredThreads.push_back(std::move(worker.thread));
    }

    static Task<void> nextTurn(QObject* home) {
        Promise<void> turn;
        QTimer::singleShot(0, home, [turn]() mutable { turn.setDone(); });
        return turn.task();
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
            QObject* home = self->home.get();
            self.reset();
            try {
                co_await nextTurn(home);
            } catch (const BrokenPromise&) {
                // The executor went away with its event loop target.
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
        for (auto& [id, worker] : pending) {
            // Keep it known so that its handshake and exit are ignored.
            disposeWorker(*worker);
        }
        for (const WorkerPtr& worker : ready) disposeWorker(*worker);
        for (const JobPtr& job : waiting) job->deliver(nullptr);
    }
};

PlatformExecutor::PlatformExecutor() : PlatformExecutor(Hooks{}) {}

PlatformExecutor::PlatformExecutor(Hooks hooks) : _impl(std::make_shared<Impl>()) {
    _impl->hooks = std::move(hooks);
    _impl->hooks.maxWorkers = std::clamp(_impl->hooks.maxWorkers, 1, kMaxWorkers);
    _impl->prepareFn = _impl->hooks.prepare ? _impl->hooks.prepare
                                            : PrepareFn([](const PrepareInput& input, const CompiledFilters& filters) {
                                                  return prepareTileSync(input, &filters);
                                              });
}

PlatformExecutor::~PlatformExecutor() = default;

Task<PreparedTilePtr> PlatformExecutor::prepare(PrepareInput input, CancellationTokenPtr token,
                                                std::int64_t priority) {
    if (_impl->disposed) return Task<PreparedTilePtr>::fromValue(PreparedTilePtr());
    auto job = std::make_shared<Impl::Job>();
    job->input = std::move(input);
    job->priority = priority;
    job->token = std::move(token);
    Task<PreparedTilePtr> result = job->result.task();
    _impl->enqueue(std::move(job));
    return result;
}

void PlatformExecutor::dispose() { _impl->dispose(); }

int PlatformExecutor::started() const { return _impl->started; }
std::size_t PlatformExecutor::readyWorkers() const { return _impl->workers.size(); }
std::size_t PlatformExecutor::queued() const { return _impl->queue.size(); }
bool PlatformExecutor::inlineMode() const { return _impl->inlineMode; }

}  // namespace cartoweave
