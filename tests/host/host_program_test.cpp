// Starts the real program on the X display (Xvfb in CI), finds its window,
// asks it to close the way a window manager does, and checks the exit code.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "tests/support/x11_windows.h"

using korvelan::testing::closeLikeWindowManager;
using korvelan::testing::findWindowByName;
using korvelan::testing::waitFor;

TEST(HostProgram, OpensItsWindowAndExitsWithZeroWhenClosed) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (run through scripts/test)";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(KORVELAN_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(10000));

    Window window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = findWindowByName(display, DefaultRootWindow(display), "Korvelan")) != 0; },
                        20000));
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attrs));
    EXPECT_EQ(attrs.width, 1280);
    EXPECT_EQ(attrs.height, 720);

    closeLikeWindowManager(display, window);

    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    XCloseDisplay(display);
}

TEST(HostProgram, ExitsWithOneWhenTheApplicationModuleIsMissing) {
    // A copy of the program with no data folder beside it.
    const QString dir = QDir::tempPath() + "/korvelan-no-module-" + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(dir);
    const QString copy = dir + "/korvelan";
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(KORVELAN_PROGRAM, copy));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(copy, {});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 1);
    QDir(dir).removeRecursively();
}
