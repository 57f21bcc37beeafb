/*
 * Answers HTTP requests on a loopback socket with replies that tests register by path. A new
 * connection gets an empty buffer, incoming bytes gather there until the header block is complete,
 * and the parsed request is recorded before its handler is looked up. The reply is then written
 * and the connection closed, or the socket is parked in the stalled list until a test answers or
 * drops it. The buffer map doubles as the register of live sockets, so a stored socket pointer is
 * looked up there before use.
 */
#include "tests/cartoweave/support/loopback_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace cartoweave::testing {

namespace {

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative char values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 410:
        return "Gone";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

}  // namespace

// Lowers the name to match the stored keys. An absent header and an empty one both give an empty
// string.
std::string LoopbackHttpServer::Request::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> LoopbackHttpServer::Request::range() const {
    const std::string value = header("range");
    if (value.rfind("bytes=", 0) != 0) return std::nullopt;
    const auto dash = value.find('-', 6);
    if (dash == std::string::npos) return std::nullopt;
    try {
        // "bytes=0-99" gives 0 and 99. In "bytes=5-" or "bytes=-5" one side is empty, so
        // std::stoull throws and the header counts as no range.
        return std::make_pair(std::stoull(value.substr(6, dash - 6)), std::stoull(value.substr(dash + 1)));
    } catch (...) {
        return std::nullopt;
    }
}

LoopbackHttpServer::LoopbackHttpServer() {
    // Port 0 lets the system pick a free port, which url() reads back.
    if (!_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("loopback server cannot listen");
    connect(&_server, &QTcpServer::newConnection, this, [this] { onConnection(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    _server.close();
    for (auto& [socket, buffer] : _buffers) {
        // Disconnecting first keeps abort() from running the disconnected handler, which would
        // erase from _buffers during this loop.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_server.serverPort()) + path;
}

void LoopbackHttpServer::route(const std::string& path, Handler handler) { _routes[path] = std::move(handler); }

void LoopbackHttpServer::serveBytes(const std::string& path, Bytes content) {
    route(path, [content = std::move(content)](const Request& r) { return rangeReply(content, r); });
}

LoopbackHttpServer::Reply LoopbackHttpServer::rangeReply(const Bytes& content, const Request& request) {
    const auto range = request.range();
    if (!range) return Reply{200, content, {}, false};
    const auto [first, last] = *range;
    // With 10 bytes of content, 4-99 is clamped to 4-9 while 10-12 gets a 416. Empty content fails
    // here for every range, so size() - 1 below cannot wrap.
    if (first >= content.size() || last < first) {
        return Reply{416, {}, {{"Content-Range", "bytes */" + std::to_string(content.size())}}, false};
    }
    const std::uint64_t end = std::min<std::uint64_t>(last, content.size() - 1);
    Reply reply{206,
                Bytes(content.begin() + static_cast<std::ptrdiff_t>(first),
                      content.begin() + static_cast<std::ptrdiff_t>(end + 1)),
                {{"Content-Range",
                  "bytes " + std::to_string(first) + "-" + std::to_string(end) + "/" + std::to_string(content.size())}},
                false};
    return reply;
}

std::size_t LoopbackHttpServer::requestCount(const std::string& path) const {
    return static_cast<std::size_t>(
        std::count_if(_requests.begin(), _requests.end(), [&](const Request& r) { return r.path == path; }));
}

void LoopbackHttpServer::dropStalled() {
    for (QTcpSocket* socket : _stalled) {
        if (_buffers.count(socket) == 0) continue;
        socket->abort();
    }
    _stalled.clear();
}

void LoopbackHttpServer::onConnection() {
    // One signal may stand for several pending connections, so the queue is drained.
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        _buffers[socket] = {};
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _buffers.erase(socket);
            _stalled.erase(std::remove(_stalled.begin(), _stalled.end(), socket), _stalled.end());
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onData(QTcpSocket* socket) {
    auto it = _buffers.find(socket);
    if (it == _buffers.end()) return;
    it->second += socket->readAll();
    // A request can arrive in pieces; the bytes stay buffered until the blank line that ends the
    // headers.
    const int end = it->second.indexOf("\r\n\r\n");
    if (end < 0) return;
    const std::string head = it->second.left(end).toStdString();
    it->second.remove(0, end + 4);

    Request request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = requestLine.find(' ', sp1 + 1);
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    // Here lineEnd is the end of the previous line, and npos means that line was the last. A
    // request without headers skips the loop, and a repeated header keeps its last value.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    // Recorded before routing, so requests that end in a 404 or a stall are counted too.
    _requests.push_back(request);

    Reply reply;
    if (auto route = _routes.find(request.path); route != _routes.end()) {
        reply = route->second(request);
    } else {
        reply.status = 404;
    }
    if (reply.stall) {
        _stalled.push_back(socket);
        return;
    }
    send(socket, reply);
}

void LoopbackHttpServer::answerStalled(const Reply& reply) {
    // The list is taken over first because closing a socket in send() can run the disconnected
    // handler, which edits _stalled.
    auto stalled = std::move(_stalled);
    _stalled.clear();
    for (QTcpSocket* socket : stalled) {
        if (_buffers.count(socket) > 0) send(socket, reply);
    }
}

void LoopbackHttpServer::send(QTcpSocket* socket, const Reply& reply) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) {
        out += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(static_cast<qulonglong>(reply.body.size())) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += QByteArray(reinterpret_cast<const char*>(reply.body.data()), static_cast<qsizetype>(reply.body.size()));
    socket->write(out);
    // Qt writes the pending bytes before it closes, so the reply is not cut short; abort() here
    // would discard them.
    socket->disconnectFromHost();
}

}  // namespace cartoweave::testing
