/*
 * Keeps a member's working-day records and queued GPS points in the client's storage and sends
 * them to the service. An upload takes the GPS lock to read a batch and again to acknowledge it,
 * with the post in between, so a slow network does not hold up other work on the queues. Syncs of
 * the same queue or member that overlap share one running task. Live positions take a separate
 * path: they are posted once from memory and dropped when the session or the live generation has
 * moved on.
 */
#include "application/api/working_day_gps.h"

#include <QNetworkRequest>

#include "application/api/api_path.h"
#include "application/api/gps_page_queue.h"
#include "application/api/korvelan_api.h"
#include "application/api/live_gps.h"
#include "application/core/service_time.h"
#include "platform/async/bind_coroutine.h"

namespace korvelan {

namespace {

// Writes compact JSON. Bytes that are not valid UTF-8 are replaced, where the default handler
// would throw and lose the whole record.
QString jsonDump(const Json& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<Json> parsed(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    try {
        return parseJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
}

// The shift-end record as stored: a JSON object naming its shift, or any
// other text taken as the shift id alone.
std::optional<Json> shiftEndRecord(const std::optional<QString>& stored) {
    if (!stored || stored->isEmpty()) return std::nullopt;
    if (auto value = parsed(*stored); value && value->is_object()) {
        if (const Json* shift = jsonMember(*value, "shift_id"); shift && shift->is_string()) return value;
    }
    return Json{{"shift_id", stdText(*stored)}};
}

}  // namespace

WorkingDayGps::WorkingDayGps(KorvelanApi& api) : _api(api) {}

WorkingDayGps::~WorkingDayGps() = default;

// ---------------------------------------------------------------------------
// Keys and records

QString WorkingDayGps::gpsQueueKey(const QString& member, const QString& shift) {
    return KorvelanApi::kGpsQueuePrefix + member + u'_' + shift;
}
QString WorkingDayGps::pendingGpsShiftsKey(const QString& member) {
    return KorvelanApi::kPendingGpsShiftsPrefix + member;
}
QString WorkingDayGps::activeShiftKey(const QString& member) { return KorvelanApi::kActiveShiftPrefix + member; }
QString WorkingDayGps::pendingShiftKey(const QString& member) { return KorvelanApi::kShiftEndPrefix + member; }

QCoro::Task<QStringList> WorkingDayGps::pendingGpsShifts(QString member) {
    const std::optional<QString> stored = co_await _api._storage->read(pendingGpsShiftsKey(member));
    QStringList shifts;
    if (!stored) co_return shifts;
    const std::optional<Json> list = parsed(*stored);
    if (!list || !list->is_array()) co_return shifts;
    for (const Json& item : *list) {
        // Ids are opaque texts: 12 and "12" are one shift.
        if (item.is_string() || item.is_number()) shifts.append(qText(jsonText(item)));
    }
    co_return shifts;
}

QCoro::Task<std::optional<Json>> WorkingDayGps::cachedActiveShift(QString member) {
    const std::optional<QString> stored = co_await _api._storage->read(activeShiftKey(member));
    if (!stored) co_return std::nullopt;
    std::optional<Json> record = parsed(*stored);
    if (!record || !record->is_object()) co_return std::nullopt;
    co_return record;
}

QCoro::Task<> WorkingDayGps::clearActiveShift(QString member) {
    co_await _api._storage->remove(activeShiftKey(member));
}

// Takes no lock itself, because savePendingShiftEnd calls it from inside a locked action. A nested
// locked() call awaited there would wait for its own caller to end.
QCoro::Task<std::optional<Json>> WorkingDayGps::_readShiftEnd(QString member) {
    const std::optional<QString> stored = co_await _api._storage->read(pendingShiftKey(member));
    co_return shiftEndRecord(stored);
}

QCoro::Task<> WorkingDayGps::savePendingShiftEnd(QString member, QString shift) {
    // The moment of the end is taken now, whatever waits before the write.
    const ServiceTime now = std::chrono::time_point_cast<std::chrono::microseconds>(_api._clock.now());
    // The lambda captures nothing and gets its values as parameters, which live in the coroutine's
    // own frame. The read and the write are one locked action, so two ends recorded together
    // cannot both find the record missing. The task is a named local for the GCC 12 reason given
    // in TaskChain::run.
    QCoro::Task<> save = locked<void>(bindCoroutine(
        [](WorkingDayGps* self, QString memberId, QString shiftId, ServiceTime at) -> QCoro::Task<> {
            const std::optional<Json> record = co_await self->_readShiftEnd(memberId);
            if (record && readText(*record, "shift_id") == stdText(shiftId)) co_return;  // the first end stays
            // A member has one such record, so the end of another shift overwrites what was there.
            Json next = Json::object();
            next["shift_id"] = stdText(shiftId);
            next["finished_at"] = stdText(formatUtcTime(at));
            const QString text = jsonDump(next);
            co_await self->_api._storage->write(pendingShiftKey(memberId), text);
        },
        this, member, shift, now));
    co_await std::move(save);
}

QCoro::Task<std::optional<QString>> WorkingDayGps::pendingShiftEnd(QString member) {
    const std::optional<Json> record = co_await _readShiftEnd(member);
    if (!record) co_return std::nullopt;
    co_return qText(readText(*record, "shift_id"));
}

// The end time goes along only when the record names this shift and its time can be parsed.
// Otherwise the body is an empty object.
QCoro::Task<Json> WorkingDayGps::finishPendingShift(QString member, QString shift) {
    const std::optional<Json> record = co_await _readShiftEnd(member);
    Json body = Json::object();
    if (record && readText(*record, "shift_id") == stdText(shift)) {
        const Json* finishedAt = jsonMember(*record, "finished_at");
        if (finishedAt && finishedAt->is_string()) {
            if (const auto time = parseServiceTime(qText(finishedAt->get<std::string>()))) {
                body["finished_at"] = stdText(formatUtcTime(*time));
            }
        }
    }
    co_return co_await _api.post(QStringLiteral("/shifts/") + pathSegment(shift) + QStringLiteral("/finish"),
                                 std::move(body));
}

QCoro::Task<> WorkingDayGps::clearPendingShiftEnd(QString member) {
    co_await _api._storage->remove(pendingShiftKey(member));
}

// ---------------------------------------------------------------------------
// Uploads of queued points

std::shared_ptr<GpsPageQueue> WorkingDayGps::_gpsQueue(const QString& member, const QString& shift) {
    const QString key = gpsQueueKey(member, shift);
    // The first use inserts an empty pointer, filled on the next line. Callers hold their own
    // shared pointer, so forgetQueues() does not destroy a queue that is still working.
    auto& queue = _gpsQueues[key];
    if (!queue) queue = std::make_shared<GpsPageQueue>(_api._storage, key);
    return queue;
}

// Reads the list, changes it and writes it back, so it has to run inside a locked action, as
// _uploadGps does. When the last shift goes, the record is removed and no empty list stays behind.
QCoro::Task<> WorkingDayGps::_forgetGpsShift(QString member, QString shift) {
    QStringList shifts = co_await pendingGpsShifts(member);
    shifts.removeAll(shift);
    if (shifts.isEmpty()) {
        co_await _api._storage->remove(pendingGpsShiftsKey(member));
        co_return;
    }
    Json list = Json::array();
    for (const QString& id : shifts) list.push_back(stdText(id));
    const QString text = jsonDump(list);
    co_await _api._storage->write(pendingGpsShiftsKey(member), text);
}

QCoro::Task<int> WorkingDayGps::syncBufferedGps(QString member, QString shift) {
    const QString key = gpsQueueKey(member, shift);
    if (const auto found = _gpsUploads.find(key); found != _gpsUploads.end()) {
        // Copied out of the map, since the entry is erased when the upload ends and a reference
        // would then dangle.
        const SharedTask<int> running = found->second;
        co_return co_await running;
    }
    SharedTask<int> upload(_uploadGps(member, shift), [this, key] { _gpsUploads.erase(key); });
    // An upload that has already settled is not listed. An entry added after the erase callback
    // had run would stay, and later syncs would get its old count and send nothing.
    if (!upload.isSettled()) _gpsUploads.emplace(key, upload);
    co_return co_await upload;
}

// Sends batch after batch until a read finds the queue empty, then returns the sum. With batches
// of 100, 250 points can go as 100, 100 and 50, and the fourth read ends the loop with 250.
QCoro::Task<int> WorkingDayGps::_uploadGps(QString member, QString shift) {
    int total = 0;
    const QString path = QStringLiteral("/shifts/") + pathSegment(shift) + QStringLiteral("/positions/batch");
    for (;;) {
        QCoro::Task<Json> next = locked<Json>(bindCoroutine(
            [](WorkingDayGps* self, QString memberId, QString shiftId) -> QCoro::Task<Json> {
                const std::shared_ptr<GpsPageQueue> queue = self->_gpsQueue(memberId, shiftId);
                Json read = co_await queue->read();
                // Done in the same locked action as the empty read, so no other locked action can
                // queue a point between the two.
                if (read.empty()) co_await self->_forgetGpsShift(memberId, shiftId);
                if (read.size() > static_cast<std::size_t>(GpsPageQueue::kPageSize)) {
                    // The points cut off here stay in the queue, because only what was sent is
                    // acknowledged.
                    read.erase(read.begin() + GpsPageQueue::kPageSize, read.end());
                }
                co_return read;
            },
            this, member, shift));
        Json points = co_await std::move(next);
        if (points.empty()) co_return total;

        Json body = Json::object();
        // Copied, not moved: the same points are needed for the acknowledgement after the post.
        body["points"] = points;
        // Sent outside the lock; a failure leaves the batch at the head.
        co_await _api._request("POST", path, std::move(body));

        QCoro::Task<> acknowledged = locked<void>(bindCoroutine(
            [](WorkingDayGps* self, QString memberId, QString shiftId, Json sent) -> QCoro::Task<> {
                const std::shared_ptr<GpsPageQueue> queue = self->_gpsQueue(memberId, shiftId);
                co_await queue->acknowledge(sent);
            },
            this, member, shift, points));
        co_await std::move(acknowledged);
        total += static_cast<int>(points.size());
    }
}

QCoro::Task<> WorkingDayGps::syncAllPendingGps(QString member) {
    if (const auto found = _memberGpsSyncs.find(member); found != _memberGpsSyncs.end()) {
        const SharedTask<bool> running = found->second;
        co_await running;
        co_return;
    }
    SharedTask<bool> sync(_syncAllPendingGps(member), [this, member] { _memberGpsSyncs.erase(member); });
    if (!sync.isSettled()) _memberGpsSyncs.emplace(member, sync);
    co_await sync;
}

// Goes through the member's shifts one after another. The returned value carries nothing; callers
// only wait for the end.
QCoro::Task<bool> WorkingDayGps::_syncAllPendingGps(QString member) {
    QStringList shifts = co_await pendingGpsShifts(member);
    // The working day in progress goes first, listed or not.
    if (const std::optional<Json> active = co_await cachedActiveShift(member)) {
        const Json* id = jsonMember(*active, "id");
        if (id && !id->is_null()) {
            const QString activeId = qText(jsonText(*id));
            // Removing first avoids a double entry. Pending 7 and 9 with 9 active gives 9, 7; with
            // 12 active it gives 12, 7, 9.
            shifts.removeOne(activeId);
            shifts.prepend(activeId);
        }
    }
    // The loop runs on a list read at the start, so _forgetGpsShift may rewrite the stored one
    // meanwhile. A shift added later waits for the next run.
    for (const QString& shift : shifts) {
        try {
            co_await syncBufferedGps(member, shift);
        } catch (const KorvelanApiException& e) {
            // A session problem stops the run; another shift may still go.
            if (e.kind() == KorvelanApiException::Kind::SignedOut) throw;
        } catch (...) {}
    }
    co_return true;
}

// ---------------------------------------------------------------------------
// Live positions

LiveGpsUploader& WorkingDayGps::_liveUploader() {
    if (!_liveGps) {
        _liveGps = std::make_unique<LiveGpsUploader>(
            [this](QString shift, Json points) { return _sendLiveGps(std::move(shift), std::move(points)); },
            _api._clock);
    }
    return *_liveGps;
}

// The generation is raised first: a send still waiting for a fresh access token sees the change
// and gives up before it posts. A post already on its way is aborted.
void WorkingDayGps::stopLiveGps() {
    ++_liveGeneration;
    _liveUploader().stop();
    if (_liveAbort) _liveAbort->fire();
}

void WorkingDayGps::LiveAbort::fire() {
    if (fired) return;
    // Set before the abort, because aborting emits finished and could lead back here.
    fired = true;
    if (reply && reply->isRunning()) reply->abort();
}

QCoro::Task<> WorkingDayGps::_sendLiveGps(QString shift, Json points) {
    const qint64 generation = _api._sessionGeneration;
    const qint64 liveGeneration = _liveGeneration;
    co_await _api._ensureAccessFresh();
    // The wait above may have spanned a sign-out, a new sign-in or a stop. The points are then
    // dropped, so they do not go out under another session.
    if (_api._sessionGeneration != generation || _liveGeneration != liveGeneration || !_api.signedIn()) co_return;
    const QString path = QStringLiteral("/shifts/") + pathSegment(shift) + QStringLiteral("/positions/live");
    _api._checkCooldown("POST", path);

    const auto abort = std::make_shared<LiveAbort>();
    _liveAbort = abort;
    // Lets go of _liveAbort only while it still belongs to this send, so a newer one keeps its
    // own. Every way out from here on has to call it.
    const auto release = [this, abort] {
        if (_liveAbort == abort) _liveAbort.reset();
    };
    try {
        if (_api._closed) throw HttpTransportError(QNetworkReply::OperationCanceledError, "client closed");
        Json body = Json::object();
        body["points"] = std::move(points);
        const KorvelanApi::Headers headers{
            {QByteArray("Authorization"), "Bearer " + _api._accessToken.value_or(QString()).toUtf8()},
            {QByteArray("Content-Type"), QByteArray("application/json")},
            {QByteArray("Accept"), QByteArray("application/json")}};
        const QNetworkRequest request = _api._makeRequest(_api._url(path), headers);
        auto* upload =
            new OneShotBody(QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace)));
        ReplyHandle reply(_api._client.post(request, upload), kJsonReply);
        // The reply reads from this body while sending, so the body is owned by the reply and goes
        // with it.
        upload->setParent(reply.get());
        abort->reply = reply.get();
        // The abort signal fires after 5 s, or when live GPS stops.
        if (!co_await ReplyWait(reply.get(), _api._timers, kLiveGpsAbort)) abort->fire();
        const HttpReply answer = reply.take();

        // A 401 that arrives after the session has changed says nothing about the new session and
        // must not end it.
        if (answer.status == 401 && _api._sessionGeneration == generation) {
            if (co_await _api._renewSession()) {
                release();
                co_return;  // not sent again
            }
            _api._requireReauthentication(generation);
        }
        if (_api._sessionGeneration == generation) _api._rememberCooldown("POST", path, answer);
    } catch (...) {
        release();
        throw;
    }
    release();
}

}  // namespace korvelan
