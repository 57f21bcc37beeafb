#pragma once
// The way a truck marker travels during one movement: points in order of
// travel, when the truck was at each, and the metres from the first point
// (a sum of whole-metre geodesic segments), worked out once so that every
// frame only searches them.
#include "application/core/service_time.h"
#include "platform/mapview/geo.h"

#include <QPointF>
#include <QRectF>
#include <functional>
#include <optional>
#include <vector>

namespace korvelan::fleet {

using TruckTime = std::optional<ServiceTime>;

class TruckMotionPath {
public:
    // At least one point; timestamps of another length than the points are
    // taken as all unknown.
    explicit TruckMotionPath(std::vector<LatLng> points, std::vector<TruckTime> timestamps = {});
    // A path from parts whose segment lengths are known already:
    // `segmentMeters[i]` is the length from point i to point i + 1, or none
    // where it is still to be measured.
    TruckMotionPath(std::vector<LatLng> points, std::vector<TruckTime> timestamps,
                    const std::vector<std::optional<double>>& segmentMeters);

    const std::vector<LatLng>& points() const { return _points; }
    const std::vector<TruckTime>& timestamps() const { return _timestamps; }
    const std::vector<double>& cumulative() const { return _cumulative; }
    double length() const { return _cumulative.back(); }

    // Progress is a fraction of the length, 0 to 1.
    LatLng at(double progress) const;
    TruckTime timeAt(double progress) const;
    std::vector<LatLng> remaining(double progress) const;
    std::vector<TruckTime> remainingTimes(double progress) const;
    // Segment lengths of the remaining points, as `remaining` gives them
    // (the first, from the shown position to the next point, unmeasured).
    std::vector<std::optional<double>> remainingSegments(double progress) const;

    // Where the way goes on a screen, from `progress` on, with `place` giving
    // each point's place there (positions between points taken on the
    // straight line between their places):
    // the first progress at which it leaves `area` (left and top edges in,
    // right and bottom out), or none when it stays inside to the end;
    std::optional<double> leaves(double progress, const std::function<QPointF(const LatLng&)>& place,
                                 const QRectF& area) const;
    // and how far it goes from there to the end.
    double placedLength(double progress, const std::function<QPointF(const LatLng&)>& place) const;
    // The first progress from `progress` on at which the truck was there at
    // `time` or later; none where a time is unknown or it never was.
    std::optional<double> reaches(ServiceTime time, double progress) const;

private:
    struct Place {
        std::size_t index;  // the point at the segment's end
        double fraction;
    };
    Place locate(double target) const;
    std::size_t firstAhead(double progress) const;
    double progressOf(std::size_t point) const;

    std::vector<LatLng> _points;
    std::vector<TruckTime> _timestamps;
    std::vector<double> _cumulative;
};

}  // namespace korvelan::fleet
