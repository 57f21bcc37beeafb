/*
 * Turns a running Qt network reply into plain data or a typed exception. A handle drains the body
 * from the reply's signals into a limited buffer, an awaitable suspends a coroutine until the
 * reply starts, finishes or runs out of time, and take() then judges the result: size first, then
 * transport errors, then framing and encoding. The signal handlers hold shared state rather than
 * the handle or the awaitable, so the reply can outlive both. A separate request-body device
 * refuses to be rewound once it has been read from.
 */
#include "application/api/http_transport.h"

#include <QNetworkRequest>
#include <algorithm>
#include <cstring>
#include <utility>

namespace korvelan {

namespace {

// Errors that Qt raises for an HTTP status alone: the reply itself is
// complete and its status and body tell the rest.
bool isStatusOnlyError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    // The ranges are values of Qt's error enum, not HTTP statuses: a 404 arrives as
    // ContentNotFoundError (203) and a 500 as InternalServerError (401). A 400 arrives as
    // ProtocolInvalidOperationError, which lies outside both ranges.
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299) ||
           error == QNetworkReply::ProtocolInvalidOperationError || (code >= 401 && code <= 499);
}

}  // namespace

bool HttpReply::hasHeader(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Gives the first match. An absent header and an empty one both read as empty; hasHeader tells
// them apart.
QByteArray HttpReply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool HttpTransportError::isConnectionError() const {
    switch (_code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    // The codes carried by ReplyTooLarge, ReplyWithoutFraming and ReplyEncoded land here too, so
    // none of them counts as a lost connection.
    default:
        return false;
    }
}

// Qt's read-ahead of a reply's body: past it, the network waits for the
// reply to be read.
constexpr qint64 kReadAhead = 1024 * 1024;

namespace {

// Whether the reply's own framing says where its body ends.
bool framed(QNetworkReply* reply) {
    // HTTP/2 marks the end of a body in its own frames, so it counts even without a length header.
    if (reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) return true;
    if (reply->hasRawHeader("Content-Length")) return true;
    return reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
}

// Whether the body came in a content encoding (gzip, deflate, …) other than
// identity. Qt decodes none it did not ask for itself.
bool encoded(QNetworkReply* reply) {
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

// 1xx, 204 and 304 replies never carry a body, framed or not.
bool carriesBody(int status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

void prepareRequest(QNetworkRequest& request, const ReplyBody& body) {
    // Naming the encoding ourselves also turns off Qt's automatic decompression, so this must be
    // set before the request is sent.
    if (body.framed) request.setRawHeader("Accept-Encoding", "identity");
}

// The body read so far and its rule, shared between the handle and the reply's signal handlers,
// which may still run after the handle is gone.
struct ReplyHandle::Body {
    explicit Body(ReplyBody rule) : limit(rule.limit), mustBeFramed(rule.framed) {}

    // Called from the reply's own signals: the abort waits for the event
    // loop, and whatever comes meanwhile is dropped.
    void refuse(QNetworkReply* reply) {
        // Both the length header and the incoming bytes can lead here; only the first call queues
        // an abort.
        if (tooLarge) return;
        tooLarge = true;
        bytes = QByteArray();
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    }
    void readFrom(QNetworkReply* reply) {
        if (tooLarge) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        // Checked before reading, so the buffer does not grow past the limit. A body of exactly
        // the limit is accepted; one byte more refuses it.
        if (bytes.size() + reply->bytesAvailable() > limit) {
            refuse(reply);
            reply->skip(reply->bytesAvailable());
            return;
        }
        bytes += reply->readAll();
    }

    qint64 limit;
    bool mustBeFramed;
    QByteArray bytes;
    bool tooLarge = false;
};

// A null reply is allowed: nothing is connected, and take() reports the request as aborted.
ReplyHandle::ReplyHandle(QNetworkReply* reply, ReplyBody body) : _reply(reply), _body(std::make_shared<Body>(body)) {
    if (!reply) return;
    reply->setReadBufferSize(kReadAhead);
    const std::shared_ptr<Body> kept = _body;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, kept] {
        // Refuses an announced excess before its bytes are read. A chunked reply has no length to
        // check here and is caught by the count in readFrom.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kept->limit) kept->refuse(reply);
    });
    // The read buffer is bounded, so without this draining a body larger than the read-ahead would
    // stall and the reply would not finish.
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, kept] { kept->readFrom(reply); });
}

// Call it once the reply has finished: that is not checked here, and an earlier call would hand
// out only the part read so far.
HttpReply ReplyHandle::take() {
    QNetworkReply* reply = _reply.data();
    if (!reply) throw HttpTransportError(QNetworkReply::OperationCanceledError, "request aborted");
    // Picks up bytes not yet announced by readyRead; this last read can itself pass the limit,
    // hence the second test.
    if (!_body->tooLarge) _body->readFrom(reply);
    // Comes before the error check because refusing a body aborts the reply, which would otherwise
    // be reported as an ordinary abort.
    if (_body->tooLarge) throw ReplyTooLarge();
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status alone is not enough: a connection dropped in mid-body can leave a valid 200 next to
    // RemoteHostClosedError, and that must fail. A 404 with its own error code passes.
    if (!status.isValid() || !isStatusOnlyError(error)) {
        switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            throw HttpTransportError(error, "connection refused");
        case QNetworkReply::RemoteHostClosedError:
            throw HttpTransportError(error, "connection closed by the server");
        case QNetworkReply::OperationCanceledError:
            throw HttpTransportError(error, "request aborted");
        case QNetworkReply::SslHandshakeFailedError:
            throw HttpTransportError(error, "TLS handshake failed");
        case QNetworkReply::NoError:
            // Thrown with ProtocolFailure, since NoError as the code of an exception would read as
            // success.
            throw HttpTransportError(QNetworkReply::ProtocolFailure, "reply without an HTTP status");
        default:
            throw HttpTransportError(error,
                                     isStatusOnlyError(error) ? "reply without an HTTP status" : "network failure");
        }
    }
    HttpReply out;
    out.status = status.toInt();
    // Replies from status 400 up are exempt, so the body of an error stays readable even when it
    // ends with the connection.
    if (_body->mustBeFramed && out.status < 400 && carriesBody(out.status) && !framed(reply)) {
        _body->bytes = QByteArray();
        throw ReplyWithoutFraming();
    }
    if (_body->mustBeFramed && out.status < 400 && carriesBody(out.status) && encoded(reply)) {
        _body->bytes = QByteArray();
        throw ReplyEncoded();
    }
    out.headers = reply->rawHeaderPairs();
    // The bytes are moved out, so a second call would return an empty body.
    out.body = std::exchange(_body->bytes, QByteArray());
    return out;
}

OneShotBody::OneShotBody(QByteArray data, QObject* parent) : QIODevice(parent), _data(std::move(data)) {
    // Unbuffered, so no bytes are fetched ahead of the reader: readData marks the body as consumed
    // with the first byte it hands out.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool OneShotBody::reset() { return !_consumed && QIODevice::reset(); }

qint64 OneShotBody::readData(char* data, qint64 maxSize) {
    const qint64 left = _data.size() - pos();
    const qint64 n = std::min(left, maxSize);
    // At the end, or for a request of 0 bytes, the answer is 0 and _consumed stays untouched, so
    // an empty body can still be rewound. -1 is left for a position past the end.
    if (n <= 0) return left < 0 ? -1 : 0;
    std::memcpy(data, _data.constData() + pos(), static_cast<std::size_t>(n));
    _consumed = true;
    return n;
}

// Shared by the signal handlers and the timer. Whichever fires first resumes the coroutine, and
// done turns later ones into no-ops: headers at 10 s resume it, the finish at 12 s does nothing.
struct ReplyWait::State {
    std::coroutine_handle<> handle;
    bool done = false;
    bool reached = false;
    // The reply went away while waited for (its manager was destroyed): the
    // waiting coroutine is never resumed, not even by the timer.
    bool abandoned = false;

    void resume(bool replyReached) {
        if (done || abandoned) return;
        done = true;
        reached = replyReached;
        // Must stay last: the resumed coroutine reads reached at once and may destroy the
        // ReplyWait before this call returns.
        handle.resume();
    }
};

ReplyWait::ReplyWait(QNetworkReply* reply, TimerSource& timers, Duration limit, Until until)
    : _reply(reply), _timers(timers), _limit(limit), _until(until) {}

// A coroutine destroyed while suspended ends here; cutting the handlers and the timer keeps them
// from resuming a dead frame.
ReplyWait::~ReplyWait() { detach(); }

bool ReplyWait::reached() const {
    if (!_reply) return false;
    // A finished reply also satisfies Until::Started, even if it failed before any header came, so
    // true means the wait is over, not that the request succeeded.
    if (_reply->isFinished()) return true;
    return _until == Until::Started && _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// A limit of zero or less does not suspend: the await then only reports whether the point is
// already reached. A null reply gives false at once.
bool ReplyWait::await_ready() const noexcept { return !_reply || reached() || _limit.count() <= 0; }

void ReplyWait::await_suspend(std::coroutine_handle<> handle) {
    _state = std::make_shared<State>();
    _state->handle = handle;
    auto state = _state;
    if (_until == Until::Started) {
        _metaDataConnection = QObject::connect(_reply.data(), &QNetworkReply::metaDataChanged, _reply.data(),
                                               [state] { state->resume(true); });
    }
    _finishedConnection =
        QObject::connect(_reply.data(), &QNetworkReply::finished, _reply.data(), [state] { state->resume(true); });
    _destroyedConnection = QObject::connect(_reply.data(), &QObject::destroyed, [state] { state->abandoned = true; });
    // Running out of time only resumes with false; aborting the reply is left to the caller.
    _timer = _timers.singleShot(_limit, [state] { state->resume(false); });
}

bool ReplyWait::await_resume() {
    // Without a state the coroutine did not suspend, so the reply is asked directly; otherwise the
    // event that resumed it decides.
    const bool result = _state ? _state->reached : reached();
    detach();
    return result;
}

// Runs from await_resume and again from the destructor: disconnecting an unset or already cut
// connection does nothing, and the timer is null after the first pass.
void ReplyWait::detach() {
    QObject::disconnect(_metaDataConnection);
    QObject::disconnect(_finishedConnection);
    QObject::disconnect(_destroyedConnection);
    if (_timer) {
        _timer->cancel();
        _timer.reset();
    }
}

}  // namespace korvelan
