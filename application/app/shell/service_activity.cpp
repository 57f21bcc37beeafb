/*
 * Sends a small heartbeat naming the platform while a member is signed in and the owner's callback
 * allows it. start() arms one periodic timer and pulses straight away; both paths end in pulse(),
 * which decides by itself whether a request goes out. That coroutine can outlive the object, so
 * the two share the disposed flag.
 */
#include "application/app/shell/service_activity.h"

#include <QtGlobal>
#include <exception>

#include "application/api/korvelan_api.h"
#include "platform/async/launch.h"

namespace korvelan {

ServiceActivity::ServiceActivity(KorvelanApi& api, std::function<bool()> isActive, Clock& clock, TimerSource& timers)
    : _api(api), _isActive(std::move(isActive)), _clock(clock), _timers(timers) {}

ServiceActivity::~ServiceActivity() { dispose(); }

QString ServiceActivity::platformName() {
#if defined(Q_OS_ANDROID)
    return QStringLiteral("android");
#elif defined(Q_OS_IOS)
    return QStringLiteral("ios");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QString();
#endif
}

bool ServiceActivity::acceptedPlatform(const QString& name) {
    static const QStringList accepted{QStringLiteral("web"), QStringLiteral("android"), QStringLiteral("windows"),
                                      QStringLiteral("ios"), QStringLiteral("macos"),   QStringLiteral("linux")};
    return accepted.contains(name);
}

void ServiceActivity::start() {
    if (*_disposed) return;
    // Repeated calls keep the one timer but still pulse; the spacing check drops a pulse that
    // comes too soon.
    if (!_pulseTimer) _pulseTimer = _timers.periodic(kPeriod, [this] { launch(pulse()); });
    launch(pulse());
}

QCoro::Task<> ServiceActivity::pulse() {
    if (*_disposed || _sending) co_return;
    if (!_api.signedIn()) co_return;
    if (!_isActive || !_isActive()) co_return;
    const SteadyTime now = _clock.steadyNow();
    // Whole seconds are compared: 29.9 s truncates to 29 and is skipped, 30.0 s passes. The steady
    // clock keeps wall clock changes out of it.
    if (_lastPulse && std::chrono::duration_cast<std::chrono::seconds>(now - *_lastPulse) < kSpacing) co_return;
    _lastPulse = now;
    const QString platform = platformName();
    if (!acceptedPlatform(platform)) co_return;
    _sending = true;
    // The object may end while the request runs; the flag it shares says so.
    const std::shared_ptr<bool> disposed = _disposed;
    try {
        QCoro::Task<Json> sent =
            _api.post(QStringLiteral("/activity/heartbeat"), Json{{"platform", platform.toStdString()}});
        co_await std::move(sent);
    } catch (const std::exception&) {
        // Presence is best effort: the next allowed pulse tries again.
    }
    // Tested through the local copy: once disposed, `this` may be gone and no member may be
    // touched.
    if (!*disposed) _sending = false;
}

void ServiceActivity::dispose() {
    *_disposed = true;
    _pulseTimer.reset();
}

}  // namespace korvelan
