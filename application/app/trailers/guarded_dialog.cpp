#include "application/app/trailers/guarded_dialog.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QTimer>
#include <memory>

namespace korvelan {

GuardedDialog::GuardedDialog(QWidget* parent) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
}

void GuardedDialog::reject() {
    if (locked && locked()) return;
    QDialog::reject();
}

void GuardedDialog::closeEvent(QCloseEvent* event) {
    if (locked && locked()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QCoro::Task<int> awaitDialog(QPointer<QDialog> dialog) {
    if (!dialog) co_return QDialog::Rejected;
    auto result = std::make_shared<int>(QDialog::Rejected);
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(dialog.data(), &QDialog::finished, &relay, [&relay, result](int answer) {
        *result = answer;
        relay.start(0);
    });
    QObject::connect(dialog.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    co_await qCoro(&relay, &QTimer::timeout);
    co_return *result;
}

}  // namespace korvelan
