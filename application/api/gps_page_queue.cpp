/*
 * Keeps a queue of GPS points in keyed storage as a manifest with two counters, head and tail, and
 * numbered pages of 100 points. Reading and acknowledging both start at _state, which loads and
 * checks the manifest or builds it from a single older list, and then go through _read, which
 * turns the counters into page numbers and positions. Acknowledging moves head forward and drops
 * the pages left behind; the remaining points are not shifted. The counters are read, held across
 * awaits and written back, so operations must not overlap.
 */
#include "application/api/gps_page_queue.h"

namespace korvelan {

namespace {

// A parse failure becomes a GpsQueueError, so broken text and a wrong structure reach the caller
// as one type.
Json parseRecord(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    try {
        return parseJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    } catch (const JsonParseError&) {
        throw GpsQueueError("Malformed GPS queue record");
    }
}

QString dumpRecord(const Json& value) {
    // Invalid UTF-8 inside a string is replaced instead of making dump throw.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json manifestOf(qint64 head, qint64 tail) {
    Json manifest = Json::object();
    manifest["head"] = head;
    manifest["tail"] = tail;
    return manifest;
}

qint64 integerOf(const Json& manifest, const char* key) {
    const Json* value = jsonMember(manifest, key);
    if (!value || !value->is_number_integer()) throw GpsQueueError("Malformed GPS queue record");
    // An unsigned value above INT64_MAX does not fit the signed result, so it is refused before
    // the conversion below.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw GpsQueueError("Invalid GPS queue manifest");
    }
    return value->get<qint64>();
}

}  // namespace

GpsPageQueue::GpsPageQueue(std::shared_ptr<SecureStorage> storage, QString key)
    : _storage(std::move(storage)), _key(std::move(key)) {}

QString GpsPageQueue::manifestKey() const { return _key + QStringLiteral(":v2"); }

QString GpsPageQueue::pageKey(qint64 page) const { return _key + QStringLiteral(":v2:page:") + QString::number(page); }

QCoro::Task<Json> GpsPageQueue::_state() {
    const std::optional<QString> stored = co_await _storage->read(manifestKey());
    if (stored) {
        Json manifest = parseRecord(*stored);
        if (!manifest.is_object()) throw GpsQueueError("Malformed GPS queue record");
        const qint64 head = integerOf(manifest, "head");
        const qint64 tail = integerOf(manifest, "tail");
        // head equal to tail is a valid, empty queue. The result is rebuilt from the two checked
        // counters, so other members of the stored record are dropped.
        if (head < 0 || tail < head) throw GpsQueueError("Invalid GPS queue manifest");
        co_return manifestOf(head, tail);
    }

    // The older form: one list of every point under the key itself.
    const std::optional<QString> single = co_await _storage->read(_key);
    // Nothing stored counts as an empty list: no page is written and both counters start at 0.
    Json points = single ? parseRecord(*single) : Json::array();
    if (!points.is_array()) throw GpsQueueError("Malformed GPS queue record");
    const qint64 length = static_cast<qint64>(points.size());
    // 250 points give pages 0 and 1 with 100 each and page 2 with points 200 to 249, under head 0
    // and tail 250.
    for (qint64 offset = 0; offset < length; offset += kPageSize) {
        const qint64 end = std::min(offset + kPageSize, length);
        const Json page(points.begin() + offset, points.begin() + end);
        const QString text = dumpRecord(page);
        co_await _storage->write(pageKey(offset / kPageSize), text);
    }
    Json manifest = manifestOf(0, length);
    const QString text = dumpRecord(manifest);
    // Written after the pages and before the old list goes: if a page write fails, there is still
    // no manifest, and the next call starts over from the old list and overwrites the same pages.
    // Once the manifest is stored, the old list is no longer consulted.
    co_await _storage->write(manifestKey(), text);
    if (single) co_await _storage->remove(_key);
    co_return manifest;
}

QCoro::Task<Json> GpsPageQueue::_read(Json manifest, std::optional<qint64> limit) {
    const qint64 head = integerOf(manifest, "head");
    const qint64 tail = integerOf(manifest, "tail");
    // A negative limit counts as 0 and a range past the tail is cut there, so the result can be
    // shorter than asked.
    const qint64 end = limit ? std::min(head + std::max<qint64>(*limit, 0), tail) : tail;
    Json points = Json::array();
    for (qint64 i = head; i < end;) {
        const std::optional<QString> stored = co_await _storage->read(pageKey(i / kPageSize));
        if (!stored) throw GpsQueueError("GPS page unavailable");
        const Json page = parseRecord(*stored);
        if (!page.is_array()) throw GpsQueueError("Malformed GPS queue record");
        const qint64 offset = i % kPageSize;
        // With head 150, limit 100 and tail 300, the first round takes positions 50 to 99 of page
        // 1 and the second positions 0 to 49 of page 2, ending at 250.
        const qint64 count = std::clamp<qint64>(end - i, 0, kPageSize - offset);
        // A page may hold more than is needed; fewer means that points the manifest counts are
        // missing, and the whole read fails rather than skipping them.
        if (static_cast<qint64>(page.size()) < offset + count) throw GpsQueueError("Incomplete GPS page");
        for (qint64 k = offset; k < offset + count; ++k) {
            const Json& point = page[static_cast<std::size_t>(k)];
            if (!point.is_object()) throw GpsQueueError("Malformed GPS queue record");
            points.push_back(point);
        }
        i += count;
    }
    co_return points;
}

QCoro::Task<Json> GpsPageQueue::read() {
    Json manifest = co_await _state();
    co_return co_await _read(std::move(manifest), kPageSize);
}

QCoro::Task<> GpsPageQueue::acknowledge(Json sent) {
    if (!sent.is_array()) throw GpsQueueError("GPS acknowledgement does not match queue head");
    Json manifest = co_await _state();
    const qint64 count = static_cast<qint64>(sent.size());
    const Json head = co_await _read(manifest, count);
    // _read stops at the tail, so acknowledging more points than are waiting yields a shorter list
    // and is refused; equal sizes also keep sent[i] in range. A missing recorded_at compares as
    // null. An empty list matches and leaves the counters as they were.
    bool matches = static_cast<qint64>(head.size()) == count;
    for (std::size_t i = 0; matches && i < head.size(); ++i) {
        const Json* queued = jsonMember(head[i], "recorded_at");
        const Json* acknowledged = jsonMember(sent[i], "recorded_at");
        matches = (queued ? *queued : Json(nullptr)) == (acknowledged ? *acknowledged : Json(nullptr));
    }
    if (!matches) throw GpsQueueError("GPS acknowledgement does not match queue head");

    const qint64 oldHead = integerOf(manifest, "head");
    const qint64 newHead = oldHead + count;
    const QString moved = dumpRecord(manifestOf(newHead, integerOf(manifest, "tail")));
    // The manifest moves before any page is removed; the other order could leave head pointing
    // into a page that is already gone.
    co_await _storage->write(manifestKey(), moved);
    // Pages wholly before the new head go; the one holding it stays, also
    // when the queue is now empty.
    for (qint64 page = oldHead / kPageSize; page < newHead / kPageSize; ++page) {
        // Moving head from 50 to 250 removes pages 0 and 1 and keeps page 2. The new head is
        // already stored, so a failed removal must not make the acknowledgement look failed.
        try {
            co_await _storage->remove(pageKey(page));
        } catch (...) {
            // A page left behind is never read again.
        }
    }
}

}  // namespace korvelan
