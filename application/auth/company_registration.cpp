// The registration mode's state and logic (its widgets are in
// company_registration_view.cpp).
#include "application/auth/company_registration.h"

#include <exception>

#include "application/account/legal_bundle.h"
#include "application/account/password_rules.h"
#include "application/api/korvelan_api.h"
#include "application/auth/login_page.h"
#include "application/components/api_error_text.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

using Field = LoginController::Field;

// Counts whole characters beyond the basic plane once: an emoji that QString::size() counts as 2
// is 1 here.
qsizetype codePoints(const QString& text) { return text.toUcs4().size(); }

}  // namespace

// These keys also serve as problem targets: showAt stores one with the message, and edit and
// inputError compare against it. Each input therefore needs a key of its own, or a message would
// show up at two places.
QString CompanyRegistrationController::keyOf(Input input) {
    switch (input) {
    case Input::CompanyName:
        return QStringLiteral("company-name");
    case Input::TaxId:
        return QStringLiteral("tax-id");
    case Input::Address:
        return QStringLiteral("address");
    case Input::OwnerName:
        return QStringLiteral("owner-name");
    case Input::Repeat:
        return QStringLiteral("repeat-password");
    case Input::SecondName:
        return QStringLiteral("second-owner-name");
    case Input::SecondUsername:
        return QStringLiteral("second-owner-username");
    case Input::SecondPassword:
        return QStringLiteral("second-owner-password");
    case Input::SecondRepeat:
        return QStringLiteral("second-owner-repeat-password");
    case Input::RecoveryOne:
        return QStringLiteral("recovery-one");
    case Input::RecoveryTwo:
        return QStringLiteral("recovery-two");
    case Input::Email:
        return QStringLiteral("owner-email");
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets
    // compilers warn when a new input is added without a key.
    return QString();
}

// The first owner's password is missing here because it is a field of the login page, not one of
// these inputs.
bool CompanyRegistrationController::secret(Input input) {
    return input == Input::Repeat || input == Input::SecondPassword || input == Input::SecondRepeat ||
           input == Input::RecoveryOne || input == Input::RecoveryTwo;
}

// Keeps a reference to the page and works on its state directly, so the page must outlive this
// object.
CompanyRegistrationController::CompanyRegistrationController(LoginController& page) : _page(page) {
    // The boxes accept one bundle: whenever it goes (a new load, another
    // legal language), they are unticked.
    connect(&_page._legal, &LegalBundleLoader::changed, this, [this] {
        if (!_page._legal.bundle()) untickBoxes();
    });
    // Passes every change on to the page, so code here that emits changed() need not notify the
    // page separately.
    connect(this, &CompanyRegistrationController::changed, &_page, &LoginController::changed);
}

LegalBundleLoader& CompanyRegistrationController::legal() const { return _page._legal; }

void CompanyRegistrationController::edit(Input input, const QString& text) {
    _texts[index(input)] = text;
    // Typing clears a message only when it stands at this very input; one at another input stays.
    // Nothing is emitted here for the text itself.
    if (_page.problemText() && _page.problemTarget() == keyOf(input)) _page.clearProblem();
}

QString CompanyRegistrationController::problemAt(const QString& target) const {
    // A problem tied to one of the login page's own fields is left out, so it is not reported a
    // second time through this controller.
    return _page.problemText() && !_page.problemField() && _page.problemTarget() == target ? *_page.problemText()
                                                                                           : QString();
}

QString CompanyRegistrationController::inputError(Input input) const { return problemAt(keyOf(input)); }

void CompanyRegistrationController::setSecondOwner(bool chosen) {
    if (_page.busy() || chosen == _secondOwner) return;
    _secondOwner = chosen;
    // Switching the second owner off wipes the texts typed for them, passwords included, so
    // switching it on again starts empty.
    if (!chosen) {
        for (const Input input :
             {Input::SecondName, Input::SecondUsername, Input::SecondPassword, Input::SecondRepeat}) {
            _texts[index(input)].clear();
        }
    }
    _page.clearProblem();
    emit changed();
}

bool CompanyRegistrationController::boxesEnabled() const {
    return !_page.busy() && !legal().loading() && legal().bundle().has_value();
}

void CompanyRegistrationController::setTermsAccepted(bool accepted) {
    // A tick counts only while a bundle is held and none is loading, so nobody can accept
    // documents that are not there. The same guard protects the privacy box.
    if (!boxesEnabled()) return;
    _terms = accepted;
    _page.clearProblem();
    emit changed();
}

void CompanyRegistrationController::setPrivacyAcknowledged(bool acknowledged) {
    if (!boxesEnabled()) return;
    _privacy = acknowledged;
    _page.clearProblem();
    emit changed();
}

void CompanyRegistrationController::untickBoxes() {
    // With both boxes already clear there is nothing to report, which spares listeners a needless
    // update on each legal change.
    if (!_terms && !_privacy) return;
    _terms = false;
    _privacy = false;
    emit changed();
}

void CompanyRegistrationController::pickLegalLanguage(const QString& code) {
    if (_page.busy() || code == legal().language()) return;
    // A held or loading bundle is loaded again by the language change
    // itself; otherwise the pick starts the load.
    const bool reloads = legal().bundle().has_value() || legal().loading();
    // The flag above has to be read before this call, because the call may itself change whether a
    // bundle is held or loading.
    legal().syncLanguage(code);
    if (!reloads) launch(legal().load());
}

// Gives the legal section's own message, or nothing when the same fact is already on display
// there.
QString CompanyRegistrationController::sectionProblem() const {
    const QString text = problemAt(kLegalSectionKey);
    if (text.isEmpty()) return text;
    // Both are shown in the section already.
    if (legal().failure() && *legal().failure() == text) return QString();
    // The pointer is tested before it is compared, so a bundle without the flag is no error. Only
    // an explicit false hides the message; with the flag missing, submit refuses as well and its
    // message stays visible.
    if (legal().bundle() && jsonMember(*legal().bundle(), "registration_available") &&
        *jsonMember(*legal().bundle(), "registration_available") == false) {
        return QString();
    }
    return text;
}

QString CompanyRegistrationController::termsProblem() const { return problemAt(kTermsKey); }

QString CompanyRegistrationController::privacyProblem() const { return problemAt(kPrivacyKey); }

// Both ticks are dropped on every switch, in either direction, so acceptance never carries over.
// Entering registration also starts a load of the documents without waiting for it.
void CompanyRegistrationController::modeSwitched(bool registrationMode) {
    _terms = false;
    _privacy = false;
    emit changed();
    if (registrationMode) launch(legal().load());
}

// The empty field argument marks the problem as belonging to a registration input, which is what
// problemAt looks for; the focus then follows the message.
void CompanyRegistrationController::showAt(Input input, const QString& text) {
    _page.showProblem(text, std::nullopt, keyOf(input));
    emit focusRequested(input);
}

// Checks the form in a fixed order and stops at the first problem, which it shows before returning
// true. At most one message results per attempt, and false means that all checks passed. Moving a
// check changes which message the user sees first.
bool CompanyRegistrationController::refused() {
    const QString username = _page.text(Field::Username);
    const QString password = _page.text(Field::Password);
    const auto trimmed = [this](Input input) { return text(input).trimmed(); };
    const auto at = [this](Input input, const QString& problem) {
        showAt(input, problem);
        return true;
    };
    const auto atField = [this](const QString& problem, Field field) {
        _page.showProblem(problem, field);
        return true;
    };

    // 1. Nothing required is empty.
    const QString empty = korvelan::tr("Completa este campo.");
    for (const Input input : {Input::CompanyName, Input::TaxId, Input::OwnerName}) {
        if (trimmed(input).isEmpty()) return at(input, empty);
        // The user name and password live on the login page, so they are checked through atField,
        // right after the owner's name and before the remaining inputs.
        if (input == Input::OwnerName) {
            if (username.trimmed().isEmpty()) return atField(empty, Field::Username);
            if (password.trimmed().isEmpty()) return atField(empty, Field::Password);
        }
    }
    QList<Input> required{Input::Repeat};
    // The second owner's inputs count only while that owner is chosen. The address is never
    // required, and the e-mail is left to the last check.
    if (_secondOwner)
        required << Input::SecondName << Input::SecondUsername << Input::SecondPassword << Input::SecondRepeat;
    required << Input::RecoveryOne << Input::RecoveryTwo;
    for (const Input input : required) {
        if (trimmed(input).isEmpty()) return at(input, empty);
    }

    // 2. to 4. Lengths.
    const QString twoCharacters = korvelan::tr("Escribe al menos 2 caracteres.");
    for (const Input input : {Input::CompanyName, Input::OwnerName}) {
        // Lengths are taken after trimming, so "A " has 1 character and is refused.
        if (trimmed(input).size() < 2) return at(input, twoCharacters);
    }
    if (_secondOwner && trimmed(Input::SecondName).size() < 2) return at(Input::SecondName, twoCharacters);
    if (trimmed(Input::TaxId).size() < 5) {
        return at(Input::TaxId, korvelan::tr("El NIF/CIF debe tener al menos 5 caracteres."));
    }
    const QString shortName = korvelan::tr("El nombre de usuario debe tener al menos 3 caracteres.");
    if (username.trimmed().size() < 3) return atField(shortName, Field::Username);
    if (_secondOwner && trimmed(Input::SecondUsername).size() < 3) return at(Input::SecondUsername, shortName);

    // 5. and 6. The passwords.
    if (!validNewPassword(password)) return atField(newPasswordHint(), Field::Password);
    if (_secondOwner && !validNewPassword(text(Input::SecondPassword))) {
        return at(Input::SecondPassword, newPasswordHint());
    }
    const QString mismatch = korvelan::tr("Las contraseñas no coinciden.");
    // Passwords are compared exactly, without trimming: a trailing space in only one of them is a
    // mismatch.
    if (text(Input::Repeat) != password) return at(Input::Repeat, mismatch);
    if (_secondOwner && text(Input::SecondRepeat) != text(Input::SecondPassword)) {
        return at(Input::SecondRepeat, mismatch);
    }

    // 7. Two owners, two user names.
    if (_secondOwner && trimmed(Input::SecondUsername).toLower() == username.trimmed().toLower()) {
        return at(Input::SecondUsername, korvelan::tr("Los propietarios deben tener usuarios diferentes."));
    }

    // 8. Two distinct recovery keys, neither the password.
    const QString badKey = korvelan::tr(
        "Elige dos claves de recuperación distintas de al menos 8 caracteres y diferentes de tu contraseña.");
    const QString keyOne = trimmed(Input::RecoveryOne);
    const QString keyTwo = trimmed(Input::RecoveryTwo);
    // Length is counted in whole characters, so 7 letters are refused and 8 pass. When both keys
    // are equal the message goes to the second one, since the first was already accepted.
    if (codePoints(keyOne) < 8 || keyOne == password) return at(Input::RecoveryOne, badKey);
    if (codePoints(keyTwo) < 8 || keyTwo == password || keyTwo == keyOne) {
        return at(Input::RecoveryTwo, badKey);
    }

    // 9. The e-mail address.
    if (!validEmailAddress(text(Input::Email))) {
        return at(Input::Email, korvelan::tr("Escribe una dirección de correo electrónico válida."));
    }
    return false;
}

// Gathers the values as they are at the moment of the call. Names, tax id, address and e-mail are
// trimmed; passwords are passed as typed, because spaces can be part of them.
CompanyRegistration CompanyRegistrationController::form() const {
    const std::optional<Json>& bundle = legal().bundle();
    CompanyRegistration form;
    form.companyName = text(Input::CompanyName).trimmed();
    form.taxId = text(Input::TaxId).trimmed();
    form.address = text(Input::Address).trimmed();
    form.ownerName = text(Input::OwnerName).trimmed();
    form.username = _page.text(Field::Username).trimmed();
    form.password = _page.text(Field::Password);
    // The one terms box both accepts the terms and confirms the authority
    // to represent the company.
    form.termsAccepted = _terms;
    form.privacyAcknowledged = _privacy;
    form.authorityConfirmed = _terms;
    // Version and hash name the exact documents that were accepted. They are empty without a
    // bundle, but submit makes sure one is held before it calls this.
    form.legalVersion = bundle ? legal::version(*bundle) : QString();
    form.legalLanguage = legal().language();
    form.legalBundleHash = bundle ? qText(readText(*bundle, "bundle_hash")) : QString();
    form.ownerEmail = text(Input::Email).trimmed();
    // The interface language is sent apart from the legal one, since the user can pick another
    // language for the documents alone.
    form.language = UiStrings::currentLanguage();
    form.recoveryOne = text(Input::RecoveryOne);
    form.recoveryTwo = text(Input::RecoveryTwo);
    // Without a second owner these fields keep their defaults.
    if (_secondOwner) {
        form.secondOwnerFullName = text(Input::SecondName).trimmed();
        form.secondOwnerUsername = text(Input::SecondUsername).trimmed();
        form.secondOwnerPassword = text(Input::SecondPassword);
    }
    return form;
}

// Runs the checks from the form to the documents to the two boxes, then sends the registration.
// Nothing is sent until all have passed, and every early return before the sending leaves the busy
// flag as it was.
QCoro::Task<> CompanyRegistrationController::submit() {
    if (_page.busy() || refused()) co_return;

    // 10. to 14. The legal documents and their acceptance.
    if (legal().loading()) {
        // It does not wait for the running load: the user has to submit again once the documents
        // are there.
        _page.showProblem(korvelan::tr("Se están cargando los documentos. Espera un momento."), std::nullopt,
                          kLegalSectionKey);
        co_return;
    }
    if (!legal().bundle()) {
        // With no bundle at all, for instance after a failed load, submitting tries once more.
        // Boxes can be ticked only while a bundle is held, so the user still has to accept what
        // this load brings.
        QCoro::Task<> loading = _page._scope(legal().load());
        co_await std::move(loading);
        if (!legal().bundle()) {
            _page.showProblem(legal().failure().value_or(
                                  korvelan::tr("No se pudo cargar la documentación legal. Vuelve a intentarlo.")),
                              std::nullopt, kLegalSectionKey);
            co_return;
        }
    }
    const Json* open = jsonMember(*legal().bundle(), "registration_available");
    // Only an explicit true opens registration; a missing flag counts as closed.
    if (!open || *open != true) {
        _page.showProblem(korvelan::tr("El alta pública todavía no está habilitada."), std::nullopt, kLegalSectionKey);
        co_return;
    }
    if (!_terms) {
        _page.showProblem(korvelan::tr("Acepta los términos y confirma que representas a la empresa."), std::nullopt,
                          kTermsKey);
        co_return;
    }
    if (!_privacy) {
        _page.showProblem(korvelan::tr("Confirma que has leído la información de privacidad."), std::nullopt,
                          kPrivacyKey);
        co_return;
    }
    // The load above may have let another submit start.
    if (_page.busy()) co_return;

    emit _page.focusCleared();
    // From here on, a second submit, the second-owner switch, the boxes and the language pick are
    // all ignored until the flag is cleared. Each way out below has to clear it.
    _page._busy = true;
    _page._problemText.reset();
    _page._secrets.hideSecrets();
    emit _page.changed();

    std::exception_ptr failure;
    try {
        // The form is read once, before the wait, so later typing does not alter what was sent.
        QCoro::Task<Json> registering = _page._scope(_page._api.registerCompany(form()));
        const Json reply = co_await std::move(registering);
        const Json* code = jsonMember(readMap(reply, "company"), "code");
        _registered = true;
        // Cleared first, so a reply without a code, or with a null one, does not leave an older
        // code in place.
        _registeredCode.reset();
        if (code && !code->is_null()) _registeredCode = qText(jsonText(*code));
        _emailQueued = readBool(reply, "email_queued");
        // The new code goes into the login field and registration mode ends, so the user is back
        // at the login with the company already filled in.
        _page.setText(Field::CompanyCode, _registeredCode.value_or(QString()));
        _page._registrationMode = false;
        // The repeated password, the recovery keys and the second owner's data are wiped once they
        // have served. The company's data, the owner's name and the e-mail are left in place.
        for (const Input input : {Input::Repeat, Input::SecondName, Input::SecondUsername, Input::SecondPassword,
                                  Input::SecondRepeat, Input::RecoveryOne, Input::RecoveryTwo}) {
            _texts[index(input)].clear();
        }
        _secondOwner = false;
        _terms = false;
        _privacy = false;
        // Cleared before the signals, so listeners see the finished state. The scroll request
        // comes last, after they have been told of the switch to login.
        _page._busy = false;
        emit changed();
        emit _page.scrollRequested(kCompanyCodeKey);
        co_return;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }

    // What the failure asks for; the documents are reloaded outside the
    // handler, where awaiting is allowed.
    enum class Reaction { AtEmail, ReloadThenGeneral, General };
    Reaction reaction = Reaction::General;
    try {
        // Thrown again only to sort the failure by type; a failure that is not an API exception
        // keeps the general reaction.
        std::rethrow_exception(failure);
    } catch (const KorvelanApiException& e) {
        const Json* detailCode = e.detail() ? jsonMember(*e.detail(), "code") : nullptr;
        // The detail code is looked at before the status, so a taken e-mail address leads to that
        // input even when the reply is a 409, and the documents are not reloaded for it.
        if (detailCode && *detailCode == "email_already_registered") {
            reaction = Reaction::AtEmail;
        } else if (e.statusCode() == 409) {
            reaction = Reaction::ReloadThenGeneral;
        }
    } catch (const std::exception&) {}
    // The text is taken from the original failure before the reload, so the outcome of the reload
    // cannot replace it.
    const QString problem = apiErrorText(failure);
    if (reaction == Reaction::AtEmail) {
        showAt(Input::Email, problem);
    } else {
        if (reaction == Reaction::ReloadThenGeneral) {
            // The documents changed: they are loaded again (which unticks
            // both boxes) and must be accepted anew.
            QCoro::Task<> reloading = _page._scope(legal().load());
            co_await std::move(reloading);
        }
        _page.showProblem(problem);
    }
    // Stays set throughout the reload above, which keeps another submit from starting in between.
    // The typed inputs are kept after a failure, so the user can correct them and try again.
    _page._busy = false;
    emit _page.changed();
}

}  // namespace korvelan
