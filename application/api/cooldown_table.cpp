#include "application/api/cooldown_table.h"

#include <algorithm>

#include "application/api/korvelan_api_exception.h"

namespace korvelan {

void CooldownTable::check(const QString& key) {
    const auto found = _index.constFind(key);
    if (found == _index.constEnd()) return;
    const Entry& entry = **found;
    const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(entry.until - _clock.steadyNow()).count();
    // Whole seconds left, rounded up: 4.2 s left reads as 5.
    const qint64 seconds = leftMs > 0 ? (leftMs + 999) / 1000 : 0;
    if (seconds > 0) {
        throw KorvelanApiException::fromTemplate(KorvelanApiException::Kind::RateLimited,
                                                 QStringLiteral("Espera {0} segundos antes de reintentar."),
                                                 {QString::number(seconds)}, entry.status, seconds);
    }
    erase(key);
}

void CooldownTable::remember(const QString& key, int status, const QByteArray& retryAfterHeader) {
    if (status != 429 && status != 503) {
        erase(key);
        return;
    }
    qint64 seconds = parseRetryAfter(retryAfterHeader).value_or(kDefaultSeconds);
    seconds = std::clamp(seconds, kMinSeconds, kMaxSeconds);
    const SteadyTime until = _clock.steadyNow() + std::chrono::seconds(seconds);

    // A full table makes room first, even when the key is already in it.
    if (_order.size() >= kCapacity) {
        _index.remove(_order.front().key);
        _order.pop_front();
    }
    const auto found = _index.find(key);
    if (found != _index.end()) {
        // A refreshed key keeps its place in the order of eviction.
        (*found)->status = status;
        (*found)->until = until;
        return;
    }
    _order.push_back(Entry{key, status, until});
    _index.insert(key, std::prev(_order.end()));
}

void CooldownTable::erase(const QString& key) {
    const auto found = _index.find(key);
    if (found == _index.end()) return;
    _order.erase(*found);
    _index.erase(found);
}

}  // namespace korvelan
