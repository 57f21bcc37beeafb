// The shared wait for a dialog's answer: what the dialog chose is read while
// it lives, whatever ends it, and the flow resumes only after a dialog
// deleted on close has gone (the test deletes it at once, as the program's
// loop does, before the flow may resume).
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/dialog_answer.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using korvelan::testing::answerDialog;
using korvelan::testing::spinUntil;

namespace {

// What one wait left behind. Only the reader writes readWhileAlive, so it starts true: where the
// dialog is deleted and the reader does not run, the check on it still holds.
struct Outcome {
    bool done = false;
    bool readWhileAlive = true;
    DialogAnswer<QString> answer;
};

// Sets done last, so a test that sees it can read the answer.
QCoro::Task<> keep(QCoro::Task<DialogAnswer<QString>> waiting, std::shared_ptr<Outcome> into) {
    into->answer = co_await std::move(waiting);
    into->done = true;
}

// A dialog deleted on close with one field that holds the focus.
QDialog* fieldDialog(QWidget& parent, QLineEdit*& field) {
    // Gives the field back through the reference, as the dialog owns it and both go together.
    auto* dialog = new QDialog(&parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    field = new QLineEdit(QStringLiteral("Almacén norte"));
    column->addWidget(field);
    // Enter in the field ends the dialog with a code of its own.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [dialog] { dialog->done(7); });
    // open() returns at once, unlike exec(), so the test can start the wait and then end the
    // dialog itself.
    dialog->open();
    field->setFocus();
    return dialog;
}

}  // namespace

TEST(DialogAnswer, ReadsWhatTheDialogChoseBeforeItGoes) {
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    // One way to end the dialog, with the code expected and whether the field's text must have
    // been read.
    struct Case {
        const char* name;
        std::function<void(QDialog*, QLineEdit*)> end;
        int code;
        bool read;
    };
    const Case cases[] = {
        {"accepted", [](QDialog* d, QLineEdit*) { d->accept(); }, QDialog::Accepted, true},
        {"rejected", [](QDialog* d, QLineEdit*) { d->reject(); }, QDialog::Rejected, true},
        {"closed", [](QDialog* d, QLineEdit*) { d->close(); }, QDialog::Rejected, true},
        {"Enter with its own code", [](QDialog*, QLineEdit* f) { ASSERT_NO_FATAL_FAILURE(answerDialog(f, true)); }, 7,
         true},
        {"deleted without finishing", [](QDialog* d, QLineEdit*) { delete d; }, QDialog::Rejected, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit* field = nullptr;
        QPointer<QDialog> dialog = fieldDialog(parent, field);
        auto outcome = std::make_shared<Outcome>();
        // The reader sees the field through a QPointer. Run too late, it would record that and
        // give an empty text instead of touching a deleted field.
        QPointer<QLineEdit> guard(field);
        QCoro::Task<> waiting = keep(dialogAnswer(dialog,
                                                  [outcome, guard] {
                                                      outcome->readWhileAlive = !guard.isNull();
                                                      return guard ? guard->text() : QString();
                                                  }),
                                     outcome);
        c.end(dialog, field);
        // Closing only posts the deletion of the dialog; this carries it out now, before the event
        // loop can resume the flow. The deleted case has no dialog left at this point.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(outcome->done) << "resumes on a later turn, not inside the dialog's signal";
        ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
        EXPECT_FALSE(dialog) << "a dialog deleted on close has gone before the flow resumes";
        EXPECT_TRUE(outcome->readWhileAlive);
        EXPECT_EQ(outcome->answer.code, c.code);
        // Only the code Accepted counts as accepted. Enter's code 7 does not, yet the text is read
        // for it, as it is for a rejected or closed dialog.
        EXPECT_EQ(outcome->answer.accepted(), c.code == QDialog::Accepted);
        EXPECT_EQ(outcome->answer.chosen, c.read ? QStringLiteral("Almacén norte") : QString());
    }
}

// With a null pointer there is nothing to wait for: the coroutine runs to its end inside the call,
// so done is checked without turning the event loop, and the reader is not called.
TEST(DialogAnswer, ADialogAlreadyGoneAnswersRejectedAtOnce) {
    auto outcome = std::make_shared<Outcome>();
    bool read = false;
    QCoro::Task<> waiting = keep(dialogAnswer(QPointer<QDialog>(),
                                              [&read] {
                                                  read = true;
                                                  return QString();
                                              }),
                                 outcome);
    EXPECT_TRUE(outcome->done);
    EXPECT_EQ(outcome->answer.code, QDialog::Rejected);
    EXPECT_FALSE(read);
}
