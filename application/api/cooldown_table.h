#pragma once
// Cool-downs asked by the service with 429 or 503: while one runs, the same
// request is refused locally instead of being sent again. Keys name the
// request (session, method and path); the table keeps at most 256 of them and
// forgets the oldest first.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <list>

#include "platform/time/clock.h"

namespace korvelan {

class CooldownTable {
public:
    static constexpr std::size_t kCapacity = 256;
    static constexpr qint64 kDefaultSeconds = 2;
    static constexpr qint64 kMinSeconds = 1;
    static constexpr qint64 kMaxSeconds = 600;

    explicit CooldownTable(const Clock& clock) : _clock(clock) {}

    // Throws KorvelanApiException "Espera {0} segundos antes de reintentar."
    // with the stored status and the seconds left (rounded up) while the key
    // cools down; an expired entry is deleted.
    void check(const QString& key);

    // Called with every reply's status: 429 and 503 start (or restart) a
    // cool-down of the "retry-after" seconds, 2 when that is missing or not
    // an integer, kept within 1…600; any other status ends the key's one.
    void remember(const QString& key, int status, const QByteArray& retryAfterHeader);

    std::size_t size() const { return _order.size(); }
    bool contains(const QString& key) const { return _index.contains(key); }

private:
    struct Entry {
        QString key;
        int status;
        SteadyTime until;
    };
    void erase(const QString& key);

    const Clock& _clock;
    std::list<Entry> _order;  // insertion order, oldest first
    QHash<QString, std::list<Entry>::iterator> _index;
};

}  // namespace korvelan
