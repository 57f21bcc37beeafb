/*
 * Takes a contractor from an invitation link or code to a signed-in session. check() fetches a
 * preview of the invitation, and join() refuses to run without one; join() then creates the
 * account, keeps the company code from the reply and signs in with it. The controller holds the
 * typed texts, the preview, the message and a busy flag that lets one of the two run at a time. It
 * signals changes of state with changed(), on which the page redraws itself from the controller,
 * while typed text goes back through edit().
 */
#include "application/auth/contractor_join_page.h"
#include "application/account/account_security_parts.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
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
#include "platform/ui/bring_into_view.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// The "codigo" of a text read as a link, when it has one.
std::optional<QString> codeOfLink(const QString& text) {
    // A bare code such as AB12 is also a valid relative URL, so validity alone proves nothing; the
    // missing query item is what tells it from a link.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QUrlQuery query(url);
    // Present but empty differs from absent: "codigo=" gives an empty string, which ends the
    // search in invitationCode(). Percent codes are decoded, so "codigo=AB%2D1" gives "AB-1".
    if (!query.hasQueryItem(QStringLiteral("codigo"))) return std::nullopt;
    return query.queryItemValue(QStringLiteral("codigo"), QUrl::FullyDecoded);
}

}  // namespace

QString ContractorJoinController::keyOf(Field field) {
    switch (field) {
    case Field::Invitation:
        return QStringLiteral("join-invitation");
    case Field::Name:
        return QStringLiteral("join-name");
    case Field::Username:
        return QStringLiteral("join-username");
    case Field::Password:
        return QStringLiteral("join-password");
    case Field::Telephone:
        return QStringLiteral("join-telephone");
    case Field::Plate:
        return QStringLiteral("join-plate");
    }
    return QString();
}

// The result may be empty, or a whole link when neither its query nor its fragment holds a code;
// that text is then sent to the service as it stands.
QString ContractorJoinController::invitationCode(const QString& text) {
    const QString trimmed = text.trimmed();
    if (const std::optional<QString> code = codeOfLink(trimmed)) return *code;
    // Covers links whose route stands after the '#'. In "/app#/alta?codigo=AB12" the URL has no
    // query of its own, because the '?' follows the '#'; the fragment "/alta?codigo=AB12" is read
    // as a URL in turn and gives AB12. An empty fragment is an invalid URL and yields nothing.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString fragment = url.isValid() ? url.fragment(QUrl::FullyDecoded) : QString();
    if (const std::optional<QString> code = codeOfLink(fragment)) return *code;
    return trimmed;
}

ContractorJoinController::ContractorJoinController(KorvelanApi& api, LoginCallback onLogin, QString initialCode,
                                                   std::function<void()> closeAboveFirst, QObject* parent)
    : QObject(parent), _api(api), _onLogin(std::move(onLogin)), _closeAboveFirst(std::move(closeAboveFirst)) {
    _texts[index(Field::Invitation)] = std::move(initialCode);
    connect(&_secrets, &SecretVisibility::changed, this, &ContractorJoinController::changed);
}

// Once an account was created here, an open session no longer counts as another one, so it neither
// raises the notice nor blocks a repeated join().
bool ContractorJoinController::otherSessionOpen() const { return _api.signedIn() && !accountCreated(); }

// After the account exists the other fields are locked. The username has to stay as it was
// registered, because a repeated sign-in reads it from the form again; the password is read again
// too, and stays open.
bool ContractorJoinController::fieldEnabled(Field field) const {
    return !_busy && (!accountCreated() || field == Field::Password);
}

void ContractorJoinController::setMessage(std::optional<QString> message) {
    _message = std::move(message);
    emit changed();
}

// While busy, or with an empty code, it returns without a message. A failed request leaves the
// preview empty, so the rest of the form stays hidden.
QCoro::Task<> ContractorJoinController::check() {
    const QString code = invitationCode(text(Field::Invitation));
    if (_busy || code.isEmpty()) co_return;
    // Set before the first suspension: the event loop goes on during the request, and a second
    // click or Enter must meet the test above.
    _busy = true;
    _message.reset();
    // The earlier preview goes before the new request, or a refused code would leave the previous
    // company on show and join() allowed.
    _preview.reset();
    emit changed();
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> checking = _scope(_api.previewContractorInvitation(code));
        const Json reply = co_await std::move(checking);
        _preview = reply;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) _message = apiErrorText(failure);
    _busy = false;
    emit changed();
}

// The password goes out exactly as typed, since spaces in it count, while the username is trimmed;
// the sign-in in join() treats both the same way, and the two must agree. The plate is also
// upper-cased: " 1234 bcd " becomes "1234 BCD", with its inner space kept.
Json ContractorJoinController::joinBody() const {
    Json body = Json::object();
    body["code"] = stdText(invitationCode(text(Field::Invitation)));
    body["full_name"] = stdText(text(Field::Name).trimmed());
    body["username"] = stdText(text(Field::Username).trimmed());
    body["password"] = stdText(text(Field::Password));
    body["preferred_language"] = stdText(UiStrings::currentLanguage());
    body["telephone"] = stdText(text(Field::Telephone).trimmed());
    body["plate"] = stdText(text(Field::Plate).trimmed().toUpper());
    return body;
}

// Works in two stages with _companyCode as the mark between them: while it is unset the account is
// created first, and once it is set the call goes straight to the sign-in. One button therefore
// serves the first try and the repeat.
QCoro::Task<> ContractorJoinController::join() {
    if (_busy || !_preview) co_return;
    if (otherSessionOpen()) {
        setMessage(QStringLiteral("Cierra la sesión actual antes de registrar otra cuenta."));
        co_return;
    }
    // Lengths are counted after trimming, as joinBody() sends them: "  A " counts 1 and is
    // refused, "Al" counts 2 and passes. A repeated sign-in goes through this test too.
    if (text(Field::Name).trimmed().size() < 2 || text(Field::Username).trimmed().size() < 3 ||
        !validNewPassword(text(Field::Password))) {
        setMessage(QStringLiteral(
            "Completa nombre, usuario y contraseña de al menos 8 caracteres, con mayúscula, minúscula y número."));
        co_return;
    }
    _busy = true;
    _message.reset();
    _secrets.hideSecrets();
    emit changed();

    std::exception_ptr failure;
    try {
        // After a join whose sign-in failed, the account exists: only the
        // sign-in is repeated.
        if (!_companyCode) {
            QCoro::Task<Json> joining = _scope(_api.joinContractor(joinBody()));
            const Json reply = co_await std::move(joining);
            const QString code = qText(readText(reply, "company_code"));
            // Without a code there is nothing to sign in to, nor to retry.
            if (code.isEmpty()) {
                throw KorvelanApiException(KorvelanApiException::Kind::BadReply,
                                           QStringLiteral("Respuesta inesperada del servidor."));
            }
            // From here accountCreated() is true. The signal goes out before the sign-in starts,
            // so the company code is already on the page if that request fails.
            _companyCode = code;
            emit changed();
        }
        QCoro::Task<Json> signingIn =
            _scope(_api.login(*_companyCode, text(Field::Password), text(Field::Username).trimmed()));
        const Json session = co_await std::move(signingIn);
        _onLogin(session);
        // The root's screen for the new session comes forward; this page
        // goes with the pages above the first.
        if (_closeAboveFirst) _closeAboveFirst();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // After a failed sign-in _companyCode is still set, so freeing the button is enough for a
    // repeat.
    if (failure) _message = apiErrorText(failure);
    _busy = false;
    emit changed();
}

// ---------------------------------------------------------------------------
// Page

ContractorJoinPage::ContractorJoinPage(KorvelanApi& api, LoginCallback onLogin, const QString& initialCode,
                                       Navigator* navigator, QWidget* parent)
    : QWidget(parent), _navigator(navigator), _controller(api, std::move(onLogin), initialCode, [this] {
          // The pointer is tested at the call, not at construction: the navigator is optional, and
          // may be gone by the time the sign-in ends.
          if (_navigator) _navigator->popToFirst();
      }) {
    theme::setUpPage(this, QStringLiteral("contractor-join-page"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const account_parts::TitleBar bar = account_parts::makeTitleBar(this, navigator, QStringLiteral("join-back"));
    _back = bar.back;
    _title = bar.title;
    _title->setWordWrap(true);
    outer->addWidget(bar.bar);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(theme::kFormSpacing);
    const auto addLabel = [body, column](const QString& objectName, int size, QFont::Weight weight) {
        auto* label = new QLabel(body);
        label->setObjectName(objectName);
        label->setWordWrap(true);
        label->setFont(theme::font(size, weight));
        column->addWidget(label);
        return label;
    };
    _sessionNotice = addLabel(QStringLiteral("join-session-notice"), 15, QFont::DemiBold);
    _intro = addLabel(QStringLiteral("join-intro"), 15, QFont::Normal);

    // The fields, each with its label; the form's fields sit in the preview part.
    const auto makeField = [this](Field field, QWidget* parent, QVBoxLayout* layout) {
        // The field's number is its slot in both arrays. retranslate() and render() use the slots
        // of all six fields without a null test, so every field must be made before either runs.
        const int i = static_cast<int>(field);
        auto* label = new QLabel(parent);
        label->setFont(theme::font(14, QFont::Medium));
        auto* input = new QLineEdit(parent);
        input->setObjectName(ContractorJoinController::keyOf(field));
        input->setText(_controller.text(field));
        label->setBuddy(input);
        auto* box = new QWidget(parent);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->setSpacing(6);
        boxLayout->addWidget(label);
        boxLayout->addWidget(input);
        if (field == Field::Password) {
            input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                       Qt::ImhSensitiveData);
            _controller.secrets().attach(input, ContractorJoinController::keyOf(field),
                                         [this] { return !_controller.busy(); });
            _passwordHint = new FieldNote(QString(), FieldNote::Kind::Helper, box);
            _passwordHint->setObjectName(QStringLiteral("join-password-hint"));
            boxLayout->addWidget(_passwordHint);
        } else {
            input->setInputMethodHints(Qt::ImhNoPredictiveText);
        }
        layout->addWidget(box);
        _labels[i] = label;
        _inputs[i] = input;
        // textEdited reports the user's typing and not setText(), so the start text set above does
        // not come back through edit().
        connect(input, &QLineEdit::textEdited, this,
                [this, field](const QString& text) { _controller.edit(field, text); });
    };
    makeField(Field::Invitation, body, column);
    _check = new QPushButton(body);
    _check->setObjectName(QStringLiteral("join-check"));
    _check->setCursor(Qt::PointingHandCursor);
    _check->setFont(theme::font(15, QFont::DemiBold));
    column->addWidget(_check);

    // The account fields and the register button share this container, so render() shows or hides
    // them all with one call.
    _previewPart = new QWidget(body);
    auto* previewLayout = new QVBoxLayout(_previewPart);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->setSpacing(theme::kFormSpacing);
    _company = new QLabel(_previewPart);
    _company->setObjectName(QStringLiteral("join-company"));
    _company->setWordWrap(true);
    _company->setFont(theme::font(20, QFont::Bold));
    _email = new QLabel(_previewPart);
    _email->setObjectName(QStringLiteral("join-email"));
    _email->setWordWrap(true);
    _email->setFont(theme::font(15));
    previewLayout->addWidget(_company);
    previewLayout->addWidget(_email);
    for (const Field field : {Field::Name, Field::Username, Field::Password, Field::Telephone, Field::Plate}) {
        makeField(field, _previewPart, previewLayout);
    }
    _join = new QPushButton(_previewPart);
    _join->setObjectName(QStringLiteral("join-register"));
    _join->setCursor(Qt::PointingHandCursor);
    _join->setFont(theme::font(15, QFont::DemiBold));
    previewLayout->addWidget(_join);
    column->addWidget(_previewPart);

    _created = addLabel(QStringLiteral("join-created"), 15, QFont::DemiBold);
    _created->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _progress = new QProgressBar(body);
    _progress->setObjectName(QStringLiteral("join-progress"));
    // A range of 0 to 0 makes the bar show activity without a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    _message = addLabel(QStringLiteral("join-message"), 14, QFont::DemiBold);
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* card = new SoftCard(body);
    _form = new FormLayout({card}, QMargins(16, 8, 16, 24), this);
    _form->setObjectName(QStringLiteral("contractor-join-form"));
    outer->addWidget(_form, 1);

    setStyleSheet(theme::withColours(
        QStringLiteral("#contractor-join-page QLabel#page-title { color: {ink}; }"
                       "#contractor-join-page QLabel#join-message { color: {error}; }"
                       "#contractor-join-page QLabel#join-session-notice { color: {noticeInk}; }"
                       "#contractor-join-page QProgressBar { background: {chosenFill}; border: none; }"
                       "#contractor-join-page QProgressBar::chunk { background: {primary}; }"
                       "#contractor-join-page QPushButton#join-back { background: transparent; color: {primary};"
                       " border: 1px solid transparent; border-radius: 8px; padding: 6px 10px; font-weight: 600; }"
                       "#contractor-join-page QPushButton#join-back:focus { border-color: {primary}; }"
                       "#contractor-join-page QPushButton:focus { border: 2px solid {ink}; }")));

    connect(_check, &QPushButton::clicked, this, [this] { launch(_controller.check()); });
    connect(_inputs[static_cast<int>(Field::Invitation)], &QLineEdit::returnPressed, this,
            [this] { launch(_controller.check()); });
    connect(_join, &QPushButton::clicked, this, [this] { launch(_controller.join()); });
    connect(&_controller, &ContractorJoinController::changed, this, &ContractorJoinPage::render);
    UiStrings::localized(this, [this] { retranslate(); });

    // A link that brought a code is checked once, after the first frame.
    if (!initialCode.isEmpty()) {
        // The timer is bound to the page, so the call is dropped if the page is destroyed before
        // the event loop reaches it.
        QTimer::singleShot(0, this, [this] { launch(_controller.check()); });
    }
}

// Sets the texts that depend on the language alone, then leaves those that also depend on the
// state, such as the company line, to render().
void ContractorJoinPage::retranslate() {
    setShownText(_back, korvelan::tr("Volver"));
    _title->setText(korvelan::tr("Acceso de autónomos"));
    _sessionNotice->setText(
        korvelan::tr("Tienes una sesión abierta. Vuelve y cierra la sesión antes de usar otra invitación."));
    _intro->setText(
        korvelan::tr("Solo puedes incorporarte mediante una invitación de tu empresa. La documentación "
                     "debe ser aprobada antes de acceder a viajes."));
    setShownText(_labels[static_cast<int>(Field::Invitation)], korvelan::tr("Enlace o código de invitación"));
    setShownText(_labels[static_cast<int>(Field::Name)], korvelan::tr("Nombre y apellidos"));
    setShownText(_labels[static_cast<int>(Field::Username)], korvelan::tr("Usuario"));
    setShownText(_labels[static_cast<int>(Field::Password)], korvelan::tr("Contraseña (8+ caracteres)"));
    setShownText(_labels[static_cast<int>(Field::Telephone)], korvelan::tr("Teléfono"));
    setShownText(_labels[static_cast<int>(Field::Plate)], korvelan::tr("Matrícula del camión"));
    setShownText(_check, korvelan::tr("Comprobar invitación"));
    setShownText(_join, korvelan::tr("Registrarme y completar documentación"));
    render();
}

void ContractorJoinPage::render() {
    const ContractorJoinController& c = _controller;
    _sessionNotice->setVisible(c.otherSessionOpen());
    // check() does not itself test for a created account. The disabled button here and the
    // disabled invitation input below keep it from running then; it would clear the preview, and
    // with it hide the register button that repeats the sign-in.
    _check->setEnabled(!c.busy() && !c.accountCreated());
    for (const Field field : ContractorJoinController::kFields) {
        _inputs[static_cast<int>(field)]->setEnabled(c.fieldEnabled(field));
    }
    if (auto* toggle = input(Field::Password)->findChild<QToolButton*>()) toggle->setEnabled(!c.busy());
    _passwordHint->setText(newPasswordHint());

    _previewPart->setVisible(c.preview().has_value());
    if (c.preview()) {
        _company->setText(korvelan::tr("Empresa: {0}", {qText(readText(*c.preview(), "company_name"))}));
        _email->setText(korvelan::tr("Correo invitado: {0}", {qText(readText(*c.preview(), "email"))}));
    }
    // Stays enabled after the account exists, since pressing it again repeats the sign-in. Without
    // a preview its hidden container keeps it out of reach.
    _join->setEnabled(!c.busy());

    _created->setVisible(c.accountCreated());
    if (c.companyCode()) {
        _created->setText(
            korvelan::tr("Cuenta creada. Código de empresa: {0}. Si falla la conexión, pulsa de nuevo para acceder.",
                         {*c.companyCode()}));
    }
    _progress->setVisible(c.busy());
    const QString message = c.message() ? UiStrings::serverError(*c.message()) : QString();
    // Has to be worked out before the label is overwritten. A redraw with the same message does
    // not scroll again, so the page stays where the user left it. An error that returns after a
    // new request does count as new, because the redraw at the start of that request emptied the
    // label.
    const bool fresh = !message.isEmpty() && message != _message->text();
    _message->setText(message);
    _message->setVisible(!message.isEmpty());
    // A new message may appear below the window: it is brought into view
    // once laid out.
    if (fresh) bringIntoView(_message);
}

}  // namespace korvelan
