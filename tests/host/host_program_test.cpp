// Starts the real program on an X display of its own (a private Xvfb, with a
// window manager where frames, minimising and activation matter), finds its
// window, and checks what a user would see: where the window is, that the
// application pauses while it is minimised, and the exit code.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>

#include "tests/support/x11_display.h"

using korvelan::testing::closeLikeWindowManager;
using korvelan::testing::findWindowByName;
using korvelan::testing::installXErrorHandlers;
using korvelan::testing::PrivateXServer;
using korvelan::testing::screenMismatch;
using korvelan::testing::waitFor;

namespace {

constexpr int kScreenDepth = 24;
const QSize kScreen(1920, 1080);

// The window manager's frame around `client`: the ancestor just below the root.
Window outerWindow(Display* display, Window client) {
    Window current = client;
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) return current;
        if (children) XFree(children);
        if (parent == root || parent == 0) return current;
        current = parent;
    }
}

QRect outerGeometry(Display* display, Window client) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, outerWindow(display, client), &attrs)) return {};
    const int border = attrs.border_width;
    return QRect(attrs.x, attrs.y, attrs.width + 2 * border, attrs.height + 2 * border);
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attrs;
    return XGetWindowAttributes(display, window, &attrs) && attrs.map_state == IsViewable;
}

// Asks the window manager to bring the window back, as a task bar does.
void activate(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager or task bar
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

class HostProgram : public ::testing::Test {
protected:
    // A display of a known screen, with a window manager when asked, and the
    // program started on it.
    void startProgram(bool windowManager, const QStringList& loggingRules = {}) {
        if (!PrivateXServer::available(windowManager)) GTEST_SKIP() << "needs Xvfb and openbox (scripts/packages.txt)";
        installXErrorHandlers();
        ASSERT_TRUE(_x.start(kScreen, kScreenDepth, windowManager)) << _x.error().toStdString();
        ASSERT_EQ(screenMismatch(_x.display(), kScreen, kScreenDepth), QString());

        QProcessEnvironment env = _x.environment();
        if (!loggingRules.isEmpty()) env.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules.join(u';'));
        _program.setProcessEnvironment(env);
        _program.setProcessChannelMode(loggingRules.isEmpty() ? QProcess::ForwardedChannels
                                                              : QProcess::ForwardedOutputChannel);
        _program.start(KORVELAN_PROGRAM, {});
        ASSERT_TRUE(_program.waitForStarted(10000));
        ASSERT_TRUE(waitFor(
            [&] {
                return (_window = findWindowByName(_x.display(), DefaultRootWindow(_x.display()), "Korvelan")) != 0;
            },
            20000))
            << "the program's window did not appear";
    }

    // Closes the window the way a window manager does; the program ends with 0.
    void closeAndExpectZero() {
        closeLikeWindowManager(_x.display(), _window);
        ASSERT_TRUE(_program.waitForFinished(20000)) << "the program did not end when its window closed";
        EXPECT_EQ(_program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(_program.exitCode(), 0);
    }

    void TearDown() override {
        if (_program.state() != QProcess::NotRunning) {
            _program.kill();
            _program.waitForFinished(10000);
        }
        _x.stop();
    }

    PrivateXServer _x;
    QProcess _program;
    Window _window = 0;
};

TEST_F(HostProgram, OpensItsWindowAndExitsWithZeroWhenClosed) {
    startProgram(false);
    if (IsSkipped() || HasFatalFailure()) return;
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(_x.display(), _window, &attrs));
    EXPECT_EQ(attrs.width, 1280);
    EXPECT_EQ(attrs.height, 720);
    closeAndExpectZero();
}

TEST_F(HostProgram, TheOuterFrameStartsAtTheOriginWithTheAskedSize) {
    // Title bar and borders included: the title bar is on the screen.
    startProgram(true);
    if (IsSkipped() || HasFatalFailure()) return;
    const QRect wanted(10, 10, 1280, 720);
    QRect frame;
    EXPECT_TRUE(waitFor([&] { return (frame = outerGeometry(_x.display(), _window)) == wanted; }, 10000))
        << "the frame is at (" << frame.x() << ", " << frame.y() << ") with " << frame.width() << " x "
        << frame.height();
    EXPECT_NE(outerWindow(_x.display(), _window), _window) << "the window manager did not frame the window";
    closeAndExpectZero();
}

TEST_F(HostProgram, MinimisingPausesTheApplicationAndRestoringResumesIt) {
    startProgram(true, {QStringLiteral("korvelan.lifecycle.debug=true")});
    if (IsSkipped() || HasFatalFailure()) return;
    QString log;
    const auto saidLast = [&](const char* state) {
        log += QString::fromLocal8Bit(_program.readAllStandardError());
        const QStringList lines = log.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("korvelan.lifecycle:"));
        return !lines.isEmpty() && lines.last().trimmed() == QStringLiteral("korvelan.lifecycle: ") + state;
    };
    ASSERT_TRUE(waitFor([&] { return saidLast("resumed"); }, 20000)) << "not resumed once shown:\n"
                                                                     << log.toStdString();

    // A window manager ignores a request to minimise a window it has not framed yet.
    ASSERT_TRUE(waitFor([&] { return outerWindow(_x.display(), _window) != _window; }, 10000))
        << "the window manager did not frame the window";
    // On a loaded machine the window manager may still be settling the new
    // window and drop the first request: ask again every second.
    QElapsedTimer lastAsked;
    ASSERT_TRUE(waitFor(
        [&] {
            if (!lastAsked.isValid() || lastAsked.elapsed() >= 1000) {
                XIconifyWindow(_x.display(), _window, DefaultScreen(_x.display()));
                XFlush(_x.display());
                lastAsked.start();
            }
            return !viewable(_x.display(), _window);
        },
        10000))
        << "the window was not minimised";
    EXPECT_TRUE(waitFor([&] { return saidLast("hidden"); }, 10000)) << "not hidden while minimised:\n"
                                                                    << log.toStdString();

    activate(_x.display(), _window);
    ASSERT_TRUE(waitFor([&] { return viewable(_x.display(), _window); }, 10000)) << "the window was not restored";
    EXPECT_TRUE(waitFor([&] { return saidLast("resumed"); }, 10000)) << "not resumed once restored:\n"
                                                                     << log.toStdString();
    closeAndExpectZero();
}

TEST_F(HostProgram, ExitsWithOneWhenTheApplicationModuleIsMissing) {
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

}  // namespace
