#pragma once
// The HTTP/1.1-over-TLS layer of the fake service. Written on Qt Network
// directly rather than QHttpServer so that the fake sees the request target
// byte for byte, bounds what it buffers, and can hold a reply back or cut the
// connection the way a real server or network does.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QSslServer>
#include <functional>
#include <optional>

class QSslSocket;

namespace korvelan::testing::detail {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct WireRequest {
    QByteArray method;
    QByteArray target;  // as on the request line, percent-encoding kept
    QByteArray version;
    HeaderList headers;
    QByteArray body;
    bool keepAlive = true;
};

class HttpConnection;
using WireHandler = std::function<void(HttpConnection* connection, WireRequest request)>;

// One client connection. Requests are read one at a time: the next one is
// parsed only after the current one was answered, as HTTP/1.1 requires.
class HttpConnection final : public QObject {
    Q_OBJECT
public:
    HttpConnection(QSslSocket* socket, quint64 id, qint64 maxBodyBytes, WireHandler handler, QObject* parent);
    quint64 id() const { return _id; }

    // Sends one complete response (status line, headers and body).
    void respond(const QByteArray& response, bool closeAfter);
    // Closes the connection at once, without an answer.
    void drop();
    // Sends the start of a response and nothing more: the connection stays
    // busy with it until it is dropped.
    void sendPartial(const QByteArray& bytes);
    // Sends `head`, then `length` bytes of body made as the socket drains,
    // so that a body of any size is never held in memory, and closes the
    // connection. `sent` hears of every piece that went out.
    void stream(const QByteArray& head, qint64 length, std::function<void(qint64)> sent);

private:
    enum class Parse { Incomplete, Complete, Invalid };
    void readMore();
    void parseBuffered();
    Parse parseOne(WireRequest& request, int& errorStatus);
    void refuse(int status);
    void streamMore();

    QSslSocket* _socket;
    quint64 _id;
    qint64 _maxBodyBytes;
    WireHandler _handler;
    QByteArray _buffer;
    bool _busy = false;
    bool _closing = false;
    qint64 _streamLeft = 0;
    std::function<void(qint64)> _streamed;
};

class TlsHttpServer final : public QSslServer {
    Q_OBJECT
public:
    TlsHttpServer(const QSslConfiguration& configuration, qint64 maxBodyBytes, WireHandler handler, QObject* parent);
    // Cuts every open connection (held requests included).
    void abortAll();
    // Stops listening for good: open connections are cut, and one whose
    // handshake ends after this is cut instead of served.
    void shutDown();

private:
    void acceptPending();

    qint64 _maxBodyBytes;
    WireHandler _handler;
    quint64 _nextId = 0;
    bool _shutDown = false;
};

// "HTTP/1.1 <status> <reason>\r\n" + headers + body; Content-Length and
// Connection are set here, never taken from the caller.
QByteArray buildResponse(int status, const HeaderList& headers, const QByteArray& body, bool closeAfter);
// The same body framed in chunks (Transfer-Encoding: chunked), each at most
// `chunk` bytes long.
QByteArray buildChunkedResponse(int status, const HeaderList& headers, const QByteArray& body, bool closeAfter,
                                qsizetype chunk = 1024);
// The status line and headers alone, with Content-Length when `length` is
// given; the body then ends when the connection closes.
QByteArray buildHead(int status, const HeaderList& headers, std::optional<qint64> length, bool closeAfter);

QByteArray reasonPhrase(int status);

}  // namespace korvelan::testing::detail
