/*
 * Turns one fleet row into a fix, or into nothing when the chosen position has no usable
 * coordinate. fromRow() first picks the position object and the key of its time, then builds the
 * truck's key, and last decodes the path through decodePoints(). Apart from the coordinate,
 * missing values do not reject a row; they leave the field empty.
 */
#include "application/app/fleet/truck_map_fix.h"

#include "application/records/fleet_vehicle.h"

namespace korvelan::fleet {

namespace {

// A value that is present: not missing and not null.
std::optional<std::string> presentText(const Json& row, std::string_view key) {
    return records::readOptionalText(row, key);
}

std::vector<TruckPathPoint> decodePoints(const Json& list) {
    std::vector<TruckPathPoint> out;
    if (!list.is_array()) return out;
    out.reserve(list.size());
    for (const Json& element : list) {
        TruckPathPoint point;
        // Elements that are not objects keep their slot, with nothing else filled in, so the
        // result has as many entries as the list.
        point.isObject = element.is_object();
        if (point.isObject) {
            point.position = truckCoordinate(element);
            point.at = records::trail_point::at(element);
            point.breakBefore = records::trail_point::breakBefore(element);
        }
        out.push_back(point);
    }
    return out;
}

}  // namespace

std::optional<LatLng> truckCoordinate(const Json& object) {
    const auto c = records::coordinate(object);
    if (!c) return std::nullopt;
    return LatLng{c->lat, c->lng};
}

std::optional<TruckMapFix> TruckMapFix::fromRow(const Json& row, bool devicePosition) {
    const Json& motion = records::fleet::motion(row);
    const Json* position = nullptr;
    std::string_view timeKey = "at";
    if (!devicePosition || records::motion::fromLiveGps(motion)) {
        position = records::readObject(motion, "road_position");
    } else {
        position = records::readObject(row, "last_position");
        timeKey = "recorded_at";
    }
    if (!position) return std::nullopt;
    const auto coordinate = truckCoordinate(*position);
    if (!coordinate) return std::nullopt;

    TruckMapFix fix;
    std::string owner;
    // The first identifier present wins, in this order. Shift "S7" with plate "AB12" gives
    // "S7:AB12"; a missing part leaves its side of the colon empty.
    for (const char* key : {"shift_id", "member_id", "id"}) {
        if (auto text = presentText(row, key)) {
            owner = *text;
            break;
        }
    }
    fix.key = qText(owner) + QLatin1Char(':') + qText(presentText(row, "plate").value_or(std::string()));
    fix.position = *coordinate;
    fix.time = records::readTime(*position, timeKey);
    if (!fix.time && timeKey == "at") fix.time = records::readTime(*position, "recorded_at");
    fix.stale = records::motion::stale(motion) || records::fleet::ended(row);
    fix.inFacilityZone = records::motion::inFacilityZone(motion);

    const Json* live = jsonMember(motion, "live_positions");
    const Json* trail = jsonMember(motion, "road_trail");
    fix.hasLivePositions = live && live->is_array() && !live->empty();
    // Read where they are: a fleet's every refresh reads each truck's path.
    static const Json none;
    fix.pathPoints = decodePoints(fix.hasLivePositions ? *live : trail ? *trail : none);
    // Read even when the path comes from the live positions, because the drawn trail ends here.
    // Points without a readable time are passed over: 10:00, 10:05, none gives 10:05.
    if (trail && trail->is_array()) {
        for (const Json& point : *trail) {
            if (!point.is_object()) continue;
            const auto at = records::trail_point::at(point);
            if (at) fix.trailEndAt = at;  // oldest first: the last one is the newest
        }
    }
    return fix;
}

}  // namespace korvelan::fleet
