#pragma once
// One truck of the live fleet (`FleetVehicleRecord`, also the rows of the
// live positions), its road motion (`MotionRecord`), the zone findings it
// carries (`PresenceRecord`) and one truck of the company catalogue
// (`FleetCatalogEntry`). A key whose value is null counts as missing; a
// boolean counts only when it is exactly true (or, for `active`, false).
#include "application/records/record_values.h"

namespace korvelan::records::fleet {

// The row's identity: the id of the truck's working-day shift.
std::string shiftId(const Json& row);
// The shift id only when it was sent as text: the live cache keys on it
// and ignores rows whose shift id is a number.
std::optional<std::string> shiftIdText(const Json& row);
std::string memberId(const Json& row);
std::string id(const Json& row);
std::string truckId(const Json& row);
std::string vehicleId(const Json& row);
// A working day that has ended: `active` is exactly false.
bool ended(const Json& row);
std::string plate(const Json& row);
// `fallback` when there is no driver ("Sin conductor" in the catalogue).
std::string driverName(const Json& row, std::string_view fallback = {});
// The coupled trailer's plate; none when absent or null.
std::optional<std::string> trailerPlate(const Json& row);
// The last raw GPS fix; none unless it is a valid coordinate.
std::optional<TimedCoordinate> lastPosition(const Json& row);
// The motion object; an empty object when missing or not an object.
const Json& motion(const Json& row);
// The company place whose zone the truck is in, or nullptr.
const Json* facilityPresence(const Json& row);
// The parking-zone finding, or nullptr.
const Json* parkingPresence(const Json& row);

// Catalogue entries.
bool running(const Json& entry);  // `active` exactly true: the working day runs
std::string vehicleVersion(const Json& entry);
std::optional<ServiceTime> finishedAt(const Json& entry);
// Out of service only when `operational` is exactly false.
bool operational(const Json& entry);
// The shift of the catalogue entry's last position.
std::string lastPositionShiftId(const Json& entry);

// The plate key by which the fleet and the vehicle directory compare plates:
// the value's text in upper case with all but A-Z and 0-9 removed (accented
// letters are dropped, not folded); a missing or null value reads as the
// text null.
std::string vehicleKey(const Json& plateValue);
// The plate key of a row's or entry's `plate`.
std::string plateKeyOf(const Json& record);

}  // namespace korvelan::records::fleet

namespace korvelan::records::motion {

// The position matched to the road, with its `at` (`recorded_at` when `at`
// is missing); none unless it is a valid coordinate.
std::optional<TimedCoordinate> roadPosition(const Json& motion);
// Whether `road_position` is an object at all, valid or not.
bool hasRoadPosition(const Json& motion);
std::string positionSource(const Json& motion);
bool fromLiveGps(const Json& motion);  // `position_source` is "gps-live"
bool stale(const Json& motion);
bool inTraffic(const Json& motion);
bool inFacilityZone(const Json& motion);
std::optional<double> speedKmh(const Json& motion);
// The point lists, objects only, oldest first.
std::vector<const Json*> roadTrail(const Json& motion);
std::vector<const Json*> livePositions(const Json& motion);
std::vector<const Json*> trafficWaits(const Json& motion);

}  // namespace korvelan::records::motion

namespace korvelan::records::trail_point {

std::optional<Coordinate> position(const Json& point);
std::optional<ServiceTime> at(const Json& point);
bool breakBefore(const Json& point);
bool congested(const Json& point);
bool slowed(const Json& point);

}  // namespace korvelan::records::trail_point

namespace korvelan::records::presence {

// Facility presence: "dock", "waiting", or anything else for the site.
std::string role(const Json& facility);
std::string companyName(const Json& facility);

// Parking presence: "inside", "ambiguous", "outside", or "pending" for any
// other value or none.
std::string status(const Json& parking);
std::string parkingName(const Json& parking);
bool stale(const Json& parking);
std::string label(const Json& parking);

}  // namespace korvelan::records::presence
