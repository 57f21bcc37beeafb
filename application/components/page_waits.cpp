/*
 * Turns the destruction of a page into something a coroutine can await.
 */
#include "application/components/page_waits.h"

#include <QCoroSignal>
#include <QTimer>

#include "platform/ui/navigator.h"

namespace korvelan {

QCoro::Task<> untilClosed(QPointer<QWidget> page) {
    if (!page) co_return;
    QTimer relay;
    relay.setSingleShot(true);
    // destroyed is emitted from inside the page's destructor; the zero timer lets the coroutine
    // resume after that has finished.
    QObject::connect(page.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    co_await qCoro(&relay, &QTimer::timeout);
}

QCoro::Task<> pushUntilClosed(QPointer<Navigator> navigator, QWidget* page) {
    if (!navigator) {
        delete page;
        co_return;
    }
    // Taken before the push, so a page destroyed during it ends the wait at once.
    QPointer<QWidget> guard(page);
    navigator->push(page);
    QCoro::Task<> closing = untilClosed(guard);
    co_await std::move(closing);
}

}  // namespace korvelan
