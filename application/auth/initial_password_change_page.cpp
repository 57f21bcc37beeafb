/*
 * Has the user replace a password and then sign in again. change() validates the three texts,
 * posts the change and logs out, in that order; if the post fails the form is freed for another
 * try, and if only the logout fails the session is dropped on the client instead. signOut() leaves
 * without a change. Both share one busy flag and end in the logout callback, which is expected to
 * replace the page. The page sends typed text to the controller through edit() and redraws itself
 * on changed().
 */
#include "application/auth/initial_password_change_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "application/account/password_rules.h"
#include "application/api/korvelan_api.h"
#include "application/components/api_error_text.h"
#include "application/components/form_layout.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"

namespace korvelan {

// The key serves as the input's object name, as its key for the secret's visibility and, with
// "-note" added, as the name of its note.
QString InitialPasswordChangeController::keyOf(Field field) {
    switch (field) {
    case Field::Current:
        return QStringLiteral("initial-current-password");
    case Field::New:
        return QStringLiteral("initial-new-password");
    case Field::Confirm:
        return QStringLiteral("initial-confirm-password");
    }
    return QString();
}

// One text covers the three fields, so every marked field shows the same words. It is translated
// at each call, which lets a redraw follow a change of language.
QString InitialPasswordChangeController::formMessage() {
    return korvelan::tr(
        "Comprueba la contraseña actual y repite la nueva (mínimo 8 caracteres, con mayúscula, minúscula y número).");
}

InitialPasswordChangeController::InitialPasswordChangeController(KorvelanApi& api, LogoutCallback onLogout,
                                                                 QObject* parent)
    : QObject(parent), _api(api), _onLogout(std::move(onLogout)) {
    connect(&_secrets, &SecretVisibility::changed, this, &InitialPasswordChangeController::changed);
}

// Stores the text and nothing more. The marks from the last validate() stay while the user
// corrects a field, until the next change() judges all three again.
void InitialPasswordChangeController::edit(Field field, const QString& text) { _texts[index(field)] = text; }

QString InitialPasswordChangeController::fieldError(Field field) const {
    return _failed[index(field)] ? formMessage() : QString();
}

// Sets all three marks instead of stopping at the first failure, so one press shows every field to
// correct. If the new password is refused by the rules but repeated exactly, the marks are false,
// true, false: the repeat is judged only against the new text.
bool InitialPasswordChangeController::validate() {
    const QString& current = _texts[index(Field::Current)];
    const QString& fresh = _texts[index(Field::New)];
    // A current password of spaces is the service's to judge.
    _failed[index(Field::Current)] = current.isEmpty();
    _failed[index(Field::New)] = !validNewPassword(fresh);
    // Compared without trimming, so a trailing space in one of the two is a mismatch.
    _failed[index(Field::Confirm)] = _texts[index(Field::Confirm)] != fresh;
    return std::none_of(_failed.begin(), _failed.end(), [](bool failed) { return failed; });
}

// Needs no request, so it works when the service cannot be reached. The session is cleared before
// the callback, which therefore runs with the client already signed out.
void InitialPasswordChangeController::endSessionLocally() {
    _api.setSession(std::nullopt, std::nullopt);
    if (_onLogout) _onLogout();
}

// The busy flag stays set on every path that leaves the page, and is cleared only when the
// password was not changed and the form can be used again.
QCoro::Task<> InitialPasswordChangeController::change() {
    if (_busy) co_return;
    // The signal follows either result, since a valid form also has to lose its old marks.
    const bool valid = validate();
    emit changed();
    if (!valid) co_return;
    _busy = true;
    _error.reset();
    _secrets.hideSecrets();
    emit changed();

    // Tells a failed change from a failed logout, which land in the same catch. It is set between
    // the two requests: before it the old password still stands, after it the form has done its
    // work.
    bool passwordChanged = false;
    std::exception_ptr failure;
    try {
        Json body = Json::object();
        body["current_password"] = stdText(_texts[index(Field::Current)]);
        body["new_password"] = stdText(_texts[index(Field::New)]);
        QCoro::Task<Json> changing = _scope(_api.post(QStringLiteral("/auth/change-password"), std::move(body)));
        co_await std::move(changing);
        passwordChanged = true;
        QCoro::Task<> signingOut = _scope(_api.logout());
        co_await std::move(signingOut);
        if (_onLogout) _onLogout();
        // Leaves with the busy flag set, so nothing can be sent again while the root replaces the
        // page.
        co_return;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (passwordChanged) {
        // The current password typed here is no longer valid: staying would
        // only offer a form that cannot succeed. Back to sign-in.
        endSessionLocally();
        co_return;
    }
    try {
        // Thrown again only to sort it by type: an API error is shown through its own text,
        // another standard exception through a general one. The pointer cannot be null here,
        // because the try block above either returned or filled it.
        std::rethrow_exception(failure);
    } catch (const KorvelanApiException& e) {
        _error = apiErrorText(e);
    } catch (const std::exception&) {
        _error = UiStrings::serverError(QString());
    }
    // Reached when the change itself failed, so the typed texts are still there and the user can
    // try again.
    _busy = false;
    emit changed();
}

// The callback stands after the try block, so it runs whether the logout succeeded or failed. In
// the second case the session has been cleared on the client first.
QCoro::Task<> InitialPasswordChangeController::signOut() {
    if (_busy) co_return;
    // Never cleared: the root replaces the page.
    _busy = true;
    emit changed();
    try {
        QCoro::Task<> signingOut = _scope(_api.logout());
        co_await std::move(signingOut);
    } catch (const std::exception&) {
        // Not shown: the user asked to leave, and leaves.
        _api.setSession(std::nullopt, std::nullopt);
    }
    if (_onLogout) _onLogout();
}

InitialPasswordChangePage::InitialPasswordChangePage(KorvelanApi& api, LogoutCallback onLogout, QWidget* parent)
    : QWidget(parent), _controller(api, std::move(onLogout)) {
    theme::setUpPage(this, QStringLiteral("initial-password-page"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The title bar: no way back, only the way out.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("title-bar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(24, 12, 16, 12);
    _title = new QLabel(bar);
    _title->setObjectName(QStringLiteral("page-title"));
    _title->setFont(theme::font(22, QFont::Bold));
    _signOut = new QPushButton(bar);
    _signOut->setObjectName(QStringLiteral("initial-password-sign-out"));
    _signOut->setFlat(true);
    _signOut->setCursor(Qt::PointingHandCursor);
    _signOut->setFont(theme::font(15, QFont::DemiBold));
    barLayout->addWidget(_title, 1);
    barLayout->addWidget(_signOut);
    outer->addWidget(bar);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(theme::kFormSpacing);
    _heading = new QLabel(body);
    _heading->setObjectName(QStringLiteral("initial-password-heading"));
    _heading->setWordWrap(true);
    _heading->setFont(theme::font(18, QFont::Bold));
    _line = new QLabel(body);
    _line->setWordWrap(true);
    _line->setFont(theme::font(15));
    column->addWidget(_heading);
    column->addWidget(_line);
    // The field's number is its slot in the label, input and note arrays. retranslate() relies on
    // the order current, new, repeat, and the Enter key follows it too.
    for (const Field field : InitialPasswordChangeController::kFields) {
        const int i = static_cast<int>(field);
        auto* label = new QLabel(body);
        label->setFont(theme::font(14, QFont::Medium));
        auto* input = new QLineEdit(body);
        input->setObjectName(InitialPasswordChangeController::keyOf(field));
        input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                   Qt::ImhSensitiveData);
        label->setBuddy(input);
        _controller.secrets().attach(input, InitialPasswordChangeController::keyOf(field),
                                     [this] { return !_controller.busy(); });
        auto* note = new FieldNote(QString(), FieldNote::Kind::Helper, body);
        note->setObjectName(InitialPasswordChangeController::keyOf(field) + QStringLiteral("-note"));
        _labels[i] = label;
        _inputs[i] = input;
        _notes[i] = note;
        auto* box = new QWidget(body);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->setSpacing(6);
        boxLayout->addWidget(label);
        boxLayout->addWidget(input);
        boxLayout->addWidget(note);
        column->addWidget(box);
        connect(input, &QLineEdit::textEdited, this,
                [this, field](const QString& text) { _controller.edit(field, text); });
        connect(input, &QLineEdit::returnPressed, this, [this, i] {
            // Enter moves to the next field and submits from the last. With three inputs, slot 0
            // gives 1 < 3 and focuses slot 1, while slot 2 gives 3 < 3, which is false, and starts
            // the change.
            if (i + 1 < static_cast<int>(_inputs.size())) {
                _inputs[i + 1]->setFocus(Qt::TabFocusReason);
            } else {
                launch(_controller.change());
            }
        });
    }
    _error = new QLabel(body);
    _error->setObjectName(QStringLiteral("initial-password-error"));
    _error->setWordWrap(true);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _error->setFont(theme::font(14, QFont::DemiBold));
    column->addWidget(_error);
    _change = new QPushButton(body);
    _change->setObjectName(QStringLiteral("initial-password-change"));
    _change->setCursor(Qt::PointingHandCursor);
    column->addWidget(_change);

    auto* card = new SoftCard(body);
    auto* form = new FormLayout({card}, QMargins(16, 8, 16, 24), this);
    form->setObjectName(QStringLiteral("initial-password-form"));
    // On the form itself, after its own input rules, so that it wins over them.
    form->setStyleSheet(form->styleSheet() +
                        QStringLiteral("QLineEdit[problem=\"true\"] { border: 2px solid %1; padding: %2px %3px; }")
                            .arg(theme::kError.name())
                            .arg(FormLayout::kInputPaddingVertical - 2)
                            .arg(FormLayout::kInputPaddingHorizontal - 2));
    outer->addWidget(form, 1);

    setStyleSheet(
        QStringLiteral("#initial-password-page QLabel#page-title { color: %1; }"
                       "#initial-password-page QLabel#initial-password-error { color: %2; }"
                       "#initial-password-page QPushButton#initial-password-sign-out {"
                       " background: transparent; color: %3; border: 1px solid transparent;"
                       " border-radius: 8px; padding: 6px 12px; font-weight: 600; }"
                       "#initial-password-page QPushButton#initial-password-sign-out:focus {"
                       " border-color: %3; }"
                       "#initial-password-page QPushButton#initial-password-sign-out:disabled {"
                       " color: %4; }"
                       "#initial-password-page QPushButton#initial-password-change:focus {"
                       " border: 2px solid %1; }")
            .arg(theme::kInk.name(), theme::kError.name(), theme::kPrimary.name(), theme::kInkDisabled.name()));

    connect(_signOut, &QPushButton::clicked, this, [this] { launch(_controller.signOut()); });
    connect(_change, &QPushButton::clicked, this, [this] { launch(_controller.change()); });
    connect(&_controller, &InitialPasswordChangeController::changed, this, &InitialPasswordChangePage::render);
    UiStrings::localized(this, [this] { retranslate(); });
}

// Puts the cursor in the first field, but leaves the focus alone when it is already on a widget
// inside the page, so showing the page again does not pull the user out of a later field. Focus
// elsewhere in the window, or none, moves to the first field.
void InitialPasswordChangePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const QWidget* focused = window()->focusWidget();
    if (!focused || !isAncestorOf(focused)) _inputs[0]->setFocus(Qt::OtherFocusReason);
}

QLineEdit* InitialPasswordChangePage::input(Field field) const { return _inputs[static_cast<int>(field)]; }

// The text of the change button is missing here because it depends on the busy flag; render() sets
// it.
void InitialPasswordChangePage::retranslate() {
    _title->setText(korvelan::tr("Cambiar contraseña"));
    setShownText(_signOut, korvelan::tr("Cerrar sesión"));
    _heading->setText(korvelan::tr("Cambia la contraseña inicial para acceder a Korvelan."));
    _line->setText(korvelan::tr("Después tendrás que volver a iniciar sesión en tus dispositivos."));
    setShownText(_labels[0], korvelan::tr("Contraseña actual"));
    setShownText(_labels[1], korvelan::tr("Nueva contraseña"));
    setShownText(_labels[2], korvelan::tr("Repetir nueva contraseña"));
    render();
}

void InitialPasswordChangePage::render() {
    const bool busy = _controller.busy();
    _signOut->setEnabled(!busy);
    for (const Field field : InitialPasswordChangeController::kFields) {
        const int i = static_cast<int>(field);
        const QString error = _controller.fieldError(field);
        // The new password's note is the rule until the rule is broken.
        const QString note = !error.isEmpty() ? error : field == Field::New ? newPasswordHint() : QString();
        _notes[i]->setKind(error.isEmpty() ? FieldNote::Kind::Helper : FieldNote::Kind::Error);
        _notes[i]->setText(note);
        _notes[i]->setVisible(!note.isEmpty());
        // Read-only instead of disabled: a disabled input would lose the keyboard focus, and the
        // user would have to find the field again after a failed request.
        _inputs[i]->setReadOnly(busy);
        // The style rule for problem="true" is not applied again by itself when a dynamic property
        // changes, hence the unpolish and polish. They run only when the mark really changes; a
        // property not yet set reads as false, so the first redraw without errors skips them.
        if (_inputs[i]->property("problem").toBool() != !error.isEmpty()) {
            _inputs[i]->setProperty("problem", !error.isEmpty());
            _inputs[i]->style()->unpolish(_inputs[i]);
            _inputs[i]->style()->polish(_inputs[i]);
        }
        if (auto* toggle = _inputs[i]->findChild<QToolButton*>()) toggle->setEnabled(!busy);
    }
    const QString error = _controller.error().value_or(QString());
    _error->setText(error);
    _error->setVisible(!error.isEmpty());
    // The button doubles as the progress sign, since this page has no bar for a running request.
    setShownText(_change, busy ? korvelan::tr("Guardando…") : korvelan::tr("Cambiar contraseña"));
    _change->setEnabled(!busy);
}

}  // namespace korvelan
