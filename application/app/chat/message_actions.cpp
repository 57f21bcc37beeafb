/*
 * Decides what can be done with a chat message, carries out the choice and shows who has read it.
 * offered() turns a message into a list of actions; messageActions() makes one sheet entry from
 * each and uses the chosen index in that same list. Deletion for everyone goes from question to
 * request to the page's own handler, with the id held in _deleting meanwhile. The work runs in
 * coroutines during which the page may close, so open() is asked again after a wait before the
 * page is touched, and hooks that are not set are skipped.
 */
#include "application/app/chat/message_actions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/chat/chat_attachment_copies.h"
#include "application/app/chat/chat_sheet.h"
#include "application/components/api_error_text.h"
#include "application/components/form_layout.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace message_actions {

// The caller's flag and the message's own field both count as deleted, since the page may know of
// a deletion that this copy of the message does not show yet. The order of the checks below is the
// order of the entries on the sheet.
std::vector<Action> offered(const Json& message, const QString& ownMemberId, bool deleted) {
    if (deleted || readBool(message, "deleted")) return {};
    // Without the test for an empty member id, a message whose sender id also reads as empty would
    // pass for the member's own and offer deletion for everyone.
    const bool own = !ownMemberId.isEmpty() && qText(readId(message, "sender_id")) == ownMemberId;
    // Trimming serves this test only: a body of blanks offers no copying, while a copied body
    // keeps its outer spaces.
    const bool hasText = !qText(readText(message, "body")).trimmed().isEmpty();
    const Json* attachment = jsonMember(message, "attachment");
    // A JSON null under "attachment" is present but no object, so it counts as no attachment.
    const bool hasAttachment = attachment && attachment->is_object();
    std::vector<Action> actions;
    if (hasText) actions.push_back(Action::Copy);
    if (own) actions.push_back(Action::DeleteForEveryone);
    if (hasAttachment) actions.push_back(Action::DeleteFromDevice);
    return actions;
}

// Returns the Spanish source text, which the dialog passes through tr(). A missing or unknown
// status falls through to "Enviado", the weakest claim.
QString stateLabel(const Json& message) {
    const std::string status = readText(message, "delivery_status");
    if (status == "read") return QStringLiteral("Leído");
    if (status == "delivered") return QStringLiteral("Entregado");
    return QStringLiteral("Enviado");
}

}  // namespace message_actions

namespace {

// Finished by a button, a dialog is hidden, not closed: it goes then.
std::function<void(int)> goneOnFinish(QPointer<QDialog> dialog) {
    // The guarded pointer is tested when the dialog finishes, as the dialog may have been
    // destroyed with its page by then. deleteLater() waits for the event loop, so the dialog is
    // not destroyed inside its own signal.
    return [dialog](int) {
        if (dialog) dialog->deleteLater();
    };
}

QLabel* infoLine(const QString& text, const QString& name, QWidget* parent, int size = 14) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // QLabel guesses the format by default; a reader's name containing tags would then be rendered
    // as rich text instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(size));
    return label;
}

// The stretch in front pushes the buttons to the right in the order given. The row has no owner
// until the caller adds it to a dialog's layout.
QHBoxLayout* dialogButtons(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* button : buttons) {
        button->setCursor(Qt::PointingHandCursor);
        // The focused button answers Enter, so Enter on "Cancelar" cancels.
        button->setAutoDefault(true);
        row->addWidget(button);
    }
    return row;
}

}  // namespace

// --- Information ------------------------------------------------------------------

MessageInfoDialog::MessageInfoDialog(const Json& message, const std::function<QString(const Json&)>& stamp,
                                     QWidget* parent)
    : QDialog(parent) {
    // The style sheet below selects by this object name, and by those of the scroll area and its
    // content, so a renamed object loses its background.
    setObjectName(QStringLiteral("message-info"));
    setWindowTitle(korvelan::tr("Información del mensaje"));
    theme::setUpPage(this, QStringLiteral("message-info"));
    setStyleSheet(FormLayout::formStyleSheet() +
                  theme::withColours(QStringLiteral(
                      "QDialog#message-info { background: {surface}; border: 1px solid {cardBorder}; }"
                      "QScrollArea#message-info-scroll, QWidget#message-info-content { background: {surface}; }")));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto* title = infoLine(korvelan::tr("Información del mensaje"), QStringLiteral("message-info-title"), this, 19);
    title->setFont(theme::font(19, QFont::DemiBold));
    outer->addWidget(title);

    // Created without a parent: setWidget() below hands it to the scroll area, which then owns it
    // together with the labels made inside it.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("message-info-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* state =
        infoLine(korvelan::tr(message_actions::stateLabel(message)), QStringLiteral("message-info-state"), content, 15);
    state->setFont(theme::font(15, QFont::DemiBold));
    column->addWidget(state);
    // Only a message whose receipt rule is "all" gets the note; with any other value, or none, the
    // heading follows the state directly.
    if (readText(message, "receipt_rule") == "all") {
        auto* note = infoLine(korvelan::tr("En el grupo, las dos marcas azules indican que todos lo han leído."),
                              QStringLiteral("message-info-rule"), content, 13);
        note->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
        column->addWidget(note);
    }
    auto* heading = infoLine(korvelan::tr("Leído por"), QStringLiteral("message-info-heading"), content, 15);
    heading->setFont(theme::font(15, QFont::DemiBold));
    column->addWidget(heading);
    // Counts the rows really added, not the list's entries. A malformed entry leaves no gap in the
    // object names, and a list of nothing but malformed entries still shows the "not read yet"
    // line.
    int readers = 0;
    for (const Json& reader : readList(message, "read_by")) {
        if (!reader.is_object()) continue;
        // Without a time, or without a stamp function, the line ends after the separator. Calling
        // an empty std::function would throw.
        const Json* at = jsonMember(reader, "read_at");
        const QString line =
            qText(readText(reader, "name")) + QStringLiteral(" · ") + (at && stamp ? stamp(*at) : QString());
        column->addWidget(infoLine(line, QStringLiteral("message-info-reader-") + QString::number(readers++), content));
    }
    if (readers == 0)
        column->addWidget(
            infoLine(korvelan::tr("Todavía no se ha leído."), QStringLiteral("message-info-none"), content));
    column->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("message-info-scroll"));
    // The content follows the width of the viewport, so long names wrap; with the horizontal bar
    // off, anything wider would be out of reach.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
    outer->addWidget(scroll, 1);
    auto* close = new QPushButton(this);
    close->setObjectName(QStringLiteral("message-info-close"));
    setShownText(close, korvelan::tr("Cerrar"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    outer->addLayout(dialogButtons({close}));
    // Enter closes, wherever the focus is (the scrolling readers take it).
    close->setDefault(true);
    // The height follows the content up to a limit: a hint of 300 gives 340, while a hint of 600
    // gives 520 and the readers scroll.
    resize(420, std::min(520, sizeHint().height() + 40));
}

// --- Actions ----------------------------------------------------------------------

MessageActions::MessageActions(KorvelanApi& api, QString ownMemberId, MessageActionHooks hooks, QWidget* page)
    : QObject(page), _api(api), _ownMemberId(std::move(ownMemberId)), _hooks(std::move(hooks)), _page(page) {}

// Takes the message by value because the coroutine still reads it after the sheet has closed, when
// the caller's object may be gone.
QCoro::Task<> MessageActions::messageActions(Json message) {
    using message_actions::Action;
    const QString id = qText(readId(message, "id"));
    const bool deleted = _hooks.deleted && _hooks.deleted(id);
    const std::vector<Action> actions = message_actions::offered(message, _ownMemberId, deleted);
    if (actions.empty() || !_page) co_return;
    auto* sheet = new ChatSheet(QStringLiteral("message-actions"), korvelan::tr("Mensaje"), _page);
    // Each action must add exactly one entry, in this order: the index that comes back is looked
    // up in `actions`, so a skipped entry would make the later ones run the wrong action.
    for (Action action : actions) {
        switch (action) {
        case Action::Copy:
            sheet->addEntry(QStringLiteral("action-copy"), korvelan::tr("Copiar"), {}, copyIcon());
            break;
        case Action::DeleteForEveryone:
            sheet->addEntry(QStringLiteral("action-delete-all"), korvelan::tr("Eliminar para todos"), {}, deleteIcon());
            break;
        case Action::DeleteFromDevice:
            sheet->addEntry(QStringLiteral("action-delete-device"), korvelan::tr("Eliminar del dispositivo"), {},
                            deleteIcon(theme::kInkMuted));
            break;
        }
    }
    // Held as a guarded pointer, so sheet() gives null once the sheet has been destroyed.
    _sheet = sheet;
    const std::optional<int> chosen = co_await _scope(sheet->choose(_page, _hooks.navigator));
    // No value means the sheet was left without a choice. The page may also have closed while the
    // sheet was up, and then nothing is done even with a choice.
    if (!chosen || !open()) co_return;
    switch (actions[static_cast<std::size_t>(*chosen)]) {
    case Action::Copy:
        QGuiApplication::clipboard()->setText(qText(readText(message, "body")));
        if (_hooks.snackBar) _hooks.snackBar(korvelan::tr("Copiado"));
        break;
    case Action::DeleteForEveryone:
        co_await _scope(deleteForEveryone(std::move(message)));
        break;
    case Action::DeleteFromDevice: {
        const Json attachment = readMap(message, "attachment");
        QCoro::Task<bool> deleting = _scope(deleteChatAttachmentCopy(_page.data(), _hooks.navigator, _api, attachment));
        const bool removed = co_await std::move(deleting);
        // The page is rebuilt only after a copy was really removed, so that a cancelled deletion
        // leaves the list alone.
        if (removed && open() && _hooks.rebuild) _hooks.rebuild();
        break;
    }
    }
}

// Gives true only when the dialog ends as accepted, which the confirm button does; cancelling or
// dismissing it gives false, so nothing is deleted by default.
QCoro::Task<bool> MessageActions::confirmDeletion() {
    auto* dialog = new QDialog(_page);
    dialog->setObjectName(QStringLiteral("delete-for-everyone"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(korvelan::tr("¿Eliminar este mensaje para todos?"));
    theme::setUpPage(dialog, QStringLiteral("delete-for-everyone"));
    dialog->setStyleSheet(FormLayout::formStyleSheet());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = infoLine(korvelan::tr("¿Eliminar este mensaje para todos?"), QStringLiteral("delete-title"), dialog);
    title->setFont(theme::font(18, QFont::DemiBold));
    column->addWidget(title);
    column->addWidget(infoLine(
        korvelan::tr(
            "En su lugar aparecerá «Mensaje eliminado». Las copias exportadas fuera de Korvelan no se eliminan."),
        QStringLiteral("delete-text"), dialog));
    auto* cancel = new QPushButton(dialog);
    cancel->setObjectName(QStringLiteral("delete-cancel"));
    cancel->setProperty("outlined", true);
    setShownText(cancel, korvelan::tr("Cancelar"));
    auto* confirm = new QPushButton(dialog);
    confirm->setObjectName(QStringLiteral("delete-confirm"));
    setShownText(confirm, korvelan::tr("Eliminar para todos"));
    // Enter confirms, as in every question: the default button, focused first
    // (a focused button is the default one while it holds the focus).
    confirm->setDefault(true);
    confirm->setFocus();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addLayout(dialogButtons({cancel, confirm}));
    dialog->resize(460, dialog->sizeHint().height());
    _dialog = dialog;
    if (_hooks.navigator) _hooks.navigator->pushOverlay(dialog);
    // open() returns at once and blocks no event loop. The coroutine waits for the result on the
    // next line, and the rest of the program keeps running behind the question.
    dialog->open();
    const int result = co_await _scope(dialogFinished(dialog, goneOnFinish(dialog)));
    co_return result == QDialog::Accepted;
}

// Question, request and page update run in sequence under one held id. Cancelling, success and a
// reported error all reach the removal at the end.
QCoro::Task<> MessageActions::deleteForEveryone(Json message) {
    const QString id = qText(readId(message, "id"));
    // An empty id would build a path that names no message. An id already held means that its
    // question or request is still under way, so this call ends without a second dialog.
    if (id.isEmpty() || _deleting.contains(id)) co_return;
    // Held from the question on, so that a second choice meanwhile asks nothing.
    _deleting.insert(id);
    try {
        const bool confirmed = co_await _scope(confirmDeletion());
        if (confirmed && open()) {
            const QString path = QStringLiteral("/chat/messages/") + pathSegment(id) + QStringLiteral("/delete");
            QCoro::Task<Json> posting = _scope(_api.post(path, Json::object()));
            const Json row = co_await std::move(posting);
            // The page may have closed during the request. The message is then deleted on the
            // server all the same, and only the update of the page is skipped.
            if (open() && _hooks.applyDeleted) {
                // The hook takes a list of state rows, so the single answer is wrapped as a list
                // of one.
                std::vector<Json> rows{row};
                QCoro::Task<> applying = _scope(_hooks.applyDeleted(std::move(rows)));
                co_await std::move(applying);
            }
        }
    } catch (const std::exception& error) {
        // An exception from the question, the request or the page's handler ends here, so that it
        // does not escape the coroutine and the id below is still released.
        if (open() && _hooks.setError) _hooks.setError(apiErrorText(error));
    }
    // Released last, after the page has applied the answer; from here on the message can be chosen
    // again, as after a cancelled question or a failed request.
    _deleting.remove(id);
}

// Refreshes the receipts first and then looks the message up again, because the copy passed in was
// taken before the refresh and may lack the newest readers.
QCoro::Task<> MessageActions::showMessageInfo(Json message) {
    if (_hooks.refreshReceipts) co_await _scope(_hooks.refreshReceipts());
    if (!open()) co_return;
    Json shown = message;
    // When the list no longer has the message, or there is no lookup hook, the copy passed in is
    // shown.
    if (_hooks.current) {
        if (std::optional<Json> current = _hooks.current(qText(readId(message, "id")))) shown = std::move(*current);
    }
    // The dialog writes its labels once, in its constructor. Receipts that arrive while it is open
    // do not change it.
    auto* dialog = new MessageInfoDialog(shown, _hooks.stamp, _page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _dialog = dialog;
    if (_hooks.navigator) _hooks.navigator->pushOverlay(dialog);
    dialog->open();
    co_await _scope(dialogFinished(dialog, goneOnFinish(dialog)));
}

}  // namespace korvelan
