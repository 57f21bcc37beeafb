// The trailer and depot questions answered as a user answers them: through
// the confirming button and by Enter on whatever holds the focus when the
// question opens. Both must confirm.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>

#include "application/app/depots/trailer_handover.h"
#include "application/app/trailers/guarded_dialog.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using korvelan::testing::answerDialog;
using korvelan::testing::spinUntil;

namespace {

// What a question answered, once it did.
struct Answer {
    // Set after value in both wrappers below, so a test that waits for done reads a finished
    // answer.
    bool done = false;
    std::optional<int> value;
};

// Turns a yes or no into 1 or 0, so that it compares with the same int field as a hand-over
// choice. Both parameters are taken by value: the coroutine keeps its own task and its own share
// of the answer after the calling lambda has returned.
QCoro::Task<> keepYesNo(QCoro::Task<bool> asking, std::shared_ptr<Answer> into) {
    into->value = co_await std::move(asking) ? 1 : 0;
    into->done = true;
}

// A question that ends without a choice leaves value empty while done is still set. An empty value
// equals no expected number, so that case fails the comparison and not the wait.
QCoro::Task<> keepChoice(QCoro::Task<std::optional<int>> asking, std::shared_ptr<Answer> into) {
    into->value = co_await std::move(asking);
    into->done = true;
}

// Hidden dialogs are passed over, so an answered one that is not yet deleted is not taken for the
// next. A null result means that nothing is shown yet, which lets callers poll with it.
QDialog* shownDialog(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible()) return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

// Builds a new label on each call. Every case is asked twice, so its lambda calls this per
// question and no label is used for two dialogs.
QLabel* content() { return new QLabel(QStringLiteral("R-4101-LGZ")); }

}  // namespace

TEST(DepotQuestions, EachConfirmsThroughItsButtonAndByEnter) {
    QWidget page;
    page.resize(600, 500);
    page.show();
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(std::shared_ptr<Answer>)> ask;
        const char* confirm;  // the confirming button
        int confirmed;        // what confirming answers
    };
    // The expected number of a hand-over is the index of its last label: {"No", "Sí"} confirms
    // with 1, {"Cancelar", "No", "Sí"} with 2. The button names carry the same index.
    const Case cases[] = {
        {"yes or no",
         [&page](std::shared_ptr<Answer> into) {
             return keepYesNo(
                 askYesNo(&page, QStringLiteral("¿Mover remolque?"), QStringLiteral("R-4101-LGZ"),
                          QStringLiteral("Cancelar"), QStringLiteral("Mover"), QStringLiteral("depot-question")),
                 std::move(into));
         },
         "dialog-yes", 1},
        {"yes or no over a content",
         [&page](std::shared_ptr<Answer> into) {
             return keepYesNo(
                 askYesNo(&page, QStringLiteral("¿Asignar remolque y viaje?"), content(), QStringLiteral("Cancelar"),
                          QStringLiteral("Asignar"), QStringLiteral("depot-question")),
                 std::move(into));
         },
         "dialog-yes", 1},
        {"two hand-over answers",
         [&page](std::shared_ptr<Answer> into) {
             return keepChoice(
                 askHandover(&page, nullptr, QStringLiteral("¿Soltar aquí?"), content(),
                             {QStringLiteral("No"), QStringLiteral("Sí")}, QStringLiteral("depot-question")),
                 std::move(into));
         },
         "dialog-answer-1", 1},
        {"three hand-over answers",
         [&page](std::shared_ptr<Answer> into) {
             return keepChoice(askHandover(&page, nullptr, QStringLiteral("¿Está cargado?"), content(),
                                           {QStringLiteral("Cancelar"), QStringLiteral("No"), QStringLiteral("Sí")},
                                           QStringLiteral("depot-question")),
                               std::move(into));
         },
         "dialog-answer-2", 2},
    };
    for (const Case& c : cases) {
        // Four cases asked two ways make eight questions, all under one dialog name. Each round
        // must therefore see its dialog gone before the next one starts.
        for (const bool byEnter : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byEnter ? ", by Enter" : ", through its button"));
            auto answer = std::make_shared<Answer>();
            QCoro::Task<> asking = c.ask(answer);
            // Becomes null by itself when the dialog is destroyed, which is what the wait at the
            // end of the round watches.
            QPointer<QDialog> dialog;
            ASSERT_TRUE(spinUntil([&] { return (dialog = shownDialog(QStringLiteral("depot-question"))); }));
            ASSERT_NO_FATAL_FAILURE(
                answerDialog(dialog, byEnter, dialog->findChild<QPushButton*>(QString::fromLatin1(c.confirm))));
            ASSERT_TRUE(spinUntil([&] { return answer->done && !dialog; }));
            // Compares an optional with an int: an empty one is unequal, even to 0.
            EXPECT_EQ(answer->value, c.confirmed);
        }
    }
}
