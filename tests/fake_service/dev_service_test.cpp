// The local development service as the run command starts it, in a process
// of its own: it draws the page images of a consignment note (text needs
// Qt's fonts, and so a GUI application) and serves on after them.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/support/wait.h"

using korvelan::testing::FakeKorvelanService;
using korvelan::testing::Json;
using korvelan::testing::spinUntil;

namespace {

// Starts the development service as a child process on a free local port and talks to it over
// HTTPS, as a client would. The fixture launches it and loads the CA certificate it is checked
// against, and call() turns one request into a plain Answer by blocking until the reply ends. The
// test signs in, uses the returned access token to fetch a rendered page image, and then checks
// that the same process still answers.
struct Answer {
    int status = 0;
    QString error;
    QByteArray contentType;
    QByteArray body;
};

class DevelopmentService : public ::testing::Test {
protected:
    void SetUp() override {
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The probe is closed before the service starts,
        // because the service has to bind that same number itself.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        probe.close();
        // Its warnings go to the test's output; its first line says it listens.
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(QStringLiteral(KORVELAN_DEV_SERVICE), {QStringLiteral("--port"), QString::number(port)});
        ASSERT_TRUE(service.waitForStarted(10000));
        // Standard error is forwarded, so canReadLine() sees standard output alone, and one
        // complete line there ends the wait of up to 60 seconds.
        ASSERT_TRUE(spinUntil([&] { return service.canReadLine(); }, 60000)) << "the service did not start";
        ssl.setCaCertificates(QSslCertificate::fromPath(FakeKorvelanService::caFile()));
    }

    void TearDown() override {
        // GoogleTest runs TearDown even after a failed assertion in SetUp, so the process may
        // never have started.
        if (service.state() == QProcess::NotRunning) return;
        service.kill();
        service.waitForFinished(5000);
    }

    Answer call(const QByteArray& method, const QString& path, const QString& bearer = {}, const Json& body = {}) {
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/api%2").arg(port).arg(path)));
        request.setSslConfiguration(ssl);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        QNetworkReply* reply = network.sendCustomRequest(
            request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        // The loop is entered only for an unfinished reply, since a finished signal already sent
        // would not come again. If the 30 second timer ends the wait instead, there may be no
        // status attribute, and toInt() then yields 0, which fails the comparisons with 200.
        if (!reply->isFinished()) loop.exec();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->errorString();
        answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        answer.body = reply->readAll();
        reply->deleteLater();
        return answer;
    }

    quint16 port = 0;
    QProcess service;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QNetworkAccessManager network;
};

}  // namespace

TEST_F(DevelopmentService, DrawsAConsignmentNotePageAndServesOn) {
    const Answer login = call("POST", QStringLiteral("/auth/login"), {},
                              Json{{"company_code", FakeKorvelanService::kDemoCompanyCode},
                                   {"username", "trafico"},
                                   {"password", FakeKorvelanService::kDemoPassword}});
    ASSERT_EQ(login.status, 200) << login.error.toStdString() << login.body.toStdString();
    const QString access =
        QString::fromStdString(Json::parse(login.body.toStdString())["access_token"].get<std::string>());

    const Answer page = call("GET", QStringLiteral("/trips/t-104/deca/deca-t-104/preview/1.png"), access);
    ASSERT_EQ(page.status, 200) << page.body.left(300).toStdString();
    // The type and a real decode are both checked, so a body merely labelled as PNG fails.
    EXPECT_EQ(page.contentType, QByteArray("image/png"));
    EXPECT_FALSE(QImage::fromData(page.body, "PNG").isNull());

    // Still there, serving the next request.
    EXPECT_EQ(service.state(), QProcess::Running);
    EXPECT_EQ(call("GET", QStringLiteral("/me"), access).status, 200);
}
