// The saved-account unlock's state and logic (the widget is in
// saved_account_unlock_page.cpp).
#include <QPointer>
#include <exception>

#include "application/api/device_records.h"
#include "application/api/korvelan_api.h"
#include "application/auth/saved_account_unlock_page.h"
#include "application/configuration/app_configuration.h"
#include "application/app/components/api_error_text.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

bool DeviceBiometrics::available() const {
    // The local-authentication plug-in exists only on the phones.
    return false;
}

QCoro::Task<bool> DeviceBiometrics::unlock() {
    if (!available()) co_return false;
    co_return false;
}

SavedAccountUnlockController::SavedAccountUnlockController(KorvelanApi& api, LoginCallback onLogin,
                                                           AsyncAction onUnlocked,
                                                           std::function<void()> onSwitchUser, QObject* parent)
    : QObject(parent),
      _api(api),
      _onLogin(std::move(onLogin)),
      _onUnlocked(std::move(onUnlocked)),
      _onSwitchUser(std::move(onSwitchUser)) {}

QCoro::Task<> SavedAccountUnlockController::open() {
    QPointer<SavedAccountUnlockController> self(this);
    const std::optional<QString> code = co_await _api.records().savedCompanyCode();
    if (!self) co_return;
    const std::optional<QString> username = co_await _api.records().savedUsername();
    if (!self) co_return;
    const bool biometric = co_await _api.records().biometricEnabled();
    if (!self) co_return;
    _companyCode = code.value_or(QString());
    _username = username.value_or(QString());
    _biometric = biometric;
    emit changed();
}

QCoro::Task<> SavedAccountUnlockController::unlock(bool biometric) {
    if (_busy) co_return;
    QPointer<SavedAccountUnlockController> self(this);
    _busy = true;
    _message.reset();
    emit changed();

    std::exception_ptr failure;
    try {
        if (biometric) {
            const bool enabled = co_await _api.records().biometricEnabled();
            const bool passed = enabled && self && co_await _biometrics->unlock();
            if (!self) co_return;
            if (!passed) {
                _message = korvelan::tr("No se pudo verificar la biometría. Puedes usar tu contraseña.");
            } else if (_onUnlocked) {
                co_await _onUnlocked();
            }
        } else {
            const Json reply = co_await _api.login(_companyCode, _password, _username);
            if (self && _onLogin) {
                _onLogin(reply);
                _password.clear();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        QString text;
        try {
            std::rethrow_exception(failure);
        } catch (const KorvelanApiException& e) {
            text = apiErrorText(e);
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
        }
        _message = UiStrings::serverError(text);
    }
    _busy = false;
    emit changed();
}

void SavedAccountUnlockController::switchUser() {
    if (_busy) return;
    if (_onSwitchUser) _onSwitchUser();
}

}  // namespace korvelan
