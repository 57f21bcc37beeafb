#pragma once
// The live side of a driver's working day. On the desktop a working day is
// never started, so these exist to be made and stopped: the client stops its
// live uploader at every sign-in, sign-out and re-login, and the application
// root makes and stops its background recovery. Nothing here buffers, sends
// or watches positions on the desktop.
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/time/clock.h"

namespace korvelan {

class KorvelanApi;

// The minimum time between two positions that are kept.
class GpsQualityFilter {
public:
    explicit GpsQualityFilter(Duration minimumInterval) : _minimumInterval(minimumInterval) {}
    Duration minimumInterval() const { return _minimumInterval; }

private:
    Duration _minimumInterval;
};

// The pace of live positions, by its own quality filter.
class LiveGpsCadence {
public:
    explicit LiveGpsCadence(GpsQualityFilter filter) : _filter(filter) {}
    const GpsQualityFilter& filter() const { return _filter; }

private:
    GpsQualityFilter _filter;
};

class LiveGpsUploader {
public:
    using SendFunction = std::function<QCoro::Task<>(QString shiftId, Json points)>;

    LiveGpsUploader(SendFunction send, Clock& clock) : _send(std::move(send)), _clock(clock) {}

    // Drops whatever is buffered and scheduled; a send in flight is no longer
    // followed up.
    void stop();

    int generation() const { return _generation; }
    std::size_t buffered() const { return _buffer.size(); }

private:
    SendFunction _send;
    // Read by the live sender's cadence, which the working day brings.
    [[maybe_unused]] Clock& _clock;
    std::vector<Json> _buffer;
    std::unique_ptr<Timer> _timer;
    int _generation = 0;
    int _sentPoints = 0;
    int _failedSends = 0;
    std::optional<QString> _shiftId;
    std::optional<WallTime> _lastSentAt;
    std::optional<WallTime> _retryAt;
};

// A position subscription that can be cancelled.
class PositionSubscription {
public:
    virtual ~PositionSubscription() = default;
    virtual QCoro::Task<> cancel() = 0;
};

// Carries on a working day in the background on the phones; on the desktop
// it is made and stopped, never started.
class BackgroundShiftRecovery {
public:
    explicit BackgroundShiftRecovery(KorvelanApi& api);
    ~BackgroundShiftRecovery();
    BackgroundShiftRecovery(const BackgroundShiftRecovery&) = delete;
    BackgroundShiftRecovery& operator=(const BackgroundShiftRecovery&) = delete;

    QCoro::Task<> stop();
    // The signed-in shell takes over the working day: the active recovery,
    // when there is one, stops.
    static QCoro::Task<> handoffToUi();

    bool stopped() const { return _stopped; }
    int generation() const { return _generation; }
    bool isActive() const { return _active == this; }

private:
    KorvelanApi& _api;
    std::shared_ptr<PositionSubscription> _subscription;
    std::unique_ptr<Timer> _timer;
    GpsQualityFilter _filter{Duration(4750)};
    LiveGpsCadence _cadence{GpsQualityFilter(Duration(750))};
    // Used once recovery runs on a platform that keeps a working day alive.
    [[maybe_unused]] bool _sending = false;
    [[maybe_unused]] bool _recovered = false;
    bool _stopped = true;
    int _generation = 0;

    static inline BackgroundShiftRecovery* _active = nullptr;
};

}  // namespace korvelan
