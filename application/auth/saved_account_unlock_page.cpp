/*
 * Builds the unlock form and keeps it in step with its controller. User actions go to the
 * controller, whose changed signal brings control back to render(), which rewrites texts,
 * visibility and enabled states from the controller's current values. The typed password travels
 * the other way: it stays in the line edit until it is submitted and is copied to the controller
 * just before unlock(). The saved company code and user name arrive later, through open(), which
 * the constructor launches last.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/auth/password_recovery_page.h"
#include "application/auth/saved_account_unlock_page.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {
// Serves both as the field's object name and as its key in SecretVisibility, which also derives
// the toggle's name from it: "unlock-password-toggle".
const QString kPasswordInput = QStringLiteral("unlock-password");
}

SavedAccountUnlockPage::SavedAccountUnlockPage(KorvelanApi& api, LoginCallback onLogin, AsyncAction onUnlocked,
                                               std::function<void()> onSwitchUser, Navigator* navigator,
                                               QWidget* parent)
    : QWidget(parent),
      _controller(api, std::move(onLogin), std::move(onUnlocked), std::move(onSwitchUser)),
      _navigator(navigator) {
    setObjectName(QStringLiteral("unlock-page"));
    setAutoFillBackground(true);
    setFont(theme::font(15));
    setStyleSheet(theme::styleSheet());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(14);
    _title = new QLabel(form);
    _title->setFont(theme::font(24, QFont::Bold));
    _company = new QLabel(form);
    _company->setObjectName(QStringLiteral("unlock-company"));
    _user = new QLabel(form);
    _user->setObjectName(QStringLiteral("unlock-user"));
    _user->setFont(theme::font(24, QFont::Bold));
    _passwordLabel = new QLabel(form);
    _password = new QLineEdit(form);
    _password->setObjectName(kPasswordInput);
    // The predicate is asked again at each click, so the eye button does nothing while an unlock
    // is running.
    _secrets.attach(_password, kPasswordInput, [this] { return !_controller.busy(); });
    _message = new QLabel(form);
    _message->setObjectName(QStringLiteral("unlock-message"));
    _message->setWordWrap(true);
    _enter = new QPushButton(form);
    _enter->setObjectName(QStringLiteral("unlock-enter"));
    _biometricButton = new QPushButton(form);
    _biometricButton->setObjectName(QStringLiteral("unlock-biometric"));
    _recover = new QPushButton(form);
    _recover->setObjectName(QStringLiteral("unlock-recover"));
    _recover->setFlat(true);
    _switchUser = new QPushButton(form);
    _switchUser->setObjectName(QStringLiteral("unlock-switch-user"));
    _switchUser->setFlat(true);
    for (QWidget* w :
         {static_cast<QWidget*>(_title), static_cast<QWidget*>(_company), static_cast<QWidget*>(_user),
          static_cast<QWidget*>(_passwordLabel), static_cast<QWidget*>(_password), static_cast<QWidget*>(_message),
          static_cast<QWidget*>(_enter), static_cast<QWidget*>(_biometricButton)}) {
        column->addWidget(w);
    }
    // Added apart from the loop because these two flat buttons are centred at their own width,
    // while the widgets above fill the column.
    column->addWidget(_recover, 0, Qt::AlignHCenter);
    column->addWidget(_switchUser, 0, Qt::AlignHCenter);
    auto* card = new SoftCard(form, this);
    card->setMaximumWidth(460);
    outer->addWidget(card, 0, Qt::AlignCenter);

    // Shared by the Enter key and the button. The password is masked again first, so it is not
    // left readable during the request, and it must be copied before unlock(), which reads the
    // controller's copy and not the line edit.
    auto sendPassword = [this] {
        _secrets.hideSecrets();
        _controller.setPassword(_password->text());
        launch(_controller.unlock(false));
    };
    connect(_password, &QLineEdit::returnPressed, this, sendPassword);
    connect(_enter, &QPushButton::clicked, this, sendPassword);
    connect(_biometricButton, &QPushButton::clicked, this, [this] { launch(_controller.unlock(true)); });
    connect(_switchUser, &QPushButton::clicked, this, [this] { _controller.switchUser(); });
    // Recovery starts with the code and name already known here, so the user need not type them
    // again. _navigator is a QPointer and turns null if the navigator is destroyed; without one
    // the click has no effect.
    connect(_recover, &QPushButton::clicked, this, [this] {
        if (_navigator && !_controller.busy()) {
            _navigator->push(new PasswordRecoveryPage(_controller.api(), _controller.companyCode(),
                                                      _controller.username(), _navigator));
        }
    });
    // Connected before open() is launched, so the signal that announces the saved account is not
    // missed.
    connect(&_controller, &SavedAccountUnlockController::changed, this, &SavedAccountUnlockPage::render);
    UiStrings::localized(this, [this] { render(); });
    launch(_controller.open());
}

// Can run at any moment, be it a language change or a controller signal, because it derives
// everything from current state. It leaves the password's text alone, so what the user has typed
// survives.
void SavedAccountUnlockPage::render() {
    const bool busy = _controller.busy();
    _title->setText(korvelan::tr("Desbloquear Korvelan"));
    _company->setText(korvelan::tr("Código de empresa: {0}", QStringList{_controller.companyCode()}));
    _user->setText(_controller.username());
    _passwordLabel->setText(korvelan::tr("Contraseña"));
    _message->setText(_controller.message().value_or(QString()));
    // Hidden rather than left blank, so that the layout keeps no empty row for it.
    _message->setVisible(_controller.message().has_value());
    setShownText(_enter, korvelan::tr("Entrar"));
    // Stays disabled until open() has supplied a user name, and again during each attempt.
    _enter->setEnabled(_controller.canSubmit());
    setShownText(_biometricButton, korvelan::tr("Usar huella o Face ID"));
    // Visibility follows the saved setting, while the busy state only disables the button, so the
    // form does not jump during an attempt.
    _biometricButton->setVisible(_controller.biometric());
    _biometricButton->setEnabled(!busy);
    setShownText(_recover, korvelan::tr("Recuperar contraseña"));
    _recover->setEnabled(!busy);
    setShownText(_switchUser, korvelan::tr("Cambiar de usuario"));
    _switchUser->setEnabled(!busy);
    // SecretVisibility refreshes its button on its own signal, which a change of the busy state
    // does not emit, so the enabled state is set here. The button is found as a child of the line
    // edit, where attach() put it.
    if (auto* toggle = _password->findChild<QToolButton*>()) toggle->setEnabled(!busy);
}

}  // namespace korvelan
