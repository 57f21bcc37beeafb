#pragma once
// A driver's working day on the device, over the client's session: the GPS
// page queues and their upload, the working-day records kept per member, and
// the live-position sender. Owned by the KorvelanApi it uses (api.gps()).
//
// The desktop never records positions; these serve the working-day code and
// keep the formats the phones write. Every read and write of the queues and
// shift-end records runs under the GPS lock, one at a time.
#include <QCoroTask>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "application/api/live_gps.h"
#include "application/api/shared_task.h"
#include "application/api/task_chain.h"
#include "application/core/json_value.h"
#include "platform/time/clock.h"

namespace korvelan {

class GpsPageQueue;
class KorvelanApi;

class WorkingDayGps {
public:
    static constexpr Duration kLiveGpsAbort = std::chrono::seconds(5);

    explicit WorkingDayGps(KorvelanApi& api);
    ~WorkingDayGps();
    WorkingDayGps(const WorkingDayGps&) = delete;
    WorkingDayGps& operator=(const WorkingDayGps&) = delete;

    static QString gpsQueueKey(const QString& member, const QString& shift);
    static QString pendingGpsShiftsKey(const QString& member);
    static QString activeShiftKey(const QString& member);
    static QString pendingShiftKey(const QString& member);

    // Shifts of the member whose queues may hold points; empty when the
    // record is missing or not a JSON list.
    QCoro::Task<QStringList> pendingGpsShifts(QString member);
    // Uploads every pending queue of the member, the active working day's
    // first. A lost session stops the run; other failures skip one shift.
    QCoro::Task<> syncAllPendingGps(QString member);
    // Uploads one queue in batches of at most 100; gives the points sent.
    QCoro::Task<int> syncBufferedGps(QString member, QString shift);
    // Records the end of a working day now; the first end of a shift stays.
    QCoro::Task<> savePendingShiftEnd(QString member, QString shift);
    QCoro::Task<std::optional<QString>> pendingShiftEnd(QString member);
    // POST /shifts/{id}/finish with the recorded end time when it belongs to
    // this shift. The record stays until clearPendingShiftEnd.
    QCoro::Task<Json> finishPendingShift(QString member, QString shift);
    QCoro::Task<> clearPendingShiftEnd(QString member);
    QCoro::Task<std::optional<Json>> cachedActiveShift(QString member);
    QCoro::Task<> clearActiveShift(QString member);
    // Stops live positions: the uploader is emptied and a post in flight is
    // aborted. The client calls it at every sign-in, sign-out and re-login.
    void stopLiveGps();

    // Runs `action` under the GPS lock, after every action asked before it.
    template <typename T>
    QCoro::Task<T> locked(std::function<QCoro::Task<T>()> action) {
        return _gpsLock.run<T>(std::move(action));
    }
    // Forgets the queue objects; call under the GPS lock.
    void forgetQueues() { _gpsQueues.clear(); }

private:
    friend struct KorvelanApiInternals;  // tests reach the live-position post

    struct LiveAbort {
        bool fired = false;
        QPointer<QNetworkReply> reply;
        void fire();
    };
    std::shared_ptr<GpsPageQueue> _gpsQueue(const QString& member, const QString& shift);
    QCoro::Task<> _forgetGpsShift(QString member, QString shift);
    QCoro::Task<int> _uploadGps(QString member, QString shift);
    QCoro::Task<bool> _syncAllPendingGps(QString member);
    QCoro::Task<std::optional<Json>> _readShiftEnd(QString member);
    LiveGpsUploader& _liveUploader();
    QCoro::Task<> _sendLiveGps(QString shift, Json points);

    KorvelanApi& _api;
    qint64 _liveGeneration = 0;
    // Serialises every read and write of the GPS queues and working-day
    // records, and their erasure.
    TaskChain _gpsLock;
    std::map<QString, std::shared_ptr<GpsPageQueue>> _gpsQueues;
    std::map<QString, SharedTask<int>> _gpsUploads;
    std::map<QString, SharedTask<bool>> _memberGpsSyncs;
    std::unique_ptr<LiveGpsUploader> _liveGps;
    std::shared_ptr<LiveAbort> _liveAbort;
};

}  // namespace korvelan
