#pragma once
// The engine's interfaces served by Qt (this folder is where the engine meets
// Qt): HTTP through QNetworkAccessManager, background file work through a
// thread pool, and the application-support folder from QStandardPaths. Everything here lives on the
// thread that created it (the interface thread).
#include <memory>
#include <unordered_set>

#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/executor.h"
#include "cartoweave/src/core/file_system.h"
#include "cartoweave/src/core/http_client.h"

class QNetworkAccessManager;
class QObject;
class QSslConfiguration;
class QThreadPool;

namespace cartoweave {

class QtHttpClient final : public HttpClient {
public:
    // Time limits are scheduled on the given timers.
    explicit QtHttpClient(TimerSource& timers);
    ~QtHttpClient() override;

    Task<HttpResponse> get(HttpRequest request) override;
    void close() override;
    std::size_t inFlight() const { return _exchanges.size(); }
    // TLS settings of every later request (the system's until set), so that
    // a development build can trust its own certificate authority.
    void setSslConfiguration(const QSslConfiguration& configuration);

private:
    struct Exchange;
    void finish(const std::shared_ptr<Exchange>& exchange);

    TimerSource& _timers;
    std::unique_ptr<QNetworkAccessManager> _manager;
    std::shared_ptr<const QSslConfiguration> _ssl;
    std::unordered_set<std::shared_ptr<Exchange>> _exchanges;
    bool _closed = false;
};

// Runs work on a small pool of its own and comes back through the event loop
// of the thread that created the executor.
class QtExecutor final : public Executor {
public:
    explicit QtExecutor(int maxThreads = 2);
    ~QtExecutor() override;
    void run(std::function<void()> work, std::function<void()> done) override;

private:
    std::unique_ptr<QObject> _home;
    std::unique_ptr<QThreadPool> _pool;
};

// The local file system on a QtExecutor, with the per-user application-support
// folder of the platform.
std::shared_ptr<FileSystem> makeQtFileSystem();

}  // namespace cartoweave
