/*
 * Each operation takes its ids from the page's current messages, sends them under the
 * conversation's path and, after the reply, updates its own id sets or hands rows back through a
 * hook. An in-flight flag is tested and set with no suspension in between, so a second trigger
 * finds it set and leaves. The page may close during a request, so its hooks are called only after
 * open() is asked again.
 */
#include "application/app/chat/conversation_receipts.h"

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/chat/chat_attachment_copies.h"
#include "application/app/chat/chat_receipts.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

Json messageIdList(const QStringList& ids) {
    Json list = Json::array();
    for (const QString& id : ids) list.push_back(stdText(id));
    return list;
}

}  // namespace

ConversationReceipts::ConversationReceipts(KorvelanApi& api, QString conversationId, QString ownMemberId,
                                           ConversationReceiptsHooks hooks, QObject* parent)
    : QObject(parent),
      _api(api),
      _conversationId(std::move(conversationId)),
      _ownMemberId(std::move(ownMemberId)),
      _hooks(std::move(hooks)) {
    // The lambda is no coroutine itself: it only passes the task on, so its capture is not needed
    // after the call.
    erase = [this](Json attachment) { return eraseDeletedAttachmentCopy(_api, std::move(attachment)); };
}

std::vector<bool> ConversationReceipts::visible() const {
    // Empty before the first layout or without the hook. acknowledgeVisible() stops before layout
    // on its own; the receipts and the sweep pass the empty list on.
    if (_hooks.laidOut && !_hooks.laidOut()) return {};
    return _hooks.visible ? _hooks.visible() : std::vector<bool>();
}

QString ConversationReceipts::base() const { return QStringLiteral("/chat/with/") + pathSegment(_conversationId); }

QCoro::Task<> ConversationReceipts::acknowledgeDelivered() {
    if (_deliveredInFlight || !open() || !foreground()) co_return;
    const QStringList ids = chat_receipts::deliveredIds(_hooks.messages(), _ownMemberId, _delivered);
    if (ids.isEmpty()) co_return;
    _deliveredInFlight = true;
    try {
        const QString path = base() + QStringLiteral("/delivered");
        const Json body{{"message_ids", messageIdList(ids)}};
        QCoro::Task<Json> posting = _scope(_api.post(path, body));
        co_await std::move(posting);
        // Recorded only once the post has returned. If posting a and b throws, neither is in the
        // set, and the next call can pick both again.
        for (const QString& id : ids) _delivered.insert(id);
    } catch (const std::exception&) {
        // Offered again with the next load.
    }
    _deliveredInFlight = false;
}

void ConversationReceipts::scheduleRead() {
    if (following() || _readScheduled || !open()) return;
    // Several scrolls before one frame lead to a single check. The flag must be set before the
    // check is handed over: without afterFrame the check runs at once and clears it, and setting
    // it later would block every further check.
    _readScheduled = true;
    const auto check = [this] {
        _readScheduled = false;
        if (open()) launch(acknowledgeVisible());
    };
    if (_hooks.afterFrame) {
        _hooks.afterFrame(check);
    } else {
        check();
    }
}

QCoro::Task<> ConversationReceipts::acknowledgeVisible() {
    // Asked again although scheduleRead() did so, since a frame may have passed and a follow may
    // have begun or the page been covered.
    if (_readInFlight || following() || !open() || !foreground() || !onTop()) co_return;
    if (_hooks.laidOut && !_hooks.laidOut()) co_return;
    const QStringList ids = chat_receipts::readIds(_hooks.messages(), visible(), _ownMemberId, _read);
    if (ids.isEmpty()) co_return;
    _readInFlight = true;
    try {
        const QString path = base() + QStringLiteral("/read");
        const Json body{{"message_ids", messageIdList(ids)}};
        QCoro::Task<Json> posting = _scope(_api.post(path, body));
        co_await std::move(posting);
        if (open()) {
            for (const QString& id : ids) {
                _read.insert(id);
                // A read message counts as delivered too, so acknowledgeDelivered() has it among
                // the ids already reported.
                _delivered.insert(id);
            }
            if (_hooks.readReported) _hooks.readReported(ids);
        }
    } catch (const std::exception&) {
        // Offered again at the next scroll or frame.
    }
    _readInFlight = false;
}

QCoro::Task<> ConversationReceipts::refreshReceipts() {
    if (_receiptsInFlight || !open() || !foreground() || !onTop()) co_return;
    const QStringList ids = chat_receipts::receiptIds(_hooks.messages(), visible(), _ownMemberId);
    if (ids.isEmpty()) co_return;
    _receiptsInFlight = true;
    try {
        const QString path = base() + QStringLiteral("/receipts?ids=") + chat_receipts::idQuery(ids);
        QCoro::Task<Json> reading = _scope(_api.getList(path));
        const Json reply = co_await std::move(reading);
        const std::map<QString, Json> rows = chat_receipts::receiptRows(reply, QSet<QString>(ids.begin(), ids.end()));
        // Without rows the hook is skipped, which spares the page a rebuild.
        if (open() && !rows.empty() && _hooks.receiptsArrived) _hooks.receiptsArrived(rows);
    } catch (const std::exception&) {
        // The next load asks again.
    }
    _receiptsInFlight = false;
}

QCoro::Task<> ConversationReceipts::refreshDeletedMessages() {
    // onTop() is not asked here, unlike in refreshReceipts(), so deletions are found while another
    // page covers this one.
    if (_sweepInFlight || !open() || !foreground() || _hooks.messages().empty()) co_return;
    _sweepInFlight = true;
    const QString scope = _hooks.accountScope ? _hooks.accountScope() : QString();
    const chat_receipts::SweepWindow window = chat_receipts::sweepIds(_hooks.messages(), visible(), _sweepCursor);
    // Moved on before the request, so a window that fails is not repeated at once and cannot hold
    // up the rest of the rotation.
    _sweepCursor = window.nextCursor;
    try {
        const QString path = base() + QStringLiteral("/message-state?ids=") + chat_receipts::idQuery(window.ids);
        QCoro::Task<Json> reading = _scope(_api.getList(path));
        const Json reply = co_await std::move(reading);
        // A reply for another account (signed in meanwhile) is dropped.
        const bool sameAccount = !_hooks.accountScope || _hooks.accountScope() == scope;
        if (open() && sameAccount && reply.is_array()) {
            const QSet<QString> asked(window.ids.begin(), window.ids.end());
            std::vector<Json> rows;
            for (const Json& row : reply) {
                // Only rows asked for in this window pass, so a reply cannot mark other messages
                // deleted.
                if (row.is_object() && asked.contains(qText(readId(row, "id")))) rows.push_back(row);
            }
            // Awaited with the sweep flag still set, so the next sweep starts only after these
            // erasures have ended.
            co_await _scope(applyDeleted(std::move(rows)));
        }
    } catch (const std::exception&) {
        // The next tick sweeps on.
    }
    _sweepInFlight = false;
}

QCoro::Task<> ConversationReceipts::applyDeleted(std::vector<Json> rows) {
    const std::map<QString, Json> deleted = chat_receipts::deletedRows(rows);
    if (deleted.empty() || !open()) co_return;
    // Must come before deletedArrived: that hook copies the deleted rows over the messages read
    // here, and the attachments are looked up in both.
    const std::vector<Json> toErase = chat_receipts::attachmentsToErase(deleted, _hooks.messages(), _erased);
    if (_hooks.deletedArrived) _hooks.deletedArrived(deleted);
    for (const Json& attachment : toErase) {
        // The try is inside the loop, so one failed erasure does not stop the others; its id stays
        // out of _erased.
        try {
            co_await _scope(erase(attachment));
            _erased.insert(qText(readId(attachment, "id")));
        } catch (const std::exception&) {
            // Tried again when a later state row carries it.
        }
    }
}

}  // namespace korvelan
