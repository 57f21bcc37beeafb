#pragma once
// Answers a dialog as a user does: by clicking its own button, or by
// pressing Enter on whatever holds the keyboard focus in it once it is the
// active window. Then what closing deleted (a dialog deleted on close, with
// its children) goes at once, as in the program's own event loop, before any
// waiting flow resumes: a flow that still reads it reads freed memory.
// Call with ASSERT_NO_FATAL_FAILURE.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace korvelan::testing {

// `inside` is the dialog or any widget in it; `button` the button that
// answers, or none for the OK button of its button box.
inline void answerDialog(QWidget* inside, bool byEnter, QAbstractButton* button = nullptr) {
    ASSERT_NE(inside, nullptr);
    QWidget* dialog = inside->window();
    if (!byEnter) {
        if (!button) {
            if (auto* box = dialog->findChild<QDialogButtonBox*>()) button = box->button(QDialogButtonBox::Ok);
        }
        ASSERT_NE(button, nullptr) << "no button answers";
        ASSERT_TRUE(button->isVisible() && button->isEnabled());
        button->click();
    } else {
        QApplication::setActiveWindow(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && focus->window() == dialog) << "nothing in the dialog has the keyboard focus";
        QTest::keyClick(focus, Qt::Key_Return);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives `widget` the keyboard focus in its window once that is active, as Tab
// would. Call with ASSERT_NO_FATAL_FAILURE.
inline void focusInDialog(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QApplication::setActiveWindow(widget->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget->window()));
    widget->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(widget->hasFocus());
}

}  // namespace korvelan::testing
