/*
 * Keeps the set of secret inputs now shown in clear, by key, and gives a line edit a trailing eye
 * button that flips its entry. A click goes through toggle(), whose changed signal makes each
 * attached button bring its echo mode, icon and tooltip in line with the set. An input whose key
 * is absent is hidden.
 */
#include "application/account/secret_visibility.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidgetAction>

#include "application/components/line_icons.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

QIcon secretShownIcon() { return eyeIcon(true); }
QIcon secretHiddenIcon() { return eyeIcon(false); }

void SecretVisibility::toggle(const QString& input, bool enabled) {
    if (!enabled) return;
    // remove() tells whether the key was there: a revealed input becomes hidden, and only a hidden
    // one is inserted.
    if (!_revealed.remove(input)) _revealed.insert(input);
    emit changed();
}

void SecretVisibility::hideSecrets() {
    // Emits nothing when there is nothing to hide, so callers that need a redraw must signal it
    // themselves.
    if (_revealed.isEmpty()) return;
    _revealed.clear();
    emit changed();
}

QString SecretVisibility::tooltip(const QString& input) const {
    return secretHidden(input) ? korvelan::tr("Mostrar contraseña") : korvelan::tr("Ocultar contraseña");
}

QToolButton* SecretVisibility::attach(QLineEdit* field, const QString& input, std::function<bool()> enabled) {
    // No autocorrection, suggestions or input-method prediction on a secret.
    field->setInputMethodHints(field->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    auto* button = new QToolButton(field);
    button->setObjectName(input + QStringLiteral("-toggle"));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setIconSize(QSize(20, 20));
    button->setProperty("secretToggle", true);
    auto* action = new QWidgetAction(field);
    action->setDefaultWidget(button);
    field->addAction(action, QLineEdit::TrailingPosition);
    QPointer<QLineEdit> guard(field);
    // The button is a child of the field, and the guard stops the update once the field is gone.
    // An empty `enabled` means always enabled.
    auto sync = [this, guard, button, input, enabled] {
        if (!guard) return;
        const bool hidden = secretHidden(input);
        guard->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
        button->setIcon(hidden ? secretHiddenIcon() : secretShownIcon());
        button->setToolTip(tooltip(input));
        button->setEnabled(!enabled || enabled());
    };
    // With the button as context, the connection ends when the button is destroyed.
    connect(this, &SecretVisibility::changed, button, sync);
    UiStrings::localized(button, sync);
    connect(button, &QToolButton::clicked, this, [this, input, enabled] { toggle(input, !enabled || enabled()); });
    return button;
}

}  // namespace korvelan
