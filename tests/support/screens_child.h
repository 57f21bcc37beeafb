#pragma once
// Screenshot tests that draw in real windows: the test starts a private Xvfb
// and runs its own program again on it (a "child" part of the same test
// binary), so that the other tests keep their offscreen platform; the parent
// then checks that every picture was saved and is not blank.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include "tests/support/x11_display.h"

namespace korvelan::testing {

// Whether this process is the child that draws (its variable is set).
inline bool isScreensChild(const char* variable) { return qEnvironmentVariableIsSet(variable); }

// How many distinct colours a picture holds: a blank or failed grab has one.
inline int colourCount(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

// What the X server shows of `rect` (global coordinates).
inline QImage grabScreen(const QRect& rect) {
    return QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

// Lets pending layout, paint and window-manager events through.
inline void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(0);
    }
}

// Shows `window` at `size` near the screen's corner and waits until the X
// server has drawn it.
inline void showOnScreen(QWidget* window, QSize size) {
    window->resize(size);
    window->move(20, 20);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();
    QTest::qWait(100);
    settle();
}

// The parent's part: starts a private display of `screen` (with a window
// manager when `windowManager`), runs the tests matching `childFilter` of this
// program on it with `variable` set, and checks each of `shotPaths` was saved
// with more than a few colours.
inline void runScreensChild(const char* variable, const QString& childFilter, const QStringList& shotPaths,
                            QSize screen, int childLimitMs = 120000, bool windowManager = false) {
    if (!PrivateXServer::available(windowManager)) GTEST_SKIP() << "needs Xvfb";
    installXErrorHandlers();
    PrivateXServer x;
    ASSERT_TRUE(x.start(screen, 24, windowManager)) << x.error().toStdString();
    for (const QString& path : shotPaths) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
    }

    QProcess child;
    QProcessEnvironment env = x.environment();
    env.insert(QString::fromLatin1(variable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + childFilter});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForFinished(childLimitMs)) << "the child did not finish";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    for (const QString& path : shotPaths) {
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString() << " was not saved";
        EXPECT_GT(colourCount(image), 8) << path.toStdString() << " is blank";
    }
}

}  // namespace korvelan::testing
