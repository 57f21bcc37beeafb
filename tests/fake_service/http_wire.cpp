/*
 * Turns the bytes of TLS sockets into whole HTTP requests and writes the answers back. The server
 * wraps each socket that comes out of its handshake in a connection, which gathers bytes in a
 * buffer, cuts one request off its front and passes it to the handler. A busy flag then stops
 * parsing until respond() clears it, so a handler that neither answers nor ends the connection
 * leaves it waiting. A closing flag is never cleared once set, and turns later reads and answers
 * into no-ops. This state has no lock and belongs to the thread of the event loop.
 */
#include "tests/fake_service/http_wire.h"

#include <QSslSocket>
#include <QTimer>
#include <algorithm>

namespace korvelan::testing::detail {

namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr int kMaxHeaderCount = 100;
constexpr int kHandshakeTimeoutMs = 5000;

// Letters, digits and the punctuation HTTP allows in a token. A space, a colon, a control
// character or a byte above 0x7f is none of these.
bool isTokenChar(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
    if (text.isEmpty()) return false;
    for (char c : text) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

// Control characters other than a tab; a header value may hold tabs.
bool hasControlChar(QByteArrayView text) {
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text in a header would count as control characters.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return true;
    }
    return false;
}

// Splits the head on CRLF; a bare CR or LF makes the head malformed.
bool splitLines(QByteArrayView head, QList<QByteArray>& lines) {
    qsizetype start = 0;
    // The bound is inclusive, so an empty head still gives one empty line, and a head that ends in
    // CRLF gives an empty last line.
    while (start <= head.size()) {
        qsizetype end = head.indexOf(QByteArrayView("\r\n"), start);
        if (end < 0) end = head.size();
        const QByteArrayView line = head.sliced(start, end - start);
        if (line.contains('\r') || line.contains('\n')) return false;
        lines.append(line.toByteArray());
        start = end + 2;
    }
    return true;
}

// At most 18 digits keeps the value below 10^18, which a qint64 holds, so the loop needs no
// overflow check. Signs and spaces are refused. After a false return the value may be half built
// and must not be used.
bool parseDecimal(QByteArrayView text, qint64& value) {
    if (text.isEmpty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Eight hex digits reach 4294967295 at most, well within a qint64. "1a" becomes 1 * 16 + 10 = 26.
bool parseHex(QByteArrayView text, qint64& value) {
    if (text.isEmpty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        value = value * 16 + digit;
    }
    return true;
}

// Compares whole list elements without regard to case: "Keep-Alive, Upgrade" has "keep-alive",
// while "closed" does not count as "close".
bool headerListHas(const QByteArray& value, QByteArrayView word) {
    for (const QByteArray& part : value.split(',')) {
        if (part.trimmed().compare(word, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// A body passed with 204 or 304 is left out together with its length: on a connection that stays
// open, the client would take those bytes for the start of the next response.
QByteArray buildResponse(int status, const HeaderList& headers, const QByteArray& body, bool closeAfter) {
    // 1xx, 204 and 304 never carry a body on the wire.
    const bool bodyAllowed = status >= 200 && status != 204 && status != 304;
    QByteArray out =
        buildHead(status, headers, bodyAllowed ? std::optional<qint64>(body.size()) : std::nullopt, closeAfter);
    if (bodyAllowed) out += body;
    return out;
}

// The chunk size is the loop's step and must be positive. A body of 2500 bytes with chunks of 1024
// goes out under the sizes 400, 400 and 1c4 in hex; an empty body is the closing chunk alone.
QByteArray buildChunkedResponse(int status, const HeaderList& headers, const QByteArray& body, bool closeAfter,
                                qsizetype chunk) {
    QByteArray out = buildHead(status, headers, std::nullopt, closeAfter);
    // The head ends with its empty line, so two bytes before its end is the place for one more
    // header. It is added here because buildHead() drops this header from the caller's list.
    out.insert(out.size() - 2, "Transfer-Encoding: chunked\r\n");
    for (qsizetype at = 0; at < body.size(); at += chunk) {
        const QByteArray piece = body.mid(at, chunk);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
}

QByteArray buildHead(int status, const HeaderList& headers, std::optional<qint64> length, bool closeAfter) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        // The framing headers are skipped in any letter case, since a caller's copy could
        // contradict the length and connection lines written below.
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) continue;
        if (name.compare("connection", Qt::CaseInsensitive) == 0) continue;
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) continue;
        // A header made by a test must not be able to split the response.
        if (!isToken(name) || hasControlChar(value)) continue;
        out += name + ": " + value + "\r\n";
    }
    if (length) out += "Content-Length: " + QByteArray::number(*length) + "\r\n";
    out += closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

HttpConnection::HttpConnection(QSslSocket* socket, quint64 id, qint64 maxBodyBytes, WireHandler handler,
                               QObject* parent)
    : QObject(parent), _socket(socket), _id(id), _maxBodyBytes(maxBodyBytes), _handler(std::move(handler)) {
    // The socket moves from the server to this object and is deleted with it. From then on the
    // server's search for its own direct socket children finds only those not yet wrapped.
    _socket->setParent(this);
    connect(_socket, &QSslSocket::readyRead, this, &HttpConnection::readMore);
    connect(_socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
    connect(_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // Set at once because the deletion is deferred: events that come in between must not parse
        // or write any more.
        _closing = true;
        deleteLater();
    });
    // Bytes that arrived with the end of the handshake are already buffered.
    QTimer::singleShot(0, this, &HttpConnection::readMore);
}

// The limit is the largest body plus 131072 bytes, which leaves room for the head and for the size
// lines of a chunked body.
void HttpConnection::readMore() {
    if (_closing) return;
    _buffer += _socket->readAll();
    // While a request is being answered nothing more is parsed; a client that
    // keeps sending regardless is cut off before it can fill memory.
    if (_buffer.size() > _maxBodyBytes + 2 * kMaxHeadBytes) {
        drop();
        return;
    }
    parseBuffered();
}

// Goes on with the next buffered request if the handler answered during its call. Otherwise the
// loop ends on the busy flag, and respond() starts it again later.
void HttpConnection::parseBuffered() {
    while (!_busy && !_closing) {
        WireRequest request;
        int errorStatus = 400;
        const Parse result = parseOne(request, errorStatus);
        if (result == Parse::Incomplete) return;
        if (result == Parse::Invalid) {
            refuse(errorStatus);
            return;
        }
        // Must come before the handler, which may answer at once: respond() clears the flag, and
        // setting it afterwards would leave the connection busy for good.
        _busy = true;
        _handler(this, std::move(request));
    }
}

// Reads from the front of the buffer each time and remembers no progress. An incomplete request
// leaves the buffer as it was, and the next call starts over with a new request. Only a complete
// one is removed, so bytes of a following request stay. Where errorStatus is not set, the caller's
// 400 stands.
HttpConnection::Parse HttpConnection::parseOne(WireRequest& request, int& errorStatus) {
    const qsizetype headEnd = _buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (_buffer.size() > kMaxHeadBytes) {
            errorStatus = 431;
            return Parse::Invalid;
        }
        return Parse::Incomplete;
    }
    // Tested again here because a long head may arrive together with its end, which passes by the
    // check above.
    if (headEnd > kMaxHeadBytes) {
        errorStatus = 431;
        return Parse::Invalid;
    }
    QList<QByteArray> lines;
    if (!splitLines(QByteArrayView(_buffer).first(headEnd), lines) || lines.isEmpty()) return Parse::Invalid;
    // The request line is not a header, hence the minus one: 101 lines pass and 102 are refused.
    if (lines.size() - 1 > kMaxHeaderCount) {
        errorStatus = 431;
        return Parse::Invalid;
    }

    const QList<QByteArray> requestLine = lines.first().split(' ');
    // Exactly one space between the parts: "GET  /x HTTP/1.1" with two spaces splits into four and
    // is refused.
    if (requestLine.size() != 3) return Parse::Invalid;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.version = requestLine[2];
    for (char c : request.method) {
        if (c < 'A' || c > 'Z') return Parse::Invalid;
    }
    // hasControlChar() lets tabs through for the sake of header values, so a tab in the target
    // needs its own test.
    if (request.method.isEmpty() || !request.target.startsWith('/') || hasControlChar(request.target) ||
        request.target.contains('\t'))
        return Parse::Invalid;
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") return Parse::Invalid;

    bool haveLength = false;
    qint64 contentLength = 0;
    bool chunked = false;
    QByteArray connectionHeader;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return Parse::Invalid;
        const QByteArray name = line.left(colon);
        if (!isToken(name)) return Parse::Invalid;  // also refuses folded lines
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (hasControlChar(value)) return Parse::Invalid;
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            qint64 length = 0;
            if (!parseDecimal(value, length)) return Parse::Invalid;
            // The same length given twice is accepted; 5 and then 6 is refused, as the end of the
            // body would be ambiguous.
            if (haveLength && length != contentLength) return Parse::Invalid;
            haveLength = true;
            contentLength = length;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            // Only the single word is understood. A list such as "gzip, chunked" gets 501.
            if (value.compare("chunked", Qt::CaseInsensitive) != 0) {
                errorStatus = 501;
                return Parse::Invalid;
            }
            chunked = true;
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            connectionHeader = value;
        }
        request.headers.append({name, value});
    }
    if (haveLength && chunked) return Parse::Invalid;
    // Decided from the header alone, before the body is waited for.
    if (haveLength && contentLength > _maxBodyBytes) {
        errorStatus = 413;
        return Parse::Invalid;
    }
    // HTTP/1.1 keeps the connection unless told to close it; HTTP/1.0 closes it unless told to
    // keep it.
    request.keepAlive = request.version == "HTTP/1.1" ? !headerListHas(connectionHeader, "close")
                                                      : headerListHas(connectionHeader, "keep-alive");

    const qsizetype bodyStart = headEnd + 4;
    // With neither a length nor chunks the request ends with its head and the body stays empty.
    qsizetype consumed = bodyStart;
    if (chunked) {
        qsizetype pos = bodyStart;
        for (;;) {
            const qsizetype lineEnd = _buffer.indexOf("\r\n", pos);
            if (lineEnd < 0) {
                if (_buffer.size() - pos > kMaxHeadBytes) return Parse::Invalid;
                return Parse::Incomplete;
            }
            QByteArrayView sizeText = QByteArrayView(_buffer).sliced(pos, lineEnd - pos);
            const qsizetype semicolon = sizeText.indexOf(';');
            // Anything after a semicolon is a chunk extension: "1a;name=x" is read as size 26.
            if (semicolon >= 0) sizeText = sizeText.first(semicolon);
            qint64 size = 0;
            if (!parseHex(sizeText.trimmed(), size)) return Parse::Invalid;
            pos = lineEnd + 2;
            if (size == 0) {
                // Trailer lines up to the empty line; their content is not kept.
                for (;;) {
                    const qsizetype trailerEnd = _buffer.indexOf("\r\n", pos);
                    if (trailerEnd < 0) return Parse::Incomplete;
                    const bool last = trailerEnd == pos;
                    pos = trailerEnd + 2;
                    if (last) break;
                }
                break;
            }
            // Checked against the announced size before the data is there, so an oversized chunk
            // is refused without buffering it. With a limit of 1000 and 900 bytes kept, a chunk of
            // 200 gets 413.
            if (request.body.size() + size > _maxBodyBytes) {
                errorStatus = 413;
                return Parse::Invalid;
            }
            // The two extra bytes are the CRLF that closes the chunk's data.
            if (_buffer.size() < pos + size + 2) return Parse::Incomplete;
            if (_buffer.mid(pos + size, 2) != "\r\n") return Parse::Invalid;
            request.body += _buffer.mid(pos, size);
            pos += size + 2;
        }
        consumed = pos;
    } else if (haveLength) {
        if (_buffer.size() < bodyStart + contentLength) return Parse::Incomplete;
        request.body = _buffer.mid(bodyStart, contentLength);
        consumed = bodyStart + contentLength;
    }
    _buffer.remove(0, consumed);
    return Parse::Complete;
}

void HttpConnection::refuse(int status) {
    const QByteArray body = "{\"detail\":\"" + reasonPhrase(status) + "\"}";
    // Never cleared again, since respond() closes here. After a malformed request nobody can tell
    // where the next one starts, so the rest of the buffer is not parsed.
    _busy = true;
    respond(buildResponse(status, {{"Content-Type", "application/json"}}, body, true), true);
}

void HttpConnection::respond(const QByteArray& response, bool closeAfter) {
    if (_closing) return;
    _socket->write(response);
    // Encrypted now, as part of the answer, rather than at the next turn of
    // the event loop: a test that watches the loop tells the service's
    // work from the program's.
    _socket->flush();
    if (closeAfter) {
        _closing = true;
        _socket->disconnectFromHost();  // after the pending bytes are written
        return;
    }
    _busy = false;
    // Needed because a following request may already be buffered, with no new bytes to announce
    // it. Queued rather than called, so that a handler answering at once does not nest one parse
    // inside another.
    QTimer::singleShot(0, this, &HttpConnection::parseBuffered);
}

void HttpConnection::sendPartial(const QByteArray& bytes) {
    if (_closing) return;
    _socket->write(bytes);
}

void HttpConnection::stream(const QByteArray& head, qint64 length, std::function<void(qint64)> sent) {
    if (_closing) return;
    // Nothing more is read: the body ends with the connection.
    _closing = true;
    _socket->write(head);
    _streamLeft = length;
    _streamed = std::move(sent);
    connect(_socket, &QSslSocket::encryptedBytesWritten, this, &HttpConnection::streamMore);
    streamMore();
}

void HttpConnection::streamMore() {
    // One shared block supplies every piece. A length of 150000 goes out as 65536, 65536 and 18928
    // bytes.
    static const QByteArray piece(64 * 1024, 'x');
    // A few pieces queued at a time: the client's reading sets the pace.
    while (_streamLeft > 0 && _socket->state() == QAbstractSocket::ConnectedState &&
           _socket->bytesToWrite() + _socket->encryptedBytesToWrite() < 4 * piece.size()) {
        const qint64 n = std::min<qint64>(_streamLeft, piece.size());
        _socket->write(piece.constData(), n);
        _streamLeft -= n;
        // Tells of bytes handed to the socket, which the client may not have read yet.
        if (_streamed) _streamed(n);
        if (_streamLeft == 0) _socket->disconnectFromHost();  // after the pending bytes are written
    }
}

// Bytes still waiting to be written are lost, unlike in respond(). A connection that is closing
// but still connected is cut as well; one already disconnected is left alone.
void HttpConnection::drop() {
    if (_closing && _socket->state() == QAbstractSocket::UnconnectedState) return;
    _closing = true;
    _socket->abort();
    deleteLater();
}

TlsHttpServer::TlsHttpServer(const QSslConfiguration& configuration, qint64 maxBodyBytes, WireHandler handler,
                             QObject* parent)
    : QSslServer(parent), _maxBodyBytes(maxBodyBytes), _handler(std::move(handler)) {
    setSslConfiguration(configuration);
    setHandshakeTimeout(kHandshakeTimeoutMs);
    connect(this, &QTcpServer::pendingConnectionAvailable, this, &TlsHttpServer::acceptPending);
}

void TlsHttpServer::acceptPending() {
    // Takes all waiting connections, as one signal may stand for several.
    while (QTcpSocket* next = nextPendingConnection()) {
        auto* socket = qobject_cast<QSslSocket*>(next);
        if (socket == nullptr) {
            next->abort();
            next->deleteLater();
            continue;
        }
        if (_shutDown) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The server is the parent, which is how abortAll() finds the connection. Ids start at 1.
        new HttpConnection(socket, ++_nextId, _maxBodyBytes, _handler, this);
    }
}

void TlsHttpServer::shutDown() {
    // Set first, so that a handshake ending from here on meets the flag in acceptPending().
    _shutDown = true;
    close();
    abortAll();
    // Sockets still in their handshake belong to the server until it ends.
    for (QSslSocket* socket : findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly)) socket->abort();
}

void TlsHttpServer::abortAll() {
    // The list is a copy and drop() only schedules the deletion, so the loop never meets a deleted
    // connection.
    for (HttpConnection* connection : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly)) {
        connection->drop();
    }
}

}  // namespace korvelan::testing::detail
