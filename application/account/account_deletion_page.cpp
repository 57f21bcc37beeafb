/*
 * Takes an account deletion from the request form to its receipt. The form page hands each edit to
 * its controller, which checks the input and runs the deletion as one coroutine: store a fresh
 * token, send the request, then erase the device's data once the service has accepted. The outcome
 * comes back as a signal carrying the token and the status, and the form page answers it by
 * opening the receipt page. There a second controller reads the request's state with the token
 * alone and can retry the local erasure. In both pages the controller holds the state and emits a
 * change signal, and the widgets are redrawn from it.
 */
#include "application/account/account_deletion_page.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <memory>

#include "application/account/account_security_parts.h"
#include "application/api/device_records.h"
#include "application/api/korvelan_api.h"
#include "application/components/form_layout.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// Must stay a multiple of four, because the token is filled in whole 32-bit words: 32 bytes are 8
// words.
constexpr int kTokenBytes = 32;

struct DeletionOutcome {
    // The key to the request's state at the service; the receipt page displays it and uses it for
    // later reads.
    QString token;
    // The service's reply plus one key added on the device, which tells whether the local erasure
    // is still to be done.
    Json shown;
};

// A failure of the deletion flow, and whether the service's acceptance had
// already come (the password is spent then).
struct DeletionFailed : std::exception {
    // The original exception, kept whole so that the controller can turn it into the text the user
    // sees.
    std::exception_ptr failure;
    // True from the moment a reply or an answered status read has come. A failure of the local
    // erasure therefore arrives with true, and a failed store or send with false.
    bool afterReply = false;
    const char* what() const noexcept override { return "account deletion failed"; }
};

// The deletion as one piece of work that does not depend on the page: the
// new token is stored, the request sent, and the device's data erased once
// the service has accepted it.
QCoro::Task<DeletionOutcome> runAccountDeletion(KorvelanApi& api, std::optional<QString> memberId, Json body) {
    // A new token for each run, so a later answer for it can only concern this attempt and not an
    // earlier one.
    const QString token = makeDeletionReceiptToken();
    bool afterReply = false;
    try {
        // Kept before anything is sent: whatever becomes of the request, its
        // state can be read with this token.
        QCoro::Task<> storing = api.records().saveDeletionReceipt(token);
        // Awaited before the request is built. If storing fails, the exception leaves from here
        // and nothing has been sent.
        co_await std::move(storing);
        // Overwrites the empty placeholder the controller put in the body, so that the stored
        // token and the sent one are the same.
        body["receipt_token"] = stdText(token);

        // Empty means that no reply came at all, which is different from a reply that holds an
        // empty object.
        std::optional<Json> reply;
        // The failure is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and the status read below has to be awaited.
        std::exception_ptr requestFailure;
        try {
            // Only a signed-in member goes through the session's endpoint. Without a member id the
            // body itself names the account by company code and user name.
            QCoro::Task<Json> sending = memberId ? api.post(QStringLiteral("/auth/account-deletion/request"), body)
                                                 : api.requestAccountDeletionSignedOut(body);
            reply = co_await std::move(sending);
        } catch (const std::exception&) {
            requestFailure = std::current_exception();
        }
        // Reached only after the handler above has run, so requestFailure is set whenever it is
        // rethrown below.
        if (!reply) {
            // The reply may have been lost after the service took the
            // request. Only the service's answer for this fresh token can say
            // so; it refuses a token it does not know, and then nothing is
            // erased and the request's own failure is what the user sees.
            try {
                QCoro::Task<Json> reading = api.accountDeletionStatus(token);
                reply = co_await std::move(reading);
            } catch (const std::exception&) {
                // The status read's own error is dropped on purpose. The outer handler wraps the
                // request's failure with afterReply still false, so the user keeps the typed
                // password for another try.
                std::rethrow_exception(requestFailure);
            }
        }
        // Set before the erasure, not after it: from here on the service has the request, whatever
        // happens on the device.
        afterReply = true;

        // The service's list decides whose data is erased, since one account can be linked to
        // several companies. A reply listing two ids erases for both, whichever of them is signed
        // in. The signed-in member is used only when the reply has no such array; an empty array
        // stays empty, and a signed-out request without a list passes no ids.
        QStringList members;
        const Json* ids = jsonMember(*reply, "member_ids");
        if (ids && ids->is_array()) {
            for (const Json& id : *ids) members.append(qText(jsonId(id)));
        } else if (memberId) {
            members.append(*memberId);
        }
        QCoro::Task<bool> erasing = api.records().finishAccountDeletion(members);
        const bool erased = co_await std::move(erasing);
        DeletionOutcome outcome{token, *reply};
        // A result of false from the erasure is not a failure here: it becomes a flag in the
        // status, and the receipt page then shows the line asking for another clean-up. Only an
        // exception ends up in the handler below.
        outcome.shown["local_cleanup_pending"] = !erased;
        co_return outcome;
    } catch (const std::exception&) {
        // Every std::exception from the steps above leaves wrapped in this one type, which is the
        // type the controller catches. Without the flag it could not tell a refused request from
        // an accepted one whose clean-up threw.
        DeletionFailed failed;
        failed.failure = std::current_exception();
        failed.afterReply = afterReply;
        throw failed;
    }
}

// Formats through ICU in the language chosen for the UI, which may differ from the system's
// language.
QString mediumDate(ServiceTime time) {
    const QString language = UiStrings::currentLanguage();
    const icu::Locale locale(language.toLatin1().constData());
    // ICU's default zone is the device's: the date is the local one.
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    if (!format) return QStringLiteral("—");
    // ICU's UDate is a count of milliseconds since 1970 held in a double. For example 86400000 is
    // midnight UTC on 2 January 1970, and a device in a zone behind UTC shows it as 1 January.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    icu::UnicodeString out;
    format->format(static_cast<UDate>(millis), out);
    // Both sides hold UTF-16 in 16-bit units, so the buffer can be read as QChar. The length is
    // passed because ICU does not promise a terminating zero, and QString copies the text before
    // the local buffer goes.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace

// 32 bytes make 44 base64 characters, the last of them one "=", so the token is 43 characters
// long. The URL alphabet uses "-" and "_" in place of "+" and "/".
QString makeDeletionReceiptToken() {
    // Left uninitialised because the next step overwrites all of it; a size that is not a multiple
    // of four would leave stray bytes at the end.
    QByteArray bytes(kTokenBytes, Qt::Uninitialized);
    // The receipt alone opens the request's state: it must not be guessable.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), kTokenBytes / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Two categories have their own label and every other value, known or not, falls to the last one,
// so a new category from the service still gets a line on the receipt.
QString retainedCategoryLabel(const QString& category) {
    if (category == QLatin1String("issued_transport_documents"))
        return korvelan::tr("Documentación de transporte emitida");
    if (category == QLatin1String("work_time_records")) return korvelan::tr("Registros laborales");
    return korvelan::tr("Registros de seguridad y aceptación");
}

// A missing key, a null, a value that is not a string and a string that does not parse all end in
// the same dash, so callers need no check of their own.
QString receiptDate(const Json& status, std::string_view key) {
    const Json* value = jsonMember(status, key);
    if (!value || !value->is_string()) return QStringLiteral("—");
    const std::optional<ServiceTime> time = parseServiceTime(qText(value->get<std::string>()));
    return time ? mediumDate(*time) : QStringLiteral("—");
}

// --- The request ---------------------------------------------------------------

AccountDeletionController::AccountDeletionController(KorvelanApi& api, std::optional<QString> memberId,
                                                     const QString& companyCode, const QString& username,
                                                     QObject* parent)
    : QObject(parent), _api(api), _memberId(std::move(memberId)), _companyCode(companyCode), _username(username) {}

// The page fills its inputs from here once, while it is built. The switch covers every Field, and
// the return after it only serves values outside the enum.
QString AccountDeletionController::text(Field field) const {
    switch (field) {
    case Field::CompanyCode:
        return _companyCode;
    case Field::Username:
        return _username;
    case Field::Password:
        return _password;
    }
    return QString();
}

// Emits nothing, because the text comes from the input that already shows it. A call from
// elsewhere changes what is sent but not what the input displays.
void AccountDeletionController::edit(Field field, const QString& text) {
    switch (field) {
    case Field::CompanyCode:
        _companyCode = text;
        break;
    case Field::Username:
        _username = text;
        break;
    case Field::Password:
        _password = text;
        break;
    }
}

void AccountDeletionController::setConfirmed(bool confirmed) {
    // Only a real change is announced, so setting the same value twice causes no second redraw.
    if (_confirmed == confirmed) return;
    _confirmed = confirmed;
    emit changed();
}

// Validates, marks the controller busy, runs the deletion and reports by signal. It starts from
// the button and from the Enter key alike, so the busy check is what keeps a second press from
// sending a second request.
QCoro::Task<> AccountDeletionController::request() {
    if (_busy) co_return;
    // A signed-in member is already identified. Otherwise both names must hold more than spaces:
    // the company code "  " fails even when the user name is filled in.
    const bool named = signedIn() || (!_companyCode.trimmed().isEmpty() && !_username.trimmed().isEmpty());
    // The password is tested and sent as typed, without trimming, because spaces can be part of
    // it. With these checks failed nothing is sent and the controller is never marked busy.
    if (_password.isEmpty() || !_confirmed || !named) {
        _error = korvelan::tr("Comprueba la contraseña y confirma la eliminación.");
        emit changed();
        co_return;
    }
    // Set before the first suspension, so no other event can start a second request in between.
    _busy = true;
    _error.reset();
    emit changed();

    Json body = Json::object();
    body["current_password"] = stdText(_password);
    body["confirm"] = true;
    body["receipt_token"] = "";  // made when the request goes out
    // The names are added only for a signed-out request; with a member id they are left out even
    // if the fields hold text.
    if (!_memberId) {
        body["company_code"] = stdText(_companyCode.trimmed());
        body["username"] = stdText(_username.trimmed());
    }
    try {
        // Once sent, the request and the erasure it leads to run to their
        // end even if the page goes meanwhile.
        QCoro::Task<DeletionOutcome> deleting = _scope(runAccountDeletion(_api, _memberId, std::move(body)));
        const DeletionOutcome outcome = co_await std::move(deleting);
        // Cleared here and, through the signal, in the input as well. The redraw does not write
        // texts back into the inputs, so emptying only the controller's copy would leave the
        // password on screen.
        _password.clear();
        emit passwordCleared();
        _busy = false;
        emit changed();
        // Emitted last, with the busy state already ended, because the page reacts to it by
        // navigating away.
        emit accepted(outcome.token, outcome.shown);
        co_return;
    } catch (const DeletionFailed& failed) {
        // Without the service's acceptance the password stays typed, so the user can correct
        // something or try again. After it the password is spent and must go, although an error is
        // shown.
        if (failed.afterReply) {
            _password.clear();
            emit passwordCleared();
        }
        _error = account_parts::failureText(failed.failure);
    }
    // Reached only after a failure, since success returns above. It makes the inputs and the
    // button usable again and shows the error.
    _busy = false;
    emit changed();
}

// Builds the form, fills the inputs from the controller and then connects the signals. The member
// id decides which inputs are shown; with one, only the password is asked for.
AccountDeletionPage::AccountDeletionPage(KorvelanApi& api, std::optional<QString> memberId, const QString& companyCode,
                                         const QString& username, Navigator* navigator, QWidget* parent)
    : QWidget(parent), _controller(api, std::move(memberId), companyCode, username), _api(api), _navigator(navigator) {
    const QString pageName = QStringLiteral("account-deletion-page");
    theme::setUpPage(this, pageName);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const account_parts::TitleBar bar = account_parts::makeTitleBar(this, navigator, QStringLiteral("deletion-back"));
    _back = bar.back;
    _title = bar.title;
    outer->addWidget(bar.bar);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(theme::kFormSpacing);
    for (QLabel*& line : _lines) {
        line = account_parts::textLine(body);
        column->addWidget(line);
    }
    // In the order of the Field enum, because input() uses the enum value as the index. The labels
    // set in retranslate() rely on the same order.
    const Field fields[] = {Field::CompanyCode, Field::Username, Field::Password};
    const char* names[] = {"deletion-company-code", "deletion-username", "deletion-password"};
    for (int i = 0; i < 3; ++i) {
        _labels[i] = new QLabel;
        _inputs[i] = new QLineEdit;
        _inputs[i]->setObjectName(QString::fromLatin1(names[i]));
        _inputs[i]->setText(_controller.text(fields[i]));
        QWidget* box = account_parts::labelledInput(body, _labels[i], _inputs[i]);
        column->addWidget(box);
        if (i == 0) _companyBox = box;
        if (i == 1) _usernameBox = box;
        const Field field = fields[i];
        // textEdited reports only typing by the user. setText() and clear() do not raise it, so
        // prefilling or emptying an input does not come back as an edit.
        connect(_inputs[i], &QLineEdit::textEdited, this,
                [this, field](const QString& text) { _controller.edit(field, text); });
    }
    QLineEdit* password = _inputs[2];
    password->setEchoMode(QLineEdit::Password);
    password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                  Qt::ImhSensitiveData);
    // The boxes are hidden, not left out, so the inputs keep their indexes in both cases.
    _companyBox->setVisible(!_controller.signedIn());
    _usernameBox->setVisible(!_controller.signedIn());
    _confirm = new QCheckBox(body);
    _confirm->setObjectName(QStringLiteral("deletion-confirm"));
    _confirm->setCursor(Qt::PointingHandCursor);
    column->addWidget(_confirm);
    _error = account_parts::errorLine(body, QStringLiteral("deletion-error"));
    column->addWidget(_error);
    _submit = new QPushButton(body);
    _submit->setObjectName(QStringLiteral("deletion-submit"));
    _submit->setCursor(Qt::PointingHandCursor);
    _submit->setIcon(deleteIcon(theme::kOnAccent));
    _submit->setIconSize(QSize(20, 20));
    column->addWidget(_submit);

    auto* form = new FormLayout({new SoftCard(body)}, QMargins(16, 8, 16, 24), this);
    form->setObjectName(QStringLiteral("deletion-form"));
    outer->addWidget(form, 1);
    // On the form itself, after its own button rules, so that the dark red wins.
    form->setStyleSheet(form->styleSheet() +
                        QStringLiteral("QPushButton#deletion-submit { background: %1; color: %2; }"
                                       "QPushButton#deletion-submit:disabled { background: %3; color: %4; }"
                                       "QPushButton#deletion-submit:focus { border: 2px solid %5; }")
                            .arg(theme::kError.name(), theme::kOnAccent.name(), theme::kBusyFill.name(),
                                 theme::kBusyInk.name(), theme::kInk.name()));
    setStyleSheet(account_parts::pageStyleSheet(pageName));

    connect(_confirm, &QCheckBox::toggled, this, [this](bool on) { _controller.setConfirmed(on); });
    connect(_submit, &QPushButton::clicked, this, [this] { launch(_controller.request()); });
    connect(password, &QLineEdit::returnPressed, this, [this] { launch(_controller.request()); });
    connect(&_controller, &AccountDeletionController::changed, this, &AccountDeletionPage::render);
    // Clears the visible text when the controller has dropped its copy.
    connect(&_controller, &AccountDeletionController::passwordCleared, password, &QLineEdit::clear);
    connect(&_controller, &AccountDeletionController::accepted, this, &AccountDeletionPage::openReceipt);
    // The labels and button texts are set in retranslate() alone, so a change of language goes
    // through the same code as any other setting of the texts.
    UiStrings::localized(this, [this] { retranslate(); });
}

// Valid only while the enum's values run from 0 in the order the inputs were made.
QLineEdit* AccountDeletionPage::input(Field field) const { return _inputs[static_cast<int>(field)]; }

void AccountDeletionPage::openReceipt(const QString& token, const Json& status) {
    // Without a navigator the accepted signal opens no page here; the token and status are still
    // available to other listeners of the controller.
    if (!_navigator) return;
    // Behind the receipt is the first page: after the erasure, sign-in.
    QPointer<Navigator> navigator = _navigator;
    navigator->popToFirst();
    navigator->push(new DeletionReceiptPage(_api, token, status, navigator));
}

// Ends in render() because the submit button's text depends on the busy state as well as on the
// language.
void AccountDeletionPage::retranslate() {
    setShownText(_back, korvelan::tr("Volver"));
    _title->setText(korvelan::tr("Eliminar mi cuenta"));
    _lines[0]->setText(
        korvelan::tr("Esta solicitud elimina tu cuenta y tus datos personales. Tu acceso se revoca y la jornada "
                     "termina. El proceso puede tardar hasta 30 días."));
    _lines[1]->setText(korvelan::tr("Esto afecta a todas las empresas vinculadas a esta cuenta."));
    _lines[2]->setText(korvelan::tr(
        "Los documentos de transporte emitidos y los registros laborales o de seguridad que deban conservarse "
        "legalmente se revisan por separado. Recibirás un justificante con el estado de la solicitud."));
    setShownText(_labels[0], korvelan::tr("Código de empresa"));
    setShownText(_labels[1], korvelan::tr("Usuario"));
    setShownText(_labels[2], korvelan::tr("Contraseña actual"));
    setShownText(_confirm, korvelan::tr("Confirmo que quiero eliminar mi cuenta."));
    render();
}

// Derives the enabled state, the error line and the button's text from the controller. It leaves
// the input texts alone, so a redraw does not disturb typing.
void AccountDeletionPage::render() {
    const bool busy = _controller.busy();
    // The body is built when the request starts, so an edit made during it would not be sent; the
    // inputs are locked until it ends.
    for (QLineEdit* input : _inputs) input->setEnabled(!busy);
    _confirm->setEnabled(!busy);
    account_parts::showLine(_error, _controller.error().value_or(QString()));
    setShownText(_submit, busy ? korvelan::tr("Guardando…") : korvelan::tr("Solicitar la eliminación"));
    _submit->setEnabled(!busy);
}

// --- The receipt -------------------------------------------------------------------

DeletionReceiptController::DeletionReceiptController(KorvelanApi& api, QString receiptToken,
                                                     std::optional<Json> initialStatus, QObject* parent)
    : QObject(parent), _api(api), _token(std::move(receiptToken)), _status(std::move(initialStatus)) {}

// False as long as no status is held. The key is set on the device, by the deletion and by
// cleanUp().
bool DeletionReceiptController::cleanupPending() const {
    return _status && readBool(*_status, "local_cleanup_pending");
}

// Reads the state with the token alone, so it works without a session. It runs when the user asks,
// and by itself when the page opens without a status.
QCoro::Task<> DeletionReceiptController::readStatus() {
    if (_busy) co_return;
    _busy = true;
    emit changed();
    try {
        QCoro::Task<Json> reading = _scope(_api.accountDeletionStatus(_token));
        Json status = co_await std::move(reading);
        _status = std::move(status);
        // The error goes only after a successful read. A failed one keeps the last known status on
        // the page and shows the error beside it.
        _error.reset();
    } catch (const std::exception&) {
        _error = account_parts::failureText(std::current_exception());
    }
    _busy = false;
    emit changed();
}

// Retries only the erasure on this device; no new deletion request is sent.
QCoro::Task<> DeletionReceiptController::cleanUp() {
    QCoro::Task<bool> erasing = _scope(_api.records().retryLocalAccountErasure());
    const bool done = co_await std::move(erasing);
    // Works on a copy of the current status and changes one key, so the dates and the state
    // already shown are kept.
    Json status = _status.value_or(Json::object());
    status["local_cleanup_pending"] = !done;
    _status = std::move(status);
    emit changed();
}

// Opened with the accepted status after a deletion, or without one, in which case the page fetches
// it itself.
DeletionReceiptPage::DeletionReceiptPage(KorvelanApi& api, QString receiptToken, std::optional<Json> initialStatus,
                                         Navigator* navigator, QWidget* parent)
    : QWidget(parent), _controller(api, std::move(receiptToken), std::move(initialStatus)) {
    const QString pageName = QStringLiteral("deletion-receipt-page");
    theme::setUpPage(this, pageName);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const account_parts::TitleBar bar = account_parts::makeTitleBar(this, navigator, QStringLiteral("receipt-back"));
    _back = bar.back;
    _title = bar.title;
    outer->addWidget(bar.bar);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(theme::kFormSpacing);
    _progress = new QProgressBar(body);
    _progress->setObjectName(QStringLiteral("receipt-progress"));
    // Equal minimum and maximum make Qt show a moving busy bar, as the length of a status read is
    // not known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);
    _cleanupLine = account_parts::textLine(body, QStringLiteral("receipt-cleanup-line"));
    column->addWidget(_cleanupLine);
    _cleanup = new QPushButton(body);
    _cleanup->setObjectName(QStringLiteral("receipt-cleanup"));
    _cleanup->setProperty("outlined", true);
    _cleanup->setCursor(Qt::PointingHandCursor);
    column->addWidget(_cleanup);

    // Holds the lines that need a status, so that one call hides them all while there is none.
    _statusBox = new QWidget(body);
    auto* statusColumn = new QVBoxLayout(_statusBox);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    statusColumn->setSpacing(6);
    _heading = account_parts::textLine(_statusBox, QStringLiteral("receipt-heading"), 18);
    _heading->setFont(theme::font(18, QFont::Bold));
    _due = account_parts::textLine(_statusBox, QStringLiteral("receipt-due"));
    _completed = account_parts::textLine(_statusBox, QStringLiteral("receipt-completed"));
    _retained = account_parts::textLine(_statusBox, QStringLiteral("receipt-retained"));
    _review = account_parts::textLine(_statusBox, QStringLiteral("receipt-review"));
    for (QLabel* line : {_heading, _due, _completed, _retained, _review}) statusColumn->addWidget(line);
    column->addWidget(_statusBox);

    _keepLine = account_parts::textLine(body, QStringLiteral("receipt-keep-line"));
    column->addWidget(_keepLine);
    _token = account_parts::textLine(body, QStringLiteral("receipt-token"));
    _token->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 11));
    _token->setText(_controller.token());
    // Lets the user select the token by hand as well as copy it with the button.
    _token->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(_token);
    _copy = new QPushButton(body);
    _copy->setObjectName(QStringLiteral("receipt-copy"));
    _copy->setFlat(true);
    _copy->setCursor(Qt::PointingHandCursor);
    _copy->setIcon(copyIcon(theme::kPrimary));
    _copy->setIconSize(QSize(20, 20));
    column->addWidget(_copy, 0, Qt::AlignLeft);
    _read = new QPushButton(body);
    _read->setObjectName(QStringLiteral("receipt-read"));
    _read->setCursor(Qt::PointingHandCursor);
    column->addWidget(_read);
    _error = account_parts::errorLine(body, QStringLiteral("receipt-error"));
    column->addWidget(_error);

    auto* form = new FormLayout({new SoftCard(body)}, QMargins(16, 8, 16, 24), this);
    form->setObjectName(QStringLiteral("receipt-form"));
    outer->addWidget(form, 1);
    setStyleSheet(account_parts::pageStyleSheet(pageName) +
                  QStringLiteral("#%1 QProgressBar { border: none; background: %2; }"
                                 "#%1 QProgressBar::chunk { background: %3; }")
                      .arg(pageName, theme::kProgressTrack.name(), theme::kPrimary.name()));

    connect(_cleanup, &QPushButton::clicked, this, [this] { launch(_controller.cleanUp()); });
    connect(_copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(_controller.token()); });
    connect(_read, &QPushButton::clicked, this, [this] { launch(_controller.readStatus()); });
    connect(&_controller, &DeletionReceiptController::changed, this, &DeletionReceiptPage::render);
    UiStrings::localized(this, [this] { retranslate(); });
    // Comes after the connections because a QCoro task starts running when it is called:
    // readStatus() emits its first change at once, and render() must already be listening to show
    // the progress bar.
    if (!_controller.status()) launch(_controller.readStatus());
}

void DeletionReceiptPage::retranslate() {
    setShownText(_back, korvelan::tr("Volver"));
    _title->setText(korvelan::tr("Justificante de eliminación"));
    _cleanupLine->setText(
        korvelan::tr("La solicitud está registrada. Reintenta la limpieza de los archivos de este dispositivo."));
    setShownText(_cleanup, korvelan::tr("Limpiar archivos de este dispositivo"));
    _keepLine->setText(korvelan::tr("Conserva este código privado para consultar el estado sin iniciar sesión."));
    setShownText(_copy, korvelan::tr("Copiar justificante"));
    setShownText(_read, korvelan::tr("Consultar estado"));
    render();
}

// Redraws the whole receipt from the controller. The status lines are worked out only when there
// is a status; otherwise their box is hidden and old texts in it do not matter.
void DeletionReceiptPage::render() {
    const DeletionReceiptController& c = _controller;
    _progress->setVisible(c.busy());
    _cleanupLine->setVisible(c.cleanupPending());
    _statusBox->setVisible(c.status().has_value());
    if (c.status()) {
        const Json& status = *c.status();
        const std::string state = readText(status, "status");
        // Any state other than the two named ones, a missing one included, reads as a request
        // received, so an unfamiliar value never announces a finished deletion.
        _heading->setText(state == "completed"    ? korvelan::tr("Cuenta eliminada")
                          : state == "processing" ? korvelan::tr("Eliminación en proceso")
                                                  : korvelan::tr("Solicitud recibida"));
        _due->setText(korvelan::tr("Plazo de tramitación: {0}", {receiptDate(status, "due_at")}));
        // Decides whether a line is shown at all, apart from whether its date can be read: a null
        // "completed_at" hides the line, while an unreadable string shows "Completada: —".
        const auto present = [&status](std::string_view key) {
            const Json* value = jsonMember(status, key);
            return value && !value->is_null();
        };
        account_parts::showLine(_completed, present("completed_at")
                                                ? korvelan::tr("Completada: {0}", {receiptDate(status, "completed_at")})
                                                : QString());
        // Each entry becomes a label, and the labels are joined with commas into one line. For
        // example "work_time_records" alone gives "Registros laborales"; with no array or an empty
        // one the line gets no text.
        QStringList kept;
        const Json* categories = jsonMember(status, "retained_categories");
        if (categories && categories->is_array()) {
            for (const Json& entry : *categories) kept.append(retainedCategoryLabel(qText(jsonText(entry))));
        }
        account_parts::showLine(_retained, kept.isEmpty() ? QString()
                                                          : korvelan::tr("Datos conservados por obligación legal: {0}",
                                                                         {kept.join(QStringLiteral(", "))}));
        account_parts::showLine(
            _review, present("retention_review_at")
                         ? korvelan::tr("Revisión de conservación: {0}", {receiptDate(status, "retention_review_at")})
                         : QString());
    }
    _read->setEnabled(!c.busy());
    account_parts::showLine(_error, c.error().value_or(QString()));
}

}  // namespace korvelan
