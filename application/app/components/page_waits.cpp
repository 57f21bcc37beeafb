/*
 * Coroutines that suspend until a page or dialog goes away. Each wait turns the object's signal
 * into the timeout of a local zero-length timer, so the caller resumes from the event loop and not
 * from inside the destructor or signal that ended the wait.
 */
#include "application/app/components/page_waits.h"

#include <QCoroSignal>
#include <QTimer>
#include <memory>

#include "platform/ui/navigator.h"

namespace korvelan {

QCoro::Task<> untilClosed(QPointer<QWidget> page) {
    if (!page) co_return;
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(page.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    co_await qCoro(&relay, &QTimer::timeout);
}

QCoro::Task<> pushUntilClosed(QPointer<Navigator> navigator, QWidget* page) {
    if (!navigator) {
        delete page;
        co_return;
    }
    // Guarded before the push: if the page were deleted during it, untilClosed() would see null
    // and return at once.
    QPointer<QWidget> guard(page);
    navigator->push(page);
    QCoro::Task<> closing = untilClosed(guard);
    co_await std::move(closing);
}

QCoro::Task<> untilClosedOrFinished(QPointer<QDialog> dialog) {
    if (!dialog) co_return;
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(dialog.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    QObject::connect(dialog.data(), &QDialog::finished, &relay, [&relay] { relay.start(0); });
    co_await qCoro(&relay, &QTimer::timeout);
}

QCoro::Task<int> dialogOutcome(QPointer<QDialog> dialog) {
    if (!dialog) co_return QDialog::Rejected;
    // Shared with the slot, so the code remains readable after the dialog is deleted. It stays
    // Rejected if finished() is never emitted.
    auto outcome = std::make_shared<int>(QDialog::Rejected);
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(), [outcome](int code) { *outcome = code; });
    QCoro::Task<> closing = untilClosedOrFinished(std::move(dialog));
    co_await std::move(closing);
    co_return *outcome;
}

}  // namespace korvelan
