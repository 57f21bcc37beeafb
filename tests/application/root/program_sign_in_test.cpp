// The real program on an X display of its own (a private Xvfb) against the
// local development service on a free port: the sign-in page appears, the
// demo dispatcher signs in with the keyboard, and the screen after it shows.
// Screenshots of both are saved in the build tree. The test removes the demo
// session before and after, so that every run starts on the sign-in page.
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

#include "tests/support/real_program.h"

using korvelan::testing::closeLikeWindowManager;
using korvelan::testing::findWindowByName;
using korvelan::testing::installXErrorHandlers;
using korvelan::testing::PrivateXServer;
using korvelan::testing::runTaskWithin;
using korvelan::testing::screenMismatch;
using korvelan::testing::waitFor;

using korvelan::testing::brandPixels;
using korvelan::testing::forgetDemoSession;
using korvelan::testing::freeLoopbackPort;
using korvelan::testing::grabWindow;
using korvelan::testing::kKeyringWaitMs;
using korvelan::testing::programKeyring;
using korvelan::testing::steadyImage;
using korvelan::testing::xdotool;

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

    const quint16 port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    QProcess service;
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.start(KORVELAN_DEV_SERVICE, {QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(service.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return service.canReadLine(); }, 20000)) << "the development service did not start";

    QProcess program;
    const QProcessEnvironment env = korvelan::testing::programEnvironment(x.environment(), port);
    ASSERT_TRUE(korvelan::testing::startProgram(program, QStringLiteral(KORVELAN_PROGRAM), env));

    Window window = 0;
    ASSERT_TRUE(waitFor(
        [&] { return (window = findWindowByName(display, DefaultRootWindow(display), "Korvelan")) != 0; }, 20000));
    QImage signIn;
    ASSERT_TRUE(waitFor([&] { return brandPixels(signIn = grabWindow(display, window)) > 2000; }, 20000))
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
    EXPECT_TRUE(waitFor(
        [&] { return brandPixels(after = grabWindow(display, window)) < korvelan::testing::kSignInGone; }, 20000))
        << "still on the sign-in page";
    after = steadyImage(display, window);
    EXPECT_TRUE(after.save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/after_sign_in.png")));

    // The sign-in reached the service: the program keeps the session.
    EXPECT_EQ(runTaskWithin(programKeyring().read(QStringLiteral("korvelan_company_code")), kKeyringWaitMs),
              std::optional<std::optional<QString>>(QStringLiteral("DEMO")));
    const auto token = runTaskWithin(programKeyring().read(QStringLiteral("korvelan_access_token")), kKeyringWaitMs);
    EXPECT_TRUE(token && token->has_value());

    closeLikeWindowManager(display, window);
    EXPECT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    if (program.state() != QProcess::NotRunning) program.kill();
    service.kill();
    service.waitForFinished(5000);
    EXPECT_TRUE(forgetDemoSession());
}
