#pragma once
// The real program against the local development service on an X display of
// its own: what the program tests share. The program keeps its session in
// the D-Bus session's keyring (a private one under scripts/test); every wait
// is bounded, so a keyring or display that does not answer fails the test.
#include <QColor>
#include <QEventLoop>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include "platform/storage/secure_storage.h"
#include "tests/support/run_task_within.h"

// Xlib defines macros (Status, Bool, None) that clash with Qt: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x11_display.h"

namespace korvelan::testing {

inline constexpr int kKeyringWaitMs = 10000;

inline quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A call to the development service on `port` as a client of its own, with
// `bearer` when given; the JSON it answers (empty when it answers none).
inline QJsonDocument serviceCall(QNetworkAccessManager& network, quint16 port, const QByteArray& method,
                                 const QString& path, const QString& bearer = {}, const QJsonObject& body = {}) {
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/api%2").arg(port).arg(path)));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("KORVELAN_TEST_CA")));
    request.setSslConfiguration(ssl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    QNetworkReply* reply = network.sendCustomRequest(
        request, method, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
    reply->deleteLater();
    return answer;
}

// Runs xdotool with `arguments` on the display of `env`; its output.
inline QString xdotool(const QProcessEnvironment& env, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000)) return QString();
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The program's environment on `display`: pointed at the development service
// on `port`, trusting the test authority.
inline QProcessEnvironment programEnvironment(const QProcessEnvironment& display, quint16 port) {
    QProcessEnvironment env = display;
    env.insert(QStringLiteral("KORVELAN_SERVICE_ADDRESS"), QStringLiteral("https://127.0.0.1:%1/api").arg(port));
    env.insert(QStringLiteral("KORVELAN_CA_FILE"), qEnvironmentVariable("KORVELAN_TEST_CA"));
    return env;
}

// Starts `program` at `path` in `env`, its output on the test's; false when
// it does not start.
inline bool startProgram(QProcess& program, const QString& path, const QProcessEnvironment& env) {
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(path, {});
    return program.waitForStarted(10000);
}

// Types `text` and, when asked, presses Return after it.
inline void typeText(const QProcessEnvironment& env, const QString& text, bool thenReturn) {
    xdotool(env, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    if (thenReturn) xdotool(env, {QStringLiteral("key"), QStringLiteral("Return")});
}

inline void pressKey(const QProcessEnvironment& env, const QString& key) { xdotool(env, {QStringLiteral("key"), key}); }

// The window's picture as the X server holds it.
inline QImage grabWindow(Display* display, Window window) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs)) return {};
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) return {};
    QImage out(attrs.width, attrs.height, QImage::Format_RGB32);
    for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) {
            out.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
        }
    }
    XDestroyImage(image);
    return out;
}

// Brand-coloured pixels below the top quarter: the sign-in page's brand panel
// runs the window's height, the signed-in header stays at the top.
// The sign-in page's brand panel shows tens of thousands of brand pixels;
// a signed-in page a few thousand at most (the map's dark panels).
constexpr int kSignInGone = 10000;

inline int brandPixels(const QImage& image) {
    int count = 0;
    for (int y = image.height() / 4; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 45 && c.green() < 70 && c.blue() - c.red() >= 35) ++count;
        }
    }
    return count;
}

// Grabs the window until two grabs in a row are the same: the reads of saved
// values and the first paints have settled.
inline QImage steadyImage(Display* display, Window window, int timeoutMs = 10000) {
    QImage last = grabWindow(display, window);
    QImage current;
    waitFor(
        [&] {
            current = grabWindow(display, window);
            const bool same = !current.isNull() && current == last;
            last = current;
            return same;
        },
        timeoutMs);
    return current;
}

// The session's keyring. Never destroyed: its worker thread may be stuck on a
// keyring that does not answer, and destroying it would wait for that thread.
inline SecretServiceStorage& programKeyring() {
    static auto* storage = new SecretServiceStorage;
    return *storage;
}

// Removes the demo session, so that the program starts on the sign-in page;
// false when the keyring does not answer in time.
inline bool forgetDemoSession() {
    for (const char* key : {"korvelan_access_token", "korvelan_refresh_token", "korvelan_company_code",
                            "korvelan_username_DEMO", "korvelan_ui_language"}) {
        if (!runTaskWithin(programKeyring().remove(QString::fromLatin1(key)), kKeyringWaitMs)) return false;
    }
    return true;
}

}  // namespace korvelan::testing
