/*
 * Lets a user regain access either by asking for a recovery link by e-mail or by setting a new
 * password with a recovery key. The controller holds the field texts, the chosen way, the busy
 * flag and one error text; the page feeds it what is typed and redraws when it emits changed. A
 * click or Enter launches a coroutine that checks the input, raises the busy flag, awaits the API
 * and stores success or an error text before its final changed. On that signal the page first
 * moves the shared company code input to the way shown, then renders. A successful reset swaps the
 * form for a closing text.
 */
#include "application/auth/password_recovery_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/account/account_security_parts.h"
#include "application/account/password_rules.h"
#include "application/api/korvelan_api.h"
#include "application/components/form_layout.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

// The key serves twice in the page: as the object name of the field's input and, for secret
// fields, as the name under which the input is attached to the secret visibility. Two fields must
// therefore never share one.
QString PasswordRecoveryController::keyOf(Field field) {
    switch (field) {
    case Field::CompanyCode:
        return QStringLiteral("recovery-company-code");
    case Field::Username:
        return QStringLiteral("recovery-username");
    case Field::Email:
        return QStringLiteral("recovery-email");
    case Field::RecoveryKey:
        return QStringLiteral("recovery-key");
    case Field::NewPassword:
        return QStringLiteral("recovery-new-password");
    case Field::RepeatPassword:
        return QStringLiteral("recovery-repeat-password");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new field is left out.
    return QString();
}

// Decides which inputs the page attaches to the secret visibility. The recovery key counts as a
// secret just like the two passwords, while the company code, user name and e-mail stay plain
// text.
bool PasswordRecoveryController::secret(Field field) {
    return field == Field::RecoveryKey || field == Field::NewPassword || field == Field::RepeatPassword;
}

PasswordRecoveryController::PasswordRecoveryController(KorvelanApi& api, const QString& companyCode,
                                                       const QString& username, QObject* parent)
    : QObject(parent), _api(api) {
    // These two texts must be in place before the page builds its inputs, because it fills each
    // input from the controller once, at creation.
    _texts[index(Field::CompanyCode)] = companyCode;
    _texts[index(Field::Username)] = username;
    // Passes on visibility changes as the controller's own signal, so the page has a single signal
    // to redraw from.
    connect(&_secrets, &SecretVisibility::changed, this, &PasswordRecoveryController::changed);
}

// Ignored while a request runs, so its result cannot land under the other way. The typed texts are
// kept. The error has to go because both ways share it: a complaint about the e-mail address would
// otherwise reappear under the recovery-key form.
void PasswordRecoveryController::chooseWay(Way way) {
    if (_busy) return;
    _way = way;
    _error.reset();
    _secrets.hideSecrets();
    emit changed();
}

// Only the e-mail address is checked here. The company code is optional in this way, so an empty
// one is passed on as it is.
QCoro::Task<> PasswordRecoveryController::requestLink() {
    if (_busy) co_return;
    if (!validEmailAddress(text(Field::Email))) {
        _error = korvelan::tr("Escribe una dirección de correo electrónico válida.");
        emit changed();
        co_return;
    }
    // Set before the first suspension. A QCoro task starts running as soon as it is called, so a
    // second click or Enter already finds the flag up and leaves at the guard above.
    _busy = true;
    _error.reset();
    emit changed();
    std::exception_ptr failure;
    try {
        // The texts are copied, and the code and address trimmed, before the coroutine suspends: "
        // ACME " goes out as "ACME". The current UI language goes along with the request.
        QCoro::Task<Json> sending = _scope(_api.requestEmailRecovery(
            text(Field::CompanyCode).trimmed(), text(Field::Email).trimmed(), UiStrings::currentLanguage()));
        co_await std::move(sending);
        // Reached only when the await did not throw. It turns on the notice, whose wording leaves
        // open whether an account exists for the address.
        _linkRequested = true;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Error and busy flag are both settled before the one signal, so the page never draws the
    // inputs enabled again without the error that belongs to them.
    if (failure) _error = account_parts::failureText(failure);
    _busy = false;
    emit changed();
}

// Sets a new password with a recovery key. Only the new password and its repetition are checked
// before sending; the company code, user name and key go out as entered, and a rejection comes
// back as an exception that becomes the error text.
QCoro::Task<> PasswordRecoveryController::resetWithKey() {
    if (_busy) co_return;
    const QString fresh = text(Field::NewPassword);
    // The repetition is compared exactly, with no trimming: "Abcdefg1" against "Abcdefg1 " fails
    // on the trailing space. A weak password and a mismatch give the same message, and in both
    // cases nothing is sent.
    if (!validNewPassword(fresh) || text(Field::RepeatPassword) != fresh) {
        _error = korvelan::tr("Repite la nueva contraseña (mínimo 8 caracteres, con mayúscula, minúscula y número).");
        emit changed();
        co_return;
    }
    _busy = true;
    _error.reset();
    // Secrets shown in clear are hidden before the wait begins, so they do not stay readable on
    // screen during the request.
    _secrets.hideSecrets();
    emit changed();
    Json body = Json::object();
    body["company_code"] = stdText(text(Field::CompanyCode).trimmed());
    body["username"] = stdText(text(Field::Username).trimmed());
    // Unlike the company code and user name, the key and the new password are sent untrimmed, so
    // that what is stored is exactly what the user typed and repeated.
    body["recovery_password"] = stdText(text(Field::RecoveryKey));
    body["new_password"] = stdText(fresh);
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> sending = _scope(_api.recoverPassword(std::move(body)));
        co_await std::move(sending);
        // Nothing in this function sets it back, and the page hides the whole form while it holds.
        // On failure this block is skipped, so the typed texts stay and the user can correct them
        // and try again.
        _resetDone = true;
        // The key is spent and the password set: neither stays on the page.
        for (const Field field : {Field::RecoveryKey, Field::NewPassword, Field::RepeatPassword})
            _texts[index(field)].clear();
        // The inputs hold their own copies of the texts, so clearing the controller's is not
        // enough. The page answers this signal by writing the texts back into the inputs, before
        // the changed below hides the form.
        emit textsCleared();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) _error = account_parts::failureText(failure);
    _busy = false;
    emit changed();
}

// Builds both ways at once and lets render show one of them, so text typed in one way survives a
// switch to the other. Pointers to the inputs and labels are kept in arrays indexed by the field's
// enum value.
PasswordRecoveryPage::PasswordRecoveryPage(KorvelanApi& api, const QString& companyCode, const QString& username,
                                           Navigator* navigator, QWidget* parent)
    : QWidget(parent), _controller(api, companyCode, username), _navigator(navigator) {
    const QString pageName = QStringLiteral("password-recovery-page");
    theme::setUpPage(this, pageName);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const account_parts::TitleBar bar = account_parts::makeTitleBar(this, navigator, QStringLiteral("recovery-back"));
    _back = bar.back;
    _title = bar.title;
    outer->addWidget(bar.bar);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(theme::kFormSpacing);

    // After a reset only the success text and the way back remain.
    _done = new QWidget(body);
    auto* doneColumn = new QVBoxLayout(_done);
    doneColumn->setContentsMargins(0, 0, 0, 0);
    doneColumn->setSpacing(theme::kFormSpacing);
    _doneText = account_parts::textLine(_done, QStringLiteral("recovery-done"), 16);
    _doneBack = new QPushButton(_done);
    _doneBack->setObjectName(QStringLiteral("recovery-done-back"));
    _doneBack->setCursor(Qt::PointingHandCursor);
    doneColumn->addWidget(_doneText);
    doneColumn->addWidget(_doneBack);
    column->addWidget(_done);

    _form = new QWidget(body);
    auto* formColumn = new QVBoxLayout(_form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(theme::kFormSpacing);
    auto* choices = new QWidget(_form);
    auto* choiceRow = new QHBoxLayout(choices);
    choiceRow->setContentsMargins(0, 0, 0, 0);
    choiceRow->setSpacing(10);
    _emailWay = new QPushButton(choices);
    _emailWay->setObjectName(QStringLiteral("recovery-way-email"));
    _keyWay = new QPushButton(choices);
    _keyWay->setObjectName(QStringLiteral("recovery-way-key"));
    for (QPushButton* choice : {_emailWay, _keyWay}) {
        choice->setProperty("outlined", true);
        choice->setCursor(Qt::PointingHandCursor);
        choice->setIconSize(QSize(20, 20));
        choiceRow->addWidget(choice, 1);
    }
    formColumn->addWidget(choices);

    for (const Field field : PasswordRecoveryController::kFields) {
        const int i = static_cast<int>(field);
        // Label and input are created without a parent here; the labelledInput calls below place
        // each pair in the section it belongs to.
        _labels[i] = new QLabel;
        _inputs[i] = new QLineEdit;
        _inputs[i]->setObjectName(PasswordRecoveryController::keyOf(field));
        _inputs[i]->setText(_controller.text(field));
        if (PasswordRecoveryController::secret(field)) {
            // The callback answers whether the toggle may act: no while a request is running.
            _controller.secrets().attach(_inputs[i], PasswordRecoveryController::keyOf(field),
                                         [this] { return !_controller.busy(); });
        }
        // textEdited fires only for the user's own edits, not for setText. The page can therefore
        // write controller texts into the inputs without their coming back as edits.
        connect(_inputs[i], &QLineEdit::textEdited, this,
                [this, field](const QString& text) { _controller.edit(field, text); });
    }
    // A hint for input methods such as on-screen keyboards. It does not check the text;
    // requestLink does that.
    _inputs[static_cast<int>(Field::Email)]->setInputMethodHints(Qt::ImhEmailCharactersOnly);

    // The e-mail way.
    _emailSection = new QWidget(_form);
    auto* emailColumn = new QVBoxLayout(_emailSection);
    emailColumn->setContentsMargins(0, 0, 0, 0);
    emailColumn->setSpacing(theme::kFormSpacing);
    emailColumn->addWidget(account_parts::labelledInput(_emailSection, _labels[static_cast<int>(Field::Email)],
                                                        _inputs[static_cast<int>(Field::Email)]));
    // The company code input is one, shared by both ways: it moves into the
    // slot of the way shown.
    auto* emailSlot = new QWidget(_emailSection);
    (new QVBoxLayout(emailSlot))->setContentsMargins(0, 0, 0, 0);
    emailColumn->addWidget(emailSlot);
    _linkNotice = account_parts::textLine(_emailSection, QStringLiteral("recovery-link-notice"));
    _emailError = account_parts::errorLine(_emailSection, QStringLiteral("recovery-email-error"));
    _sendLink = new QPushButton(_emailSection);
    _sendLink->setObjectName(QStringLiteral("recovery-send-link"));
    _sendLink->setCursor(Qt::PointingHandCursor);
    emailColumn->addWidget(_linkNotice);
    emailColumn->addWidget(_emailError);
    emailColumn->addWidget(_sendLink);
    formColumn->addWidget(_emailSection);

    // The recovery-key way.
    _keySection = new QWidget(_form);
    auto* keyColumn = new QVBoxLayout(_keySection);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(theme::kFormSpacing);
    _keyIntro = account_parts::textLine(_keySection, QStringLiteral("recovery-key-intro"));
    keyColumn->addWidget(_keyIntro);
    auto* keySlot = new QWidget(_keySection);
    (new QVBoxLayout(keySlot))->setContentsMargins(0, 0, 0, 0);
    keyColumn->addWidget(keySlot);
    _passwordHint = new FieldNote(QString(), FieldNote::Kind::Helper);
    // The company code is absent from this list because its input is shared and goes into keySlot
    // above these fields. Only the new password carries the hint on password rules.
    for (const Field field : {Field::Username, Field::RecoveryKey, Field::NewPassword, Field::RepeatPassword}) {
        const int i = static_cast<int>(field);
        keyColumn->addWidget(account_parts::labelledInput(_keySection, _labels[i], _inputs[i],
                                                          field == Field::NewPassword ? _passwordHint : nullptr));
    }
    _keyError = account_parts::errorLine(_keySection, QStringLiteral("recovery-key-error"));
    _reset = new QPushButton(_keySection);
    _reset->setObjectName(QStringLiteral("recovery-reset"));
    _reset->setCursor(Qt::PointingHandCursor);
    keyColumn->addWidget(_keyError);
    keyColumn->addWidget(_reset);
    formColumn->addWidget(_keySection);
    column->addWidget(_form);

    // Built after both sections because it belongs to neither: until place() runs, it sits in no
    // slot.
    QWidget* companyBox = account_parts::labelledInput(body, _labels[static_cast<int>(Field::CompanyCode)],
                                                       _inputs[static_cast<int>(Field::CompanyCode)]);
    companyBox->setObjectName(QStringLiteral("recovery-company-box"));
    // Moves the company box into the slot of the current way. It also runs on changes that are not
    // a switch, so the parent is compared first and the move made only when needed.
    auto place = [this, companyBox, emailSlot, keySlot] {
        const bool email = _controller.way() == PasswordRecoveryController::Way::Email;
        QWidget* slot = email ? emailSlot : keySlot;
        if (companyBox->parentWidget() != slot) {
            slot->layout()->addWidget(companyBox);
            // Qt hides a widget when its parent changes, so without this call the box would vanish
            // after a switch.
            companyBox->show();
        }
        // The tab order follows the reading order of the way shown.
        const auto at = [this](Field field) { return _inputs[static_cast<int>(field)]; };
        if (email) {
            setTabOrder(_keyWay, at(Field::Email));
            setTabOrder(at(Field::Email), at(Field::CompanyCode));
            setTabOrder(at(Field::CompanyCode), _sendLink);
        } else {
            // Only the start of the chain differs in this way: the company code comes first here
            // but follows the address in the e-mail way. From the user name on, the order is left
            // as it is.
            setTabOrder(_keyWay, at(Field::CompanyCode));
            setTabOrder(at(Field::CompanyCode), at(Field::Username));
        }
    };
    // The first placement has to be made by hand, since the signal connected below has not been
    // emitted yet.
    place();
    // The lambda keeps its own copy of place, because the local one ends with the constructor. The
    // move comes before render, so the box is already in its section when visibility is updated.
    connect(&_controller, &PasswordRecoveryController::changed, this, [this, place] {
        place();
        render();
    });

    auto* card = new SoftCard(body);
    auto* form = new FormLayout({card}, QMargins(16, 8, 16, 24), this);
    form->setObjectName(QStringLiteral("recovery-form"));
    outer->addWidget(form, 1);
    setStyleSheet(account_parts::pageStyleSheet(pageName));

    connect(_emailWay, &QPushButton::clicked, this,
            [this] { _controller.chooseWay(PasswordRecoveryController::Way::Email); });
    connect(_keyWay, &QPushButton::clicked, this,
            [this] { _controller.chooseWay(PasswordRecoveryController::Way::RecoveryKey); });
    connect(_sendLink, &QPushButton::clicked, this, [this] { launch(_controller.requestLink()); });
    connect(_reset, &QPushButton::clicked, this, [this] { launch(_controller.resetWithKey()); });
    // Enter takes the same path as the button, including the busy check and validation. In the
    // recovery-key way it is wired to the last field, so Enter in an earlier one does not submit a
    // half-filled form.
    connect(_inputs[static_cast<int>(Field::Email)], &QLineEdit::returnPressed, this,
            [this] { launch(_controller.requestLink()); });
    connect(_inputs[static_cast<int>(Field::RepeatPassword)], &QLineEdit::returnPressed, this,
            [this] { launch(_controller.resetWithKey()); });
    connect(_doneBack, &QPushButton::clicked, this, [this] { account_parts::closePage(_navigator, this); });
    // Writes all fields, though only the secrets were emptied; the others get back the text they
    // already had. QLineEdit's setText also drops the undo history, so a cleared password cannot
    // be brought back with undo.
    connect(&_controller, &PasswordRecoveryController::textsCleared, this, [this] {
        for (const Field field : PasswordRecoveryController::kFields)
            _inputs[static_cast<int>(field)]->setText(_controller.text(field));
    });
    // Registered last because retranslate and render use the widgets above without null checks, so
    // all of them must exist before the callback can run.
    UiStrings::localized(this, [this] { retranslate(); });
}

QLineEdit* PasswordRecoveryPage::input(Field field) const { return _inputs[static_cast<int>(field)]; }

void PasswordRecoveryPage::retranslate() {
    setShownText(_back, korvelan::tr("Volver"));
    _title->setText(korvelan::tr("Recuperar contraseña"));
    _doneText->setText(korvelan::tr("Contraseña recuperada. Vuelve a iniciar sesión. Tus datos se conservan."));
    setShownText(_doneBack, korvelan::tr("Volver"));
    setShownText(_emailWay, korvelan::tr("Recuperar por correo electrónico"));
    setShownText(_keyWay, korvelan::tr("Usar una clave de recuperación"));
    _linkNotice->setText(
        korvelan::tr("Si hay una cuenta con ese correo confirmado, recibirás un enlace de "
                     "recuperación. Revisa también el correo no deseado."));
    _keyIntro->setText(
        korvelan::tr("Usa una de tus dos claves de recuperación. Cada clave se puede utilizar una sola vez."));
    // The company code has no entry below: its label depends on the way shown, so render sets it.
    const auto label = [this](Field field, const char* text) {
        setShownText(_labels[static_cast<int>(field)], korvelan::tr(text));
    };
    label(Field::Email, "Correo electrónico");
    label(Field::Username, "Nombre de usuario");
    label(Field::RecoveryKey, "Clave de recuperación");
    label(Field::NewPassword, "Nueva contraseña");
    label(Field::RepeatPassword, "Repetir contraseña");
    _passwordHint->setText(newPasswordHint());
    // Needed after a language change, because the texts that depend on state, such as the send
    // button's, are set only in render.
    render();
}

// Derives everything that depends on state from the controller, so it can run at any time and any
// number of times. Only the icons remember what was last drawn.
void PasswordRecoveryPage::render() {
    const bool busy = _controller.busy();
    const bool email = _controller.way() == PasswordRecoveryController::Way::Email;
    _done->setVisible(_controller.resetDone());
    _form->setVisible(!_controller.resetDone());
    setShownText(_labels[static_cast<int>(Field::CompanyCode)],
                 email ? korvelan::tr("Código de empresa (opcional)") : korvelan::tr("Código de empresa"));
    // Icons are made anew only when the way changes, not on each busy or error update. The chosen
    // way gets the check mark: with the key way chosen, the e-mail button shows the envelope and
    // the key button the check.
    if (_shownWay != static_cast<int>(_controller.way())) {
        _shownWay = static_cast<int>(_controller.way());
        _emailWay->setIcon(email ? checkCircleIcon(theme::kPrimary) : envelopeIcon(theme::kPrimary));
        _keyWay->setIcon(email ? keyIcon(theme::kPrimary) : checkCircleIcon(theme::kPrimary));
    }
    _emailWay->setEnabled(!busy);
    _keyWay->setEnabled(!busy);
    _emailSection->setVisible(email);
    _keySection->setVisible(!email);
    _linkNotice->setVisible(_controller.linkRequested());
    const QString error = _controller.error().value_or(QString());
    // There is one error text but a line in each section. The section shown gets the text and the
    // other an empty one, so no old message waits there for the next switch.
    account_parts::showLine(_emailError, email ? error : QString());
    account_parts::showLine(_keyError, email ? QString() : error);
    for (QLineEdit* input : _inputs) {
        input->setEnabled(!busy);
        // Only inputs with a visibility toggle contain a tool button; for the others findChild
        // returns null.
        if (auto* toggle = input->findChild<QToolButton*>()) toggle->setEnabled(!busy);
    }
    setShownText(_sendLink, busy ? korvelan::tr("Procesando…") : korvelan::tr("Enviar enlace de recuperación"));
    _sendLink->setEnabled(!busy);
    setShownText(_reset, korvelan::tr("Recuperar contraseña"));
    _reset->setEnabled(!busy);
}

}  // namespace korvelan
