// The fake service over real HTTPS: clients trust only the test authority.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "tests/fake_service/fake_fleet.h"
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_print.h"
#include "tools/map_data/map_data.h"

using namespace korvelan::testing;

namespace {

// Exercises the fake service from outside, through Qt's network client and through raw TLS bytes,
// and checks its answers, its record of requests and its scripted replies. Most tests start their
// own service, take tokens straight from it or by signing in, send requests with Client and
// compare the Result with the service's own state. The last ones check the truck simulation
// against the map's streets and the printed documents against their page count. Waiting is done by
// running an event loop with a time limit, so a reply that never comes ends as a failed check, not
// a hang.
struct Result {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when no HTTP response arrived, which is how the tests tell a cut connection from an
    // error answer.
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // Compares names without regard to case, as HTTP does, and gives the first match or an empty
    // value.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        return {};
    }
    // Throws when the body is empty or not JSON, so a test expecting such a body reads `body`
    // instead.
    Json json() const { return Json::parse(body.toStdString()); }
};

// Replaces the list of authorities instead of adding to it, so a certificate from a public
// authority would fail here.
QSslConfiguration trustingOnlyTestAuthority() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(FakeKorvelanService::caFile()));
    return config;
}

// A client of the fake: each call runs the event loop until its reply ends.
class Client {
public:
    explicit Client(const FakeKorvelanService& service, bool trustTestAuthority = true)
        : _base(service.baseUrl()),
          _ssl(trustTestAuthority ? trustingOnlyTestAuthority() : QSslConfiguration::defaultConfiguration()) {}

    QNetworkReply* start(const QByteArray& method, const QString& path, const QByteArray& body = {},
                         const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        // Strict parsing takes the path as the test spelled it, so an escape such as %2F is not
        // corrected on its way to the service.
        QNetworkRequest request(QUrl(_base + path, QUrl::StrictMode));
        request.setSslConfiguration(_ssl);
        for (const auto& [name, value] : headers) request.setRawHeader(name, value);
        // A body passed along with GET is dropped; the other methods, PATCH among them, go out by
        // name with theirs.
        if (method == "GET") return _network.get(request);
        return _network.sendCustomRequest(request, method, body);
    }

    QNetworkReply* startUpload(const QString& path, QHttpMultiPart* form, const QByteArray& bearer) {
        QNetworkRequest request(QUrl(_base + path, QUrl::StrictMode));
        request.setSslConfiguration(_ssl);
        request.setRawHeader("Authorization", "Bearer " + bearer);
        QNetworkReply* reply = _network.post(request, form);
        // The form must live until the upload has been sent; as a child of the reply it is deleted
        // together with it.
        form->setParent(reply);
        return reply;
    }

    // Collects the reply and schedules its deletion, so the caller must not touch the reply
    // afterwards.
    static Result finish(QNetworkReply* reply, int timeoutMs = 10000) {
        // A reply that has already finished will not signal again, and waiting for it would use up
        // the whole time limit.
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        Result result;
        if (!reply->isFinished()) {
            reply->abort();
            // Set after the abort, so that a reply given up on reads as a timeout and not as the
            // cancellation the abort itself causes.
            result.error = QNetworkReply::TimeoutError;
        } else {
            result.error = reply->error();
        }
        // With no response the attribute is an invalid variant, which converts to 0.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return result;
    }

    Result send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        return finish(start(method, path, body, headers));
    }

    // A request the way the service client sends reads and writes.
    Result call(const QByteArray& method, const QString& path, const QString& bearer = {},
                const std::optional<Json>& body = std::nullopt) {
        QList<QPair<QByteArray, QByteArray>> headers = {{"Accept", "application/json"},
                                                        {"Content-Type", "application/json"}};
        // An empty token leaves the header out altogether, which the tests of missing sessions
        // rely on.
        if (!bearer.isEmpty()) headers.append({"Authorization", "Bearer " + bearer.toUtf8()});
        const QByteArray bytes = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
        return send(method, path, bytes, headers);
    }

private:
    QString _base;
    QSslConfiguration _ssl;
    // Owns the replies it starts, so one that was never finished is deleted with the client.
    QNetworkAccessManager _network;
};

Json loginBody(const char* username, const char* password = FakeKorvelanService::kDemoPassword) {
    return {{"company_code", "DEMO"}, {"username", username}, {"password", password}};
}

// Raw bytes over TLS, for requests no well-behaved client would send. Reads
// until the server closes the connection.
QByteArray rawExchange(const FakeKorvelanService& service, const QByteArray& bytes, int timeoutMs = 10000) {
    QSslSocket socket;
    socket.setSslConfiguration(trustingOnlyTestAuthority());
    QByteArray received;
    QEventLoop loop;
    // The bytes wait for the handshake to end, since only then is there an encrypted channel to
    // carry them.
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, [&] { socket.write(bytes); });
    QObject::connect(&socket, &QSslSocket::readyRead, &loop, [&] { received += socket.readAll(); });
    // A close, a socket error or the time limit ends the wait, whichever comes first; what was
    // received until then is returned in each case.
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QSslSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), service.port());
    loop.exec();
    // Picks up bytes still buffered when the loop ended.
    received += socket.readAll();
    return received;
}

}  // namespace

TEST(FakeService, ListensOverHttpsWithTheAuthorityEveryTestIsGiven) {
    FakeKorvelanService service;
    EXPECT_TRUE(service.isListening());
    EXPECT_EQ(service.baseUrl(), QStringLiteral("https://127.0.0.1:%1/api").arg(service.port()));
    // ctest hands every test the authority; it is empty when the build names it too late.
    if (qEnvironmentVariableIsSet("KORVELAN_TEST_CA")) {
        EXPECT_EQ(qEnvironmentVariable("KORVELAN_TEST_CA").toStdString(), FakeKorvelanService::caFile().toStdString());
    }
    // Loading a missing or unreadable file gives an empty list, and the trusting client below
    // would then trust nobody.
    ASSERT_FALSE(QSslCertificate::fromPath(FakeKorvelanService::caFile()).isEmpty());

    Client client(service);
    // The token comes straight from the service, so this test does not depend on the sign-in
    // route.
    const Result reply = client.call("GET", "/company/current", service.issueTokens("m-owner").accessToken);
    ASSERT_EQ(reply.error, QNetworkReply::NoError);
    EXPECT_EQ(reply.json(), (Json{{"id", "c-1"}, {"name", "Transportes Demo"}, {"code", "DEMO"}}));
}

TEST(FakeService, ClientNotTrustingTheAuthorityFailsTheHandshake) {
    FakeKorvelanService service;
    Client untrusting(service, false);
    const Result reply = untrusting.call("POST", "/auth/login", {}, loginBody("lider"));
    EXPECT_EQ(reply.error, QNetworkReply::SslHandshakeFailedError);
    // The handshake fails before any HTTP is sent, so the password never reaches the service and
    // nothing is recorded.
    EXPECT_TRUE(service.requests().empty());
}

// A development build trusts the test authority: it vouches for this
// machine's names alone, never for a host of the internet.
TEST(FakeService, HostileHostsCannotBeVouchedForByTheTestAuthority) {
    const QString authority = FakeKorvelanService::caFile();
    const QDir folder = QFileInfo(authority).dir();
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    // The test needs the openssl command on the search path; it fails, and does not skip, without
    // it.
    ASSERT_FALSE(openssl.isEmpty());
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // A certificate for another host, signed with the authority's own key.
    QFile extensions(work.filePath(QStringLiteral("other.ext")));
    ASSERT_TRUE(extensions.open(QIODevice::WriteOnly));
    // The certificate is a proper server certificate in its usage and constraints, and names both
    // a host and an address, so that its names are what is left to refuse it for.
    extensions.write(
        "basicConstraints = critical, CA:FALSE\n"
        "extendedKeyUsage = serverAuth\n"
        "subjectAltName = DNS:tiles.example.com, IP:203.0.113.7\n");
    extensions.close();
    const auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(work.path());
        process.start(openssl, arguments);
        // False as well when the program could not start or ran over 30 seconds, so each step is
        // asserted before the next uses its files.
        return process.waitForFinished(30000) && process.exitCode() == 0;
    };
    ASSERT_TRUE(run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     "other.key", "-out", "other.csr", "-subj", "/CN=tiles.example.com"}));
    // Signs with the authority's real key, which lies beside its certificate; a self-signed
    // certificate would be refused for another reason and prove nothing.
    ASSERT_TRUE(run({"x509", "-req", "-in", "other.csr", "-CA", authority, "-CAkey", folder.filePath("ca.key"),
                     "-set_serial", "7", "-days", "30", "-sha256", "-extfile", "other.ext", "-out", "other.pem"}));

    const QList<QSslCertificate> server = QSslCertificate::fromPath(folder.filePath("server.pem"));
    const QList<QSslCertificate> other = QSslCertificate::fromPath(work.filePath("other.pem"));
    ASSERT_EQ(server.size(), 1);
    ASSERT_EQ(other.size(), 1);
    // verify() takes its authorities from the process-wide default configuration, so that is
    // swapped for these checks and put back after them. The checks in between are EXPECTs, which
    // do not leave the test early, so the last line is reached when one fails.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.setCaCertificates(QSslCertificate::fromPath(authority));
    QSslConfiguration::setDefaultConfiguration(trusting);
    // verify() returns the errors it found, so empty means accepted. Accepting the service's own
    // certificate shows that the authority is loaded, without which the refusals below would mean
    // little.
    EXPECT_TRUE(QSslCertificate::verify(server, QStringLiteral("127.0.0.1")).isEmpty());
    EXPECT_TRUE(QSslCertificate::verify(server, QStringLiteral("localhost")).isEmpty());
    EXPECT_FALSE(QSslCertificate::verify(other, QStringLiteral("tiles.example.com")).isEmpty());
    EXPECT_FALSE(QSslCertificate::verify(other, QStringLiteral("203.0.113.7")).isEmpty());
    QSslConfiguration::setDefaultConfiguration(before);
}

TEST(FakeService, SignInIssuesJwtShapedTokensAndOpensTheSession) {
    FakeKorvelanService service;
    // Set before the sign-in, because the lifetime counts from the moment a token is issued.
    service.setAccessTokenLifetime(120);
    Client client(service);

    const Result login = client.call("POST", "/auth/login", {}, loginBody("conductor1"));
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    const Json session = login.json();
    EXPECT_EQ(session["membership"]["id"], "m-drv1");
    EXPECT_EQ(session["membership"]["role"], "driver");
    EXPECT_EQ(session["company"]["code"], "DEMO");
    const QString access = QString::fromStdString(session["access_token"].get<std::string>());
    const QString refresh = QString::fromStdString(session["refresh_token"].get<std::string>());
    ASSERT_FALSE(refresh.isEmpty());

    const Json claims = jwtPayload(access);
    ASSERT_TRUE(claims.is_object()) << access.toStdString();
    EXPECT_EQ(claims["iss"], "korvelan");
    EXPECT_EQ(claims["aud"], "korvelan-api");
    EXPECT_EQ(claims["mid"], "m-drv1");
    EXPECT_TRUE(claims["sub"].is_string() && !claims["sub"].get<std::string>().empty());
    const qint64 exp = claims["exp"].get<qint64>();
    // The clock may have moved since the sign-in, so up to two seconds are allowed: issued at
    // 1000, the token says 1120, which still passes when read at 1002.
    EXPECT_GE(exp, service.now() + 118);
    EXPECT_LE(exp, service.now() + 120);

    const Result me = client.call("GET", "/me", access);
    ASSERT_EQ(me.status, 200);
    // Compared with the service's own record, so the check needs no copy of the demo data.
    EXPECT_EQ(me.json(), service.member("m-drv1"));

    // The recorded request shows what the client sent.
    const RecordedRequest* sent = service.lastRequest("POST", "/auth/login");
    // Asserted, not expected, because the pointer is used in the next lines.
    ASSERT_NE(sent, nullptr);
    EXPECT_FALSE(sent->hasHeader("Authorization"));
    ASSERT_TRUE(sent->json.has_value());
    EXPECT_EQ((*sent->json)["username"], "conductor1");
    EXPECT_EQ(service.lastRequest("GET", "/me")->bearerToken(), access);
}

TEST(FakeService, RefusesSignInAndSessionReadsAsTheServiceDoes) {
    FakeKorvelanService service;
    Client client(service);
    // One request and the refusal it should meet; an empty bearer sends no token and an absent
    // body sends no bytes.
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        QString bearer;
        std::optional<Json> body;
        int status;
        Json detail;
    };
    const TokenPair owner = service.issueTokens("m-owner");
    // The three failed sign-ins share one text, so the answer does not tell which of the fields
    // was wrong.
    const char* const wrongCredentials = "Código de empresa, usuario o contraseña incorrectos.";
    // The wrong password differs only in the case of its first letter. The refresh token is a
    // valid one used in the wrong place, and the last two rows tell an unknown path (404) from a
    // known path with another method (405).
    const std::vector<Case> cases = {
        {"wrong password", "POST", "/auth/login", {}, loginBody("lider", "demo1234"), 401, wrongCredentials},
        {"unknown user", "POST", "/auth/login", {}, loginBody("nadie"), 401, wrongCredentials},
        {"wrong company",
         "POST",
         "/auth/login",
         {},
         Json{{"company_code", "OTRA"}, {"username", "lider"}, {"password", "Demo1234"}},
         401,
         wrongCredentials},
        {"me without token", "GET", "/me", {}, std::nullopt, 401, "Sesión caducada."},
        {"me with unknown token", "GET", "/me", "a.b.c", std::nullopt, 401, "Sesión caducada."},
        {"me with a refresh token", "GET", "/me", owner.refreshToken, std::nullopt, 401, "Sesión caducada."},
        {"contractor session of an owner", "GET", "/contractors/session", owner.accessToken, std::nullopt, 403,
         "Solo disponible para autónomos."},
        {"unknown path", "GET", "/nothing/here", owner.accessToken, std::nullopt, 404, "Not Found"},
        {"known path, other method", "PATCH", "/me", owner.accessToken, Json::object(), 405, "Method Not Allowed"},
    };
    for (const Case& c : cases) {
        const Result reply = client.call(c.method, c.path, c.bearer, c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.json()["detail"], c.detail) << c.name;
    }

    const Result missing = client.call("POST", "/auth/login", {}, Json{{"company_code", "DEMO"}, {"username", 7}});
    EXPECT_EQ(missing.status, 422);
    // Compared as a whole, so the number and order of the errors count too: the number 7 is the
    // wrong type, the password is missing, and the company code, being valid, has no entry.
    EXPECT_EQ(missing.json()["detail"],
              Json::parse(R"([{"loc":["body","username"],"type":"string_type","msg":"Input should be a valid string"},
                              {"loc":["body","password"],"type":"missing","msg":"Field required"}])"));
}

TEST(FakeService, RenewalRotatesTheRefreshTokenAndSignOutEndsTheSession) {
    FakeKorvelanService service;
    Client client(service);
    const TokenPair first = service.issueTokens("m-disp");

    const Result renewed =
        client.call("POST", "/auth/refresh", {}, Json{{"refresh_token", first.refreshToken.toStdString()}});
    ASSERT_EQ(renewed.status, 200);
    const QString access = QString::fromStdString(renewed.json()["access_token"].get<std::string>());
    const QString refresh = QString::fromStdString(renewed.json()["refresh_token"].get<std::string>());
    // Renewal hands out a new pair; a client that kept the old refresh token would be signed out
    // at its next renewal.
    EXPECT_NE(access, first.accessToken);
    EXPECT_NE(refresh, first.refreshToken);
    EXPECT_EQ(jwtPayload(access)["mid"], "m-disp");
    EXPECT_EQ(client.call("GET", "/me", access).status, 200);

    // A spent refresh token is refused.
    const Result reused =
        client.call("POST", "/auth/refresh", {}, Json{{"refresh_token", first.refreshToken.toStdString()}});
    EXPECT_EQ(reused.status, 401);
    EXPECT_EQ(reused.json()["detail"], "Sesión caducada.");

    // Access tokens refused as expired; the refresh token still renews.
    service.expireAccessTokens();
    EXPECT_EQ(client.call("GET", "/me", access).status, 401);
    const Result again = client.call("POST", "/auth/refresh", {}, Json{{"refresh_token", refresh.toStdString()}});
    ASSERT_EQ(again.status, 200);
    const QString lastRefresh = QString::fromStdString(again.json()["refresh_token"].get<std::string>());
    const QString lastAccess = QString::fromStdString(again.json()["access_token"].get<std::string>());
    // Expiring covers the tokens issued up to then, so one issued after it works again.
    EXPECT_EQ(client.call("GET", "/me", lastAccess).status, 200);

    const Result logout = client.call("POST", "/auth/logout", {}, Json{{"refresh_token", lastRefresh.toStdString()}});
    EXPECT_EQ(logout.status, 200);
    EXPECT_EQ(logout.json(), Json::object());
    // The sign-out named only the refresh token, yet the access token of the same session is
    // refused as well.
    EXPECT_EQ(client.call("GET", "/me", lastAccess).status, 401);
    EXPECT_EQ(client.call("POST", "/auth/refresh", {}, Json{{"refresh_token", lastRefresh.toStdString()}}).status, 401);

    // A sign-in naming the device's previous refresh token ends that session.
    const TokenPair held = service.issueTokens("m-disp");
    Json body = loginBody("trafico");
    body["previous_refresh_token"] = held.refreshToken.toStdString();
    ASSERT_EQ(client.call("POST", "/auth/login", {}, body).status, 200);
    // Asked of the service directly, because trying the token in a renewal would itself spend it
    // if it were still valid.
    EXPECT_FALSE(service.isRefreshTokenValid(held.refreshToken));

    const TokenPair other = service.issueTokens("m-drv2");
    service.revokeAll();
    // Revoking differs from expiring: here the refresh token is refused too, so the session cannot
    // be renewed.
    EXPECT_EQ(client.call("GET", "/me", other.accessToken).status, 401);
    EXPECT_EQ(
        client.call("POST", "/auth/refresh", {}, Json{{"refresh_token", other.refreshToken.toStdString()}}).status,
        401);
}

TEST(FakeService, ClockOffsetAndLifetimeDecideExpiry) {
    FakeKorvelanService service;
    Client client(service);
    service.setAccessTokenLifetime(30);
    const TokenPair tokens = service.issueTokens("m-drv1");
    EXPECT_EQ(client.call("GET", "/me", tokens.accessToken).status, 200);
    // Moves the service's clock one second past the 30-second lifetime, which tests expiry without
    // waiting for it.
    service.setClockOffset(31);
    EXPECT_EQ(client.call("GET", "/me", tokens.accessToken).status, 401);
    const TokenPair later = service.issueTokens("m-drv1");
    // The new token counts from the shifted clock: 31 seconds of offset plus 30 of lifetime put
    // its end 61 seconds ahead of real time. Asking for 60 leaves room for the clock to tick in
    // between.
    EXPECT_GE(jwtPayload(later.accessToken)["exp"].get<qint64>(), QDateTime::currentSecsSinceEpoch() + 60);
    EXPECT_EQ(client.call("GET", "/me", later.accessToken).status, 200);
}

TEST(FakeService, ContractorWaitingForApprovalReadsOnlyItsSelfServiceSession) {
    FakeKorvelanService service;
    Client client(service);
    // Changes the live record, so the state applies to the requests that follow.
    service.member("m-ctr")["state"] = "pending_review";
    const QString access = service.issueTokens("m-ctr").accessToken;
    // Refused with 403 and not 401: the session itself is valid, and a client should not answer by
    // renewing it.
    EXPECT_EQ(client.call("GET", "/me", access).status, 403);
    EXPECT_EQ(client.call("GET", "/company/current", access).status, 403);
    const Result session = client.call("GET", "/contractors/session", access);
    ASSERT_EQ(session.status, 200);
    EXPECT_EQ(session.json()["membership"]["state"], "pending_review");
    EXPECT_EQ(session.json()["membership"]["documents_approved"], true);
    // Unlike the answer of /company/current, this one leaves out the company code, and the exact
    // comparison would catch it being added.
    EXPECT_EQ(session.json()["company"], (Json{{"id", "c-1"}, {"name", "Transportes Demo"}}));

    // The same token works from here on, so the state is looked up at each request and not fixed
    // when the token is issued.
    service.member("m-ctr")["state"] = "active";
    EXPECT_EQ(client.call("GET", "/me", access).status, 200);
}

TEST(FakeService, ScriptedRepliesComeFirstInQueueOrderThenTheDemoAnswers) {
    FakeKorvelanService service;
    Client client(service);
    const QString access = service.issueTokens("m-owner").accessToken;
    // A scripted reply and what the client must see of it; an empty `header` skips the header
    // check.
    struct Case {
        const char* name;
        FakeReply reply;
        int status;
        QByteArray body;
        QByteArray header;
        QByteArray headerValue;
    };
    // Covers answers a client has to survive: waits given in seconds and as a date, HTML in place
    // of JSON, JSON cut short, and replies with no body at all.
    const std::vector<Case> cases = {
        {"cool-down", FakeReply::error(429, "Demasiadas peticiones").withHeader("Retry-After", "5"), 429,
         R"({"detail":"Demasiadas peticiones"})", "Retry-After", "5"},
        {"unavailable with a date",
         FakeReply::error(503, "x").withHeader("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"), 503,
         R"({"detail":"x"})", "Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"not JSON with 200", FakeReply::raw(200, "<html>proxy</html>", "text/html"), 200, "<html>proxy</html>",
         "Content-Type", "text/html"},
        {"broken JSON", FakeReply::raw(200, R"({"id": )", "application/json"), 200, R"({"id": )", {}, {}},
        {"empty 204", FakeReply::empty(204), 204, {}, {}, {}},
        {"empty 200", FakeReply::empty(200), 200, {}, "Content-Length", "0"},
        {"HTML 502", FakeReply::raw(502, "<h1>Bad gateway</h1>", "text/html"), 502, "<h1>Bad gateway</h1>", {}, {}},
        {"validation list",
         FakeReply::json(Json{{"detail", Json::array({{{"loc", {"body", "email"}}, {"msg", "bad"}}})}}, 422),
         422,
         R"({"detail":[{"loc":["body","email"],"msg":"bad"}]})",
         {},
         {}},
    };
    for (const Case& c : cases) {
        service.script("GET", "/me", c.reply);
        const Result reply = client.call("GET", "/me", access);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
        if (!c.header.isEmpty()) {
            EXPECT_EQ(reply.header(c.header), c.headerValue) << c.name;
        }
        // A script without a count serves one request, so the queue must be empty again before the
        // next case adds its own.
        EXPECT_EQ(service.pendingScripts(), 0) << c.name;
    }

    // Queue order, a count, and a predicate; other methods and paths are untouched.
    service.script("GET", "/me", FakeReply::error(500, "uno"), 2);
    // Queued behind a script that still has two uses, so it is reached on the third read.
    service.script("GET", "/me", FakeReply::error(503, "dos"));
    // The predicate picks by the first path segment; value(0) gives an empty string for a path
    // without segments, where indexing would be out of range.
    service.scriptWhen(
        {}, [](const RecordedRequest& r) { return r.segments.value(0) == "company"; },
        FakeReply::json(Json{{"id", "c-9"}}));
    // Consumes none of the scripts queued for GET, as the reads after it show.
    EXPECT_EQ(client.call("POST", "/me", access, Json::object()).status, 405);
    EXPECT_EQ(client.call("GET", "/me", access).json()["detail"], "uno");
    EXPECT_EQ(client.call("GET", "/me", access).json()["detail"], "uno");
    EXPECT_EQ(client.call("GET", "/me", access).json()["detail"], "dos");
    EXPECT_EQ(client.call("GET", "/me", access).status, 200);
    EXPECT_EQ(client.call("GET", "/company/current", access).json()["id"], "c-9");
    // The conditional script was good for one request, so the second read gets the demo company
    // again.
    EXPECT_EQ(client.call("GET", "/company/current", access).json()["id"], "c-1");
    // Eight reads from the table and four here, 12 in all: "uno" twice, "dos" once and the demo's
    // answer. The POST is not counted, being another method.
    EXPECT_EQ(service.requestCount("GET", "/me"), 4 + static_cast<int>(cases.size()));

    // A path with a query is matched with it.
    service.script("GET", "/status?language=es", FakeReply::json(Json{{"language", "es"}}),
                   FakeKorvelanService::kAlways);
    EXPECT_EQ(client.call("GET", "/status?language=es").status, 200);
    EXPECT_EQ(client.call("GET", "/status?language=es").status, 200);
    EXPECT_EQ(client.call("GET", "/status?language=de").status, 404);
    service.clearScripts();
    EXPECT_EQ(client.call("GET", "/status?language=es").status, 404);
}

TEST(FakeService, EntityTagsAnswer304WhenTheClientHasTheTag) {
    FakeKorvelanService service;
    Client client(service);
    const QString access = service.issueTokens("m-disp").accessToken;
    // One script serves both outcomes: the tag attached to the reply is compared with the one the
    // client sends, and the service picks the full body or a bare 304.
    service.script("GET", "/fleet/vehicles", FakeReply::json(Json::array({{{"plate", "1234 KLM"}}})).withETag("\"v1\""),
                   FakeKorvelanService::kAlways);

    const Result first = client.call("GET", "/fleet/vehicles", access);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("ETag"), "\"v1\"");
    EXPECT_EQ(first.json()[0]["plate"], "1234 KLM");

    const Result cached = client.send("GET", "/fleet/vehicles", {},
                                      {{"Authorization", "Bearer " + access.toUtf8()}, {"If-None-Match", "\"v1\""}});
    EXPECT_EQ(cached.status, 304);
    EXPECT_TRUE(cached.body.isEmpty());
    EXPECT_EQ(service.lastRequest()->header("If-None-Match"), "\"v1\"");

    // No token is sent and the answer is still 200, because a scripted reply comes before the
    // session check.
    const Result stale = client.send("GET", "/fleet/vehicles", {}, {{"If-None-Match", "\"v0\""}});
    EXPECT_EQ(stale.status, 200);
    EXPECT_FALSE(stale.body.isEmpty());
}

TEST(FakeService, DelayedRepliesArriveAfterTheirDelay) {
    FakeKorvelanService service;
    Client client(service);
    service.script("GET", "/me", FakeReply::json(Json::object()).withDelay(150));
    QElapsedTimer elapsed;
    // Started before the request goes out. Only a lower bound is checked, so a slow machine cannot
    // fail the test.
    elapsed.start();
    const Result reply = client.call("GET", "/me");
    EXPECT_EQ(reply.status, 200);
    EXPECT_GE(elapsed.elapsed(), 150);
}

TEST(FakeService, StalledRequestsWaitUntilReleasedOrStopped) {
    FakeKorvelanService service;
    Client client(service);
    const QString access = service.issueTokens("m-drv1").accessToken;
    // The count of two holds both requests below; with one, the second would be answered right
    // away.
    service.script("GET", "/me", FakeReply::stall(), 2);
    QNetworkReply* first = client.start("GET", "/me", {}, {{"Authorization", "Bearer " + access.toUtf8()}});
    QNetworkReply* second = client.start("GET", "/me", {}, {{"Authorization", "Bearer " + access.toUtf8()}});
    // Without this wait the two checks below would also pass for requests that had not yet reached
    // the service.
    ASSERT_TRUE(service.waitForStalled(2));
    EXPECT_FALSE(first->isFinished());
    EXPECT_FALSE(second->isFinished());

    // Released without a reply of their own, the demo answers them.
    EXPECT_EQ(service.releaseStalled(), 2);
    const Result a = Client::finish(first);
    const Result b = Client::finish(second);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json()["id"], "m-drv1");
    EXPECT_EQ(b.status, 200);

    service.script("POST", "/auth/refresh", FakeReply::stall());
    QNetworkReply* renewal =
        client.start("POST", "/auth/refresh", R"({"refresh_token":"x"})", {{"Content-Type", "application/json"}});
    ASSERT_TRUE(service.waitForStalled(1));
    // Released with a reply, the request gets that one and not the demo's answer.
    EXPECT_EQ(service.releaseStalled(FakeReply::error(503, "luego")), 1);
    const Result released = Client::finish(renewal);
    EXPECT_EQ(released.status, 503);
    EXPECT_EQ(released.json()["detail"], "luego");

    // Stopping the service cuts a held request.
    service.script("GET", "/company/current", FakeReply::stall());
    QNetworkReply* held = client.start("GET", "/company/current");
    ASSERT_TRUE(service.waitForStalled(1));
    service.stop();
    const Result cut = Client::finish(held);
    EXPECT_NE(cut.error, QNetworkReply::NoError);
    // No status line was sent before the cut, so the client reports a failure of the connection
    // and not an HTTP error.
    EXPECT_EQ(cut.status, 0);
    EXPECT_FALSE(service.isListening());
}

TEST(FakeService, DroppedConnectionsReachTheClientAsConnectionErrors) {
    FakeKorvelanService service;
    Client client(service);
    // Qt's HTTP client quietly sends a request again when a connection closes
    // before any byte of the reply, so a drop is scripted for every attempt.
    service.script("GET", "/me", FakeReply::drop(), FakeKorvelanService::kAlways);
    const Result dropped = client.call("GET", "/me");
    EXPECT_EQ(dropped.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(dropped.status, 0);
    // How often Qt tries again is its own affair, so the test asks only that the request arrived
    // at least once.
    const int attempts = service.requestCount("GET", "/me");
    EXPECT_GE(attempts, 1);

    service.clearScripts();
    EXPECT_EQ(client.call("GET", "/company/current").status, 401);  // the fake still serves
}

// An answer written to a client already gone goes nowhere: the service
// serves on, for that route and every other.
TEST(FakeService, AnAnswerToAClientAlreadyGoneLeavesTheServiceServing) {
    FakeKorvelanService service;
    Client client(service);
    const QString access = service.issueTokens("m-drv1").accessToken;
    // The delay leaves time to abort before the answer is written, and four megabytes are more
    // than a single small write would settle.
    service.script("GET", "/me", FakeReply::raw(200, QByteArray(4 * 1024 * 1024, 'x')).withDelay(200));
    QNetworkReply* gone = client.start("GET", "/me", {}, {{"Authorization", "Bearer " + access.toUtf8()}});
    QElapsedTimer elapsed;
    elapsed.start();
    while (service.requestCount("GET", "/me") == 0 && elapsed.elapsed() < 10000) QCoreApplication::processEvents();
    ASSERT_EQ(service.requestCount("GET", "/me"), 1);
    // Aborted only once the service has recorded the request; earlier, the request might never
    // arrive and no answer would be attempted.
    gone->abort();
    gone->deleteLater();
    // Half a second outlasts the 200 ms delay, so the write to the closed connection has been
    // tried before the checks below.
    elapsed.restart();
    while (elapsed.elapsed() < 500) QCoreApplication::processEvents();

    ASSERT_TRUE(service.isListening());
    const Result me = client.call("GET", "/me", access);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["id"], "m-drv1");
    EXPECT_EQ(client.call("GET", "/company/current").status, 401);
}

TEST(FakeService, RecordsRawPathsQueriesHeadersAndBodies) {
    FakeKorvelanService service;
    Client client(service);
    // Filled by the handler while the client waits for its reply, so it can be read once send()
    // returns.
    RouteCaptures seen;
    service.addRoute("GET", "/members/{id}/photo", [&](const RecordedRequest&, const RouteCaptures& captures) {
        seen = captures;
        return FakeReply::raw(200, "PNG", "image/png");
    });

    const Result photo = client.send("GET", "/members/a%2Fb%3Fc/photo?size=big%20one&x", {}, {{"X-Trace", "t1"}});
    EXPECT_EQ(photo.status, 200);
    EXPECT_EQ(photo.body, "PNG");
    // The path is split at its slashes before the escapes are decoded, so the id "a/b?c" stays one
    // segment though it holds a slash and a question mark.
    EXPECT_EQ(seen.value("id"), "a/b?c");
    const RecordedRequest& request = *service.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/members/a%2Fb%3Fc/photo?size=big%20one&x");
    // The path drops the "/api" prefix and the query but keeps its escapes, and the request count
    // further down looks it up in that form.
    EXPECT_EQ(request.path, "/members/a%2Fb%3Fc/photo");
    EXPECT_EQ(request.segments, (QStringList{"members", "a/b?c", "photo"}));
    EXPECT_EQ(request.rawQuery, "size=big%20one&x");
    EXPECT_EQ(request.queryValue("size"), QStringLiteral("big one"));
    // A key without "=" is present with an empty value, while a key that is not there gives no
    // value at all.
    EXPECT_EQ(request.queryValue("x"), QString());
    EXPECT_FALSE(request.queryValue("y").has_value());
    EXPECT_EQ(request.header("x-trace"), "t1");
    EXPECT_EQ(service.requestCount("GET", "/members/a%2Fb%3Fc/photo"), 1);

    // A write: headers, raw body and parsed JSON.
    service.addSessionRoute("PATCH", "/me/profile",
                            [](const RecordedRequest& r, const RouteCaptures&, const QString& id) {
                                // Reads the body without testing for it; of the calls below, the
                                // one without a token is answered 401 before it gets here.
                                return FakeReply::json(Json{{"id", id.toStdString()}, {"plate", (*r.json)["plate"]}});
                            });
    const QString access = service.issueTokens("m-drv2").accessToken;
    const Result patched = client.call("PATCH", "/me/profile", access, Json{{"plate", "7777 XYZ"}, {"n", 1.5}});
    EXPECT_EQ(patched.json(), (Json{{"id", "m-drv2"}, {"plate", "7777 XYZ"}}));
    const RecordedRequest& write = *service.lastRequest("PATCH", "/me/profile");
    // The bytes are compared exactly, so "plate" must stay ahead of "n": the JSON type keeps the
    // order in which keys were added.
    EXPECT_EQ(write.body, R"({"plate":"7777 XYZ","n":1.5})");
    EXPECT_EQ(write.header("Content-Type"), "application/json");
    EXPECT_EQ(write.header("Accept"), "application/json");
    EXPECT_EQ((*write.json)["n"], 1.5);
    EXPECT_EQ(client.call("PATCH", "/me/profile", {}, Json::object()).status, 401);

    // A body that claims JSON but is not stays unparsed and is still recorded.
    service.script("POST", "/echo", FakeReply::json(Json::object()));
    client.send("POST", "/echo", "{not json", {{"Content-Type", "application/json"}});
    EXPECT_EQ(service.lastRequest()->body, "{not json");
    EXPECT_FALSE(service.lastRequest()->json.has_value());
}

TEST(FakeService, RecordsMultipartUploads) {
    FakeKorvelanService service;
    Client client(service);
    const QString access = service.issueTokens("m-drv1").accessToken;
    service.addSessionRoute("POST", "/me/photo", [](const RecordedRequest&, const RouteCaptures&, const QString&) {
        return FakeReply::json(Json{{"has_profile_photo", true}, {"photo_version", 2}});
    });

    // Allocated without an owner, because startUpload hands it to the reply.
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    // The file name holds escaped quotes, which must come out as cara "1".jpg and not end the name
    // early.
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QVariant(QByteArray("form-data; name=\"file\"; filename=\"cara \\\"1\\\".jpg\"")));
    file.setHeader(QNetworkRequest::ContentTypeHeader, QVariant(QByteArray("application/octet-stream")));
    QByteArray image("\xFF\xD8\xFF\xE0\r\n--not-a-boundary\r\n\x00\x01", 22);
    file.setBody(image);
    QHttpPart field;
    field.setHeader(QNetworkRequest::ContentDispositionHeader, QVariant(QByteArray("form-data; name=\"kind\"")));
    field.setBody("avatar");
    form->append(file);
    form->append(field);

    const Result reply = Client::finish(client.startUpload("/me/photo", form, access.toUtf8()));
    EXPECT_EQ(reply.status, 200);
    const RecordedRequest& upload = *service.lastRequest("POST", "/me/photo");
    ASSERT_EQ(upload.parts.size(), 2u);
    const MultipartPart* sentFile = upload.part("file");
    ASSERT_NE(sentFile, nullptr);
    EXPECT_TRUE(sentFile->hasFilename);
    EXPECT_EQ(sentFile->filename, "cara \"1\".jpg");
    EXPECT_EQ(sentFile->contentType, "application/octet-stream");
    // The file holds a line that starts with two dashes, as a boundary does; it must be kept as
    // data and not end the part.
    EXPECT_EQ(sentFile->body, image);
    ASSERT_NE(upload.part("kind"), nullptr);
    // Tells a plain field from a file, which the emptiness of the name alone could not.
    EXPECT_FALSE(upload.part("kind")->hasFilename);
    EXPECT_EQ(upload.part("kind")->body, "avatar");
    EXPECT_FALSE(upload.json.has_value());
}

TEST(FakeService, LaterRoutesReplaceDemoHandlers) {
    FakeKorvelanService service;
    Client client(service);
    const QString access = service.issueTokens("m-owner").accessToken;
    // Same method and path as a route the service already has; the one added last wins.
    service.addSessionRoute("GET", "/me", [](const RecordedRequest&, const RouteCaptures&, const QString& id) {
        return FakeReply::json(Json{{"id", id.toStdString()}, {"replaced", true}});
    });
    EXPECT_EQ(client.call("GET", "/me", access).json()["replaced"], true);

    // A handler that throws answers 500 instead of taking the fake down.
    service.addRoute("GET", "/boom", [](const RecordedRequest&, const RouteCaptures&) -> FakeReply {
        throw std::runtime_error("kaput");
    });
    const Result boom = client.call("GET", "/boom");
    EXPECT_EQ(boom.status, 500);
    // The text of the exception travels in the answer, so a failing handler shows its cause in the
    // test that called it.
    EXPECT_EQ(boom.json()["detail"], "Error interno del servicio de pruebas: kaput");
    EXPECT_EQ(client.call("GET", "/me", access).status, 200);
    // Anything thrown, not only a standard exception.
    service.addRoute("GET", "/thud", [](const RecordedRequest&, const RouteCaptures&) -> FakeReply { throw 42; });
    EXPECT_EQ(client.call("GET", "/thud").status, 500);
    EXPECT_EQ(client.call("GET", "/me", access).status, 200);
}

TEST(FakeService, MalformedAndOversizedRequestsAreRefusedWithoutHarm) {
    FakeKorvelanService service;
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray statusLine;
    };
    // Each case breaks one rule of HTTP/1.1 or passes one limit. 33554433 is one byte over 32 MiB,
    // and since only the header claims it, the refusal must come without waiting for a body.
    const std::vector<Case> cases = {
        {"garbage", "hello there\r\n\r\n", "HTTP/1.1 400"},
        {"absolute target", "GET https://x/api/me HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
        {"bad header", "GET /api/me HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400"},
        {"folded header", "GET /api/me HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "HTTP/1.1 400"},
        {"two lengths", "POST /api/x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400"},
        {"too large", "POST /api/x HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n", "HTTP/1.1 413"},
        {"head too large", "GET /api/me HTTP/1.1\r\nX: " + QByteArray(70000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
        {"unknown coding", "POST /api/x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501"},
    };
    for (const Case& c : cases) {
        const QByteArray response = rawExchange(service, c.bytes);
        EXPECT_TRUE(response.startsWith(c.statusLine)) << c.name << ": " << response.left(60).toStdString();
    }
    // Requests refused while being read are not recorded, so the counts further down start from
    // nothing.
    EXPECT_TRUE(service.requests().empty());

    // Chunked bodies are joined; two requests on one connection are answered in order.
    const QByteArray chunked =
        "POST /api/auth/refresh HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n"
        "8\r\n{\"refres\r\n10;ext=1\r\nh_token\":\"none\"}\r\n0\r\nTrailer: t\r\n\r\n"
        "GET /api/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // Chunk sizes are hexadecimal: 8 covers {"refres and 10 means the 16 bytes of
    // h_token":"none"}. The extension after the semicolon and the trailer line belong to neither
    // the body nor the next request.
    const QByteArray both = rawExchange(service, chunked);
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.requests()[0].body, R"({"refresh_token":"none"})");
    EXPECT_EQ((*service.requests()[0].json)["refresh_token"], "none");
    // The same connection number shows that the second request was found in the bytes left over
    // from the first.
    EXPECT_EQ(service.requests()[0].connectionId, service.requests()[1].connectionId);
    // The first refusal is for the unknown refresh token and the second for the read without a
    // token; searching on from the first proves that there are two.
    const qsizetype firstStatus = both.indexOf("HTTP/1.1 401");
    const qsizetype secondStatus = both.indexOf("HTTP/1.1 401", firstStatus + 1);
    EXPECT_GE(firstStatus, 0);
    EXPECT_GT(secondStatus, firstStatus);

    // Outside the service address: recorded, not found.
    const QByteArray outside = rawExchange(service, "GET /me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(outside.startsWith("HTTP/1.1 404")) << outside.toStdString();
    EXPECT_FALSE(service.lastRequest()->underApi);
    EXPECT_EQ(service.lastRequest()->path, "/me");

    // Deep JSON is recorded but not parsed.
    const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
    rawExchange(service,
                "POST /api/x HTTP/1.1\r\nContent-Type: application/json\r\nConnection: close\r\n"
                "Content-Length: " +
                    QByteArray::number(deep.size()) + "\r\n\r\n" + deep);
    EXPECT_EQ(service.lastRequest()->body.size(), 600);
    EXPECT_FALSE(service.lastRequest()->json.has_value());

    Client client(service);
    // After all the refusals above, an ordinary sign-in must still work.
    EXPECT_EQ(client.call("POST", "/auth/login", {}, loginBody("lider")).status, 200);
}

// The legal documents come in the language asked for, none in another's.
TEST(FakeService, LegalDocumentsComeInEachLanguage) {
    FakeKorvelanService service;
    Client client(service);
    // A set drops equal texts, so two languages sharing a summary would leave fewer than eight
    // entries.
    std::set<std::string> summaries;
    for (const char* language : {"es", "ro", "en", "fr", "it", "bg", "de", "pl"}) {
        const Result reply = client.call("GET", QStringLiteral("/legal/current?language=") + language);
        ASSERT_EQ(reply.status, 200) << language;
        const Json bundle = reply.json();
        EXPECT_EQ(bundle["language"], language);
        summaries.insert(bundle["content"]["summary"].get<std::string>());
        EXPECT_EQ(bundle["content"]["terms"]["sections"].size(), 3u) << language;
        EXPECT_EQ(bundle["content"]["dpa"]["sections"].size(), 2u) << language;
    }
    EXPECT_EQ(summaries.size(), 8u) << "a language was answered with another's text";
    const Json bulgarian = client.call("GET", QStringLiteral("/legal/current?language=bg")).json();
    // Facts that are the same in each language are translated too, here the country whose law
    // applies.
    EXPECT_EQ(bulgarian["provider"]["governing_law"], "Испания");
}

// The demo trucks drive the demo map's streets: every position lies on a
// line of the secondary street grid or on a ring motorway.
TEST(FakeService, DemoTrucksDriveTheDemoStreets) {
    FakeKorvelanService service;
    const korvelan::mapdata::StreetGrid grid = korvelan::mapdata::secondaryStreets();
    const auto rings = korvelan::mapdata::ringMotorways();
    // A degree of longitude shrinks with the cosine of the latitude; the centre's value is used
    // for the whole map, which is close enough over a city.
    const double cosLat = std::cos(grid.centre.lat * M_PI / 180);
    const auto onStreet = [&](double lat, double lng) {
        const double east = (lng - grid.centre.lon) * 111320 * cosLat;
        const double north = (lat - grid.centre.lat) * 110540;
        // Turns the offset from the centre into the grid's own axes and divides by the spacing, so
        // that a street of the grid lies at each whole number.
        const double along = (-std::sin(grid.angle) * east + std::cos(grid.angle) * north) / grid.spacing;
        const double across = -(std::cos(grid.angle) * east + std::sin(grid.angle) * north) / grid.spacing;
        // The distance to the nearest whole number, back in metres, is the distance to the nearest
        // street. With streets 200 m apart, 4.01 would lie 2 m from the fourth and pass. Being on
        // a street of either direction is enough.
        if (std::abs(along - std::round(along)) * grid.spacing < 3 ||
            std::abs(across - std::round(across)) * grid.spacing < 3) {
            return true;
        }
        for (const auto& ring : rings) {
            for (std::size_t k = 1; k < ring.size(); ++k) {
                // Distance to the segment, in metres on a local plane.
                const double ax = (ring[k - 1].lon - lng) * 111320 * cosLat, ay = (ring[k - 1].lat - lat) * 110540;
                const double bx = (ring[k].lon - lng) * 111320 * cosLat, by = (ring[k].lat - lat) * 110540;
                const double dx = bx - ax, dy = by - ay;
                // The truck is the origin, and t marks the nearest point of the segment, held
                // between its ends. From (-10, 3) to (10, 3) t is 200 / 400 = 0.5, the nearest
                // point is (0, 3) and the distance 3 m.
                const double t = std::clamp(-(ax * dx + ay * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                if (std::hypot(ax + t * dx, ay + t * dy) < 5) return true;
            }
        }
        return false;
    };
    // A fixed moment instead of the current time, so that a failure can be repeated.
    QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    // Six moments 97 seconds apart, so the trucks are checked at different places along their way.
    for (int sample = 0; sample < 6; ++sample, at = at.addSecs(97)) {
        // The moment is copied into the clock, which therefore stands still while the rows of this
        // sample are checked.
        service.fleetSimulation().setClock([at] { return at; });
        // A row without a speed reads as -1, so it is checked like a moving truck; only one known
        // to stand at a yard or a site is passed over.
        for (const Json& row : service.fleetSimulation().vehicles()) {
            // A demo driver's truck stands where GPS places him: a yard or a
            // customer's site is off the street.
            if (row["motion"].value("speed_kmh", -1) == 0 &&
                (row.contains("parking_presence") || row.contains("facility_presence")))
                continue;
            const Json& position = row["motion"]["road_position"];
            EXPECT_TRUE(onStreet(position["lat"].get<double>(), position["lng"].get<double>()))
                << row["plate"] << " at " << position.dump();
        }
    }
}

// A truck's road trail is recorded: from one read to the next its points
// stay as they were, but for the newest fix at its end; once a step of the
// recording passes, the oldest point goes and the step's point comes.
TEST(FakeService, TrailsKeepTheirRecordedPointsFromReadToRead) {
    // The simulation is used by itself here, since no request is needed to read its rows.
    FleetSimulation fleet;
    const auto trailsAt = [&](qint64 seconds) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
        // Each call sets the clock anew, and the trails must come out consistent although nothing
        // runs between the reads.
        fleet.setClock([at] { return at; });
        std::vector<Json> trails;
        for (const Json& row : fleet.vehicles()) trails.push_back(row["motion"]["road_trail"]);
        return trails;
    };
    // Reads two seconds apart within a step, and across one.
    const qint64 start = 1'700'000'000 / 20 * 20 + 4;
    // The start is a multiple of 20 plus 4, that is 1700000004: two seconds later is still within
    // the same 20 seconds, and 20 seconds later lies at the same place in the next.
    const std::vector<Json> first = trailsAt(start), next = trailsAt(start + 2), later = trailsAt(start + 20);
    ASSERT_EQ(first.size(), std::size_t(FleetSimulation::kDemoTrucks));
    for (std::size_t i = 0; i < first.size(); ++i) {
        const Json &a = first[i], &b = next[i], &c = later[i];
        // With fewer than three points the shifted comparison below would have nothing to compare
        // and pass without proving anything.
        ASSERT_GE(a.size(), 3u);
        ASSERT_EQ(b.size(), a.size());
        ASSERT_EQ(c.size(), a.size());
        // Leaves out the last point, the newest fix, which the next check requires to have moved
        // on.
        for (std::size_t k = 0; k + 1 < a.size(); ++k) EXPECT_EQ(b[k], a[k]) << "truck " << i << ", point " << k;
        EXPECT_NE(b.back()["at"], a.back()["at"]) << "truck " << i;
        // After one step the trail has shifted by one place: the second point of the first read
        // must now be the first. The last one is left out, having been a fix and not a recorded
        // point.
        for (std::size_t k = 1; k + 1 < a.size(); ++k) EXPECT_EQ(c[k - 1], a[k]) << "truck " << i << ", point " << k;
    }
    // The traffic of a stretch stays with its points: congested and slowed
    // stretches are recorded on some trucks' trails.
    int congested = 0, slowed = 0;
    for (const Json& trail : first) {
        for (const Json& point : trail) {
            // Adds the flag as 0 or 1; a point without the key counts as not congested.
            congested += point.value("congested", false);
            slowed += point.value("slowed", false);
        }
    }
    EXPECT_GT(congested, 0);
    EXPECT_GT(slowed, 0);
}

TEST(FakeService, AStoppedServiceAnswersNoFleetRead) {
    // A read that reaches the service while it stops: the connection is still
    // being secured when the stop comes, and its request follows at once.
    FakeKorvelanService service;
    // Taken before the stop and valid, so a missing answer cannot be put down to a refused token.
    const QByteArray access = service.issueTokens("m-owner").accessToken.toUtf8();
    QSslSocket socket;
    socket.setSslConfiguration(trustingOnlyTestAuthority());
    QByteArray received;
    QEventLoop loop;
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, [&] {
        socket.write("GET /api/fleet/vehicles HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + access +
                     "\r\nConnection: close\r\n\r\n");
        // Called in the same callback as the write, with no return to the event loop between them,
        // so this side gives the service no chance to answer before it is stopped.
        service.stop();
    });
    QObject::connect(&socket, &QSslSocket::readyRead, &loop, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QSslSocket::errorOccurred, &loop, &QEventLoop::quit);
    // Ends the wait if the socket neither closes nor fails; the checks below then judge what has
    // arrived.
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), service.port());
    loop.exec();
    received += socket.readAll();
    // Not even an error answer may come, so any byte at all fails the test and is shown.
    EXPECT_TRUE(received.isEmpty()) << received.left(80).toStdString();
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/fleet/vehicles")), 0);
}

// The printed documents: pages as their lines and breaks make them, annex
// pages up to a length, the PDF holding those pages and each page's image.
TEST(PrintedDocuments, PagesFollowTheLinesAndTheImagesTheLayout) {
    const auto pdfPages = [](const QByteArray& pdf) {
        // cairo's page tree names its page count once.
        const qsizetype at = pdf.indexOf("/Count ");
        // The number starts seven bytes on, after "/Count ", and ends at the first space or line
        // break; -1 when the name is not found, which no page count equals.
        return at < 0 ? -1 : pdf.mid(at + 7, 8).split(' ').front().split('\n').front().trimmed().toInt();
    };
    PrintedDocument short_;
    short_.title = "Carta de porte";
    short_.reference = "PED-1001";
    // The break puts "Destino" on a second page, though both lines would fit on one.
    short_.heading("Transporte").line("Origen", "Zaragoza").newPage().line("Destino", "Valencia");
    PrintedDocument long_ = short_;
    // The values are 300 characters without a space, so the layout cannot rely on gaps between
    // words to break them; 120 of them run well past two pages.
    for (int i = 0; i < 120; ++i) long_.line("Parada " + std::to_string(i), std::string(300, 'x') + " fin");
    PrintedDocument annexed = short_;
    // The lines make two pages of their own, so three annex pages are added to reach five.
    annexed.minimumPages = 5;
    struct Case {
        const PrintedDocument* document;
        int pages;  // 0: more than two
    };
    for (const Case& c : {Case{&short_, 2}, Case{&long_, 0}, Case{&annexed, 5}}) {
        const int pages = pageCount(*c.document);
        if (c.pages) EXPECT_EQ(pages, c.pages);
        else EXPECT_GT(pages, 2);
        // The layout's count is compared with what the PDF itself states, so the two cannot drift
        // apart unnoticed.
        const QByteArray pdf = printPdf(*c.document);
        EXPECT_TRUE(pdf.startsWith("%PDF-"));
        EXPECT_EQ(pdfPages(pdf), pages);
        const QImage first = QImage::fromData(printPagePng(*c.document, 1));
        // A4 measures 210 by 297 mm, so the default width of 1240 pixels gives a height of 1240 ×
        // 297 / 210 = 1753.7, rounded to 1754.
        EXPECT_EQ(first.size(), QSize(1240, 1754));
        // Tries the numbers just outside the range on both sides, as pages count from 1.
        EXPECT_TRUE(printPagePng(*c.document, pages + 1).isEmpty());
        EXPECT_TRUE(printPagePng(*c.document, 0).isEmpty());
    }
}
