/*
 * Drives the message field, the buttons and the pending attachment of one conversation, and turns
 * them into one post or one upload. Enter, clicks and typing launch coroutines that share
 * _sending, _mentionOpen and _attachment; render() brings the widgets in line after _sending or
 * _attachment changes. Both flags are set before the first suspension, because the interface goes
 * on handling events while a coroutine waits. send() drops the text, the attachment and the
 * message id only once the request has succeeded, so a failed send can be repeated as it stands.
 * Errors go to the page through a hook.
 */
#include "application/app/chat/chat_composer.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/app/chat/chat_ids.h"
#include "application/app/chat/chat_sheet.h"
#include "application/components/api_error_text.h"
#include "application/components/line_icons.h"
#include "application/components/member_avatar.h"
#include "application/components/progress_ring.h"
#include "application/components/ui_theme.h"
#include "application/files/file_selection.h"
#include "application/i18n/tr.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

using namespace chat_composer;

// The progress ring's place inside the send button is worked out by hand from this size: 10 + 20 +
// 10 = 40. Change both together, or the ring sits off centre.
constexpr int kComposerButton = 40;
constexpr int kComposerMaxLines = 4;
// The field's document margins, padding and focus border around its lines.
constexpr int kFieldChrome = 26;

// The buttons show an icon without text, so the tooltip also serves as the name that screen
// readers announce.
QToolButton* composerButton(const QString& name, const QIcon& icon, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(kComposerButton, kComposerButton);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

}  // namespace

// --- Field ----------------------------------------------------------------------

ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composer-field"));
    // Tab moves on to the next control instead of inserting a tab character.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

// Asks sendsOnEnter() first and leaves the sending itself to the listener of sendRequested(). An
// Enter that arrives during a composition ends up as a line break too. A read-only field falls
// through to the base class, since insertBlock() on a cursor changes the text whatever the
// read-only state.
void ComposerField::keyPressEvent(QKeyEvent* event) {
    if (sendsOnEnter(event->key(), event->modifiers(), _composing)) {
        event->accept();
        emit sendRequested();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isReadOnly()) {
        // Shift+Enter, the keypad's Enter: a line break, never a send.
        textCursor().insertBlock();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerField::inputMethodEvent(QInputMethodEvent* event) {
    // The preedit string is the text still being composed. The event that commits or cancels it
    // carries an empty one, so the flag drops and the next Enter can send.
    _composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

// --- Composer -------------------------------------------------------------------

ChatComposer::ChatComposer(KorvelanApi& api, QString conversationId, ComposerHooks hooks, QWidget* parent)
    : QWidget(parent), _api(api), _conversationId(std::move(conversationId)), _hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("chat-composer"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 8);
    column->setSpacing(4);

    _attachmentRow = new QWidget(this);
    _attachmentRow->setObjectName(QStringLiteral("composer-attachment"));
    auto* pending = new QHBoxLayout(_attachmentRow);
    pending->setContentsMargins(8, 0, 0, 0);
    pending->setSpacing(8);
    _attachmentIcon = new QLabel(_attachmentRow);
    pending->addWidget(_attachmentIcon);
    _attachmentName = new QLabel(_attachmentRow);
    _attachmentName->setObjectName(QStringLiteral("composer-attachment-name"));
    _attachmentName->setTextFormat(Qt::PlainText);
    _attachmentName->setFont(theme::font(14));
    _attachmentName->setMinimumWidth(40);
    pending->addWidget(_attachmentName, 1);
    _remove = composerButton(QStringLiteral("composer-remove-attachment"), closeIcon(theme::kInkMuted),
                             korvelan::tr("Quitar adjunto"), _attachmentRow);
    pending->addWidget(_remove);
    column->addWidget(_attachmentRow);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    _attach = composerButton(QStringLiteral("composer-attach"), paperclipIcon(theme::kInkMuted),
                             korvelan::tr("Adjuntar foto o PDF"), this);
    row->addWidget(_attach, 0, Qt::AlignBottom);
    // In other conversations _mention stays null, which is why its later uses test the pointer
    // first.
    if (_conversationId == kMentionConversation) {
        _mention = composerButton(QStringLiteral("composer-mention"), atSignIcon(theme::kInkMuted),
                                  korvelan::tr("Mencionar a una persona"), this);
        row->addWidget(_mention, 0, Qt::AlignBottom);
    }
    _field = new ComposerField(this);
    _field->setPlaceholderText(korvelan::tr("Escribe un mensaje"));
    _field->setFont(theme::font(15));
    // The focus border is 1 px thicker and the padding 1 px smaller: 1 + 4 = 2 + 3 vertically and
    // 1 + 8 = 2 + 7 horizontally. The text therefore does not jump when the field gains or loses
    // focus.
    _field->setStyleSheet(theme::withColours(
        QStringLiteral("QPlainTextEdit { background: {surface}; border: 1px solid {inputBorder}; border-radius: 12px;"
                       " padding: 4px 8px; }"
                       "QPlainTextEdit:focus { border: 2px solid {primary}; padding: 3px 7px; }")));
    row->addWidget(_field, 1);
    _send = composerButton(QStringLiteral("composer-send"), sendIcon(theme::kPrimary), korvelan::tr("Enviar mensaje"),
                           this);
    _ring = new ProgressRing(_send);
    _ring->setGeometry(10, 10, 20, 20);
    row->addWidget(_send, 0, Qt::AlignBottom);
    column->addLayout(row);

    connect(_field, &QPlainTextEdit::textChanged, this, [this] {
        // Shortening comes first, so that the height and the mention check below see the text that
        // stays.
        limitText();
        // The field grows from 1 to 4 lines, then scrolls.
        const int lines = std::clamp(_field->document()->lineCount(), 1, kComposerMaxLines);
        _field->setVerticalScrollBarPolicy(
            _field->document()->lineCount() > kComposerMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // With a line spacing of 20, two lines give 2 * 20 + 26 = 66 px and ten lines stop at 4 *
        // 20 + 26 = 106 px.
        _field->setFixedHeight(lines * _field->fontMetrics().lineSpacing() + kFieldChrome);
        const QTextCursor caret = _field->textCursor();
        // The test looks at the caret's place, not at the key pressed: deleting the "a" of "@a"
        // offers the sheet again. mention() itself turns away a second sheet and conversations
        // without mentions.
        if (!caret.hasSelection() && typedMention(_field->toPlainText(), caret.position())) launch(mention(true));
    });
    connect(_field, &ComposerField::sendRequested, this, [this] { launch(send()); });
    connect(_send, &QToolButton::clicked, this, [this] { launch(send()); });
    connect(_attach, &QToolButton::clicked, this, [this] { launch(attach()); });
    if (_mention) connect(_mention, &QToolButton::clicked, this, [this] { launch(mention()); });
    connect(_remove, &QToolButton::clicked, this, [this] { removeAttachment(); });
    _field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No textChanged has come yet, so the height of one line is set here by hand.
    _field->setFixedHeight(_field->fontMetrics().lineSpacing() + kFieldChrome);
    render();
}

// Cuts the excess just before the caret, where the last input ended. With 5 characters too many
// and the caret at 100, positions 95 to 99 go and the text behind the caret survives. Lengths and
// positions both count UTF-16 units, so an emoji can take two.
void ChatComposer::limitText() {
    const QString text = _field->toPlainText();
    if (text.size() <= kMaxLength) return;
    // What went past the limit is dropped where it was typed or pasted.
    QTextCursor caret = _field->textCursor();
    const int over = static_cast<int>(text.size()) - kMaxLength;
    const int end = caret.position();
    const int start = std::max(0, end - over);
    // Without the blocker the removal would emit textChanged and re-enter the handler that called
    // this.
    QSignalBlocker quiet(_field);
    caret.setPosition(start);
    caret.setPosition(end, QTextCursor::KeepAnchor);
    caret.removeSelectedText();
    // The caret can be nearer to the start than the excess is long: at position 3 with 5 too many,
    // only 3 go above and the last 2 are cut from the end here.
    if (_field->toPlainText().size() > kMaxLength) _field->setPlainText(_field->toPlainText().left(kMaxLength));
}

void ChatComposer::render() {
    _attachmentRow->setVisible(_attachment.has_value());
    if (_attachment) {
        const bool pdf = _attachment->contentType == QLatin1String("application/pdf");
        _attachmentIcon->setPixmap((pdf ? pdfFileIcon(theme::kError) : photoIcon(theme::kPrimary)).pixmap(22, 22));
        const QString name = _attachment->fileName.isEmpty() ? korvelan::tr("Adjunto") : _attachment->fileName;
        _attachmentName->setToolTip(name);
        // Eliding in the middle keeps the extension readable. A composer 400 px wide leaves 320 px
        // for the name; one of 100 px gets the minimum of 80 instead of 20.
        _attachmentName->setText(
            _attachmentName->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(80, width() - 80)));
    }
    _remove->setEnabled(!_sending);
    _attach->setEnabled(!_sending);
    if (_mention) _mention->setEnabled(!_sending);
    _send->setEnabled(!_sending);
    // The field is locked during a send because success clears it, which would also wipe anything
    // typed in the meantime.
    _field->setEnabled(!_sending);
    _ring->setVisible(_sending);
    _send->setIcon(_sending ? QIcon() : sendIcon(theme::kPrimary));
}

void ChatComposer::setError(std::optional<QString> text) {
    // The hook is optional, and calling an empty std::function would throw.
    if (_hooks.setError) _hooks.setError(std::move(text));
}

void ChatComposer::removeAttachment() {
    if (_sending) return;
    _attachment.reset();
    render();
}

// Blank text is accepted only along with an attachment. Setting _sending before the first await
// makes a second Enter or click return at once.
QCoro::Task<> ChatComposer::send() {
    const QString text = _field->toPlainText().trimmed();
    if (_sending || (text.isEmpty() && !_attachment)) co_return;
    _sending = true;
    setError(std::nullopt);
    render();
    try {
        if (!_attachment) {
            // The id depends on the trimmed text: repeating a failed send reuses it, while an
            // edited text gets a new one.
            const Json body{{"receiver_id", stdText(_conversationId)},
                            {"body", stdText(text)},
                            {"client_id", stdText(_clientIds.idFor(text))}};
            const QString path = QStringLiteral("/chat/messages");
            QCoro::Task<Json> posting = _scope(_api.post(path, body));
            co_await std::move(posting);
        } else {
            // A copy, so the upload's data does not depend on the member during the wait. Its
            // request key was made when the file was picked, so a retry repeats the same key.
            const PendingAttachment file = *_attachment;
            const FormFields fields{{QStringLiteral("receiver_id"), _conversationId},
                                    {QStringLiteral("body"), text},
                                    {QStringLiteral("request_key"), file.requestKey}};
            const QString path = QStringLiteral("/chat/attachments");
            QCoro::Task<Json> uploading =
                _scope(_api.transfers().upload(file.bytes, path, file.fileName, file.contentType, fields));
            co_await std::move(uploading);
        }
        // Clearing emits textChanged, which shrinks the field to one line. Forgetting the id lets
        // the same text, sent again later, count as a new message.
        _field->clear();
        _clientIds.forget();
        _attachment.reset();
        render();
        // The composer stays locked until the reload ends. If the reload fails, its error is
        // shown, but the message is already cleared and is not offered for sending again.
        if (_hooks.reloadAfterSend) {
            QCoro::Task<> reloading = _scope(_hooks.reloadAfterSend());
            co_await std::move(reloading);
        }
    } catch (const std::exception& error) {
        setError(apiErrorText(error));
    }
    _sending = false;
    render();
}

// Takes a file in two steps, the kind and then the file itself. Dismissing either step, or a
// refused file, leaves an earlier attachment in place.
QCoro::Task<> ChatComposer::attach() {
    if (_sending) co_return;
    auto* choice = new ChatSheet(QStringLiteral("attachment-sheet"), korvelan::tr("Fotos y PDF · máximo 10 MB"), this);
    choice->addEntry(QStringLiteral("attach-photo"), korvelan::tr("Foto de la galería"), {},
                     photoIcon(theme::kPrimary));
    choice->addEntry(QStringLiteral("attach-pdf"), korvelan::tr("Documento PDF"), {}, pdfFileIcon(theme::kError));
    _sheet = choice;
    const std::optional<int> chosen = co_await _scope(choice->choose(this, _hooks.navigator));
    if (!chosen) co_return;
    // The answer is the entry's position in the order added above: 0 is the photo, 1 the PDF.
    // Reordering the entries means changing this test.
    const bool pdf = *chosen == 1;
    const QStringList extensions =
        pdf ? QStringList{QStringLiteral("pdf")}
            : QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp")};
    try {
        const std::optional<PickedResult> picked = co_await _scope(pickBoundedFiles(extensions));
        if (!picked || picked->isEmpty()) co_return;
        const PickedFile& file = picked->first();
        // The rule returns the Spanish source text; the translation happens here.
        if (const std::optional<QString> refusal = fileRefusal(file.bytes.size())) {
            setError(korvelan::tr(*refusal));
            co_return;
        }
        PendingAttachment pending;
        pending.bytes = file.bytes;
        pending.fileName = file.name.isEmpty() ? QStringLiteral("Foto.jpg") : file.name;
        pending.contentType = contentTypeFor(pending.fileName, pdf);
        // Each pick gets its own key, so choosing the same file again counts as a new upload.
        pending.requestKey = newIdempotencyId();
        _attachment = std::move(pending);
        setError(std::nullopt);
        render();
    } catch (const FileSelectionException& refused) {
        setError(refused.toString());
    } catch (const std::exception& error) {
        setError(apiErrorText(error));
    }
}

// _mentionOpen covers the loading of the list as well as the open sheet, so another "@" typed
// meanwhile starts nothing.
QCoro::Task<> ChatComposer::mention(bool typed) {
    if (_mentionOpen || _conversationId != kMentionConversation) co_return;
    _mentionOpen = true;
    try {
        const QString path = QStringLiteral("/chat/participants");
        QCoro::Task<Json> reading = _scope(_api.getList(path));
        const Json participants = co_await std::move(reading);
        auto* sheet = new ChatSheet(QStringLiteral("mention-sheet"), korvelan::tr("Mencionar a una persona"), this);
        sheet->setHeightShare(0.6);
        // Runs parallel to the sheet's entries, as skipped items would shift the positions. For an
        // object, a null and an object, choice 1 is rows[1], the third participant.
        std::vector<Json> rows;
        for (const Json& participant : participants) {
            if (!participant.is_object()) continue;
            const QString name = qText(readText(participant, "full_name"));
            const QString username = qText(readText(participant, "username"));
            MemberAvatar::Fields fields;
            fields.api = _hooks.photos;
            fields.memberId = qText(readId(participant, "id"));
            fields.fullName = name;
            fields.radius = 24;
            if (const Json* version = jsonMember(participant, "photo_version"); version && !version->is_null())
                fields.photoVersion = qText(jsonText(*version));
            if (const Json* has = jsonMember(participant, "has_profile_photo"); has && has->is_boolean())
                fields.hasProfilePhoto = has->get<bool>();
            // A participant without a name shows the username alone.
            sheet->addEntry(QStringLiteral("mention-") + QString::number(rows.size()),
                            name.isEmpty() ? QLatin1Char('@') + username : name,
                            username.isEmpty() ? QString() : QLatin1Char('@') + username, {}, new MemberAvatar(fields));
            rows.push_back(participant);
        }
        _sheet = sheet;
        const std::optional<int> chosen = co_await _scope(sheet->choose(this, _hooks.navigator));
        if (chosen && *chosen < static_cast<int>(rows.size())) {
            const QString username = qText(readText(rows[static_cast<std::size_t>(*chosen)], "username"));
            // Nothing to insert for a participant without a username.
            if (!username.isEmpty()) {
                // The caret is read after the sheet has closed, so the mention goes where the
                // caret is now. A selection is replaced.
                QTextCursor caret = _field->textCursor();
                const int start = caret.hasSelection() ? caret.selectionStart() : caret.position();
                const int end = caret.hasSelection() ? caret.selectionEnd() : caret.position();
                const Insertion inserted = insertMention(_field->toPlainText(), start, end, typed, username);
                QSignalBlocker quiet(_field);
                _field->setPlainText(inserted.text);
                caret = _field->textCursor();
                // setPlainText() moves the caret to the start, so it is put behind the mention
                // again. The bound matters because QTextCursor ignores a position beyond the text.
                caret.setPosition(std::min(inserted.caret, static_cast<int>(_field->toPlainText().size())));
                _field->setTextCursor(caret);
                _field->setFocus();
            }
        }
    } catch (const std::exception& error) {
        setError(apiErrorText(error));
    }
    // Dismissal and failure also come through here rather than returning early; otherwise the flag
    // would stay set and block later mentions.
    _mentionOpen = false;
}

}  // namespace korvelan
