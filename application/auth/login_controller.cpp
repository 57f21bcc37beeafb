// The sign-in page's state and logic (the widget is in login_page.cpp).
#include <exception>

#include "application/api/device_records.h"
#include "application/api/korvelan_api.h"
#include "application/auth/company_registration.h"
#include "application/auth/login_page.h"
#include "application/components/api_error_text.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"

namespace korvelan {

// These keys also name widgets: the page gives each input its key as object name and adds "-box"
// for the input's container. A value outside the enum gives an empty string.
QString LoginController::keyOf(Field field) {
    switch (field) {
    case Field::CompanyCode:
        return QStringLiteral("company-code");
    case Field::Username:
        return QStringLiteral("username");
    case Field::Password:
        return QStringLiteral("password");
    }
    return QString();
}

LoginController::LoginController(KorvelanApi& api, LoginCallback onLogin, LanguageCallback onLanguageChanged,
                                 bool passwordRequired, QObject* parent)
    : QObject(parent),
      _api(api),
      _onLogin(std::move(onLogin)),
      _onLanguageChanged(std::move(onLanguageChanged)),
      _passwordRequired(passwordRequired),
      _seenLanguage(UiStrings::currentLanguage()),
      _legal(api, UiStrings::currentLanguage()),
      _registration(std::make_unique<CompanyRegistrationController>(*this)) {
    // The page listens to one signal only, so changes in the secrets and in the legal documents
    // are passed on as this controller's own.
    connect(&_secrets, &SecretVisibility::changed, this, &LoginController::changed);
    connect(&_legal, &LegalBundleLoader::changed, this, &LoginController::changed);
}

// Defined here, where CompanyRegistrationController is a complete type, which unique_ptr needs in
// order to destroy it.
LoginController::~LoginController() = default;

// The lambdas capture nothing and take the controller as a parameter: a coroutine's parameters are
// kept in its frame, while captures would live in closures that are gone once start() returns.
void LoginController::start() {
    // Three device reads side by side; a failed one leaves its value empty.
    auto receipt = [](LoginController* self) -> QCoro::Task<> {
        try {
            QCoro::Task<std::optional<QString>> reading = self->_scope(self->_api.records().savedDeletionReceipt());
            const std::optional<QString> token = co_await std::move(reading);
            self->_deletionReceipt = token;
            emit self->changed();
        } catch (const std::exception&) {}
    };
    // A saved name, put into its field when there is one.
    auto saved = [](LoginController* self, Field field) -> QCoro::Task<> {
        try {
            QCoro::Task<std::optional<QString>> reading =
                self->_scope(field == Field::Username ? self->_api.records().savedUsername()
                                                      : self->_api.records().savedCompanyCode());
            const std::optional<QString> value = co_await std::move(reading);
            // Goes through setText() and not edit(), so that textSet tells the page to fill the
            // input.
            if (value) self->setText(field, *value);
        } catch (const std::exception&) {}
    };
    launch(receipt(this));
    launch(saved(this, Field::Username));
    launch(saved(this, Field::CompanyCode));
}

QString& LoginController::textOf(Field field) {
    switch (field) {
    case Field::CompanyCode:
        return _companyCode;
    case Field::Username:
        return _username;
    case Field::Password:
        break;
    }
    return _password;
}

// The cast lets the const reader share textOf(); nothing is written through it here.
QString LoginController::text(Field field) const { return const_cast<LoginController*>(this)->textOf(field); }

void LoginController::setText(Field field, const QString& text) {
    textOf(field) = text;
    emit textSet(field);
}

// No textSet here, since the text came from the input itself. Typing clears only the problem tied
// to this field; a general one stays until the next attempt or mode switch.
void LoginController::edit(Field field, const QString& text) {
    textOf(field) = text;
    if (_problemField == field) clearProblem();
}

// Returns text only for a problem that belongs to no field and no other part of the form. One
// shown with a different target gives an empty string here.
QString LoginController::generalProblem() const {
    if (!_problemText || _problemField) return QString();
    if (!_problemTarget.isEmpty() && _problemTarget != kGeneralProblemKey) return QString();
    return UiStrings::serverError(*_problemText);
}

QString LoginController::fieldError(Field field) const {
    return _problemText && _problemField == field ? *_problemText : QString();
}

// An explicit target wins over the field's key, and with neither the general message is the
// target: a Password problem without a target scrolls to "password". The signal changed goes
// first, so the message is on the page before focus and scrolling move to it.
void LoginController::showProblem(const QString& text, std::optional<Field> field, const QString& target) {
    const QString where = !target.isEmpty() ? target : field ? keyOf(*field) : kGeneralProblemKey;
    _problemText = text;
    _problemField = field;
    _problemTarget = where;
    emit changed();
    if (field) emit focusRequested(*field);
    emit scrollRequested(where);
}

void LoginController::clearProblem() {
    if (!_problemText && !_problemField && _problemTarget.isEmpty()) return;
    _problemText.reset();
    _problemField.reset();
    _problemTarget.clear();
    emit changed();
}

QCoro::Task<> LoginController::reloadDeletionReceipt() {
    try {
        QCoro::Task<std::optional<QString>> reading = _scope(_api.records().savedDeletionReceipt());
        const std::optional<QString> token = co_await std::move(reading);
        // Reached only after a successful read, so a failed one keeps the receipt known so far.
        _deletionReceipt = token;
        emit changed();
    } catch (const std::exception&) {}
}

void LoginController::switchMode() {
    if (_busy) return;
    _registrationMode = !_registrationMode;
    _secrets.hideSecrets();
    // Reset by hand, because clearProblem() would emit a changed of its own before the switch is
    // complete.
    _problemText.reset();
    _problemField.reset();
    _problemTarget.clear();
    emit changed();
    _registration->modeSwitched(_registrationMode);
}

void LoginController::chooseLanguage(const QString& code) {
    const QString language = UiStrings::normalize(code);
    UiStrings::setCurrentLanguage(language);
    if (_onLanguageChanged) _onLanguageChanged(language);
    _legal.syncLanguage(language);
    _seenLanguage = language;
    emit changed();
}

void LoginController::noteLanguage(const QString& code) {
    if (code == _seenLanguage) return;
    _legal.syncLanguage(code);
    _seenLanguage = code;
    emit changed();
}

QCoro::Task<> LoginController::submit() {
    if (_busy) co_return;
    if (_registrationMode) {
        QCoro::Task<> registering = _registration->submit();
        co_await std::move(registering);
        co_return;
    }
    emit focusCleared();
    _busy = true;
    _problemText.reset();
    _secrets.hideSecrets();
    emit changed();

    std::exception_ptr failure;
    try {
        QCoro::Task<Json> signingIn = _scope(_api.login(_companyCode, _password, _username));
        const Json reply = co_await std::move(signingIn);
        // Inside the try block, so an exception from the callback is shown like a failed sign-in,
        // and the typed password then stays for another attempt.
        _onLogin(reply);
        // Signed in: the page keeps the password no longer than needed.
        _password.clear();
        emit textSet(Field::Password);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) showProblem(apiErrorText(failure));
    _busy = false;
    emit changed();
}

}  // namespace korvelan
