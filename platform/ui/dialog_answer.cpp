#include "platform/ui/dialog_answer.h"

#include <QCoroSignal>
#include <QTimer>

namespace korvelan {

QCoro::Task<int> dialogFinished(QPointer<QDialog> dialog, std::function<void(int)> onFinished) {
    if (!dialog) co_return QDialog::Rejected;
    auto code = std::make_shared<int>(QDialog::Rejected);
    // The relay resumes the flow on a later turn of the loop, never inside
    // the dialog's own signal: whatever runs next may delete the dialog.
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(dialog.data(), &QDialog::finished, &relay,
                     [&relay, code, onFinished = std::move(onFinished)](int result) {
                         if (relay.isActive()) return;
                         *code = result;
                         if (onFinished) onFinished(result);
                         relay.start(0);
                     });
    QObject::connect(dialog.data(), &QObject::destroyed, &relay, [&relay] {
        if (!relay.isActive()) relay.start(0);
    });
    co_await qCoro(&relay, &QTimer::timeout);
    co_return *code;
}

}  // namespace korvelan
