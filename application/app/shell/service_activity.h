#pragma once
// ServiceActivity: tells the service once a minute that the signed-in member
// is active on this platform, while the owner says pulses may be sent. Pulses
// are spaced at least 30 s apart, counted from the start of the last attempt,
// so a return to the foreground shortly after a timer pulse sends nothing
// more and a failing service is not hammered.
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/time/clock.h"

namespace korvelan {

class KorvelanApi;

class ServiceActivity {
public:
    static constexpr Duration kPeriod = std::chrono::seconds(60);
    static constexpr std::chrono::seconds kSpacing{30};

    ServiceActivity(KorvelanApi& api, std::function<bool()> isActive, Clock& clock = systemClock(),
                    TimerSource& timers = systemTimers());
    ~ServiceActivity();
    ServiceActivity(const ServiceActivity&) = delete;
    ServiceActivity& operator=(const ServiceActivity&) = delete;

    // Starts the 60 s timer (once) and pulses at once.
    void start();
    // One heartbeat when allowed; never fails.
    QCoro::Task<> pulse();
    // No new heartbeat starts afterwards; one being sent runs to its end.
    void dispose();

    bool disposed() const { return *_disposed; }
    bool sending() const { return _sending; }
    bool timerRunning() const { return static_cast<bool>(_pulseTimer); }

    // The name the service knows the running platform by ("linux",
    // "windows", ...), or "" on a platform it does not accept.
    static QString platformName();
    static bool acceptedPlatform(const QString& name);

private:
    KorvelanApi& _api;
    std::function<bool()> _isActive;
    Clock& _clock;
    TimerSource& _timers;
    std::unique_ptr<Timer> _pulseTimer;
    // Shared with a pulse in flight, which may end after this object.
    std::shared_ptr<bool> _disposed = std::make_shared<bool>(false);
    bool _sending = false;
    std::optional<SteadyTime> _lastPulse;
};

}  // namespace korvelan
