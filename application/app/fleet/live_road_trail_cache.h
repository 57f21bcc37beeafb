#pragma once
// The trucks' road trails as polylines: the truck's colour, red where it was
// congested, amber where slowed, broken where the record has a gap. The cache
// keeps each truck's built lines with a packed fingerprint of the trail they
// came from, so that an unchanged trail gives the very same line objects on
// the next poll and the map redraws nothing.
#include <QImage>  // vector_layers.h uses it whole

#include "application/app/fleet/fleet_trail_colours.h"
#include "application/core/json_value.h"
#include "platform/mapview/vector_layers.h"

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

namespace korvelan::fleet {

// Lines are shared, never changed once built: their identity tells a change.
using TrailLine = std::shared_ptr<const Polyline>;
using TrailLineList = std::vector<TrailLine>;
using TrailLines = std::shared_ptr<const TrailLineList>;

// The one empty list, so that trucks without a trail all share it.
TrailLines noTrailLines();

// Three numbers per point object of a trail: latitude, longitude (both 0 when
// the coordinate is not valid) and flags.
class TrailGeometry {
public:
    static constexpr int kBreakBefore = 1;
    static constexpr int kCongested = 2;
    static constexpr int kSlowed = 4;  // only when not congested
    static constexpr int kValid = 8;

    explicit TrailGeometry(const Json& trail);
    // From the packed numbers themselves (three per point, as packed()).
    explicit TrailGeometry(std::vector<double> packed) : _packed(std::move(packed)) {}
    bool matches(const Json& trail) const;
    const std::vector<double>& packed() const { return _packed; }

private:
    std::vector<double> _packed;
};

// The polylines of one row's `motion.road_trail`; the row's colour key gets a slot when it has none.
TrailLineList buildLiveRoadTrails(const Json& row, FleetTrailColours& colours);
// The same for every object of a list of rows, in order.
TrailLineList buildLiveRoadTrailsOfRows(const Json& rows, FleetTrailColours& colours);

class LiveRoadTrailCache {
public:
    // "shift_id", else "member_id", else "plate" as text; "null" with none of them.
    static QString trailKey(const Json& row);

    // Builds or reuses every row's lines and forgets trucks no longer in the
    // rows; gives each object row's lines in row order.
    std::vector<TrailLines> build(const Json& rows);
    // The same for a read that is never changed once made: the very read of
    // the last build (an unchanged reply handed over again) gives the last
    // lines at once, without looking at a single point.
    std::vector<TrailLines> build(const std::shared_ptr<const Json>& rows);
    // The row's lines from the last build, or the empty list.
    TrailLines cachedFor(const Json& row) const;

    const FleetTrailColours& colours() const { return _colours; }
    std::size_t size() const { return std::size_t(_entries.size()); }

private:
    struct Entry {
        QColor colour;
        TrailGeometry geometry;
        TrailLines lines;
    };
    FleetTrailColours _colours;
    QHash<QString, Entry> _entries;
    std::shared_ptr<const Json> _lastRead;
    std::vector<TrailLines> _lastLines;
};

}  // namespace korvelan::fleet
