#pragma once
// The program's clock and timers as the map engine's own: the engine never
// includes the platform, so whoever builds its objects hands it this adapter.
#include <functional>
#include <memory>
#include <utility>

#include "cartoweave/src/core/clock.h"
#include "platform/time/clock.h"

namespace korvelan {

class EngineTime final : public cartoweave::Clock, public cartoweave::TimerSource {
public:
    explicit EngineTime(korvelan::Clock& clock = systemClock(), korvelan::TimerSource& timers = systemTimers())
        : _clock(clock), _timers(timers) {}

    cartoweave::WallTime now() const override { return _clock.now(); }
    std::unique_ptr<cartoweave::Timer> singleShot(cartoweave::Duration delay, std::function<void()> callback) override {
        return std::make_unique<Adapted>(_timers.singleShot(delay, std::move(callback)));
    }

private:
    class Adapted final : public cartoweave::Timer {
    public:
        explicit Adapted(std::unique_ptr<korvelan::Timer> timer) : _timer(std::move(timer)) {}
        void cancel() override { _timer->cancel(); }
        bool isActive() const override { return _timer->isActive(); }

    private:
        std::unique_ptr<korvelan::Timer> _timer;
    };

    korvelan::Clock& _clock;
    korvelan::TimerSource& _timers;
};

}  // namespace korvelan
