#pragma once
// The persistent queue of one working day's GPS points, kept in the secure
// storage in pages of 100 under the queue key:
//   key + ":v2"            {"head": h, "tail": t}, points h … t − 1 waiting
//   key + ":v2:page:" + n  JSON list of the points 100·n … 100·n + 99
// Point i sits at position i mod 100 of page i div 100. The older form, one
// JSON list under the key itself, is moved into pages on first use.
//
// The queue does no locking of its own: the client runs every operation on
// it under its GPS lock.
#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

#include "application/core/json_value.h"
#include "platform/storage/secure_storage.h"

namespace korvelan {

// A queue record that cannot be used as it is; its text says which.
class GpsQueueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GpsPageQueue {
public:
    static constexpr qint64 kPageSize = 100;

    GpsPageQueue(std::shared_ptr<SecureStorage> storage, QString key);

    // The oldest waiting points, at most 100, each a JSON object.
    QCoro::Task<Json> read();
    // Drops `sent` from the head of the queue. They must be the head, point
    // for point by "recorded_at"; otherwise nothing changes.
    QCoro::Task<> acknowledge(Json sent);

    // The manifest; made (moving the older single list into pages) when
    // missing.
    QCoro::Task<Json> _state();
    // The waiting points from the head, at most `limit` of them.
    QCoro::Task<Json> _read(Json manifest, std::optional<qint64> limit = std::nullopt);

    const QString& key() const { return _key; }
    QString manifestKey() const;
    QString pageKey(qint64 page) const;

private:
    std::shared_ptr<SecureStorage> _storage;
    QString _key;
};

}  // namespace korvelan
