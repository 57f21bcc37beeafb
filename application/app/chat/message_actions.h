#pragma once
// What can be done with one message of a conversation: copy its text, delete
// it for everyone (the member's own), delete the device copy of its
// attachment; and the message's information with who has read it.
// MessageActions works for a conversation page through its hooks, so that
// the page keeps its state and these rules stay testable without it.
#include <QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "application/app/chat/chat_sheet.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

namespace korvelan {

class KorvelanApi;
class Navigator;

namespace message_actions {

enum class Action { Copy, DeleteForEveryone, DeleteFromDevice };

// The sheet's entries for `message` in their order; none: no sheet at all.
std::vector<Action> offered(const Json& message, const QString& ownMemberId, bool deleted);

// The information dialog's state line: "Leído", "Entregado" or "Enviado".
QString stateLabel(const Json& message);

}  // namespace message_actions

// "Información del mensaje": the state, the group's note, who has read it.
class MessageInfoDialog : public QDialog {
    Q_OBJECT
public:
    // `stamp` writes a `read_at` as the conversation writes its times.
    MessageInfoDialog(const Json& message, const std::function<QString(const Json&)>& stamp, QWidget* parent = nullptr);
};

struct MessageActionHooks {
    Navigator* navigator = nullptr;
    // The page is still open.
    std::function<bool()> open;
    // The page's error text.
    std::function<void(QString)> setError;
    std::function<void(QString)> snackBar;
    std::function<void()> rebuild;
    // The page's own handling of a deletion's state rows; awaited.
    std::function<QCoro::Task<>(std::vector<Json> rows)> applyDeleted;
    // The receipts refresh; awaited before the information shows.
    std::function<QCoro::Task<>()> refreshReceipts;
    // The list's current copy of the message with that id, none when gone.
    std::function<std::optional<Json>(QString id)> current;
    std::function<QString(const Json&)> stamp;
    // Whether the message with that id is deleted on the page.
    std::function<bool(QString id)> deleted;
};

class MessageActions : public QObject {
    Q_OBJECT
public:
    MessageActions(KorvelanApi& api, QString ownMemberId, MessageActionHooks hooks, QWidget* page);

    // A long press or secondary click on a message.
    QCoro::Task<> messageActions(Json message);
    // "Eliminar para todos" after its confirmation: one request however
    // often it is chosen while it runs.
    QCoro::Task<> deleteForEveryone(Json message);
    // A tap on the delivery ticks of an own message.
    QCoro::Task<> showMessageInfo(Json message);

    const QSet<QString>& deletingIds() const { return _deleting; }
    ChatSheet* sheet() const { return _sheet; }
    QDialog* dialog() const { return _dialog; }

private:
    bool open() const { return _scope.active() && (!_hooks.open || _hooks.open()); }
    QCoro::Task<bool> confirmDeletion();

    KorvelanApi& _api;
    QString _ownMemberId;
    MessageActionHooks _hooks;
    QPointer<QWidget> _page;
    QSet<QString> _deleting;
    QPointer<ChatSheet> _sheet;
    QPointer<QDialog> _dialog;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
