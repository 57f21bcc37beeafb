/*
 * Shows a telephone number as large selectable text with a button to close it. openProfilePhone is
 * the way in: it trims the number, turns away blank ones with a message, and otherwise creates the
 * dialog, registers it with the navigator if there is one, and opens it. The constructor builds
 * the widgets and leaves the translated texts to one callback at its end.
 */
#include "application/components/profile_phone_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

ProfilePhoneDialog::ProfilePhoneDialog(const QString& phone, QWidget* parent)
    : QDialog(parent),
      _phone(phone),
      // The name and the number come from outside and may be one word of
      // any length.
      _title(new WrapAnywhereLabel(QString(), this)),
      _number(new WrapAnywhereLabel(QString(), this)),
      _close(new QPushButton(this)) {
    setObjectName(QStringLiteral("profilePhoneDialog"));
    // arg() fills %1 first, and the string then goes to withColours with its braced names still in
    // place. The surface rule finds the dialog by the object name set above, so the two must stay
    // the same.
    setStyleSheet(theme::withColours(
        QStringLiteral("#profilePhoneDialog { background: {surface}; }"
                       "QPushButton { background: transparent; color: %1; border: none; border-radius: 8px;"
                       " padding: 8px 16px; font-weight: 600; }"
                       "QPushButton:hover { background: {primaryTint}; }"
                       "QPushButton:pressed { background: {primaryTintPressed}; }"
                       "QPushButton:focus { background: {primaryTintFocus}; }")
            .arg(theme::kPrimary.name())));

    _title->setFont(theme::font(19, QFont::DemiBold));
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInk.name()));
    _title->setWordWrap(true);

    _number->setText(phone);
    _number->setFont(theme::font(24, QFont::Bold));
    _number->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInk.name()));
    // A label guesses the format by default, so a number that looked like markup would be rendered
    // as such; plain text shows it as written.
    _number->setTextFormat(Qt::PlainText);
    _number->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _number->setCursor(Qt::IBeamCursor);
    _number->setWordWrap(true);

    _close->setFont(theme::font(15, QFont::DemiBold));
    _close->setCursor(Qt::PointingHandCursor);
    // Enter closes the dialog through this button.
    _close->setDefault(true);
    connect(_close, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    buttons->addWidget(_close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 16, 14);
    layout->setSpacing(0);
    layout->addWidget(_title);
    layout->addSpacing(16);
    layout->addWidget(_number);
    layout->addSpacing(20);
    layout->addLayout(buttons);
    setMinimumWidth(340);

    // The title and button texts are set together here; the number is left out because it does not
    // depend on the language.
    UiStrings::localized(this, [this] {
        setWindowTitle(korvelan::tr("Número de teléfono"));
        _title->setText(korvelan::tr("Número de teléfono"));
        setShownText(_close, korvelan::tr("Cerrar"));
        return 0;
    });
}

ProfilePhoneDialog* openProfilePhone(QWidget* page, const QString& phone,
                                     const std::function<void(const QString&)>& showSnackBar, Navigator* navigator) {
    // Trimmed before the check, so "   " counts as blank and " 123 " is shown as "123". This check
    // comes before the one for the page, so a blank number gives its message even when the page is
    // null.
    const QString number = phone.trimmed();
    if (number.isEmpty()) {
        if (showSnackBar) showSnackBar(tr("Este perfil no tiene número de teléfono disponible."));
        return nullptr;
    }
    if (!page) return nullptr;
    auto* dialog = new ProfilePhoneDialog(number, page);
    // The returned pointer is dead once the dialog has closed, so a caller that keeps it needs a
    // QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    if (navigator) navigator->pushOverlay(dialog, RouteKind::Dialog);
    // Returns at once instead of waiting for the dialog to close.
    dialog->open();
    return dialog;
}

}  // namespace korvelan
