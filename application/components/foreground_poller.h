#pragma once
// A periodic timer whose ticks run only while the application is in the
// foreground and the owner's guard holds; on a return to the foreground the
// period restarts and the owner's resume action runs at once.
#include <functional>
#include <memory>

#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"

namespace korvelan {

class ForegroundPoller {
public:
    ForegroundPoller(Duration period, std::function<bool()> canRun, std::function<void()> onTick,
                     std::function<void()> onResume, Lifecycle& lifecycle = Lifecycle::instance(),
                     TimerSource& timers = systemTimers());
    // The usual poll: ticks and the return to the foreground both run
    // `refresh`; a null `lifecycle` or `timers` stands for the program's
    // own. Started.
    static std::unique_ptr<ForegroundPoller> started(Duration period, std::function<bool()> canRun,
                                                     std::function<void()> refresh, Lifecycle* lifecycle = nullptr,
                                                     TimerSource* timers = nullptr);
    ~ForegroundPoller();
    ForegroundPoller(const ForegroundPoller&) = delete;
    ForegroundPoller& operator=(const ForegroundPoller&) = delete;

    void start();
    void dispose();
    bool isArmed() const { return static_cast<bool>(_timer); }

private:
    void arm();
    void tick();
    void onLifecycle(LifecycleState state);

    Duration _period;
    std::function<bool()> _canRun;
    std::function<void()> _onTick;
    std::function<void()> _onResume;
    Lifecycle& _lifecycle;
    TimerSource& _timers;
    std::unique_ptr<Timer> _timer;
    bool _started = false;
    int _observerId = 0;
};

}  // namespace korvelan
