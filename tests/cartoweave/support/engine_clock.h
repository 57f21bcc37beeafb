#pragma once
// The program's clock and timers as the map engine's own: the engine never
// includes the platform, so whoever builds its objects hands it this adapter.
#include <memory>
#include <utility>

#include "cartoweave/src/core/clock.h"
#include "platform/time/clock.h"

namespace cartoweave::testing {

class EngineClock final : public cartoweave::Clock, public cartoweave::TimerSource {
public:
    EngineClock(korvelan::Clock& clock, korvelan::TimerSource& timers) : _clock(clock), _timers(timers) {}
    // A manual clock is both.
    explicit EngineClock(korvelan::ManualClock& manual) : EngineClock(manual, manual) {}

    WallTime now() const override { return _clock.now(); }

    std::unique_ptr<cartoweave::Timer> singleShot(Duration delay, std::function<void()> callback) override {
        return std::make_unique<AdaptedTimer>(_timers.singleShot(delay, std::move(callback)));
    }

private:
    class AdaptedTimer final : public cartoweave::Timer {
    public:
        explicit AdaptedTimer(std::unique_ptr<korvelan::Timer> timer) : _timer(std::move(timer)) {}
        void cancel() override { _timer->cancel(); }
        bool isActive() const override { return _timer->isActive(); }

    private:
        std::unique_ptr<korvelan::Timer> _timer;
    };

    korvelan::Clock& _clock;
    korvelan::TimerSource& _timers;
};

// The platform's manual clock, handed to the engine through the adapter: tests
// advance it as they would the platform's.
class ManualEngineClock final : public cartoweave::Clock, public cartoweave::TimerSource {
public:
    WallTime now() const override { return _manual.now(); }
    std::unique_ptr<cartoweave::Timer> singleShot(Duration delay, std::function<void()> callback) override {
        return _adapter.singleShot(delay, std::move(callback));
    }

    void advance(Duration d) { _manual.advance(d); }
    void setWallTime(WallTime t) { _manual.setWallTime(t); }
    std::size_t pendingTimers() const { return _manual.pendingTimers(); }

private:
    korvelan::ManualClock _manual;
    EngineClock _adapter{_manual};
};

}  // namespace cartoweave::testing
