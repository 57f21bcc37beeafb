#pragma once
// The saved-account unlock: on phones whose saved session asks for the
// device's unlock, this page lets its owner back in with the password or the
// biometrics before the session is used again. The desktop never shows it
// (the root never asks for a device unlock there) and has no biometrics.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "application/account/secret_visibility.h"
#include "application/auth/root_callbacks.h"
#include "platform/async/page_scope.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvelan {

class KorvelanApi;
class Navigator;

// The device's biometric check.
class DeviceBiometrics {
public:
    static inline const QString kReason = QStringLiteral("Confirma tu identidad para acceder a Korvelan.");
    // False on this platform.
    bool available() const;
    // False when not available, else the answer of the device's prompt.
    QCoro::Task<bool> unlock();
};

class SavedAccountUnlockController : public QObject {
    Q_OBJECT
public:
    SavedAccountUnlockController(KorvelanApi& api, LoginCallback onLogin, AsyncAction onUnlocked,
                                 std::function<void()> onSwitchUser, QObject* parent = nullptr);

    // Reads the saved company code, user name and biometric flag.
    QCoro::Task<> open();

    KorvelanApi& api() const { return _api; }
    const QString& companyCode() const { return _companyCode; }
    const QString& username() const { return _username; }
    bool biometric() const { return _biometric; }
    bool busy() const { return _busy; }
    const std::optional<QString>& message() const { return _message; }
    bool canSubmit() const { return !_busy && !_username.isEmpty(); }

    const QString& password() const { return _password; }
    void setPassword(const QString& password) { _password = password; }

    QCoro::Task<> unlock(bool biometric);
    void switchUser();

    void setBiometricsForTesting(DeviceBiometrics* biometrics) { _biometrics = biometrics; }

signals:
    void changed();

private:
    KorvelanApi& _api;
    LoginCallback _onLogin;
    AsyncAction _onUnlocked;
    std::function<void()> _onSwitchUser;
    DeviceBiometrics _ownBiometrics;
    DeviceBiometrics* _biometrics = &_ownBiometrics;
    QString _companyCode;
    QString _username;
    QString _password;
    bool _biometric = false;
    bool _busy = false;
    std::optional<QString> _message;
    PageScope _scope;  // last: it ends first
};

class SavedAccountUnlockPage : public QWidget {
    Q_OBJECT
public:
    SavedAccountUnlockPage(KorvelanApi& api, LoginCallback onLogin, AsyncAction onUnlocked,
                           std::function<void()> onSwitchUser, Navigator* navigator = nullptr,
                           QWidget* parent = nullptr);

    SavedAccountUnlockController& controller() { return _controller; }

private:
    void render();

    SavedAccountUnlockController _controller;
    QPointer<Navigator> _navigator;
    SecretVisibility _secrets;
    QLabel* _title = nullptr;
    QLabel* _company = nullptr;
    QLabel* _user = nullptr;
    QLabel* _passwordLabel = nullptr;
    QLineEdit* _password = nullptr;
    QLabel* _message = nullptr;
    QPushButton* _enter = nullptr;
    QPushButton* _biometricButton = nullptr;
    QPushButton* _recover = nullptr;
    QPushButton* _switchUser = nullptr;
};

}  // namespace korvelan
