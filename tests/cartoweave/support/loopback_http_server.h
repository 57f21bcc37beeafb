#pragma once
// A plain HTTP/1.1 server on 127.0.0.1 for the tile-source tests: routes by
// path, answers byte ranges like a static file host, records every request
// and can stall, ignore ranges or refuse them.
#include <QObject>
#include <QTcpServer>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cartoweave/src/core/bytes.h"

class QTcpSocket;

namespace cartoweave::testing {

class LoopbackHttpServer : public QObject {
public:
    struct Request {
        std::string method;
        std::string target;                          // path and query as sent
        std::string path;                            // without the query
        std::map<std::string, std::string> headers;  // lower-case names
        std::string header(const std::string& name) const;
        // The first and last byte of a "bytes=a-b" range header.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> range() const;
    };

    struct Reply {
        int status = 200;
        Bytes body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Keep the connection open and never answer.
        bool stall = false;
    };

    using Handler = std::function<Reply(const Request&)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    std::string url(const std::string& path) const;
    // Exact path match (query ignored); unknown paths answer 404.
    void route(const std::string& path, Handler handler);
    void serveBytes(const std::string& path, Bytes content);  // ranges honoured

    // Answers a request for a file with this content as a static host does:
    // 206 for a satisfiable range, 416 for one that is not, 200 without one.
    static Reply rangeReply(const Bytes& content, const Request& request);

    const std::vector<Request>& requests() const { return _requests; }
    std::size_t requestCount(const std::string& path) const;
    // Closes every stalled connection without an answer.
    void dropStalled();
    // Answers every stalled request now with this reply.
    void answerStalled(const Reply& reply);
    std::size_t stalledCount() const { return _stalled.size(); }

private:
    void onConnection();
    void onData(QTcpSocket* socket);
    static void send(QTcpSocket* socket, const Reply& reply);

    QTcpServer _server;
    std::map<std::string, Handler> _routes;
    std::map<QTcpSocket*, QByteArray> _buffers;
    std::vector<QTcpSocket*> _stalled;
    std::vector<Request> _requests;
};

}  // namespace cartoweave::testing
