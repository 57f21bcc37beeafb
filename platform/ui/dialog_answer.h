#pragma once
// The one way to wait for a dialog's answer. A dialog deleted on close (every
// route's dialog is) takes its children with it before a waiting flow
// resumes, so what the dialog chose is read inside its finished signal, while
// it still lives, and handed over with the code it finished with.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace korvelan {

// The code a dialog finished with (Rejected when it went without finishing)
// and what it chose as it finished.
template <typename Chosen>
struct DialogAnswer {
    int code = QDialog::Rejected;
    Chosen chosen{};
    bool accepted() const { return code == QDialog::Accepted; }
};

// Resumes on a later turn of the event loop once `dialog` finished or went,
// with the code it finished with (Rejected when it went without finishing).
// `onFinished` runs with that code inside the finished signal, while the
// dialog and its children live; it does not run when the dialog goes
// without finishing. Nothing here opens the dialog.
QCoro::Task<int> dialogFinished(QPointer<QDialog> dialog, std::function<void(int)> onFinished = {});

// As dialogFinished, and hands back what `read()` took from the dialog as it
// finished (a default value when it went without finishing).
template <typename Read, typename Chosen = std::decay_t<std::invoke_result_t<Read&>>>
QCoro::Task<DialogAnswer<Chosen>> dialogAnswer(QPointer<QDialog> dialog, Read read) {
    auto chosen = std::make_shared<Chosen>();
    QCoro::Task<int> waiting =
        dialogFinished(std::move(dialog), [chosen, read = std::move(read)](int) mutable { *chosen = read(); });
    const int code = co_await std::move(waiting);
    co_return DialogAnswer<Chosen>{code, std::move(*chosen)};
}

}  // namespace korvelan
