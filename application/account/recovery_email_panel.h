#pragma once
// The recovery e-mail: the address to which the service sends a recovery
// link. RecoveryEmailPanel lets a signed-in user set it with the current
// password; the address then waits for the user's confirmation, and the
// previous one stays in force until then. It is shown on the account
// security page and inside the recovery e-mail notice, a blocking dialog
// always in Romanian.
//
// RecoveryEmailController holds the panel's state without a display;
// RecoveryEmailPanel renders it.
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/account/secret_visibility.h"
#include "application/core/json_value.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/page_scope.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace korvelan {

class FieldNote;
class KorvelanApi;
class Navigator;

class RecoveryEmailController : public QObject {
    Q_OBJECT
public:
    enum class Field { Email, Password };
    static QString keyOf(Field field);

    // `language` none: the current UI language, read at each text.
    RecoveryEmailController(KorvelanApi& api, std::optional<QString> language, std::function<void()> onSaved = nullptr,
                            std::function<void(bool)> onBusyChanged = nullptr, QObject* parent = nullptr);

    // The panel's texts, in its language.
    QString text(const char* source, const TrArgs& args = {}) const;
    QString language() const;

    const std::optional<Json>& status() const { return _status; }
    QString input(Field field) const { return field == Field::Email ? _email : _password; }
    // The user typed.
    void edit(Field field, const QString& text);
    bool busy() const { return _busy; }
    bool confirmationSent() const { return _confirmationSent; }
    const std::optional<QString>& error() const { return _error; }
    // The line under an input, or "".
    QString fieldError(Field field) const;
    // False only while the status read says the service cannot send e-mail.
    bool available() const;
    SecretVisibility& secrets() { return _secrets; }

    // Reads the status; puts the address of the reply into the address input
    // unless the user has typed there since it was last filled.
    QCoro::Task<> load();
    // "Confirmar correo electrónico".
    QCoro::Task<> save();

signals:
    void changed();
    // The address input took a value from the status (not typed).
    void emailFilled();
    void passwordCleared();
    void focusRequested(korvelan::RecoveryEmailController::Field field);

private:
    KorvelanApi& _api;
    std::optional<QString> _language;
    std::function<void()> _onSaved;
    std::function<void(bool)> _onBusyChanged;
    std::optional<Json> _status;
    QString _email;
    QString _password;
    // The user typed an address that no status read has replaced yet.
    bool _emailTyped = false;
    bool _busy = false;
    bool _confirmationSent = false;
    bool _addressRefused = false;
    bool _passwordMissing = false;
    std::optional<QString> _error;
    std::optional<QString> _emailFieldError;
    SecretVisibility _secrets;
    PageScope _scope;  // last: it ends first
};

class RecoveryEmailPanel : public QWidget {
    Q_OBJECT
public:
    RecoveryEmailPanel(KorvelanApi& api, std::optional<QString> language = std::nullopt,
                       std::function<void()> onSaved = nullptr, std::function<void(bool)> onBusyChanged = nullptr,
                       bool compact = false, QWidget* parent = nullptr);

    RecoveryEmailController& controller() { return _controller; }
    QLineEdit* input(RecoveryEmailController::Field field) const;
    QPushButton* saveButton() const { return _save; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    using Field = RecoveryEmailController::Field;
    void retranslate();
    void render();

    RecoveryEmailController _controller;
    bool _compact;
    bool _loadedOnce = false;
    QLabel* _title = nullptr;
    QToolButton* _refresh = nullptr;
    QLabel* _verified = nullptr;
    QLabel* _pending = nullptr;
    QLabel* _explanation = nullptr;
    QLabel* _emailLabel = nullptr;
    QLineEdit* _emailInput = nullptr;
    FieldNote* _emailNote = nullptr;
    QLabel* _passwordLabel = nullptr;
    QLineEdit* _passwordInput = nullptr;
    FieldNote* _passwordNote = nullptr;
    QLabel* _sent = nullptr;
    QLabel* _error = nullptr;
    QLabel* _unavailable = nullptr;
    QPushButton* _save = nullptr;
};

// The blocking notice that asks for a recovery e-mail address, in Romanian
// whatever the UI language: `message` above the panel, and "Mai târziu".
// Gives true when the address was saved from it, false when the user left
// it for later (or the notice went without an answer). With a navigator it
// is one of its routes, which Escape never closes.
QCoro::Task<bool> showRecoveryEmailNotice(QWidget* context, KorvelanApi& api, QString message,
                                          Navigator* navigator = nullptr);

}  // namespace korvelan
