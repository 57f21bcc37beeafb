#include "application/app/components/page_waits.h"

#include <QCoroSignal>
#include <QTimer>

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

QCoro::Task<int> finishedResult(QPointer<QDialog> dialog) {
    if (!dialog) co_return QDialog::Rejected;
    int result = QDialog::Rejected;
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(dialog.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    QObject::connect(dialog.data(), &QDialog::finished, &relay, [&relay, &result](int code) {
        result = code;
        relay.start(0);
    });
    co_await qCoro(&relay, &QTimer::timeout);
    co_return result;
}

}  // namespace korvelan
