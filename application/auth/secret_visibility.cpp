/*
 * Lets password fields be revealed and masked again, each under its own string key. The set of
 * revealed keys is the one shared state: toggle() and hideSecrets() alter it and emit changed, and
 * every button made by attach() then brings its field's echo mode, icon and tooltip in line with
 * it. A key outside the set means a masked field, so fields start masked.
 */
#include "application/auth/secret_visibility.h"

#include <QAction>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>
#include <QWidgetAction>

#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

namespace {

QIcon eyeIcon(bool crossed) {
    QIcon icon;
    // One pixmap per likely pixel size keeps the icon sharp: the button's 20-unit icon needs 20
    // pixels on a normal display and 40 at double scaling.
    for (int size : {16, 20, 24, 32, 40, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shape is drawn on a 24-unit grid. At 48 pixels s is 2, so the 1.8 pen becomes 3.6
        // pixels wide.
        const qreal s = size / 24.0;
        painter.scale(s, s);
        QPen pen(QColor(0x5B, 0x66, 0x78), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        QPainterPath eye;
        // The control points are not touched by the curve: with the ends at y 12 and the control
        // at y 2, the upper lid peaks at y 7.
        eye.moveTo(2, 12);
        eye.quadTo(12, 2, 22, 12);
        eye.quadTo(12, 22, 2, 12);
        painter.drawPath(eye);
        painter.drawEllipse(QPointF(12, 12), 3.2, 3.2);
        if (crossed) painter.drawLine(QPointF(4, 20), QPointF(20, 4));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// The icon shows what a click will do, as the tooltip does: a crossed eye while the text is
// readable.
QIcon secretShownIcon() { return eyeIcon(true); }
QIcon secretHiddenIcon() { return eyeIcon(false); }

void SecretVisibility::toggle(const QString& input, bool enabled) {
    if (!enabled) return;
    // remove() returns true only if the key was present, so one call both tests and masks;
    // otherwise the key is inserted and the field revealed.
    if (!_revealed.remove(input)) _revealed.insert(input);
    emit changed();
}

void SecretVisibility::hideSecrets() {
    // With nothing revealed there is no change to announce, so callers may call this before each
    // submit.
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
    button->setStyleSheet(QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 6px; padding: 0px;"
                                         " background: transparent; }"
                                         "QToolButton:focus { border-color: #287AEF; }"));
    auto* action = new QWidgetAction(field);
    action->setDefaultWidget(button);
    field->addAction(action, QLineEdit::TrailingPosition);
    // The lambda may outlive the field, so it holds a guarded pointer and stops before touching
    // the field or its button.
    QPointer<QLineEdit> guard(field);
    auto sync = [this, guard, button, input, enabled] {
        if (!guard) return;
        const bool hidden = secretHidden(input);
        guard->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
        button->setIcon(hidden ? secretHiddenIcon() : secretShownIcon());
        button->setToolTip(tooltip(input));
        button->setEnabled(!enabled || enabled());
    };
    // The button is the context object, so the connection ends with it. An empty `enabled`
    // function counts as permission here and in the click handler.
    connect(this, &SecretVisibility::changed, button, sync);
    UiStrings::localized(button, sync);
    connect(button, &QToolButton::clicked, this, [this, input, enabled] { toggle(input, !enabled || enabled()); });
    return button;
}

}  // namespace korvelan
