#pragma once
// The thin layer between the service client and Qt Network: a finished
// reply as plain data, the failure of a request that brought no complete
// HTTP reply, and a wait for a reply that ends at a time limit set on the
// injected timer source.
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <coroutine>
#include <memory>
#include <stdexcept>

#include "platform/time/clock.h"

namespace korvelan {

// The most a reply's body may hold, by what it carries: a reply that
// announces or brings more is cut off, and nothing of it is kept.
inline constexpr qint64 kJsonReplyLimit = 16 * 1024 * 1024;
inline constexpr qint64 kFileReplyLimit = 30 * 1024 * 1024;

// What a reply's body must be to be taken.
struct ReplyBody {
    qint64 limit = kJsonReplyLimit;
    // A file is kept as it came, so where it ends must be told by the reply's
    // framing (a length, chunks, or HTTP/2's own frames): a body that just
    // ends with the connection reads the same whole or cut off. A request
    // for such a body asks for it unencoded, since Qt drops the length of a
    // body it decompresses.
    bool framed = false;
};
inline constexpr ReplyBody kJsonReply{kJsonReplyLimit, false};
inline constexpr ReplyBody kFileReply{kFileReplyLimit, true};

// Sets what a request for `body` asks of the reply's form.
void prepareRequest(QNetworkRequest& request, const ReplyBody& body);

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
    HttpTransportError(QNetworkReply::NetworkError code, const char* what) : std::runtime_error(what), _code(code) {}

    QNetworkReply::NetworkError code() const { return _code; }
    // The connection could not be made or was lost: worth one more try for a
    // read. Time limits, aborts and TLS refusals are not.
    bool isConnectionError() const;
    bool isAbort() const { return _code == QNetworkReply::OperationCanceledError; }
    bool isTimeout() const { return _code == QNetworkReply::TimeoutError; }

private:
    QNetworkReply::NetworkError _code;
};

// A reply whose body passed its limit: it was aborted.
class ReplyTooLarge final : public HttpTransportError {
public:
    ReplyTooLarge() : HttpTransportError(QNetworkReply::UnknownContentError, "reply too large") {}
};

// A reply that must be framed ended with its connection instead: it may
// have been cut off anywhere, and nothing of it is kept.
class ReplyWithoutFraming final : public HttpTransportError {
public:
    ReplyWithoutFraming() : HttpTransportError(QNetworkReply::ProtocolFailure, "reply without framing") {}
};

// A reply that must come unencoded came compressed (or otherwise encoded)
// all the same: its bytes are not the file, and nothing of it is kept.
class ReplyEncoded final : public HttpTransportError {
public:
    ReplyEncoded() : HttpTransportError(QNetworkReply::ProtocolFailure, "reply in an encoding not asked for") {}
};

// A request body that can be read only once. Qt sends a request once more
// by itself, a POST included, when its connection closes before the reply
// starts; with this body it reports the lost connection instead, so that a
// write is never sent twice behind the client's back.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data, QObject* parent = nullptr);
    bool isSequential() const override { return false; }
    qint64 size() const override { return _data.size(); }
    // Rewinding is allowed only before the first byte went out.
    bool reset() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _data;
    bool _consumed = false;
};

// Owns a reply: deletes it through the event loop, never inside its own
// signal, and not at all when its manager has already deleted it. Reads its
// body as it arrives, at most `body.limit` bytes: a reply whose length header
// or whose bytes pass the limit is aborted and its body dropped. Qt reads
// only a little ahead of this, so a large body waits in the network rather
// than in memory.
class ReplyHandle {
public:
    ReplyHandle(QNetworkReply* reply, ReplyBody body);
    ~ReplyHandle() {
        if (_reply) _reply->deleteLater();
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;

    QNetworkReply* get() const { return _reply.data(); }
    QNetworkReply* operator->() const { return _reply.data(); }
    // Gives the reply up: it deletes itself when it finishes.
    void releaseWhenFinished() {
        if (!_reply) return;
        QObject::connect(_reply.data(), &QNetworkReply::finished, _reply.data(), &QObject::deleteLater);
        _reply.clear();
    }
    // The finished reply as plain data: ReplyTooLarge when its body passed
    // the limit, ReplyWithoutFraming when a body that must be framed below
    // status 400 was not, ReplyEncoded when such a body came encoded, else
    // HttpTransportError when the request failed
    // below HTTP (a status-only error such as 404 is a reply).
    HttpReply take();

private:
    struct Body;
    QPointer<QNetworkReply> _reply;
    std::shared_ptr<Body> _body;
};

// `bool finished = co_await ReplyWait(reply, timers, limit);` resumes when
// the reply finishes (true) or when `limit` has passed on `timers` (false),
// whichever comes first. With Until::Started it resumes already when the
// reply's status and headers have arrived. The reply is left as it is in
// every case.
class ReplyWait {
public:
    enum class Until { Finished, Started };

    ReplyWait(QNetworkReply* reply, TimerSource& timers, Duration limit, Until until = Until::Finished);
    ~ReplyWait();
    // Movable until it is awaited; the callbacks hold only the shared state.
    ReplyWait(ReplyWait&&) = default;
    ReplyWait& operator=(ReplyWait&&) = delete;

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume();

private:
    struct State;
    bool reached() const;
    void detach();

    QPointer<QNetworkReply> _reply;
    TimerSource& _timers;
    Duration _limit;
    Until _until;
    std::shared_ptr<State> _state;
    std::unique_ptr<Timer> _timer;
    QMetaObject::Connection _metaDataConnection;
    QMetaObject::Connection _finishedConnection;
    QMetaObject::Connection _destroyedConnection;
};

}  // namespace korvelan
