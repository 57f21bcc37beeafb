// Every dialog takes the keyboard, and a modal one takes it back from the
// window it blocks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/ui/dialog_focus.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

class DialogFocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        DialogFocus::install();
        DialogFocus::install();  // once is enough
        main.resize(400, 300);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    }

    // A dialog over `main` with a field and the usual answers.
    QDialog* dialog(Qt::WindowModality modality) {
        auto* made = new QDialog(&main);
        made->setAttribute(Qt::WA_DeleteOnClose);
        made->setWindowModality(modality);
        auto* column = new QVBoxLayout(made);
        field = new QLineEdit(made);
        column->addWidget(field);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, made);
        QObject::connect(buttons, &QDialogButtonBox::accepted, made, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, made, &QDialog::reject);
        column->addWidget(buttons);
        return made;
    }

    QWidget main;
    QLineEdit* field = nullptr;
};

}  // namespace

TEST_F(DialogFocusTest, AModalDialogTakesTheKeyboardBackFromTheWindowItBlocks) {
    QPointer<QDialog> shown = dialog(Qt::WindowModal);
    bool saved = false;
    QObject::connect(shown, &QDialog::accepted, &main, [&] { saved = true; });
    shown->open();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == shown; }));
    EXPECT_TRUE(shown->isAncestorOf(QApplication::focusWidget()));

    // What a click on the blocked window makes some systems do.
    bool mainActivated = false;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &main,
                     [&](QWindow* now) { mainActivated = mainActivated || now == main.windowHandle(); });
    main.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return mainActivated; }));
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == shown; }, 2000));
    // Enter, typed on the keyboard, answers it at once.
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
    EXPECT_TRUE(saved);
    ASSERT_TRUE(spinUntil([&] { return !shown || !shown->isVisible(); }));

    // Closed, it blocks nothing: the window keeps what it is given.
    main.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
}

// A dialog that blocks nothing takes the keyboard as it opens, and leaves it
// to the window the user turns to.
TEST_F(DialogFocusTest, AModelessDialogTakesTheKeyboardOnlyAsItOpens) {
    QPointer<QDialog> shown = dialog(Qt::NonModal);
    shown->show();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == shown; }));
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    drainEvents();
    EXPECT_EQ(QApplication::activeWindow(), &main);
    shown->close();
}
