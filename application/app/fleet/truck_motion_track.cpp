/*
 * Turns successive fixes of a truck into one continuous marker movement. receivedPath decides
 * whether the step between two fixes is believable and builds its way; accept joins that way to
 * what the marker has still to travel, then sets the start and duration that progress reads. A
 * zero duration means rest: progress is 1 and the path is the single point of the fix. The wall
 * clock judges the age of fixes, while the animation clock drives the movement.
 */
#include "application/app/fleet/truck_motion_track.h"

#include "application/app/fleet/geodesic_distance.h"

#include <algorithm>
#include <cmath>

namespace korvelan::fleet {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Whole milliseconds, cut towards zero.
long long millisBetween(ServiceTime from, ServiceTime to) { return duration_cast<milliseconds>(to - from).count(); }

// Top speed a truck is believed to reach between fixes, in metres a second.
constexpr double kReach = 55;
// All four are milliseconds: the longest time between two fixes, the greatest age of the newer
// one, how far its time may lie ahead of now, and the gap from which live positions count as late.
constexpr long long kMaxInterval = 30000;
constexpr long long kMaxAge = 30000;
constexpr long long kMaxAhead = 5000;
constexpr long long kLiveGap = 8000;

TruckMotionPath straight(const TruckMapFix& from, const TruckMapFix& to, double meters) {
    return TruckMotionPath({from.position, to.position}, {from.time, to.time}, {meters});
}

}  // namespace

std::optional<TruckMotionPath> receivedPath(const TruckMapFix& from, const TruckMapFix& to, ServiceTime now) {
    if (from.stale || to.stale || !from.time || !to.time) return std::nullopt;
    const long long interval = millisBetween(*from.time, *to.time);
    const long long age = millisBetween(*to.time, now);
    if (interval <= 0 || interval > kMaxInterval || age < -kMaxAhead || age > kMaxAge) return std::nullopt;
    const double direct = geodesicMeters(from.position, to.position);
    const double reach = kReach * double(interval) / 1000;
    // With 10 s between fixes the reach is 550 m, so a direct distance up to 580 m passes.
    if (direct > reach + 30) return std::nullopt;

    // Newest first, the points recorded after the old fix and not after the new one.
    std::vector<const TruckPathPoint*> between;
    // The break below relies on pathPoints being in ascending time. Gaps and missing positions
    // count only inside the window between the fixes, because points outside it are skipped or end
    // the loop first.
    for (auto it = to.pathPoints.rbegin(); it != to.pathPoints.rend(); ++it) {
        const TruckPathPoint& point = *it;
        if (!point.isObject || !point.at) continue;
        if (*point.at > *to.time) continue;
        if (*point.at <= *from.time) break;
        if (point.breakBefore || !point.position || between.size() == TruckMotionTrack::kMaxPathPoints)
            return std::nullopt;
        between.push_back(&point);
    }
    // Tested after the loop, so a break inside the window still gives no path, even in a facility
    // zone.
    if ((to.inFacilityZone && !to.hasLivePositions) || between.empty()) return straight(from, to, direct);

    std::vector<LatLng> points;
    std::vector<TruckTime> times;
    points.reserve(between.size() + 2);
    times.reserve(between.size() + 2);
    points.push_back(from.position);
    times.push_back(from.time);
    for (auto it = between.rbegin(); it != between.rend(); ++it) {
        points.push_back(*(*it)->position);
        times.push_back((*it)->at);
    }
    points.push_back(to.position);
    times.push_back(to.time);
    TruckMotionPath candidate(std::move(points), std::move(times));
    const auto& cumulative = candidate.cumulative();
    // At least one point lies between the fixes here, so the path has three or more and both
    // indexes exist.
    const double toFirst = cumulative[1];
    const double fromLast = cumulative.back() - cumulative[cumulative.size() - 2];
    const double length = candidate.length();
    // For 100 m direct in 10 s the first leg may be 130 m, the last 80 m and the whole 380 m; a
    // longer recorded way is replaced by the straight line.
    if (toFirst > std::max(direct + 30, 80.0) || fromLast > 80 || length > reach + 50 ||
        length > std::max(3 * direct + 80, 300.0)) {
        return straight(from, to, direct);
    }
    return candidate;
}

TruckMotionTrack::TruckMotionTrack(TruckMapFix first) : _fix(std::move(first)), _path({_fix.position}, {_fix.time}) {}

// Reads _fix, so a new fix must be stored before the call. _startedAt can stay as it is, because
// progress ignores it at zero duration.
void TruckMotionTrack::snap() {
    _path = TruckMotionPath({_fix.position}, {_fix.time});
    _duration = AnimationTime(0);
}

double TruckMotionTrack::progress(AnimationTime clock) const {
    if (_duration.count() == 0) return 1;
    return std::clamp(double((clock - _startedAt).count()) / double(_duration.count()), 0.0, 1.0);
}

TruckTime TruckMotionTrack::renderedAt(AnimationTime clock) const {
    const double p = progress(clock);
    return p < 1 ? _path.timeAt(p) : _fix.time;
}

void TruckMotionTrack::accept(TruckMapFix fix, AnimationTime clock, ServiceTime now, bool animate) {
    const TruckMapFix& old = _fix;
    if (old.time && fix.time && *fix.time < *old.time) return;
    // The destination is unchanged, so a running movement may finish while only the fix data is
    // replaced.
    if (fix.position == old.position) {
        const bool keepMoving = animate && !fix.stale && moving(clock);
        _fix = std::move(fix);
        if (!keepMoving) snap();
        return;
    }
    std::optional<TruckMotionPath> received = animate ? receivedPath(old, fix, now) : std::nullopt;
    const double meters = geodesicMeters(old.position, fix.position);
    const bool staleLive = fix.hasLivePositions && fix.time && old.time &&
                           (millisBetween(*fix.time, now) > kLiveGap || millisBetween(*old.time, *fix.time) > kLiveGap);
    const long long interval = fix.time && old.time ? millisBetween(*old.time, *fix.time) : 0;
    // `old` refers to _fix, so everything that compares the two fixes must be worked out before
    // this line.
    _fix = std::move(fix);
    if (!received || meters == 0 || staleLive) {
        snap();
        _lastAcceptAt = clock;
        return;
    }

    const double sample =
        _lastAcceptAt ? double(duration_cast<milliseconds>(clock - *_lastAcceptAt).count()) : double(interval);
    // A cadence of 1000 and a sample of 3000 give 650 + 1050 = 1700. Samples of 8 s or more leave
    // the cadence alone.
    if (sample > 0 && sample < kLiveGap) _cadenceMs = 0.65 * _cadenceMs + 0.35 * sample;
    _lastAcceptAt = clock;

    // From where the marker is shown now, through what is still ahead on the
    // old way, then along the received way.
    const double shown = progress(clock);
    std::vector<LatLng> points = _path.remaining(shown);
    std::vector<TruckTime> times = _path.remainingTimes(shown);
    std::vector<std::optional<double>> segments = _path.remainingSegments(shown);
    const auto& way = received->points();
    const auto& wayTimes = received->timestamps();
    const auto& wayCumulative = received->cumulative();
    points.insert(points.end(), way.begin() + 1, way.end());
    times.insert(times.end(), wayTimes.begin() + 1, wayTimes.end());
    segments.push_back(std::nullopt);  // the joint, from the old way's end to the received way
    // The way's first point was dropped and its first segment became the joint, so known lengths
    // start at the second segment. This keeps segments one shorter than points.
    for (std::size_t i = 2; i < way.size(); ++i) segments.push_back(wayCumulative[i] - wayCumulative[i - 1]);
    _path = TruckMotionPath(std::move(points), std::move(times), segments);
    _startedAt = clock;

    const bool live = _fix.hasLivePositions;
    // An interval of 2000 with a cadence of 1700 gives 2500 ms. An interval of 10000 gives 10500,
    // cut to the 6500 ceiling.
    double millis = std::round(std::max(double(interval), _cadenceMs) + 500);  // halves away from zero
    millis = std::max(millis, live ? 900.0 : 1200.0);
    const double ceiling = live ? std::clamp(double(interval) + 500, 3000.0, 6500.0) : 6500.0;
    millis = std::min(millis, ceiling);
    _duration = duration_cast<AnimationTime>(std::chrono::duration<double, std::milli>(millis));
}

}  // namespace korvelan::fleet
