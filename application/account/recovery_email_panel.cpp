/*
 * Reads the account's recovery address status, sends a new address with the current password, and
 * draws the outcome. The panel's inputs report typing to the controller through edit(); load() and
 * save() are coroutines that change its state and emit changed, on which render() redraws all but
 * the inputs' text. Text the controller itself sets or clears reaches the inputs by emailFilled
 * and passwordCleared instead. One busy flag spans a save and the reload after it. The notice
 * wraps a compact panel in a dialog and turns the panel's two callbacks into its answer and a
 * blocked "later" button.
 */
#include "application/account/recovery_email_panel.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/account/account_security_parts.h"
#include "application/account/password_rules.h"
#include "application/api/korvelan_api.h"
#include "application/components/form_layout.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// The status's text at `key`, or none when missing, null or not a text.
std::optional<QString> statusText(const Json& status, std::string_view key) {
    const Json* value = jsonMember(status, key);
    if (!value || !value->is_string()) return std::nullopt;
    return qText(value->get<std::string>());
}

// Rethrows the stored exception to learn its type, so `failure` must not be null; save() calls
// this only after a failed request. Only an API error whose detail is an object with that exact
// code counts, and any other standard exception gives false.
bool isAlreadyRegistered(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const KorvelanApiException& e) {
        if (!e.detail() || !e.detail()->is_object()) return false;
        const Json* code = jsonMember(*e.detail(), "code");
        return code && code->is_string() && *code == "email_already_registered";
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

QString RecoveryEmailController::keyOf(Field field) {
    return field == Field::Email ? QStringLiteral("recovery-email-address") : QStringLiteral("recovery-email-password");
}

RecoveryEmailController::RecoveryEmailController(KorvelanApi& api, std::optional<QString> language,
                                                 std::function<void()> onSaved, std::function<void(bool)> onBusyChanged,
                                                 QObject* parent)
    : QObject(parent),
      _api(api),
      _language(std::move(language)),
      _onSaved(std::move(onSaved)),
      _onBusyChanged(std::move(onBusyChanged)) {
    // Revealing or hiding the password is reported as a change of the controller too, so its
    // listeners need no connection of their own to the visibility object.
    connect(&_secrets, &SecretVisibility::changed, this, &RecoveryEmailController::changed);
}

QString RecoveryEmailController::language() const {
    return _language ? UiStrings::normalize(*_language) : UiStrings::currentLanguage();
}

// Formats with the panel's own language rather than the UI's, which is what lets the notice stay
// in Romanian. `source` is read as UTF-8 because the literals carry accents.
QString RecoveryEmailController::text(const char* source, const TrArgs& args) const {
    return UiStrings::format(QString::fromUtf8(source), args, language());
}

void RecoveryEmailController::edit(Field field, const QString& text) {
    if (field == Field::Email) {
        _email = text;
        _emailTyped = true;
        // Emits only when a refusal is actually withdrawn, so ordinary typing causes no redraw.
        // The general error line stays until save() gets past its checks.
        if (_addressRefused || _emailFieldError) {
            _addressRefused = false;
            _emailFieldError.reset();
            emit changed();
        }
    } else {
        _password = text;
        if (_passwordMissing) {
            _passwordMissing = false;
            emit changed();
        }
    }
}

QString RecoveryEmailController::fieldError(Field field) const {
    if (field == Field::Email) {
        // The service's refusal of this address takes precedence over the local format check;
        // edit() drops both at the next keystroke.
        if (_emailFieldError) return *_emailFieldError;
        return _addressRefused ? text("Escribe una dirección de correo electrónico válida.") : QString();
    }
    return _passwordMissing ? text("Contraseña actual") : QString();
}

// Only an explicit boolean false blocks saving. Before the first read, or when the member is
// missing or is not a boolean, the service counts as available.
bool RecoveryEmailController::available() const {
    if (!_status) return true;
    const Json* value = jsonMember(*_status, "available");
    return !(value && value->is_boolean() && !value->get<bool>());
}

// Does not touch the busy flag, because save() also runs it while busy. A failed read keeps the
// previous status and only sets the error, so the lines already shown stay.
QCoro::Task<> RecoveryEmailController::load() {
    try {
        QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/auth/email/status")));
        Json status = co_await std::move(reading);
        _status = std::move(status);
        // What the user is typing is theirs: a reload fills the address only
        // while the input holds what the last read put there.
        if (!_emailTyped) {
            // A pending address wins over the confirmed one. With "pending_email" null and "email"
            // a text, the first lookup gives none and the confirmed address is used; with neither,
            // the input is emptied.
            _email = statusText(*_status, "pending_email").value_or(statusText(*_status, "email").value_or(QString()));
            // Needed besides changed: render() never writes the inputs' text, so this signal is
            // how the new address gets into the line edit.
            emit emailFilled();
        }
    } catch (const std::exception&) {
        _error = account_parts::failureText(std::current_exception());
    }
    emit changed();
}

QCoro::Task<> RecoveryEmailController::save() {
    // The button and Enter in the password input both lead here, and a default button can add a
    // second call for the same key press. A call made while a save is running ends here without a
    // second request.
    if (_busy) co_return;
    // The check trims its own copy, and the request below trims again, so an address typed with
    // blanks around it passes and is sent without them.
    if (!validEmailAddress(_email)) {
        _addressRefused = true;
        _error = text("Escribe una dirección de correo electrónico válida.");
        emit changed();
        emit focusRequested(Field::Email);
        co_return;
    }
    // The password is not trimmed, here or in the request: one made of spaces counts as present
    // and is sent as typed.
    if (_password.isEmpty()) {
        _passwordMissing = true;
        _error = text("Contraseña actual");
        emit changed();
        emit focusRequested(Field::Password);
        co_return;
    }
    // Set before the first signal and the first suspension, so each redraw from here on shows the
    // inputs disabled and another call returns at once.
    _busy = true;
    _error.reset();
    _confirmationSent = false;
    _secrets.hideSecrets();
    // Still needed after hideSecrets(), which emits nothing when no secret was revealed.
    emit changed();
    // Paired with the call with false at the end, which both the success and the failure branch
    // reach.
    if (_onBusyChanged) _onBusyChanged(true);

    Json body = Json::object();
    body["email"] = stdText(_email.trimmed());
    body["current_password"] = stdText(_password);
    body["language"] = stdText(language());
    // The outcome is carried out of the try block so that the reload and the callbacks below lie
    // outside its catch: an exception thrown by _onSaved is not taken for a refused save.
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> saving = _scope(_api.post(QStringLiteral("/auth/email/setup"), std::move(body)));
        co_await std::move(saving);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Cleared only after success; a failed save keeps the password so the user can correct the
        // address and try again. The line edit holds its own copy, hence the signal.
        _password.clear();
        emit passwordCleared();
        _confirmationSent = true;
        // The address sent is now the service's pending one: the reload shows it.
        _emailTyped = false;
        // Shows the confirmation line right away, without waiting for the reload.
        emit changed();
        QCoro::Task<> reloading = load();
        // load() handles standard exceptions itself, so a failed reload shows an error but does
        // not stop _onSaved: the address has been accepted by then.
        co_await std::move(reloading);
        // Called while still busy, and the lines below go on using members, so the callback must
        // not destroy the controller on the spot. The notice's callback closes its dialog, whose
        // deletion on close is deferred to the event loop.
        if (_onSaved) _onSaved();
    } else {
        _error = account_parts::failureText(failure);
        // The same text then stands both under the address and in the general error line, and it
        // makes the focus return to the address below.
        if (isAlreadyRegistered(failure)) _emailFieldError = _error;
    }
    // Reset before the signal, so that render() enables the inputs again; a disabled input could
    // not take the focus requested last.
    _busy = false;
    emit changed();
    if (_onBusyChanged) _onBusyChanged(false);
    // Once the input takes input again.
    if (_emailFieldError) emit focusRequested(Field::Email);
}

RecoveryEmailPanel::RecoveryEmailPanel(KorvelanApi& api, std::optional<QString> language, std::function<void()> onSaved,
                                       std::function<void(bool)> onBusyChanged, bool compact, QWidget* parent)
    : QWidget(parent),
      _controller(api, std::move(language), std::move(onSaved), std::move(onBusyChanged)),
      _compact(compact) {
    // Set first because the style sheet assembled further down is built from objectName().
    setObjectName(QStringLiteral("recovery-email-panel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(10);

    auto* header = new QWidget(body);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    auto* icon = new QLabel(header);
    icon->setPixmap(envelopeIcon(theme::kPrimary).pixmap(24, 24));
    _title = new QLabel(header);
    _title->setObjectName(QStringLiteral("recovery-email-title"));
    _title->setFont(theme::font(17, QFont::Bold));
    _title->setWordWrap(true);
    _refresh = new QToolButton(header);
    _refresh->setObjectName(QStringLiteral("recovery-email-refresh"));
    _refresh->setIcon(refreshIcon(theme::kPrimary));
    _refresh->setIconSize(QSize(22, 22));
    _refresh->setAutoRaise(true);
    _refresh->setCursor(Qt::PointingHandCursor);
    headerRow->addWidget(icon);
    headerRow->addWidget(_title, 1);
    headerRow->addWidget(_refresh);
    column->addWidget(header);

    // They show the address as the service has it: outside text, broken
    // anywhere and cut, never as wide as its longest word.
    const auto addressLine = [body](const QString& name) {
        auto* line = new WrapAnywhereLabel(QString(), body);
        line->setFont(theme::font(15));
        line->setObjectName(name);
        return line;
    };
    _verified = addressLine(QStringLiteral("recovery-email-verified"));
    _pending = addressLine(QStringLiteral("recovery-email-pending"));
    _explanation = account_parts::textLine(body, QStringLiteral("recovery-email-explanation"));
    // Decided once here; render() leaves this line alone, so a compact panel never shows it.
    _explanation->setVisible(!_compact);
    column->addWidget(_verified);
    column->addWidget(_pending);
    column->addWidget(_explanation);

    _emailLabel = new QLabel;
    _emailInput = new QLineEdit;
    _emailInput->setObjectName(RecoveryEmailController::keyOf(Field::Email));
    _emailInput->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText);
    _emailNote = new FieldNote(QString(), FieldNote::Kind::Error);
    _emailNote->setObjectName(QStringLiteral("recovery-email-address-note"));
    column->addWidget(account_parts::labelledInput(body, _emailLabel, _emailInput, _emailNote));
    _passwordLabel = new QLabel;
    _passwordInput = new QLineEdit;
    _passwordInput->setObjectName(RecoveryEmailController::keyOf(Field::Password));
    // The toggle is made inside the password input, where render() looks it up. The lambda is
    // asked again at each click, so a reveal is refused while a save runs.
    _controller.secrets().attach(_passwordInput, RecoveryEmailController::keyOf(Field::Password),
                                 [this] { return !_controller.busy(); });
    _passwordNote = new FieldNote(QString(), FieldNote::Kind::Error);
    _passwordNote->setObjectName(QStringLiteral("recovery-email-password-note"));
    column->addWidget(account_parts::labelledInput(body, _passwordLabel, _passwordInput, _passwordNote));

    _sent = account_parts::textLine(body, QStringLiteral("recovery-email-sent"));
    _error = account_parts::errorLine(body, QStringLiteral("recovery-email-error"));
    _unavailable = account_parts::textLine(body, QStringLiteral("recovery-email-unavailable"));
    _save = new QPushButton(body);
    _save->setObjectName(QStringLiteral("recovery-email-save"));
    _save->setCursor(Qt::PointingHandCursor);
    column->addWidget(_sent);
    column->addWidget(_error);
    column->addWidget(_unavailable);
    column->addWidget(_save);

    outer->addWidget(new SoftCard(body, this));
    setStyleSheet(FormLayout::formStyleSheet() + account_parts::pageStyleSheet(objectName()));

    // textEdited reports only the user's typing. Were it textChanged, the setText() done for
    // emailFilled would come back through edit(), mark the address as typed and keep later reloads
    // from filling it.
    connect(_emailInput, &QLineEdit::textEdited, this,
            [this](const QString& text) { _controller.edit(Field::Email, text); });
    connect(_passwordInput, &QLineEdit::textEdited, this,
            [this](const QString& text) { _controller.edit(Field::Password, text); });
    connect(_passwordInput, &QLineEdit::returnPressed, this, [this] { launch(_controller.save()); });
    connect(_save, &QPushButton::clicked, this, [this] { launch(_controller.save()); });
    connect(_refresh, &QToolButton::clicked, this, [this] {
        // A save ends with its own reload, so a refresh during one would only compete with it.
        if (!_controller.busy()) launch(_controller.load());
    });
    connect(&_controller, &RecoveryEmailController::emailFilled, this,
            [this] { _emailInput->setText(_controller.input(Field::Email)); });
    connect(&_controller, &RecoveryEmailController::passwordCleared, this, [this] { _passwordInput->clear(); });
    connect(&_controller, &RecoveryEmailController::focusRequested, this, [this](Field field) {
        (field == Field::Email ? _emailInput : _passwordInput)->setFocus(Qt::OtherFocusReason);
    });
    connect(&_controller, &RecoveryEmailController::changed, this, &RecoveryEmailPanel::render);
    // Kept last because retranslate() ends in render(), and together they use nearly every widget
    // made above. The constructor itself sets no visible text.
    UiStrings::localized(this, [this] { retranslate(); });
}

QLineEdit* RecoveryEmailPanel::input(Field field) const { return field == Field::Email ? _emailInput : _passwordInput; }

void RecoveryEmailPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first show starts the first read, so a panel that is never shown makes no request. Later
    // shows keep what was read; the refresh button and save() read again.
    if (_loadedOnce) return;
    _loadedOnce = true;
    launch(_controller.load());
}

void RecoveryEmailPanel::retranslate() {
    const RecoveryEmailController& c = _controller;
    _title->setText(c.text("Correo de recuperación"));
    _refresh->setToolTip(c.text("Actualizar"));
    _refresh->setAccessibleName(c.text("Actualizar"));
    _explanation->setText(
        c.text("Escribe tu contraseña actual y el correo que quieres confirmar. El correo anterior seguirá activo "
               "hasta que confirmes el nuevo."));
    setShownText(_emailLabel, c.text("Correo electrónico"));
    setShownText(_passwordLabel, c.text("Contraseña actual"));
    _sent->setText(c.text("Revisa tu correo y confirma la dirección para poder recuperar tu cuenta."));
    _unavailable->setText(c.text("El servicio de correo no está disponible. Inténtalo más tarde."));
    // The status lines, field notes and button caption are composed in render(), so a change of
    // language has to run it as well.
    render();
}

// Derives what is visible and enabled from the controller's state alone, so it can run at any time
// and any number of times. It must not write the inputs' text, or it would disturb the user's
// typing.
void RecoveryEmailPanel::render() {
    const RecoveryEmailController& c = _controller;
    const bool busy = c.busy();
    // Before the first successful read an empty object stands in, which leaves out the pending
    // line.
    const Json status = c.status().value_or(Json::object());
    const bool verified = readBool(status, "verified");
    account_parts::showLine(
        _verified,
        verified ? c.text("Confirmado") + QStringLiteral(" · ") + qText(readText(status, "email")) : QString());
    // A missing member and a null one both mean that no address is waiting for confirmation.
    const Json* pending = jsonMember(status, "pending_email");
    account_parts::showLine(_pending, pending && !pending->is_null()
                                          ? c.text("Pendiente de confirmar: {0}", {qText(jsonText(*pending))})
                                          : QString());
    _refresh->setEnabled(!busy);
    _emailInput->setEnabled(!busy);
    _passwordInput->setEnabled(!busy);
    // The toggle refreshes itself only when the visibility object emits changed. A change of the
    // busy flag emits the controller's signal instead, so the toggle has to be enabled or disabled
    // here.
    if (auto* toggle = _passwordInput->findChild<QToolButton*>()) toggle->setEnabled(!busy);
    const QString emailError = c.fieldError(Field::Email);
    _emailNote->setText(emailError);
    _emailNote->setVisible(!emailError.isEmpty());
    const QString passwordError = c.fieldError(Field::Password);
    _passwordNote->setText(passwordError);
    _passwordNote->setVisible(!passwordError.isEmpty());
    _sent->setVisible(c.confirmationSent());
    account_parts::showLine(_error, c.error().value_or(QString()));
    _unavailable->setVisible(!c.available());
    setShownText(_save, busy ? c.text("Procesando…") : c.text("Confirmar correo electrónico"));
    _save->setEnabled(!busy && c.available());
}

namespace {

// The notice's dialog: only its own action closes it.
class RecoveryEmailNotice : public QDialog {
public:
    using QDialog::QDialog;
    // Follows the panel's busy callback; the "later" handler reads it before closing.
    bool busy = false;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // QDialog would reject itself on Escape. Accepting the key here also keeps it from
        // travelling on to a parent; other keys, such as Enter for the default button, go to the
        // base class.
        if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        // The window's close button is a "back": the notice stays.
        if (!_closing) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }

public:
    void finish(bool saved) {
        // Must precede done(): depending on the Qt version, done() closes through closeEvent(),
        // which would refuse while the flag is unset.
        _closing = true;
        done(saved ? QDialog::Accepted : QDialog::Rejected);
    }

private:
    bool _closing = false;
};

}  // namespace

QCoro::Task<bool> showRecoveryEmailNotice(QWidget* context, KorvelanApi& api, QString message, Navigator* navigator) {
    QPointer<RecoveryEmailNotice> dialog = new RecoveryEmailNotice(context);
    dialog->setObjectName(QStringLiteral("recovery-email-notice"));
    // The dialog deletes itself once closed, so the callbacks below hold it in a QPointer and
    // check it before use.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowFlags((dialog->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                           ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));
    // Fixed texts: the notice is in Romanian for everyone.
    const QString title = QStringLiteral("Completează adresa de e-mail");
    dialog->setWindowTitle(title);
    theme::setUpPage(dialog, QStringLiteral("recovery-email-notice"));

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(20, 18, 20, 16);
    outer->setSpacing(12);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("notice-title"));
    heading->setFont(theme::font(20, QFont::Bold));
    heading->setWordWrap(true);
    outer->addWidget(heading);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel* text = account_parts::textLine(content, QStringLiteral("notice-message"));
    text->setText(message);
    column->addWidget(text);
    // Made before the panel because the panel's busy callback captures it; it joins the layout
    // only at the end.
    QPointer<QPushButton> later = new QPushButton(QStringLiteral("Mai târziu"), dialog);
    later->setObjectName(QStringLiteral("notice-later"));
    later->setFlat(true);
    later->setCursor(Qt::PointingHandCursor);
    // The fixed "ro" governs the panel's texts and also the language sent with the save request.
    // The first callback runs after a successful save and its reload, when the address still
    // awaits confirmation.
    auto* panel = new RecoveryEmailPanel(
        api, QStringLiteral("ro"),
        [dialog] {
            if (dialog) dialog->finish(true);
        },
        [dialog, later](bool busy) {
            if (!dialog) return;
            dialog->busy = busy;
            if (later) later->setEnabled(!busy);
        },
        true, content);
    column->addWidget(panel);
    column->addStretch(1);

    auto* scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("notice-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // The dialog's width of 480 less the two side margins of 20 leaves 440.
    scroll->setFixedWidth(440);
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
    content->setObjectName(QStringLiteral("notice-content"));
    outer->addWidget(scroll, 1);
    // Enter saves (and, with the address or password missing, says so);
    // without a default, "Mai târziu" took Enter in the address and closed
    // the notice. Set once the panel lies in the dialog, or it is no default.
    panel->saveButton()->setDefault(true);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(later);
    outer->addLayout(actions);
    dialog->setStyleSheet(FormLayout::formStyleSheet() +
                          QStringLiteral("QScrollArea#notice-scroll, QWidget#notice-content { background: %1; }")
                              .arg(theme::kPageBackground.name()));
    QObject::connect(later, &QPushButton::clicked, dialog, [dialog] {
        if (dialog && !dialog->busy) dialog->finish(false);
    });
    // Tall enough for the panel with its notes, within the window; it
    // scrolls beyond that.
    const QWidget* window = context ? context->window() : nullptr;
    // A window 600 high gives room 560, so the dialog is 560 high; one 900 high gives 860, capped
    // at 680. A window of 300 would give 260, raised to 360. With no context the room is 760, and
    // 680 applies.
    const int room = window ? std::max(360, window->height() - 40) : 760;
    dialog->setMinimumHeight(std::min(680, room));
    dialog->resize(480, std::min(680, room));

    if (navigator) {
        const Navigator::RouteId route = navigator->pushOverlay(dialog);
        // Covers "back" arriving through the navigator; the dialog's own key handler covers only
        // keys that reach the dialog.
        navigator->setBackRefused(route);
    }
    // open() returns at once, so the coroutine can suspend below while the event loop goes on
    // serving the panel's requests. Any result but Accepted gives false.
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(dialog.data());
    co_return co_await std::move(answering) == QDialog::Accepted;
}

}  // namespace korvelan
