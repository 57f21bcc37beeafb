#pragma once
// The platform's frame ticker as the map engine's frame clock, so that the
// engine's render pump can ask for frames and slice its work by time. The
// ticker runs only while a callback waits for a frame: an idle map schedules
// no timer.
#include <memory>

#include "cartoweave/src/core/frame_clock.h"
#include "platform/mapview/frame_ticker.h"

namespace korvelan {

class EngineFrameClock final : public cartoweave::FrameClock {
public:
    EngineFrameClock(Clock& clock, TimerSource& timers);
    ~EngineFrameClock() override;
    EngineFrameClock(const EngineFrameClock&) = delete;
    EngineFrameClock& operator=(const EngineFrameClock&) = delete;

    Time now() const override;
    std::unique_ptr<Request> nextFrame(Callback callback) override;
    bool ticking() const { return _ticker.isActive(); }

private:
    void onTick();

    Clock& _clock;
    cartoweave::FrameCallbacks _callbacks;
    FrameTicker _ticker;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace korvelan
