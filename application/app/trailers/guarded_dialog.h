#pragma once
// A modal dialog that cannot be closed (Escape, the window's close button)
// while its write runs, and a question with two answers.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <functional>

namespace korvelan {

class Navigator;

class GuardedDialog : public QDialog {
public:
    explicit GuardedDialog(QWidget* parent);

    // Closing is refused while this answers true.
    std::function<bool()> locked;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Resumes, on a later turn of the event loop, once `widget` has gone.
QCoro::Task<> untilGone(QPointer<QWidget> widget);

// A question with two answers; true only for `yes`. Closing it otherwise,
// or `parent` going away, answers false. With a navigator the question is a
// route while it is open, so that the page beneath is not on top.
QCoro::Task<bool> askYesNo(QWidget* parent, QString title, QString text, QString no, QString yes, QString objectName,
                           Navigator* navigator = nullptr);
// The same question with its own content, which the dialog takes over; a
// content that is not one label scrolls when it does not fit.
QCoro::Task<bool> askYesNo(QWidget* parent, QString title, QWidget* content, QString no, QString yes,
                           QString objectName, Navigator* navigator = nullptr);

}  // namespace korvelan
