#pragma once
// A modal dialog that cannot be closed (Escape, the window's close button)
// while its write runs, and a way to await its answer.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <functional>

namespace korvelan {

class GuardedDialog : public QDialog {
public:
    explicit GuardedDialog(QWidget* parent);

    // Closing is refused while this answers true.
    std::function<bool()> locked;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Resumes on a later turn of the event loop once `dialog` finished (its
// result) or was destroyed (rejected).
QCoro::Task<int> awaitDialog(QPointer<QDialog> dialog);

}  // namespace korvelan
