/*
 * Covers both ends of an urgent message. On the receiving side the inbox polls, picks one pending
 * element, and either opens a dialog that stays until it is acknowledged or runs the recovery
 * e-mail notice and acknowledges after it. On the sending side a compose dialog checks the text
 * and posts it. Both dialogs hold their state in a busy flag and an optional error, and call
 * render() after changing them, so the widgets follow that state. The busy flags are set before
 * the first await, which is what keeps a second click or tick from starting the same work twice.
 */
#include "application/app/chat/urgent_staff_messages.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/chat/chat_ids.h"
#include "application/components/api_error_text.h"
#include "application/components/chat_colours.h"
#include "application/components/foreground_poller.h"
#include "application/components/form_layout.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scroll_anchor.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace urgent_message {

// The inbox uses this text as the key of its put-off set, and both acknowledge requests put it in
// their path.
QString id(const Json& message) { return qText(readId(message, "id")); }
QString senderName(const Json& message) { return qText(readText(message, "sender_name")); }
QString body(const Json& message) { return qText(readText(message, "body")); }
QString action(const Json& message) { return qText(readText(message, "action")); }

}  // namespace urgent_message

namespace {

// The dialogs open 48 wider than this, at 608, which leaves room for their left and right margins
// of 24 each.
constexpr int kUrgentWidth = 560;

// Finished by a button, a dialog is hidden, not closed: it goes then.
std::function<void(int)> goneOnFinish(QPointer<QDialog> dialog) {
    // The guarded pointer matters because the dialog may already be destroyed when this runs.
    // deleteLater() waits for the event loop, so the dialog is not deleted inside its own
    // finishing call.
    return [dialog](int) {
        if (dialog) dialog->deleteLater();
    };
}

// A resizable content widget follows the width of the viewport, so long text wraps and scrolls
// downwards; that is why the horizontal bar can be off. The scroll area takes ownership of
// `content`.
QScrollArea* urgentScroll(QWidget* content, const QString& name) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->setMaximumWidth(kUrgentWidth);
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
    return scroll;
}

// An error without a status code gives false, so a failed connection is shown as an error and does
// not close the dialog.
bool messageGone(const KorvelanApiException& error) {
    const std::optional<int> status = error.statusCode();
    return status && (*status == 404 || *status == 410);
}

}  // namespace

// --- Urgent dialog -------------------------------------------------------------

UrgentMessageDialog::UrgentMessageDialog(KorvelanApi& api, Json message, QWidget* parent)
    : QDialog(parent), _api(api), _message(std::move(message)) {
    setObjectName(QStringLiteral("urgent-message-dialog"));
    setModal(true);
    // The customize hint lets the title stay while the close button goes. closeEvent() still has
    // to refuse close requests that come by another way, such as a keyboard shortcut.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                   ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));
    const QString title = korvelan::tr("Mensaje urgente");
    setWindowTitle(title);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QDialog#urgent-message-dialog, QWidget#urgent-content, QScrollArea#urgent-scroll "
                                 "{ background: %1; }")
                      .arg(theme::chat::urgentBackground().name()) +
                  FormLayout::formStyleSheet());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(14);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("urgent-title"));
    heading->setFont(theme::font(20, QFont::Bold));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(theme::chat::urgentAccent().name()));
    outer->addWidget(heading);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("urgent-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* sender = new WrapAnywhereLabel(urgent_message::senderName(_message), content);
    sender->setObjectName(QStringLiteral("urgent-sender"));
    sender->setFont(theme::font(15, QFont::Bold));
    sender->setWordWrap(true);
    sender->setTextFormat(Qt::PlainText);
    column->addWidget(sender);
    auto* body = new WrapAnywhereLabel(urgent_message::body(_message), content);
    body->setObjectName(QStringLiteral("urgent-body"));
    body->setFont(theme::font(20));
    body->setWordWrap(true);
    // The text was written by another person, so any markup in it is shown as typed.
    body->setTextFormat(Qt::PlainText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(body);
    // The error sits inside the scroll area, below the message, so a long one cannot push the
    // button out of the dialog.
    _errorLabel = new WrapAnywhereLabel(QString(), content);
    _errorLabel->setObjectName(QStringLiteral("urgent-error"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setFont(theme::font(14));
    _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::chat::urgentAccent().name()));
    column->addWidget(_errorLabel);
    column->addStretch(1);
    outer->addWidget(urgentScroll(content, QStringLiteral("urgent-scroll")), 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    _ok = new QPushButton(this);
    _ok->setObjectName(QStringLiteral("urgent-ok"));
    _ok->setCursor(Qt::PointingHandCursor);
    setShownText(_ok, korvelan::tr("De acuerdo"));
    actions->addWidget(_ok);
    outer->addLayout(actions);
    connect(_ok, &QPushButton::clicked, this, [this] { launch(acknowledge()); });
    resize(kUrgentWidth + 48, 320);
    // This first call hides the still empty error label.
    render();
}

void UrgentMessageDialog::render() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    _ok->setEnabled(!_acknowledging);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
}

// Success and a message that is gone both end in accept(). Any other failure is kept in _error and
// the button is enabled again, so the member can retry from the same dialog.
QCoro::Task<> UrgentMessageDialog::acknowledge() {
    if (_acknowledging) co_return;
    _acknowledging = true;
    render();
    const QString path =
        QStringLiteral("/staff/urgent-messages/") + pathSegment(urgent_message::id(_message)) + "/acknowledge";
    bool done = false;
    try {
        co_await _scope(_api.post(path, Json::object()));
        done = true;
    } catch (const KorvelanApiException& error) {
        // Already acknowledged elsewhere or withdrawn: nothing is left to
        // acknowledge, so keeping the member behind the dialog would be for good.
        if (messageGone(error)) {
            done = true;
        } else {
            _error = apiErrorText(error);
        }
    } catch (const std::exception& error) {
        _error = apiErrorText(error);
    }
    if (done) {
        // Set before accept(), so that a close event from here on passes closeEvent().
        // _acknowledging stays true on this path, which keeps the button disabled while the dialog
        // goes away.
        _closing = true;
        accept();
        co_return;
    }
    _acknowledging = false;
    render();
}

// QDialog answers Escape with reject(), which would let the member leave without acknowledging.
// Accepting the event also stops it from travelling on to the parent widget.
void UrgentMessageDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void UrgentMessageDialog::closeEvent(QCloseEvent* event) {
    if (!_closing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// --- Inbox ----------------------------------------------------------------------

const QString UrgentStaffInbox::kRecoverySnackBar = QStringLiteral(
    "Verifică e-mailul: ai primit codul firmei și linkul de confirmare. Confirmă adresa pentru a putea recupera "
    "parola.");

UrgentStaffInbox::UrgentStaffInbox(UrgentInboxInputs inputs, QObject* parent)
    : QObject(parent), _inputs(std::move(inputs)) {}

UrgentStaffInbox::~UrgentStaffInbox() { dispose(); }

// Does nothing after dispose() or when a poller already exists, so a second call cannot double the
// polling. The lifecycle and timers are dereferenced here and must not be null.
void UrgentStaffInbox::start() {
    if (_disposed || _poller) return;
    const auto run = [this] { launch(check()); };
    // The condition skips ticks while a check is running, which includes the whole time a dialog
    // is open.
    _poller = std::make_unique<ForegroundPoller>(
        kPeriod, [this] { return !_disposed && !_running && shown(); }, run, run, *_inputs.lifecycle, *_inputs.timers);
    _poller->start();
    run();
}

// Also run by the destructor, so it must bear being called twice. The flag is never reset: a later
// start() does nothing, and a handleOne() waiting for the list stops once the reply arrives.
void UrgentStaffInbox::dispose() {
    _disposed = true;
    if (_poller) _poller->dispose();
    _deferred.clear();
}

QCoro::Task<> UrgentStaffInbox::check() {
    // The poller's condition is not enough, because start() calls this directly and other code may
    // too.
    if (_disposed || _running || !_inputs.lifecycle->isForeground() || !shown() || !_inputs.api) co_return;
    _running = true;
    try {
        co_await _scope(handleOne());
    } catch (const std::exception&) {
        // Silent: the next tick asks again.
    }
    // Reached after a failure as well, since the handler above swallows it. If the flag stayed
    // set, every later check would return at once.
    _running = false;
}

// Handles at most one element of the list. Exceptions are left to check(), so a failed request
// simply ends this round.
QCoro::Task<> UrgentStaffInbox::handleOne() {
    KorvelanApi& api = *_inputs.api;
    const QString pendingPath = QStringLiteral("/staff/urgent-messages/pending");
    QCoro::Task<Json> reading = _scope(api.getList(pendingPath));
    const Json pending = co_await std::move(reading);
    // The inbox may have been disposed or the shell removed while the request was under way.
    if (_disposed || !shown()) co_return;
    std::optional<Json> message;
    for (const Json& element : pending) {
        // Put-off requests are passed over so that they do not block what follows. With A put off
        // and B and C pending, B is handled now and C is left for a later check.
        if (!element.is_object() || _deferred.contains(urgent_message::id(element))) continue;
        message = element;
        break;
    }
    if (!message) co_return;
    const QString id = urgent_message::id(*message);

    if (urgent_message::action(*message) == urgent_message::kRecoveryEmailAction) {
        // Asked only over the shell itself; a later tick finds it there.
        if (_inputs.onTop && !_inputs.onTop()) co_return;
        if (!_inputs.recoveryNotice) co_return;
        const bool saved = co_await _scope(_inputs.recoveryNotice(urgent_message::body(*message)));
        if (!saved) {
            // No acknowledgement is posted here, so only this set keeps the next tick from asking
            // again five seconds later.
            _deferred.insert(id);
            co_return;
        }
        const QString path =
            QStringLiteral("/staff/urgent-messages/") + pathSegment(id) + QStringLiteral("/acknowledge");
        // If this request fails, the exception leaves the method and the snack bar below is not
        // shown.
        QCoro::Task<Json> posting = _scope(api.post(path, Json::object()));
        co_await std::move(posting);
        if (!_disposed && shown() && _inputs.snackBar) _inputs.snackBar(kRecoverySnackBar);
        co_return;
    }

    // Without a context the dialog is created with no parent.
    QWidget* context = _inputs.context ? _inputs.context() : nullptr;
    auto* dialog = new UrgentMessageDialog(api, *message, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Being a QPointer, this turns null by itself when the dialog is destroyed, so dialog() does
    // not return a stale pointer.
    _dialog = dialog;
    if (_inputs.navigator) {
        const Navigator::RouteId route = _inputs.navigator->pushOverlay(dialog);
        // The navigator has its own way back, so it must refuse it just as the dialog refuses
        // Escape.
        _inputs.navigator->setBackRefused(route);
    }
    // open() returns at once. The await below is what holds this coroutine, and with it _running,
    // until the dialog has finished, so two urgent dialogs never stand over each other.
    dialog->open();
    co_await _scope(dialogFinished(dialog, goneOnFinish(dialog)));
}

// --- Composing ------------------------------------------------------------------

UrgentComposeDialog::UrgentComposeDialog(KorvelanApi& api, Json member, QWidget* parent)
    : QDialog(parent), _api(api), _member(std::move(member)), _clientId(newIdempotencyId()) {
    setObjectName(QStringLiteral("urgent-compose-dialog"));
    setModal(true);
    const QString title = korvelan::tr("Mensaje urgente");
    setWindowTitle(title);
    theme::setUpPage(this, QStringLiteral("urgent-compose-dialog"));
    setStyleSheet(FormLayout::formStyleSheet() +
                  QStringLiteral("QScrollArea#urgent-compose-scroll, QWidget#urgent-compose-content "
                                 "{ background: %1; }")
                      .arg(theme::kPageBackground.name()));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("urgent-compose-title"));
    heading->setFont(theme::font(20, QFont::Bold));
    outer->addWidget(heading);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("urgent-compose-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* name = new WrapAnywhereLabel(qText(readText(_member, "full_name")), content);
    name->setObjectName(QStringLiteral("urgent-compose-member"));
    name->setFont(theme::font(15, QFont::DemiBold));
    name->setWordWrap(true);
    name->setTextFormat(Qt::PlainText);
    column->addWidget(name);
    auto* caption = new QLabel(korvelan::tr("Mensaje"), content);
    caption->setFont(theme::font(13));
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
    column->addWidget(caption);
    _field = new QPlainTextEdit(content);
    _field->setObjectName(QStringLiteral("urgent-compose-field"));
    // Without this Tab would insert a tab character and never reach the order set below.
    _field->setTabChangesFocus(true);
    caption->setBuddy(_field);
    const int line = _field->fontMetrics().lineSpacing();
    // 3 visible lines at first, growing to 8, then scrolling.
    _field->setMinimumHeight(3 * line + 24);
    _field->setMaximumHeight(8 * line + 24);
    column->addWidget(_field);
    auto* under = new QHBoxLayout;
    _errorLabel = new WrapAnywhereLabel(QString(), content);
    _errorLabel->setObjectName(QStringLiteral("urgent-compose-error"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setFont(theme::font(13));
    _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    under->addWidget(_errorLabel, 1, Qt::AlignTop);
    _counter = new QLabel(content);
    _counter->setObjectName(QStringLiteral("urgent-compose-counter"));
    _counter->setFont(theme::font(12));
    _counter->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
    under->addWidget(_counter, 0, Qt::AlignTop | Qt::AlignRight);
    column->addLayout(under);
    column->addStretch(1);
    outer->addWidget(urgentScroll(content, QStringLiteral("urgent-compose-scroll")), 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    _cancel = new QPushButton(this);
    _cancel->setObjectName(QStringLiteral("urgent-compose-cancel"));
    _cancel->setProperty("outlined", true);
    setShownText(_cancel, korvelan::tr("Cancelar"));
    _send = new QPushButton(this);
    _send->setObjectName(QStringLiteral("urgent-compose-send"));
    setShownText(_send, korvelan::tr("Enviar"));
    for (QPushButton* button : {_cancel, _send}) {
        button->setCursor(Qt::PointingHandCursor);
        actions->addWidget(button);
    }
    outer->addLayout(actions);
    // Enter in the message breaks the line; Tab leads on to "Enviar", which
    // Enter presses. "Cancelar" takes Enter only while it holds the focus.
    _send->setDefault(true);
    setTabOrder(_field, _send);
    setTabOrder(_send, _cancel);

    connect(_field, &QPlainTextEdit::textChanged, this, [this] {
        const QString written = _field->toPlainText();
        // The size counts UTF-16 units, so many emoji take two. A paste that brings the text to
        // 4100 is cut to its first 4000, and the blocked signals keep setPlainText() from entering
        // this handler again.
        if (written.size() > kMaxLength) {
            // A paste past the limit keeps its start, as typing would have.
            QSignalBlocker quiet(_field);
            _field->setPlainText(written.left(kMaxLength));
            // setPlainText() puts the cursor at the start, where further typing would land before
            // the text.
            _field->moveCursor(QTextCursor::End);
        }
        // Runs after the cut, so the counter shows 4000/4000 and not the length of the paste.
        render();
    });
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (!_sending) QDialog::reject();
    });
    connect(_send, &QPushButton::clicked, this, [this] { launch(send()); });
    resize(kUrgentWidth + 48, 400);
    render();
}

void UrgentComposeDialog::render() {
    _field->setReadOnly(_sending);
    _cancel->setEnabled(!_sending);
    _send->setEnabled(!_sending);
    // Counts the text as it stands in the field, whereas send() trims it: "  hola " counts as 7
    // but 4 characters are sent.
    _counter->setText(QStringLiteral("%1/%2").arg(_field->toPlainText().size()).arg(kMaxLength));
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
}

// QDialog leads both Escape and a close event through this method, so one check covers the two.
void UrgentComposeDialog::reject() {
    // Escape and the window's close button leave, except during a send.
    if (!_sending) QDialog::reject();
}

// A text of nothing but white space is refused here without a request. After a failed request the
// written text stays in the field and becomes editable again, ready for another try.
QCoro::Task<> UrgentComposeDialog::send() {
    if (_sending) co_return;
    const QString text = _field->toPlainText().trimmed();
    if (text.isEmpty()) {
        _error = korvelan::tr("Escribe el mensaje urgente.");
        render();
        _field->setFocus();
        co_return;
    }
    _sending = true;
    _error.reset();
    render();
    // The member's id is passed on with the JSON type it came with, and a member without one gives
    // null.
    const Json body{{"receiver_id", _member.is_object() && _member.contains("id") ? _member["id"] : Json(nullptr)},
                    {"body", stdText(text)},
                    {"client_id", stdText(_clientId)}};
    try {
        const QString path = QStringLiteral("/staff/urgent-messages");
        QCoro::Task<Json> posting = _scope(_api.post(path, body));
        co_await std::move(posting);
        // _sending is left true, so the dialog cannot be rejected or sent again once it has been
        // accepted.
        accept();
        co_return;
    } catch (const std::exception& error) {
        _error = apiErrorText(error);
    }
    _sending = false;
    render();
}

// `member` is taken by value and moved into the dialog, so the caller's copy may go while this
// waits. `api` is kept as a reference and must outlive the dialog. The task completes alike after
// sending and cancelling; it does not tell which.
QCoro::Task<> composeUrgentStaffMessage(QWidget* context, KorvelanApi& api, Json member, Navigator* navigator) {
    QPointer<UrgentComposeDialog> dialog = new UrgentComposeDialog(api, std::move(member), context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (navigator) navigator->pushOverlay(dialog);
    dialog->open();
    dialog->field()->setFocus();
    co_await dialogFinished(dialog.data(), goneOnFinish(dialog.data()));
}

}  // namespace korvelan
