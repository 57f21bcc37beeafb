#pragma once
// The page on which a user who cannot sign in gets back into the account
// without a session: by a recovery link sent to the confirmed recovery
// e-mail address, or with one of the two single-use recovery keys and a new
// password. Opened from the sign-in page with the company code and user
// name typed there.
//
// PasswordRecoveryController holds the page's state without a display;
// PasswordRecoveryPage renders it.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

#include "application/account/secret_visibility.h"
#include "platform/async/page_scope.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvelan {

class FieldNote;
class KorvelanApi;
class Navigator;

class PasswordRecoveryController : public QObject {
    Q_OBJECT
public:
    enum class Way { Email, RecoveryKey };
    enum class Field { CompanyCode, Username, Email, RecoveryKey, NewPassword, RepeatPassword };
    static constexpr std::array kFields{Field::CompanyCode, Field::Username,    Field::Email,
                                        Field::RecoveryKey, Field::NewPassword, Field::RepeatPassword};
    // The inputs' keys (also their object names).
    static QString keyOf(Field field);
    static bool secret(Field field);

    PasswordRecoveryController(KorvelanApi& api, const QString& companyCode, const QString& username,
                               QObject* parent = nullptr);

    Way way() const { return _way; }
    bool busy() const { return _busy; }
    bool resetDone() const { return _resetDone; }
    bool linkRequested() const { return _linkRequested; }
    const std::optional<QString>& error() const { return _error; }
    QString text(Field field) const { return _texts[index(field)]; }
    void edit(Field field, const QString& text) { _texts[index(field)] = text; }
    SecretVisibility& secrets() { return _secrets; }

    // One of the two choice buttons.
    void chooseWay(Way way);
    // "Enviar enlace de recuperación".
    QCoro::Task<> requestLink();
    // "Recuperar contraseña" with a recovery key.
    QCoro::Task<> resetWithKey();

signals:
    void changed();
    // The page emptied inputs by itself (after a successful reset).
    void textsCleared();

private:
    static int index(Field field) { return static_cast<int>(field); }

    KorvelanApi& _api;
    std::array<QString, 6> _texts;
    Way _way = Way::Email;
    bool _busy = false;
    bool _resetDone = false;
    bool _linkRequested = false;
    std::optional<QString> _error;
    SecretVisibility _secrets;
    PageScope _scope;  // last: it ends first
};

class PasswordRecoveryPage : public QWidget {
    Q_OBJECT
public:
    PasswordRecoveryPage(KorvelanApi& api, const QString& companyCode, const QString& username,
                         Navigator* navigator = nullptr, QWidget* parent = nullptr);

    PasswordRecoveryController& controller() { return _controller; }
    QLineEdit* input(PasswordRecoveryController::Field field) const;

private:
    using Field = PasswordRecoveryController::Field;
    void retranslate();
    void render();

    PasswordRecoveryController _controller;
    Navigator* _navigator;
    QPushButton* _back = nullptr;
    QLabel* _title = nullptr;
    QWidget* _form = nullptr;
    QWidget* _done = nullptr;
    QLabel* _doneText = nullptr;
    QPushButton* _doneBack = nullptr;
    QPushButton* _emailWay = nullptr;
    QPushButton* _keyWay = nullptr;
    QWidget* _emailSection = nullptr;
    QWidget* _keySection = nullptr;
    QLabel* _linkNotice = nullptr;
    QLabel* _keyIntro = nullptr;
    std::array<QLabel*, 6> _labels{};
    std::array<QLineEdit*, 6> _inputs{};
    FieldNote* _passwordHint = nullptr;
    QLabel* _emailError = nullptr;
    QLabel* _keyError = nullptr;
    QPushButton* _sendLink = nullptr;
    QPushButton* _reset = nullptr;
    int _shownWay = -1;
};

}  // namespace korvelan
