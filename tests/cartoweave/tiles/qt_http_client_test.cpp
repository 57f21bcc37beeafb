/*
 * Runs QtHttpClient against an HTTP server on the loopback interface and checks its answers, body
 * limit, error texts, time limit and closing. A request is a task that finishes only while events
 * are pumped, so the tests wait through waitFor or pumpUntil before they read a result. The time
 * limit runs on a manual clock, which lets a test step to the exact millisecond instead of
 * sleeping.
 */
#include <gtest/gtest.h>

#include <QTcpServer>

#include "cartoweave/src/qt/qt_adapters.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/wait.h"

using namespace cartoweave;
using namespace cartoweave::testing;
using HttpServer = LoopbackHttpServer;

namespace {

// Catches only E, so a failure of an unrelated type escapes and fails the test. A request that
// succeeds gives a marker text that matches no expected message.
template <typename E>
std::string failureOf(const Task<HttpResponse>& task) {
    pumpUntil([&] { return task.isReady(); });
    try {
        task.result();
    } catch (const E& e) {
        return e.what();
    }
    return "<no failure>";
}

class QtHttpClientTest : public ::testing::Test {
protected:
    // Members are built in this order, and the client needs the clock at its construction.
    cartoweave::testing::ManualEngineClock clock;
    HttpServer server;
    QtHttpClient client{clock};
};

}  // namespace

TEST_F(QtHttpClientTest, SendsHeadersAndReturnsStatusAndBody) {
    server.route("/x", [](const HttpServer::Request& r) {
        // The status doubles as the check: 500 means the range header did not arrive as sent.
        return HttpServer::Reply{r.header("range") == "bytes=2-3" ? 206 : 500, {5, 6}};
    });
    const HttpResponse r = waitFor(client.get({server.url("/x"), {{"range", "bytes=2-3"}}}));
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, (Bytes{5, 6}));
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(server.requests()[0].header("accept-encoding"), "identity");
    EXPECT_EQ(waitFor(client.get({server.url("/none")})).status, 404);
}

TEST_F(QtHttpClientTest, StopsReadingAtTheBodyLimit) {
    server.route("/big", [](const HttpServer::Request&) { return HttpServer::Reply{200, Bytes(3'000'000, 1)}; });
    HttpRequest request{server.url("/big")};
    request.bodyLimit = [](int status) { return status == 200 ? std::uint64_t{1000} : 0; };
    const HttpResponse r = waitFor(client.get(request));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 1000u);
    EXPECT_TRUE(r.truncated);
}

TEST_F(QtHttpClientTest, TransportFailuresAreClientErrorsWithMaskedUrls) {
    EXPECT_EQ(failureOf<HttpClientError>(client.get({"not a url {z}"})), "malformed URL (not a url {z})");
    EXPECT_EQ(failureOf<HttpClientError>(client.get({"ftp://127.0.0.1/x?key=SECRET"})),
              "malformed URL (ftp://127.0.0.1/x?key=***)");
    // Port 0 lets the system pick a free port. Once the listener is closed nobody answers there,
    // so the connection fails.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/t?token=SECRET";
    closed.close();
    const std::string refused = failureOf<HttpClientError>(client.get({url}));
    EXPECT_NE(refused.find("token=***"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("SECRET"), std::string::npos) << refused;
}

TEST_F(QtHttpClientTest, TheTimeLimitEndsAStalledRequest) {
    server.route("/stall", [](const HttpServer::Request&) { return HttpServer::Reply{200, {}, {}, true}; });
    HttpRequest request{server.url("/stall?access_token=SECRET")};
    request.timeout = std::chrono::milliseconds(15'000);
    Task<HttpResponse> task = client.get(request);
    // The request has to be at the server before the clock moves, or the limit would not be tested
    // against a stalled answer.
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
    clock.advance(std::chrono::milliseconds(14'999));
    pumpEvents();
    EXPECT_FALSE(task.isReady());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(failureOf<HttpTimeoutError>(task), "request timed out (" + server.url("/stall?access_token=***") + ")");
    EXPECT_EQ(client.inFlight(), 0u);
}

TEST_F(QtHttpClientTest, CloseFailsWhatIsInFlightAndWhatComesLater) {
    server.route("/stall", [](const HttpServer::Request&) { return HttpServer::Reply{200, {}, {}, true}; });
    Task<HttpResponse> running = client.get({server.url("/stall")});
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
    client.close();
    EXPECT_NE(failureOf<HttpClientError>(running).find("client closed"), std::string::npos);
    EXPECT_NE(failureOf<HttpClientError>(client.get({server.url("/stall")})).find("client closed"), std::string::npos);
    // Still the one request from before close(): the later get failed without reaching the server.
    EXPECT_EQ(server.requests().size(), 1u);
}
