/*
 * Chooses message ids for reports and questions, then filters the replies and folds them back into
 * messages. The id pickers walk the messages in list order, except that the receipts question ends
 * with a walk from the newest back, and they stop once their limit of ids is collected. Reply rows
 * are keyed by id, so they can be matched to held messages and handed to the merge or to the
 * search for attachments to erase. Nothing is kept between calls: the caller holds the reported
 * and erased sets and the sweep cursor, and passes them in each time.
 */
#include "application/app/chat/chat_receipts.h"

#include "application/api/api_path.h"

namespace korvelan::chat_receipts {

namespace {

// Also used on reply rows and attachments, which carry their id under the same key.
QString messageIdOf(const Json& message) { return qText(readId(message, "id")); }

// The flags may be shorter than the message list; a message past their end counts as not visible.
bool shownAt(const std::vector<bool>& visible, std::size_t index) { return index < visible.size() && visible[index]; }

}  // namespace

// With an empty `ownId` no message is own, so a message whose sender reads as empty is not matched
// by accident.
bool isOwn(const Json& message, const QString& ownId) {
    return !ownId.isEmpty() && qText(readId(message, "sender_id")) == ownId;
}

QStringList deliveredIds(const std::vector<Json>& messages, const QString& ownId, const QSet<QString>& reported) {
    QStringList ids;
    for (const Json& message : messages) {
        // The limit counts ids collected, not messages examined. With 600 unreported messages, one
        // call gives the first 500; the other 100 follow once the caller has added those to
        // `reported`.
        if (ids.size() >= kReportLimit) break;
        if (isOwn(message, ownId)) continue;
        const QString id = messageIdOf(message);
        if (!id.isEmpty() && !reported.contains(id)) ids << id;
    }
    return ids;
}

QStringList readIds(const std::vector<Json>& messages, const std::vector<bool>& visible, const QString& ownId,
                    const QSet<QString>& reported) {
    QStringList ids;
    for (std::size_t i = 0; i < messages.size() && ids.size() < kReportLimit; ++i) {
        if (!shownAt(visible, i) || isOwn(messages[i], ownId)) continue;
        const QString id = messageIdOf(messages[i]);
        if (!id.isEmpty() && !reported.contains(id)) ids << id;
    }
    return ids;
}

QStringList receiptIds(const std::vector<Json>& messages, const std::vector<bool>& visible, const QString& ownId) {
    QStringList ids;
    QSet<QString> chosen;
    // Both passes below can reach the same message, for instance a visible own one not yet read,
    // so repeats are dropped here and take no room under the limit.
    const auto add = [&](const QString& id) {
        if (id.isEmpty() || chosen.contains(id)) return;
        chosen.insert(id);
        ids << id;
    };
    for (std::size_t i = 0; i < messages.size() && ids.size() < kAskLimit; ++i) {
        if (shownAt(visible, i) && isOwn(messages[i], ownId)) add(messageIdOf(messages[i]));
    }
    // The index is unsigned, so it is tested before it is decremented: three messages give 2, 1,
    // 0, and an empty list ends at once instead of wrapping round.
    for (std::size_t i = messages.size(); i-- > 0 && ids.size() < kAskLimit;) {
        const Json& message = messages[i];
        if (isOwn(message, ownId) && readText(message, "delivery_status") != "read") add(messageIdOf(message));
    }
    return ids;
}

SweepWindow sweepIds(const std::vector<Json>& messages, const std::vector<bool>& visible, int cursor) {
    SweepWindow window;
    const int n = static_cast<int>(messages.size());
    if (n == 0) return window;
    QSet<QString> chosen;
    const auto add = [&](const QString& id) {
        if (id.isEmpty() || chosen.contains(id)) return;
        chosen.insert(id);
        window.ids << id;
    };
    for (int i = 0; i < n && window.ids.size() < kAskLimit; ++i) {
        if (shownAt(visible, static_cast<std::size_t>(i))) add(messageIdOf(messages[static_cast<std::size_t>(i)]));
    }
    // A cursor from a longer list (messages went) starts within this one.
    const int start = ((cursor % n) + n) % n;
    // Bounded by `n` as well, so a list with fewer than 100 distinct ids ends after one full turn.
    for (int i = 0; i < n && window.ids.size() < kAskLimit; ++i) {
        add(messageIdOf(messages[static_cast<std::size_t>((start + i) % n)]));
    }
    // With 250 messages, a cursor of 0 is followed by 100, 200 and then 50.
    window.nextCursor = (start + kAskLimit) % n;
    return window;
}

QString idQuery(const QStringList& ids) { return queryComponent(ids.join(QLatin1Char(','))); }

std::map<QString, Json> receiptRows(const Json& reply, const QSet<QString>& asked) {
    std::map<QString, Json> rows;
    if (!reply.is_array()) return rows;
    for (const Json& row : reply) {
        if (!row.is_object()) continue;
        const QString id = messageIdOf(row);
        if (!asked.contains(id)) continue;
        const std::string status = readText(row, "delivery_status");
        // Any other status drops the whole row, not just that field.
        if (status != "sent" && status != "delivered" && status != "read") continue;
        rows[id] = row;
    }
    return rows;
}

std::map<QString, Json> deletedRows(const std::vector<Json>& rows) {
    std::map<QString, Json> deleted;
    for (const Json& row : rows) {
        if (!row.is_object() || !readBool(row, "deleted")) continue;
        const QString id = messageIdOf(row);
        if (!id.isEmpty()) deleted[id] = row;
    }
    return deleted;
}

// The copy is shallow: a nested object is replaced as a whole, and a null in `row` overwrites too.
// Keys that `row` lacks keep their value.
Json merged(const Json& message, const Json& row) {
    Json copy = message.is_object() ? message : Json::object();
    if (row.is_object()) {
        for (auto it = row.begin(); it != row.end(); ++it) copy[it.key()] = it.value();
    }
    return copy;
}

std::vector<Json> attachmentsToErase(const std::map<QString, Json>& deleted, const std::vector<Json>& messages,
                                     const QSet<QString>& erased) {
    std::vector<Json> erase;
    QSet<QString> listed;
    for (const auto& [id, row] : deleted) {
        const Json* attachment = jsonMember(row, "deleted_attachment");
        if (!attachment || !attachment->is_object()) {
            attachment = nullptr;
            for (const Json& message : messages) {
                if (messageIdOf(message) != id) continue;
                const Json* own = jsonMember(message, "attachment");
                if (own && own->is_object()) attachment = own;
                // The first message with the id decides, even when it has no attachment map.
                break;
            }
        }
        if (!attachment) continue;
        const QString attachmentId = messageIdOf(*attachment);
        // `listed` covers repeats within this call, such as two deleted messages sharing one
        // attachment; `erased` is only read, so the caller records what it has erased.
        if (erased.contains(attachmentId) || listed.contains(attachmentId)) continue;
        listed.insert(attachmentId);
        erase.push_back(*attachment);
    }
    return erase;
}

}  // namespace korvelan::chat_receipts
