// The real program on an X display of its own (a private Xvfb) against the
// local development service on a free port: the sign-in page appears, the
// demo dispatcher signs in with the keyboard, and the screen after it shows.
// Screenshots of both are saved in the build tree.
//
// The program keeps its session in the D-Bus session's keyring (a private
// one under scripts/test); the test removes the demo session before and
// after, so that every run starts on the sign-in page. Every wait is bounded:
// a keyring or display that does not answer fails the test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <cstring>
#include <functional>

#include "platform/storage/secure_storage.h"
#include "tests/support/run_task_within.h"
#include "tests/support/x11_display.h"

using korvelan::testing::closeLikeWindowManager;
using korvelan::testing::findWindowByName;
using korvelan::testing::installXErrorHandlers;
using korvelan::testing::PrivateXServer;
using korvelan::testing::runTaskWithin;
using korvelan::testing::screenMismatch;
using korvelan::testing::waitFor;

namespace {

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

constexpr int kKeyringWaitMs = 10000;

QString xdotool(const QProcessEnvironment& env, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000)) return QString();
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QImage grab(Display* display, Window window) {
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

// Pixels of the sign-in page's dark brand panel.
// Brand-coloured pixels below the top quarter: the sign-in page's brand panel
// runs the window's height, the signed-in header stays at the top.
int brandPixels(const QImage& image) {
    int count = 0;
    for (int y = image.height() / 4; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 45 && c.green() < 70 && c.blue() - c.red() >= 35) ++count;
        }
    }
    return count;
}

// The session's keyring. Never destroyed: its worker thread may be stuck on a
// keyring that does not answer, and destroying it would wait for that thread.
korvelan::SecretServiceStorage& keyring() {
    static auto* storage = new korvelan::SecretServiceStorage;
    return *storage;
}

// False when the keyring does not answer in time.
bool forgetDemoSession() {
    for (const char* key : {"korvelan_access_token", "korvelan_refresh_token", "korvelan_company_code",
                            "korvelan_username_DEMO", "korvelan_ui_language"}) {
        if (!runTaskWithin(keyring().remove(QString::fromLatin1(key)), kKeyringWaitMs)) return false;
    }
    return true;
}

// Grabs the window until two grabs in a row are the same: the reads of saved
// values and the first paints have settled.
QImage steadyImage(Display* display, Window window) {
    QImage last = grab(display, window);
    QImage current;
    waitFor(
        [&] {
            current = grab(display, window);
            const bool same = !current.isNull() && current == last;
            last = current;
            return same;
        },
        10000);
    return current;
}

}  // namespace

TEST(ProgramSignIn, TheDemoDispatcherSignsInThroughTheWindow) {
    if (!PrivateXServer::available(false)) GTEST_SKIP() << "needs Xvfb";
    // Only a development build is pointed at this run's service through its environment.
    if (!KORVELAN_DEVELOPMENT_BUILD) GTEST_SKIP() << "needs a development build (run through scripts/test)";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "needs xdotool";
    bool forgotten = false;
    ASSERT_NO_THROW(forgotten = forgetDemoSession()) << "the program needs the session's keyring";
    ASSERT_TRUE(forgotten) << "the session's keyring did not answer (run through scripts/test)";

    installXErrorHandlers();
    PrivateXServer x;
    const QSize screen(1920, 1080);
    ASSERT_TRUE(x.start(screen, 24, false)) << x.error().toStdString();
    ASSERT_EQ(screenMismatch(x.display(), screen, 24), QString());
    Display* display = x.display();

    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    QProcess service;
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.start(KORVELAN_DEV_SERVICE, {QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(service.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return service.canReadLine(); }, 20000)) << "the development service did not start";

    QProcess program;
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("KORVELAN_SERVICE_ADDRESS"), QStringLiteral("https://127.0.0.1:%1/api").arg(port));
    env.insert(QStringLiteral("KORVELAN_CA_FILE"), qEnvironmentVariable("KORVELAN_TEST_CA"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(KORVELAN_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(10000));

    Window window = 0;
    ASSERT_TRUE(waitFor(
        [&] { return (window = findWindowByName(display, DefaultRootWindow(display), "Korvelan")) != 0; }, 20000));
    QImage signIn;
    ASSERT_TRUE(waitFor([&] { return brandPixels(signIn = grab(display, window)) > 2000; }, 20000))
        << "no sign-in page";
    signIn = steadyImage(display, window);
    QDir().mkpath(KORVELAN_SCREENSHOT_DIR);
    EXPECT_TRUE(signIn.save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/sign_in_page.png")));

    // The company code field has the keyboard; Return moves on and, in the
    // password field, signs in.
    const QString id = QString::number(window);
    xdotool(env, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    xdotool(env,
            {QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("5"), QStringLiteral("5")});
    for (const char* text : {"DEMO", "trafico", "Demo1234"}) {
        xdotool(env,
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QString::fromLatin1(text)});
        xdotool(env, {QStringLiteral("key"), QStringLiteral("Return")});
    }

    QImage after;
    EXPECT_TRUE(waitFor([&] { return brandPixels(after = grab(display, window)) < 200; }, 20000))
        << "still on the sign-in page";
    after = steadyImage(display, window);
    EXPECT_TRUE(after.save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/after_sign_in.png")));

    // The sign-in reached the service: the program keeps the session.
    EXPECT_EQ(runTaskWithin(keyring().read(QStringLiteral("korvelan_company_code")), kKeyringWaitMs),
              std::optional<std::optional<QString>>(QStringLiteral("DEMO")));
    const auto token = runTaskWithin(keyring().read(QStringLiteral("korvelan_access_token")), kKeyringWaitMs);
    EXPECT_TRUE(token && token->has_value());

    closeLikeWindowManager(display, window);
    EXPECT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    if (program.state() != QProcess::NotRunning) program.kill();
    service.kill();
    service.waitForFinished(5000);
    EXPECT_TRUE(forgetDemoSession());
}
