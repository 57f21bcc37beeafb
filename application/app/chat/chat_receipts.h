#pragma once
// Which messages a conversation reports and asks about: the delivered and
// read reports of messages of others, the receipts of the member's own
// messages, and the rotating window of the deleted-state sweep. Pure rules
// over the page's messages in list order (oldest first), so that the page
// runs them once a frame or a poll and the tests run them without one.
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

#include "application/core/json_value.h"

namespace korvelan::chat_receipts {

// At most this many ids in one delivered or read report.
inline constexpr int kReportLimit = 500;
// At most this many ids in one receipts or message-state question, and the
// step by which the sweep window moves.
inline constexpr int kAskLimit = 100;

// Whether the message was sent by the member `ownId`.
bool isOwn(const Json& message, const QString& ownId);

// The first 500 messages of others, oldest first, not yet reported delivered.
QStringList deliveredIds(const std::vector<Json>& messages, const QString& ownId, const QSet<QString>& reported);

// The visible messages of others not yet reported read, at most 500.
QStringList readIds(const std::vector<Json>& messages, const std::vector<bool>& visible, const QString& ownId,
                    const QSet<QString>& reported);

// The own visible messages in list order, then own messages not yet read from
// the newest back, together at most 100.
QStringList receiptIds(const std::vector<Json>& messages, const std::vector<bool>& visible, const QString& ownId);

struct SweepWindow {
    QStringList ids;
    int nextCursor = 0;
};
// The visible messages first (at most 100), then the messages from `cursor`
// on, wrapping, until 100 ids are chosen or every message is. The cursor
// moves 100 positions on whatever was chosen.
SweepWindow sweepIds(const std::vector<Json>& messages, const std::vector<bool>& visible, int cursor);

// An id list as a query value: joined with "," and percent-encoded whole.
QString idQuery(const QStringList& ids);

// The valid rows of a receipts reply by id: maps whose id was asked for and
// whose `delivery_status` is "sent", "delivered" or "read".
std::map<QString, Json> receiptRows(const Json& reply, const QSet<QString>& asked);

// The rows of a state reply (or a deletion's answer) that say deleted, by id;
// a later row of the same id wins.
std::map<QString, Json> deletedRows(const std::vector<Json>& rows);

// `message` with every key of `row` copied over it.
Json merged(const Json& message, const Json& row);

// The attachments to erase for `deleted`: each row's `deleted_attachment`
// when a map, else the attachment map of the message with that id; not those
// already erased (by attachment id).
std::vector<Json> attachmentsToErase(const std::map<QString, Json>& deleted, const std::vector<Json>& messages,
                                     const QSet<QString>& erased);

}  // namespace korvelan::chat_receipts
