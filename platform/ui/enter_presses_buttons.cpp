/*
 * Turns a plain Enter on the focused button into a click, from a filter on the application that
 * sees the key before the button does.
 */
#include "platform/ui/enter_presses_buttons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace korvelan {

void EnterPressesButtons::install() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<EnterPressesButtons*>(QString(), Qt::FindDirectChildrenOnly)) return;
    app->installEventFilter(new EnterPressesButtons(app));
}

bool EnterPressesButtons::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Enter on the keypad carries KeypadModifier, so that one is masked out; Ctrl+Enter still
    // passes by. Skipping repeats makes a held key click once.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat()) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || button != QApplication::focusWidget() || !button->isEnabled() || !button->isVisible()) {
        return false;
    }
    // A dialog's default buttons already answer Enter themselves.
    if (auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault())) {
        return false;
    }
    // The connected slots run inside click() and may delete the button, so nothing reads it
    // afterwards.
    button->click();
    return true;
}

}  // namespace korvelan
