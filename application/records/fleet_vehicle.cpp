/*
 * Reads a truck's live row or catalogue entry, its road motion, trail points and zone findings out
 * of JSON, and keeps no state between calls. A caller takes the nested motion or presence object
 * from a row with the fleet functions, then passes it to the functions of the matching namespace.
 * Raw and road-matched positions share one helper, which checks the coordinate before it attaches
 * a time. Plates are normalised into a comparison key, so both sides of a comparison must be built
 * by the same function.
 */
#include "application/records/fleet_vehicle.h"

#include <QString>

namespace korvelan::records {

namespace {
// A null object or an invalid coordinate gives none. The time never decides that: a valid position
// is returned whatever `timeKey` holds, so callers must look at `at` separately.
std::optional<TimedCoordinate> timedCoordinate(const Json* object, std::string_view timeKey) {
    if (!object) return std::nullopt;
    const auto position = coordinate(*object);
    if (!position) return std::nullopt;
    return TimedCoordinate{*position, readTime(*object, timeKey)};
}
}  // namespace

namespace fleet {

std::string shiftId(const Json& row) { return readId(row, "shift_id"); }

std::optional<std::string> shiftIdText(const Json& row) {
    // The type is tested before `get`, which would throw on a number: 42 gives none, while "42"
    // gives the text.
    const Json* v = jsonMember(row, "shift_id");
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string memberId(const Json& row) { return readId(row, "member_id"); }

std::string id(const Json& row) { return readId(row, "id"); }

std::string truckId(const Json& row) { return readId(row, "truck_id"); }

std::string vehicleId(const Json& row) { return readId(row, "vehicle_id"); }

// Not the opposite of `running`: a row without `active` is neither ended nor running.
bool ended(const Json& row) { return isFalse(row, "active"); }

std::string plate(const Json& row) { return readText(row, "plate"); }

std::string vehicleKey(const Json& plateValue) {
    // A null plate becomes the text null and so ends as the key NULL, not as an empty key.
    const QString text = plateValue.is_null() ? QStringLiteral("null") : qText(jsonText(plateValue, "null"));
    std::string key;
    // Upper-casing comes before the filter, so lower-case letters survive it: "ab-12 cd" gives
    // AB12CD. A plate with no letter A-Z or digit gives an empty key.
    for (const QChar c : text.toUpper()) {
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            key.push_back(c.toLatin1());
    }
    return key;
}

std::string plateKeyOf(const Json& record) {
    // A record that is not an object is treated like one without a plate, so the key is still
    // built from null.
    const Json* value = record.is_object() ? jsonMember(record, "plate") : nullptr;
    return vehicleKey(value ? *value : Json());
}

std::string driverName(const Json& row, std::string_view fallback) { return readText(row, "driver_name", fallback); }

std::optional<std::string> trailerPlate(const Json& row) { return readOptionalText(row, "trailer_plate"); }

std::optional<TimedCoordinate> lastPosition(const Json& row) {
    return timedCoordinate(readObject(row, "last_position"), "recorded_at");
}

const Json& motion(const Json& row) { return readMap(row, "motion"); }

const Json* facilityPresence(const Json& row) { return readObject(row, "facility_presence"); }

const Json* parkingPresence(const Json& row) { return readObject(row, "parking_presence"); }

bool running(const Json& entry) { return isTrue(entry, "active"); }

std::string vehicleVersion(const Json& entry) { return readText(entry, "vehicle_version"); }

std::optional<ServiceTime> finishedAt(const Json& entry) { return readTime(entry, "finished_at"); }

bool operational(const Json& entry) { return !isFalse(entry, "operational"); }

// A missing `last_position` needs no check here, because `readMap` supplies an empty object to
// read from.
std::string lastPositionShiftId(const Json& entry) { return readId(readMap(entry, "last_position"), "shift_id"); }

}  // namespace fleet

namespace motion {

std::optional<TimedCoordinate> roadPosition(const Json& motion) {
    const Json* road = readObject(motion, "road_position");
    auto out = timedCoordinate(road, "at");
    const Json* at = road ? jsonMember(*road, "at") : nullptr;
    // Only a missing or null `at` falls back to `recorded_at`; an `at` that is present but
    // unreadable does not. A set `out` implies that `road` is not null, which makes the
    // dereference valid.
    if (out && (!at || at->is_null())) out->at = readTime(*road, "recorded_at");
    return out;
}

// Can be true while `roadPosition` gives none, namely when the object is there but its coordinate
// is invalid.
bool hasRoadPosition(const Json& motion) { return readObject(motion, "road_position") != nullptr; }

std::string positionSource(const Json& motion) { return readText(motion, "position_source"); }

bool fromLiveGps(const Json& motion) { return positionSource(motion) == "gps-live"; }

bool stale(const Json& motion) { return isTrue(motion, "stale"); }

bool inTraffic(const Json& motion) { return isTrue(motion, "in_traffic"); }

bool inFacilityZone(const Json& motion) { return isTrue(motion, "in_facility_zone"); }

std::optional<double> speedKmh(const Json& motion) { return readNumber(motion, "speed_kmh"); }

std::vector<const Json*> roadTrail(const Json& motion) { return readObjects(motion, "road_trail"); }

std::vector<const Json*> livePositions(const Json& motion) { return readObjects(motion, "live_positions"); }

std::vector<const Json*> trafficWaits(const Json& motion) { return readObjects(motion, "traffic_waits"); }

}  // namespace motion

namespace trail_point {

std::optional<Coordinate> position(const Json& point) { return coordinate(point); }

std::optional<ServiceTime> at(const Json& point) { return readTime(point, "at"); }

bool breakBefore(const Json& point) { return isTrue(point, "break_before"); }

bool congested(const Json& point) { return isTrue(point, "congested"); }

bool slowed(const Json& point) { return isTrue(point, "slowed"); }

}  // namespace trail_point

namespace presence {

std::string role(const Json& facility) { return readText(facility, "role"); }

std::string companyName(const Json& facility) { return readText(facility, "company_name"); }

std::string status(const Json& parking) {
    // The comparison is exact, so "Inside" with a capital also becomes "pending". Callers have
    // just four values to handle.
    const std::string s = readText(parking, "status");
    return s == "inside" || s == "ambiguous" || s == "outside" ? s : "pending";
}

std::string parkingName(const Json& parking) { return readText(parking, "parking_name"); }

bool stale(const Json& parking) { return isTrue(parking, "stale"); }

std::string label(const Json& parking) { return readText(parking, "label"); }

}  // namespace presence

}  // namespace korvelan::records
