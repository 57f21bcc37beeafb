// The saved-account unlock's state and logic (the widget is in
// saved_account_unlock_page.cpp).
#include <exception>

#include "application/api/device_records.h"
#include "application/api/korvelan_api.h"
#include "application/auth/saved_account_unlock_page.h"
#include "application/components/api_error_text.h"
#include "application/configuration/app_configuration.h"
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
                                                           AsyncAction onUnlocked, std::function<void()> onSwitchUser,
                                                           QObject* parent)
    : QObject(parent),
      _api(api),
      _onLogin(std::move(onLogin)),
      _onUnlocked(std::move(onUnlocked)),
      _onSwitchUser(std::move(onSwitchUser)) {}

// Reads the three records one after another and assigns the fields only when all have answered, so
// a listener never sees a code without its user name. A missing record becomes an empty string,
// and an empty user name keeps canSubmit() false. If a read throws, the fields stay as they were
// and no signal goes out.
QCoro::Task<> SavedAccountUnlockController::open() {
    QCoro::Task<std::optional<QString>> readingCode = _scope(_api.records().savedCompanyCode());
    const std::optional<QString> code = co_await std::move(readingCode);
    QCoro::Task<std::optional<QString>> readingName = _scope(_api.records().savedUsername());
    const std::optional<QString> username = co_await std::move(readingName);
    QCoro::Task<bool> readingBiometric = _scope(_api.records().biometricEnabled());
    const bool biometric = co_await std::move(readingBiometric);
    _companyCode = code.value_or(QString());
    _username = username.value_or(QString());
    _biometric = biometric;
    emit changed();
}

QCoro::Task<> SavedAccountUnlockController::unlock(bool biometric) {
    // The flag is tested and set before the first co_await, so a second press while a sign-in or
    // prompt is running returns without touching the message.
    if (_busy) co_return;
    _busy = true;
    _message.reset();
    emit changed();

    std::exception_ptr failure;
    try {
        if (biometric) {
            // Read again instead of trusting _biometric, which dates from open(): if the setting
            // is off by now, no prompt appears and the attempt ends in the same message as a
            // refused one.
            QCoro::Task<bool> readingEnabled = _scope(_api.records().biometricEnabled());
            const bool enabled = co_await std::move(readingEnabled);
            bool passed = false;
            if (enabled) {
                QCoro::Task<bool> asking = _scope(_biometrics->unlock());
                passed = co_await std::move(asking);
            }
            if (!passed) {
                _message = korvelan::tr("No se pudo verificar la biometría. Puedes usar tu contraseña.");
            } else if (_onUnlocked) {
                // The session load this starts goes on if the page goes.
                QCoro::Task<> unlocking = _scope(_onUnlocked());
                co_await std::move(unlocking);
            }
        } else {
            QCoro::Task<Json> signingIn = _scope(_api.login(_companyCode, _password, _username));
            const Json reply = co_await std::move(signingIn);
            if (_onLogin) {
                _onLogin(reply);
                // Reached only when the callback has accepted the reply; if it throws, control
                // goes to the catch and the failure is shown.
                _password.clear();
            }
        }
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        _message = UiStrings::serverError(apiErrorText(failure));
    }
    // One signal carries both the outcome and the end of the busy state, so the page shows the
    // message and enables its buttons in a single render.
    _busy = false;
    emit changed();
}

void SavedAccountUnlockController::switchUser() {
    // The account cannot be switched while an unlock for it is still running.
    if (_busy) return;
    if (_onSwitchUser) _onSwitchUser();
}

}  // namespace korvelan
