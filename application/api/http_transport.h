#pragma once
// The thin layer between the service client and Qt Network: a finished
// reply as plain data, the failure of a request that brought no complete
// HTTP reply, and a wait for a reply that ends at a time limit set on the
// injected timer source.
#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <coroutine>
#include <memory>
#include <stdexcept>

#include "platform/time/clock.h"

namespace korvelan {

// A complete HTTP reply, whatever its status.
struct HttpReply {
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;

    // Header names are compared without regard to case.
    bool hasHeader(const QByteArray& name) const;
    QByteArray header(const QByteArray& name) const;
};

// A request that ended without a complete HTTP reply: no connection, TLS
// refused, connection dropped, time limit, abort. Its text is fixed and
// never holds an address or a header.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(QNetworkReply::NetworkError code, const char* what)
        : std::runtime_error(what), _code(code) {}

    QNetworkReply::NetworkError code() const { return _code; }
    // The connection could not be made or was lost: worth one more try for a
    // read. Time limits, aborts and TLS refusals are not.
    bool isConnectionError() const;
    bool isAbort() const { return _code == QNetworkReply::OperationCanceledError; }
    bool isTimeout() const { return _code == QNetworkReply::TimeoutError; }

private:
    QNetworkReply::NetworkError _code;
};

// The reply of a finished QNetworkReply, or HttpTransportError when the
// request failed below HTTP (a status-only error such as 404 is a reply).
HttpReply takeReply(QNetworkReply* reply);

// Deletes a reply through the event loop, never inside its own signal.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// `bool finished = co_await ReplyWait(reply, timers, limit);` resumes when
// the reply finishes (true) or when `limit` has passed on `timers` (false),
// whichever comes first. The reply is left as it is in both cases.
class ReplyWait {
public:
    ReplyWait(QNetworkReply* reply, TimerSource& timers, Duration limit);
    ~ReplyWait();
    // Movable until it is awaited; the callbacks hold only the shared state.
    ReplyWait(ReplyWait&&) = default;
    ReplyWait& operator=(ReplyWait&&) = delete;

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume();

private:
    struct State;
    void detach();

    QPointer<QNetworkReply> _reply;
    TimerSource& _timers;
    Duration _limit;
    std::shared_ptr<State> _state;
    std::unique_ptr<Timer> _timer;
    QMetaObject::Connection _finishedConnection;
    QMetaObject::Connection _destroyedConnection;
};

}  // namespace korvelan
