#pragma once
// The composer under a conversation's messages: a text field with buttons
// to attach one photo or PDF, to mention a person (in the company group
// only) and to send. A retry after a failure repeats the idempotency id of
// the failed attempt; a sent message appears with the reload that follows
// the send, never as a provisional row.
#include <QCoroTask>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/app/chat/chat_composer_rules.h"
#include "application/app/chat/chat_sheet.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QToolButton;

namespace korvelan {

class KorvelanApi;
class MemberPhotoSource;
class Navigator;
class ProgressRing;

// The composer's text field: the main Enter sends, Shift+Enter and Enter
// during an input-method composition break the line.
class ComposerField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerField(QWidget* parent = nullptr);
    bool composing() const { return _composing; }

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool _composing = false;
};

struct ComposerHooks {
    Navigator* navigator = nullptr;
    MemberPhotoSource* photos = nullptr;
    // The page's error text under its app bar; none clears it.
    std::function<void(std::optional<QString>)> setError;
    // The page's reload after a send, following the end; awaited.
    std::function<QCoro::Task<>()> reloadAfterSend;
};

struct PendingAttachment {
    QByteArray bytes;
    QString fileName;
    QString contentType;
    QString requestKey;
};

class ChatComposer : public QWidget {
    Q_OBJECT
public:
    ChatComposer(KorvelanApi& api, QString conversationId, ComposerHooks hooks, QWidget* parent = nullptr);

    // --- Operations ------------------------------------------------------------
    QCoro::Task<> send();
    QCoro::Task<> attach();
    QCoro::Task<> mention(bool typed = false);
    void removeAttachment();

    // --- State -------------------------------------------------------------------
    bool sending() const { return _sending; }
    bool mentionOpen() const { return _mentionOpen; }
    const std::optional<PendingAttachment>& attachment() const { return _attachment; }
    const QString& clientId() const { return _clientIds.id(); }
    ComposerField* field() const { return _field; }
    QToolButton* attachButton() const { return _attach; }
    QToolButton* mentionButton() const { return _mention; }
    QToolButton* sendButton() const { return _send; }
    QToolButton* removeButton() const { return _remove; }
    QWidget* attachmentRow() const { return _attachmentRow; }
    // The attachment or mention sheet while it is open.
    ChatSheet* sheet() const { return _sheet; }

private:
    void render();
    void setError(std::optional<QString> text);
    void limitText();

    KorvelanApi& _api;
    QString _conversationId;
    ComposerHooks _hooks;
    bool _sending = false;
    bool _mentionOpen = false;
    std::optional<PendingAttachment> _attachment;
    chat_composer::ClientIdMemory _clientIds;

    QWidget* _attachmentRow;
    QLabel* _attachmentIcon;
    QLabel* _attachmentName;
    QToolButton* _remove;
    QToolButton* _attach;
    QToolButton* _mention = nullptr;
    ComposerField* _field;
    QToolButton* _send;
    ProgressRing* _ring;
    QPointer<ChatSheet> _sheet;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
