#pragma once
// The one way tests wait: for a condition, never for a stretch of time.
// Timed behaviour of the client runs on a manual clock that tests advance;
// these helpers only run the event loop until what the test waits for holds.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace korvelan::testing {

// Runs the event loop until `condition` holds and says whether it does. The
// limit only keeps a hang from holding the test for ever: a condition that
// never comes true fails the test's expectation after it.
inline bool spinUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    if (condition()) return true;
    const QDeadlineTimer deadline(limitMs);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || deadline.hasExpired()) loop.quit();
    });
    poll.start();
    loop.exec();
    return condition();
}

// Runs what is already queued (posted events and deferred deletions)
// without waiting for anything new.
inline void drainEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace korvelan::testing
