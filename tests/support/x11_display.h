#pragma once
// A private X display for the tests that drive real windows: an Xvfb of a
// known screen, started by the test itself, with a window manager when the
// test needs frames, minimising and activation. Every wait is bounded, and
// Xlib's error handlers fail the test instead of leaving it waiting, so a
// broken display ends a test with a message rather than a hang.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/support/x11_windows.h"

#include <X11/Xatom.h>

namespace korvelan::testing {

// A protocol error (a window that went away, an image outside the screen)
// fails the running test, with the error's text.
inline int failOnXError(Display* display, XErrorEvent* error) {
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    ADD_FAILURE() << "X error: " << text << " (request " << static_cast<int>(error->request_code) << ")";
    return 0;
}

// Xlib cannot go on from a broken connection: the test program ends at once,
// as a failure, instead of waiting on a display that is gone.
inline int failOnXConnectionLoss(Display*) {
    std::fputs("FAILED: the connection to the X display broke\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

inline void installXErrorHandlers() {
    XSetErrorHandler(failOnXError);
    XSetIOErrorHandler(failOnXConnectionLoss);
}

// Why the default screen of `display` does not fit a test that needs at least
// `size` at `depth` bits, or an empty text when it does.
inline QString screenMismatch(Display* display, QSize size, int depth) {
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    const int actualDepth = DefaultDepth(display, screen);
    if (width >= size.width() && height >= size.height() && actualDepth == depth) return {};
    return QStringLiteral("the screen is %1 x %2 x %3, the test needs at least %4 x %5 x %6")
        .arg(width)
        .arg(height)
        .arg(actualDepth)
        .arg(size.width())
        .arg(size.height())
        .arg(depth);
}

// Whether an EWMH window manager runs on `display`.
inline bool windowManagerRuns(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       data && count == 1;
    if (data) XFree(data);
    return found;
}

// An Xvfb of its own, and optionally a window manager on it; both end with
// the object. Use `error()` when `start` answers false.
class PrivateXServer {
public:
    PrivateXServer() = default;
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer() { stop(); }

    // Needs Xvfb, and openbox when `windowManager` is asked for.
    static bool available(bool windowManager) {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
               (!windowManager || !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty());
    }

    bool start(QSize screen, int depth, bool windowManager) {
        _server = std::make_unique<QProcess>();
        // Xvfb picks a free display number and writes it to standard output.
        _server->start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
             QStringLiteral("%1x%2x%3").arg(screen.width()).arg(screen.height()).arg(depth),
             QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!_server->waitForStarted(10000)) return fail(QStringLiteral("Xvfb did not start"));
        if (!waitFor([&] { return _server->canReadLine() || _server->state() == QProcess::NotRunning; }, 20000) ||
            !_server->canReadLine()) {
            return fail(QStringLiteral("Xvfb gave no display number: ") +
                        QString::fromLocal8Bit(_server->readAllStandardError()));
        }
        _name = QStringLiteral(":") + QString::fromLatin1(_server->readLine()).trimmed();
        _display = XOpenDisplay(_name.toLocal8Bit().constData());
        if (!_display) return fail(QStringLiteral("cannot open ") + _name);
        if (!windowManager) return true;

        _manager = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _name);
        _manager->setProcessEnvironment(env);
        _manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _manager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!_manager->waitForStarted(10000)) return fail(QStringLiteral("the window manager did not start"));
        if (!waitFor([&] { return windowManagerRuns(_display); }, 20000)) {
            return fail(QStringLiteral("the window manager did not take the display"));
        }
        return true;
    }

    const QString& name() const { return _name; }
    // The test's own connection to the display.
    Display* display() const { return _display; }
    const QString& error() const { return _error; }

    // An environment for programs that should show their windows here.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _name);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // Ends the server at once, as a crashed display would.
    void kill() {
        if (_server) _server->kill();
        if (_server) _server->waitForFinished(10000);
    }

    void stop() {
        if (_display && _server && _server->state() == QProcess::Running) XCloseDisplay(_display);
        // A display whose server is gone is not closed: that would only
        // report the broken connection.
        _display = nullptr;
        for (QProcess* process : {_manager.get(), _server.get()}) {
            if (!process || process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        _manager.reset();
        _server.reset();
    }

private:
    bool fail(const QString& why) {
        _error = why;
        return false;
    }

    std::unique_ptr<QProcess> _server;
    std::unique_ptr<QProcess> _manager;
    Display* _display = nullptr;
    QString _name;
    QString _error;
};

}  // namespace korvelan::testing
