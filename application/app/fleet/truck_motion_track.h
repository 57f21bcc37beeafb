#pragma once
// The animation state of one truck marker. Each accepted fix either starts a
// movement from where the marker is shown now (along the recorded road when
// its points are plausible, else in a straight line) or makes the marker jump
// to the fix; the movement's length follows the smoothed interval between
// fixes. Times on the animation clock are durations since the layer's clock
// started; "now" is the wall clock.
#include "application/app/fleet/truck_map_fix.h"
#include "application/app/fleet/truck_motion_path.h"

#include <chrono>
#include <optional>

namespace korvelan::fleet {

using AnimationTime = std::chrono::microseconds;

// The way from the old fix to the new one, or none when the marker should
// jump (stale or untimed fixes, an implausible interval, age or speed, a
// break or an invalid point in between, too many points).
std::optional<TruckMotionPath> receivedPath(const TruckMapFix& from, const TruckMapFix& to, ServiceTime now);

class TruckMotionTrack {
public:
    // The most points kept between two fixes.
    static constexpr std::size_t kMaxPathPoints = 256;

    explicit TruckMotionTrack(TruckMapFix first);

    void accept(TruckMapFix fix, AnimationTime clock, ServiceTime now, bool animate);
    // Ends the movement at once: the marker rests at the fix.
    void snap();

    double progress(AnimationTime clock) const;
    bool moving(AnimationTime clock) const { return progress(clock) < 1; }
    // The time the marker shows.
    TruckTime renderedAt(AnimationTime clock) const;
    LatLng positionAt(AnimationTime clock) const { return _path.at(progress(clock)); }

    const TruckMapFix& fix() const { return _fix; }
    const TruckMotionPath& path() const { return _path; }
    AnimationTime startedAt() const { return _startedAt; }
    AnimationTime duration() const { return _duration; }
    std::optional<AnimationTime> lastAcceptAt() const { return _lastAcceptAt; }
    double cadenceMs() const { return _cadenceMs; }

private:
    TruckMapFix _fix;
    TruckMotionPath _path;
    AnimationTime _startedAt{0};
    AnimationTime _duration{0};
    std::optional<AnimationTime> _lastAcceptAt;
    double _cadenceMs = 1000;
};

}  // namespace korvelan::fleet
