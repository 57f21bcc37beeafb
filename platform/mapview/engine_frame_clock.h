#pragma once
// The program's frame clock as the map engine's, so that the engine's render
// pump can ask for frames and slice its work by time, at the same wakes as
// everything else that moves. It waits for frames only while a callback
// does: an idle map asks for none.
#include <memory>

#include "cartoweave/src/core/frame_clock.h"
#include "platform/time/clock.h"
#include "platform/ui/frame_clock.h"

namespace korvelan {

class EngineFrameClock final : public cartoweave::FrameClock {
public:
    EngineFrameClock(Clock& clock, TimerSource& timers);
    ~EngineFrameClock() override;
    EngineFrameClock(const EngineFrameClock&) = delete;
    EngineFrameClock& operator=(const EngineFrameClock&) = delete;

    Time now() const override;
    std::unique_ptr<Request> nextFrame(Callback callback) override;
    bool ticking() const { return _frames != nullptr; }
    // The frames a second of the display the map is shown on.
    void setRate(double framesPerSecond);

private:
    void onFrame();

    Clock& _clock;
    std::shared_ptr<korvelan::FrameClock> _program;
    cartoweave::FrameCallbacks _callbacks;
    double _rate = korvelan::FrameClock::kDefaultRate;
    std::unique_ptr<korvelan::FrameClock::Subscription> _frames;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace korvelan
