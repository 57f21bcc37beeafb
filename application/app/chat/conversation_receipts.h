#pragma once
// What an open conversation tells the service and asks of it besides its
// messages: the messages of others that reached the device (delivered) and
// that the member had on screen (read), the delivery state of the member's
// own messages, and a rotating sweep for deletions made elsewhere, whose
// attachments' device copies it erases. Each operation runs at most once at
// a time; a trigger meanwhile is dropped, and the next one offers the work
// again. Failures are silent: the state that would record success stays.
#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

namespace korvelan {

class KorvelanApi;

// The conversation page as these operations see it.
struct ConversationReceiptsHooks {
    std::function<bool()> open;
    std::function<bool()> foreground;
    // The page's route is the top one.
    std::function<bool()> onTop;
    // A follow to the end is running.
    std::function<bool()> following;
    // The list area has been laid out.
    std::function<bool()> laidOut;
    // The messages in list order, and per message whether its row overlaps
    // the list area by at least one pixel.
    std::function<const std::vector<Json>&()> messages;
    std::function<std::vector<bool>()> visible;
    // Runs `action` after the next frame.
    std::function<void(std::function<void()> action)> afterFrame;
    // Read reported: the page drops these from its new messages and rebuilds.
    std::function<void(const QStringList& ids)> readReported;
    // Receipt rows by id: the page copies them over its messages and rebuilds.
    std::function<void(const std::map<QString, Json>& rows)> receiptsArrived;
    // Deleted rows by id: the page marks them deleted, drops them from its
    // new messages, copies and normalises them, and rebuilds once.
    std::function<void(const std::map<QString, Json>& rows)> deletedArrived;
    // The account scope of the client now (another sign-in changes it).
    std::function<QString()> accountScope;
};

class ConversationReceipts : public QObject {
    Q_OBJECT
public:
    ConversationReceipts(KorvelanApi& api, QString conversationId, QString ownMemberId, ConversationReceiptsHooks hooks,
                         QObject* parent = nullptr);

    QCoro::Task<> acknowledgeDelivered();
    // Returns at once; the read check runs after the next frame.
    void scheduleRead();
    QCoro::Task<> acknowledgeVisible();
    QCoro::Task<> refreshReceipts();
    QCoro::Task<> refreshDeletedMessages();
    QCoro::Task<> applyDeleted(std::vector<Json> rows);

    const QSet<QString>& deliveredIds() const { return _delivered; }
    const QSet<QString>& readIds() const { return _read; }
    const QSet<QString>& erasedAttachmentIds() const { return _erased; }
    int sweepCursor() const { return _sweepCursor; }
    bool sweeping() const { return _sweepInFlight; }

    // Erases the device copy of a deleted message's attachment; the
    // attachments' erasure unless a test puts its own.
    std::function<QCoro::Task<>(Json attachment)> erase;

private:
    bool open() const { return _scope.active() && (!_hooks.open || _hooks.open()); }
    bool foreground() const { return !_hooks.foreground || _hooks.foreground(); }
    bool onTop() const { return !_hooks.onTop || _hooks.onTop(); }
    bool following() const { return _hooks.following && _hooks.following(); }
    std::vector<bool> visible() const;
    QString base() const;

    KorvelanApi& _api;
    QString _conversationId;
    QString _ownMemberId;
    ConversationReceiptsHooks _hooks;
    QSet<QString> _delivered;
    QSet<QString> _read;
    QSet<QString> _erased;
    int _sweepCursor = 0;
    bool _deliveredInFlight = false;
    bool _readScheduled = false;
    bool _readInFlight = false;
    bool _receiptsInFlight = false;
    bool _sweepInFlight = false;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
