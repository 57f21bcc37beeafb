/*
 * Maps a share of a path's length, from 0 to 1, to a place and a time, and back again for screen
 * areas and times. The constructor sums the metres up to each point; locate() and firstAhead()
 * search those sums, and the other methods build on them. Places and times are interpolated
 * linearly within a segment, and an unknown time at either end leaves the time inside it unknown.
 * Nothing changes after construction.
 */
#include "application/app/fleet/truck_motion_path.h"

#include "application/app/fleet/geodesic_distance.h"

#include <algorithm>
#include <cmath>

namespace korvelan::fleet {

namespace {

// Non-negative remainder, so that longitudes wrap the same way on both sides.
double wrap(double value, double modulus) {
    // fmod keeps the sign of the value: -10 over 360 stays -10 and becomes 350 here.
    const double r = std::fmod(value, modulus);
    return r < 0 ? r + modulus : r;
}

}  // namespace

TruckMotionPath::TruckMotionPath(std::vector<LatLng> points, std::vector<TruckTime> timestamps)
    : TruckMotionPath(std::move(points), std::move(timestamps), {}) {}

TruckMotionPath::TruckMotionPath(std::vector<LatLng> points, std::vector<TruckTime> timestamps,
                                 const std::vector<std::optional<double>>& segmentMeters)
    : _points(std::move(points)), _timestamps(std::move(timestamps)) {
    // From here on there is at least one point and exactly one time per point. A list of times of
    // another length cannot be matched to the points, so all its times are dropped.
    if (_points.empty()) _points.push_back(LatLng{});
    if (_timestamps.size() != _points.size()) _timestamps.assign(_points.size(), std::nullopt);
    _cumulative.resize(_points.size());
    _cumulative[0] = 0;
    for (std::size_t i = 1; i < _points.size(); ++i) {
        // Entry i - 1 is the length from point i - 1 to point i. Where it is missing the distance
        // is measured, so a caller may give only the lengths it knows.
        const std::optional<double> known = i - 1 < segmentMeters.size() ? segmentMeters[i - 1] : std::nullopt;
        _cumulative[i] = _cumulative[i - 1] + (known ? *known : geodesicMeters(_points[i - 1], _points[i]));
    }
}

// Finds the first point whose sum reaches the target. With sums 0, 100, 300 and target 150 this is
// index 2 with fraction 50 / 200 = 0.25. The index is at least 1, so the segment's start exists;
// callers must rule out a path of one point.
TruckMotionPath::Place TruckMotionPath::locate(double target) const {
    std::size_t low = 1, high = _cumulative.size() - 1;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (target <= _cumulative[middle]) high = middle;
        else low = middle + 1;
    }
    const double span = _cumulative[low] - _cumulative[low - 1];
    return {low, span == 0 ? 1.0 : (target - _cumulative[low - 1]) / span};
}

LatLng TruckMotionPath::at(double progress) const {
    if (progress <= 0 || length() == 0) return _points.front();
    if (progress >= 1) return _points.back();
    const Place place = locate(length() * progress);
    const LatLng& a = _points[place.index - 1];
    const LatLng& b = _points[place.index];
    const double t = place.fraction;
    // Longitude the short way, also across the antimeridian.
    const double step = wrap(b.longitude - a.longitude + 540, 360) - 180;
    return LatLng{a.latitude + (b.latitude - a.latitude) * t, wrap(a.longitude + step * t + 540, 360) - 180};
}

TruckTime TruckMotionPath::timeAt(double progress) const {
    if (progress <= 0 || _points.size() == 1) return _timestamps.front();
    // Several points at one place have no length to share out, so any progress above 0 gives the
    // last time.
    if (progress >= 1 || length() == 0) return _timestamps.back();
    const Place place = locate(length() * progress);
    const TruckTime& a = _timestamps[place.index - 1];
    const TruckTime& b = _timestamps[place.index];
    if (!a || !b) return std::nullopt;
    const double micros = double((*b - *a).count()) * place.fraction;
    return *a + std::chrono::microseconds(std::llround(micros));
}

// Points exactly at the target count as passed: sums 0, 100, 100, 300 at 100 metres give index 3.
// With nothing left the result is the number of points, so loops starting from it do not run.
std::size_t TruckMotionPath::firstAhead(double progress) const {
    const double target = length() * std::clamp(progress, 0.0, 1.0);
    // The cumulative metres never fall: the first point strictly beyond the target.
    const auto it = std::upper_bound(_cumulative.begin() + 1, _cumulative.end(), target);
    return std::size_t(it - _cumulative.begin());
}

// The present place comes first, then the points still ahead. remainingTimes() and
// remainingSegments() start from the same firstAhead(), so the three results fit together as the
// constructor's arguments.
std::vector<LatLng> TruckMotionPath::remaining(double progress) const {
    std::vector<LatLng> out;
    const std::size_t first = firstAhead(progress);
    out.reserve(_points.size() - first + 1);
    out.push_back(at(progress));
    out.insert(out.end(), _points.begin() + std::ptrdiff_t(first), _points.end());
    return out;
}

std::vector<TruckTime> TruckMotionPath::remainingTimes(double progress) const {
    std::vector<TruckTime> out;
    const std::size_t first = firstAhead(progress);
    out.reserve(_points.size() - first + 1);
    out.push_back(timeAt(progress));
    out.insert(out.end(), _timestamps.begin() + std::ptrdiff_t(first), _timestamps.end());
    return out;
}

std::vector<std::optional<double>> TruckMotionPath::remainingSegments(double progress) const {
    std::vector<std::optional<double>> out;
    const std::size_t first = firstAhead(progress);
    // The first stretch begins inside an old segment, so its length is left unknown for the
    // constructor to measure.
    out.push_back(std::nullopt);
    for (std::size_t i = first + 1; i < _points.size(); ++i) out.push_back(_cumulative[i] - _cumulative[i - 1]);
    return out;
}

double TruckMotionPath::progressOf(std::size_t point) const {
    return length() == 0 ? 1.0 : _cumulative[point] / length();
}

// Follows the projected path as straight lines and returns the progress at which it first leaves
// the area, or nothing if it ends inside. The right and bottom edges count as outside, so
// neighbouring areas do not overlap.
std::optional<double> TruckMotionPath::leaves(double progress, const std::function<QPointF(const LatLng&)>& place,
                                              const QRectF& area) const {
    double from = std::clamp(progress, 0.0, 1.0);
    QPointF a = place(at(from));
    const auto inside = [&](const QPointF& p) {
        return p.x() >= area.left() && p.x() < area.right() && p.y() >= area.top() && p.y() < area.bottom();
    };
    if (!inside(a)) return from;
    for (std::size_t i = firstAhead(from); i < _points.size(); ++i) {
        const double to = progressOf(i);
        const QPointF b = place(_points[i]);
        // The share of the step from a to b at which it first crosses an edge.
        double share = 2;
        const auto cross = [&share](double start, double end, double low, double high) {
            if (end < low) share = std::min(share, (start - low) / (start - end));
            else if (end >= high) share = std::min(share, (high - start) / (end - start));
        };
        cross(a.x(), b.x(), area.left(), area.right());
        cross(a.y(), b.y(), area.top(), area.bottom());
        if (share <= 1) return from + (to - from) * share;
        a = b;
        from = to;
    }
    return std::nullopt;
}

// The length is in the units `place` returns, so it grows as the map is zoomed in.
double TruckMotionPath::placedLength(double progress, const std::function<QPointF(const LatLng&)>& place) const {
    const double from = std::clamp(progress, 0.0, 1.0);
    QPointF a = place(at(from));
    double total = 0;
    for (std::size_t i = firstAhead(from); i < _points.size(); ++i) {
        const QPointF b = place(_points[i]);
        total += std::hypot(b.x() - a.x(), b.y() - a.y());
        a = b;
    }
    return total;
}

// With 10:00:00 at progress 0.2 and 10:00:10 at 0.6, the time 10:00:05 is reached at 0.4. A time
// already passed gives the starting progress. An unknown time met before the answer ends the
// search with none, as does a path that stops too early.
std::optional<double> TruckMotionPath::reaches(ServiceTime time, double progress) const {
    double from = std::clamp(progress, 0.0, 1.0);
    TruckTime a = timeAt(from);
    if (a && *a >= time) return from;
    for (std::size_t i = firstAhead(from); i < _points.size(); ++i) {
        const TruckTime& b = _timestamps[i];
        if (!a || !b) return std::nullopt;
        const double to = progressOf(i);
        if (*b >= time) {
            const double span = double((*b - *a).count());
            return span <= 0 ? to : from + (to - from) * (double((time - *a).count()) / span);
        }
        a = b;
        from = to;
    }
    return std::nullopt;
}

}  // namespace korvelan::fleet
