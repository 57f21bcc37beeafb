/*
 * Runs HTTP requests and background jobs on Qt and hands their results back on the owning thread.
 * A request becomes a shared exchange that the client's set keeps alive while reply signals and a
 * timer, holding only weak references, move it forward. Success, time-out, a full body and closing
 * the client all end in one settling function, which reads the exchange's flags to choose the
 * outcome. Jobs run on a pool, and their completions are queued to an object living on the thread
 * that created the executor.
 */
#include "cartoweave/src/qt/qt_adapters.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <limits>

namespace cartoweave {

// State of one request from get until finish. The flags truncated, timedOut and closed record why
// the reply was aborted, since Qt reports each of these merely as an aborted reply. The flag done
// makes settling happen once.
struct QtHttpClient::Exchange {
    Promise<HttpResponse> promise;
    HttpRequest request;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<Timer> timer;
    Bytes body;
    std::optional<std::uint64_t> limit;
    int status = 0;
    bool truncated = false;
    bool timedOut = false;
    bool closed = false;
    bool done = false;
};

QtHttpClient::QtHttpClient(TimerSource& timers)
    : _timers(timers), _manager(std::make_unique<QNetworkAccessManager>()) {}

QtHttpClient::~QtHttpClient() { close(); }

// Requests already started keep the settings they were given, because get copies the configuration
// into each one.
void QtHttpClient::setSslConfiguration(const QSslConfiguration& configuration) {
    _ssl = std::make_shared<const QSslConfiguration>(configuration);
}

namespace {

// Zero stands for no HTTP answer at all, for example when the connection failed; finish relies on
// this.
int statusOf(QNetworkReply* reply) {
    const QVariant v = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : 0;
}

// Reads what has arrived straight onto the end of the body, up to the limit,
// without an intermediate buffer; true when more was there than the limit
// allows.
bool appendAvailable(QNetworkReply* reply, Bytes& body, std::uint64_t limit) {
    const auto available = static_cast<std::uint64_t>(std::max<qint64>(reply->bytesAvailable(), 0));
    // Taking the smaller of limit and body size first keeps the unsigned subtraction from
    // wrapping. With a limit of 100, a body of 90 and 25 bytes waiting, room is 10, ten bytes are
    // taken and the result is true.
    const std::uint64_t room = limit - std::min<std::uint64_t>(limit, body.size());
    const auto take = static_cast<std::size_t>(std::min(room, available));
    if (take > 0) {
        const std::size_t at = body.size();
        body.resize(at + take);
        const qint64 read = reply->read(reinterpret_cast<char*>(body.data() + at), static_cast<qint64>(take));
        // The body was grown before reading, so it is cut back to what really arrived; a failed
        // read returns -1 and adds nothing.
        body.resize(at + static_cast<std::size_t>(std::max<qint64>(read, 0)));
    }
    return take < available;
}

}  // namespace

// Errors found before sending also travel through the promise, so a caller handles them like
// network failures.
Task<HttpResponse> QtHttpClient::get(HttpRequest request) {
    auto exchange = std::make_shared<Exchange>();
    exchange->request = std::move(request);
    Task<HttpResponse> task = exchange->promise.task();
    const std::string& address = exchange->request.url;

    if (_closed) {
        exchange->promise.setException(std::make_exception_ptr(HttpClientError("client closed", address)));
        return task;
    }
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        exchange->promise.setException(std::make_exception_ptr(HttpClientError("malformed URL", address)));
        return task;
    }

    QNetworkRequest qrequest(url);
    bool ranged = false;
    for (const auto& [name, value] : exchange->request.headers) {
        qrequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        if (QString::fromStdString(name).compare("range", Qt::CaseInsensitive) == 0) ranged = true;
    }
    // Byte offsets must count the stored bytes, not a transfer encoding.
    if (ranged) qrequest.setRawHeader("Accept-Encoding", "identity");
    qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (_ssl) qrequest.setSslConfiguration(*_ssl);

    QNetworkReply* reply = _manager->get(qrequest);
    exchange->reply = reply;
    // The set holds the lasting strong reference. Without it the exchange would vanish when this
    // method returns, and the weak references below would find nothing.
    _exchanges.insert(exchange);

    std::weak_ptr<Exchange> weak = exchange;
    // Called at the start and again on each arrival, replacing the previous timer, so the limit
    // measures silence and not the whole transfer. With 15 seconds and data arriving at second 10,
    // the time-out moves to second 25. A zero or negative timeout sets no timer.
    const auto armTimer = [this, weak] {
        auto ex = weak.lock();
        if (!ex || ex->request.timeout.count() <= 0) return;
        ex->timer = _timers.singleShot(ex->request.timeout, [weak] {
            auto e = weak.lock();
            if (!e || e->done || !e->reply) return;
            // The flag must be set before abort, which emits finished at once and so runs finish
            // inside this call.
            e->timedOut = true;
            e->reply->abort();
        });
    };
    armTimer();

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak, armTimer] {
        auto ex = weak.lock();
        if (!ex || ex->done || !ex->reply) return;
        armTimer();
        // The limit is chosen once, at the first data, because the status it may depend on is
        // known by then.
        if (!ex->limit) {
            ex->status = statusOf(ex->reply);
            ex->limit =
                ex->request.bodyLimit ? ex->request.bodyLimit(ex->status) : std::numeric_limits<std::uint64_t>::max();
            // The body's one buffer, sized once from the announced length, so
            // that it never grows by copying; the announcement is trusted only
            // up to the limit and a sane bound.
            const QVariant announced = ex->reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.isValid()) {
                constexpr std::uint64_t kMaxReserve = 64ull * 1024 * 1024;
                ex->body.reserve(static_cast<std::size_t>(
                    std::min({static_cast<std::uint64_t>(announced.toULongLong()), *ex->limit, kMaxReserve})));
            }
        }
        if (appendAvailable(ex->reply, ex->body, *ex->limit)) {
            // Set before the abort for the same reason as the time-out flag; the bytes read so far
            // become the result.
            ex->truncated = true;
            ex->reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, weak] {
        if (auto ex = weak.lock()) finish(ex);
    });
    return task;
}

// Order matters in the checks below: an aborted reply also carries a Qt error, so the exchange's
// own flags are looked at before the reply's error.
void QtHttpClient::finish(const std::shared_ptr<Exchange>& ex) {
    if (ex->done) return;
    ex->done = true;
    ex->timer.reset();
    _exchanges.erase(ex);
    QNetworkReply* reply = ex->reply;
    const std::string& url = ex->request.url;
    // This may be running inside one of the reply's own signals, so deletion waits for the event
    // loop.
    if (reply) reply->deleteLater();

    if (ex->truncated) {
        // Reaching the limit counts as a response, with the status stored at the first data and
        // the truncated mark set.
        ex->promise.setValue(HttpResponse{ex->status, std::move(ex->body), true});
        return;
    }
    if (ex->timedOut) {
        ex->promise.setException(std::make_exception_ptr(HttpTimeoutError(url)));
        return;
    }
    if (ex->closed || !reply) {
        ex->promise.setException(std::make_exception_ptr(HttpClientError("client closed", url)));
        return;
    }
    const int status = statusOf(reply);
    // Qt numbers connection and proxy errors below ContentAccessDenied, and those fail the task.
    // Errors from there on stem from the server's answer, so a 404 arrives as a normal response
    // with its status.
    if (status == 0 ||
        (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)) {
        ex->promise.setException(std::make_exception_ptr(HttpClientError(reply->errorString().toStdString(), url)));
        return;
    }
    // No data signal came, as with an empty body, so the limit has not been chosen yet.
    if (!ex->limit) {
        ex->limit = ex->request.bodyLimit ? ex->request.bodyLimit(status) : std::numeric_limits<std::uint64_t>::max();
    }
    // Picks up bytes that arrived after the last readyRead was handled.
    const bool truncated = appendAvailable(reply, ex->body, *ex->limit);
    ex->promise.setValue(HttpResponse{status, std::move(ex->body), truncated});
}

void QtHttpClient::close() {
    // Set first, so that a get called by code reacting to the aborts below is refused.
    _closed = true;
    // Works on a copy because finish erases from the set, which would break a loop over the set
    // itself.
    auto exchanges = _exchanges;
    for (const auto& ex : exchanges) {
        ex->closed = true;
        if (ex->reply) {
            ex->reply->abort();  // emits finished, which settles the exchange
        }
        // Settles an exchange whose reply is gone or gave no signal; if the abort already settled
        // it, done makes this a no-op.
        finish(ex);
    }
}

// The home object belongs to the constructing thread, which is what brings completions back there.
QtExecutor::QtExecutor(int maxThreads) : _home(std::make_unique<QObject>()), _pool(std::make_unique<QThreadPool>()) {
    _pool->setMaxThreadCount(maxThreads);
}

// Blocks until queued and running jobs have ended.
QtExecutor::~QtExecutor() { _pool->waitForDone(); }

void QtExecutor::run(std::function<void()> work, std::function<void()> done) {
    // The destructor waits for the pool before the home object goes, so it
    // outlives every job; a completion queued after that is dropped by Qt.
    QObject* home = _home.get();
    _pool->start([work = std::move(work), done = std::move(done), home]() mutable {
        work();
        QMetaObject::invokeMethod(
            home, [done = std::move(done)] { done(); }, Qt::QueuedConnection);
    });
}

std::shared_ptr<FileSystem> makeQtFileSystem() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    std::optional<std::filesystem::path> support;
    // An empty folder name means the platform offers no such place, and the path is then left
    // unset.
    if (!folder.isEmpty()) support = std::filesystem::path(folder.toStdU16String());
    return std::make_shared<LocalFileSystem>(std::make_shared<QtExecutor>(), support);
}

}  // namespace cartoweave
