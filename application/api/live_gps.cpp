/*
 * Stops live positions: the uploader drops its buffer, timer and counters, and the background
 * recovery cancels its timer and subscription. The shared _active pointer names the recovery that
 * handoffToUi stops.
 */
#include "application/api/live_gps.h"

#include "application/api/korvelan_api.h"
#include "application/api/working_day_gps.h"

namespace korvelan {

void LiveGpsUploader::stop() {
    ++_generation;
    if (_timer) _timer->cancel();
    _timer.reset();
    _buffer.clear();
    _shiftId.reset();
    _lastSentAt.reset();
    _retryAt.reset();
    _sentPoints = 0;
    _failedSends = 0;
}

BackgroundShiftRecovery::BackgroundShiftRecovery(KorvelanApi& api) : _api(api) {}

BackgroundShiftRecovery::~BackgroundShiftRecovery() {
    if (_active == this) _active = nullptr;
}

QCoro::Task<> BackgroundShiftRecovery::stop() {
    const bool active = _active == this;
    if (active) _api.gps().stopLiveGps();
    ++_generation;
    _stopped = true;
    if (_timer) _timer->cancel();
    _timer.reset();
    // Taken out of the member before the wait, so a second stop during it finds nothing to cancel
    // again, while the local pointer keeps the subscription alive until its cancel has ended.
    std::shared_ptr<PositionSubscription> subscription = std::move(_subscription);
    _subscription.reset();
    if (active) _active = nullptr;
    if (subscription) {
        QCoro::Task<> cancelled = subscription->cancel();
        co_await std::move(cancelled);
    }
}

QCoro::Task<> BackgroundShiftRecovery::handoffToUi() {
    if (!_active) co_return;
    QCoro::Task<> stopped = _active->stop();
    co_await std::move(stopped);
}

}  // namespace korvelan
