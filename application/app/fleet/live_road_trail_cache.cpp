/*
 * Reads trail points from JSON, packs them into numbers for comparison and joins them into
 * coloured lines. For each row the cache compares the stored numbers and colour with the new ones,
 * and builds lines only when something differs. The same point reader serves comparing and
 * building, so both agree on what counts as valid. Two keys are in play: trailKey finds the cached
 * entry, while the colour key picks the truck's colour.
 */
#include "application/app/fleet/live_road_trail_cache.h"

#include "application/components/map_colours.h"
#include "application/records/fleet_vehicle.h"

#include <QSet>
#include <cmath>

namespace korvelan::fleet {

namespace {

// The result is a reference, so the fallback is a static array that outlives the call.
const Json& trailOf(const Json& row) {
    static const Json kNone = Json::array();
    const Json* trail = jsonMember(records::fleet::motion(row), "road_trail");
    return trail && trail->is_array() ? *trail : kNone;
}

// What the trail reads of one point, in one pass over its members: a trail
// of a few hundred points is compared on every poll.
struct TrailPoint {
    std::optional<LatLng> position;
    int flags = 0;
};

// Only a JSON true counts; 1 or "true" reads as false.
bool isTrueValue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The point must be a JSON object; callers filter out other elements first.
TrailPoint readTrailPoint(const Json& point) {
    const Json* lat = nullptr;
    const Json* lng = nullptr;
    bool breakBefore = false, congested = false, slowed = false;
    // Told apart by length and first letter before the whole name is compared.
    for (const auto& [key, value] : point.get_ref<const Json::object_t&>()) {
        switch (key.size()) {
        case 3:
            if (key[0] != 'l') break;
            if (key == "lat") lat = &value;
            else if (key == "lng") lng = &value;
            break;
        case 6:
            if (key[0] == 's' && key == "slowed") slowed = isTrueValue(value);
            break;
        case 9:
            if (key[0] == 'c' && key == "congested") congested = isTrueValue(value);
            break;
        case 12:
            if (key[0] == 'b' && key == "break_before") breakBefore = isTrueValue(value);
            break;
        default:
            break;
        }
    }
    TrailPoint out;
    if (lat && lng && lat->is_number() && lng->is_number()) {
        const double a = lat->get<double>(), b = lng->get<double>();
        if (std::isfinite(a) && std::isfinite(b) && std::fabs(a) <= 90 && std::fabs(b) <= 180)
            out.position = LatLng{a, b};
    }
    if (breakBefore) out.flags |= TrailGeometry::kBreakBefore;
    if (congested) out.flags |= TrailGeometry::kCongested;
    else if (slowed) out.flags |= TrailGeometry::kSlowed;
    // The flag tells a real point at 0, 0 from an invalid one, which packs with the same two
    // zeros. A valid, congested point after a break has flags 1 + 2 + 8 = 11.
    if (out.position) out.flags |= TrailGeometry::kValid;
    return out;
}

TrailLine makeLine(std::vector<LatLng>& run, const QColor& colour) {
    auto line = std::make_shared<Polyline>();
    line->points = QVector<LatLng>(run.begin(), run.end());
    line->color = colour;
    line->width = 5;
    line->borderWidth = 1.5;
    line->borderColor = theme::map::kLineBorder;
    return line;
}

// Every point object of a trail, read once for both its fingerprint and its lines.
std::vector<TrailPoint> readTrail(const Json& trail) {
    std::vector<TrailPoint> points;
    if (!trail.is_array()) return points;
    points.reserve(trail.size());
    // Elements that are not objects are skipped without breaking the line, whereas an object with
    // no valid position stays in the list and does break it. TrailGeometry::matches skips the same
    // elements, which keeps the packed positions aligned.
    for (const Json& element : trail)
        if (element.is_object()) points.push_back(readTrailPoint(element));
    return points;
}

std::vector<double> packedOf(const std::vector<TrailPoint>& points) {
    std::vector<double> packed;
    packed.reserve(points.size() * 3);
    for (const TrailPoint& point : points) {
        packed.push_back(point.position ? point.position->latitude : 0.0);
        packed.push_back(point.position ? point.position->longitude : 0.0);
        packed.push_back(point.flags);
    }
    return packed;
}

TrailLineList linesOf(const std::vector<TrailPoint>& points, const QColor& truckColour) {
    TrailLineList out;
    std::vector<LatLng> run;
    std::optional<QColor> runColour;
    const auto close = [&] {
        // A run of fewer than two points has nothing to draw and is dropped.
        if (run.size() >= 2) out.push_back(makeLine(run, runColour.value_or(truckColour)));
        run.clear();
        runColour.reset();
    };
    bool first = true;
    std::optional<LatLng> previousAt;
    for (const TrailPoint& point : points) {
        const std::optional<LatLng>& at = point.position;
        if (!first) {
            // After a break the current point is not added here, but it becomes previousAt, so the
            // next stretch can start from it.
            if (!previousAt || !at || (point.flags & TrailGeometry::kBreakBefore)) {
                close();
            } else {
                const QColor& colour = (point.flags & TrailGeometry::kCongested) ? theme::map::kCongested
                                       : (point.flags & TrailGeometry::kSlowed)  ? theme::map::kSlowed
                                                                                 : truckColour;
                if (runColour && *runColour != colour) {
                    // The next run starts at the joint, so the line has no gap.
                    close();
                }
                runColour = colour;
                if (run.empty()) run.push_back(*previousAt);
                run.push_back(*at);
            }
        }
        first = false;
        previousAt = at;
    }
    close();
    return out;
}

}  // namespace

TrailLines noTrailLines() {
    static const TrailLines kEmpty = std::make_shared<const TrailLineList>();
    return kEmpty;
}

TrailGeometry::TrailGeometry(const Json& trail) : _packed(packedOf(readTrail(trail))) {}

// Compares point by point without building a list and stops at the first difference. Exact
// comparison works because rejected coordinates are stored as 0, not as NaN, which would never
// equal itself.
bool TrailGeometry::matches(const Json& trail) const {
    if (!trail.is_array()) return _packed.empty();
    std::size_t i = 0;
    for (const Json& element : trail) {
        if (!element.is_object()) continue;
        // The trail has more points than were packed.
        if (i + 3 > _packed.size()) return false;
        const TrailPoint point = readTrailPoint(element);
        if (_packed[i] != (point.position ? point.position->latitude : 0.0) ||
            _packed[i + 1] != (point.position ? point.position->longitude : 0.0) || _packed[i + 2] != point.flags)
            return false;
        i += 3;
    }
    // Numbers left over mean that the trail became shorter.
    return i == _packed.size();
}

TrailLineList buildLiveRoadTrails(const Json& row, FleetTrailColours& colours) {
    return linesOf(readTrail(trailOf(row)), colours.truckColour(FleetTrailColours::colourKey(row)));
}

// New trucks get their slots one at a time in row order here, unlike in LiveRoadTrailCache::build,
// which assigns them together.
TrailLineList buildLiveRoadTrailsOfRows(const Json& rows, FleetTrailColours& colours) {
    TrailLineList out;
    if (!rows.is_array()) return out;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        const TrailLineList lines = buildLiveRoadTrails(row, colours);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

// The shift comes first, so a new shift of the same truck gets its own entry while the plate keeps
// its colour.
QString LiveRoadTrailCache::trailKey(const Json& row) {
    for (const char* name : {"shift_id", "member_id", "plate"})
        if (auto text = records::readOptionalText(row, name)) return qText(*text);
    return QStringLiteral("null");
}

std::vector<TrailLines> LiveRoadTrailCache::build(const std::shared_ptr<const Json>& rows) {
    if (!rows) return build(Json());
    // Compares the pointer, not the content. Holding the read in _lastRead also keeps its address
    // from being reused by a different one.
    if (rows == _lastRead) return _lastLines;
    std::vector<TrailLines> lines = build(*rows);
    // Set after the build, because the overload called above clears both fields.
    _lastRead = rows;
    _lastLines = lines;
    return lines;
}

std::vector<TrailLines> LiveRoadTrailCache::build(const Json& rows) {
    // The entries are about to change, so the remembered answer must not outlive them: an old read
    // handed in again would otherwise return lines that no longer match the entries.
    _lastRead.reset();
    _lastLines.clear();
    std::vector<TrailLines> out;
    if (!rows.is_array()) {
        _entries.clear();
        return out;
    }
    // Done for all rows before the loop, so that new keys take slots in key order, not row order.
    _colours.assign(rows);
    QSet<QString> seen;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        const QString key = trailKey(row);
        seen.insert(key);
        const Json& trail = trailOf(row);
        const QColor colour = _colours.truckColour(FleetTrailColours::colourKey(row));
        auto it = _entries.find(key);
        // The colour can change under an unchanged trail, for example when a plate is corrected
        // during a shift, and the lines carry the colour.
        if (it == _entries.end() || it->colour != colour || !it->geometry.matches(trail)) {
            const std::vector<TrailPoint> points = readTrail(trail);
            TrailLineList lines = linesOf(points, colour);
            // Replaces an older entry under the same key. Lists handed out earlier stay intact, as
            // their holders share ownership.
            it = _entries.insert(
                key, Entry{colour, TrailGeometry(packedOf(points)),
                           lines.empty() ? noTrailLines() : std::make_shared<const TrailLineList>(std::move(lines))});
        }
        out.push_back(it->lines);
    }
    // Only lines are forgotten; the colour slot stays, so a truck that returns looks the same.
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (seen.contains(it.key())) ++it;
        else it = _entries.erase(it);
    }
    return out;
}

// Looks up by key alone and does not compare the row's trail, so a row newer than the last build
// still gets the earlier lines.
TrailLines LiveRoadTrailCache::cachedFor(const Json& row) const {
    const auto it = _entries.find(trailKey(row));
    return it == _entries.end() ? noTrailLines() : it->lines;
}

}  // namespace korvelan::fleet
