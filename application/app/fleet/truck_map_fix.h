#pragma once
// One position fix of one truck, taken from a fleet row: where the truck is,
// when it was there, and the recent points that lead to it. The points are
// decoded once here, so that following them on every new fix costs no
// parsing.
#include "application/core/json_value.h"
#include "application/core/service_time.h"
#include "platform/mapview/geo.h"

#include <QString>
#include <optional>
#include <vector>

namespace korvelan::fleet {

// A valid coordinate of an object: numbers `lat` and `lng`, finite, within ±90
// and ±180.
std::optional<LatLng> truckCoordinate(const Json& object);

// One element of a fix's path list, as much of it as the movement reads.
struct TruckPathPoint {
    bool isObject = false;
    std::optional<LatLng> position;
    std::optional<ServiceTime> at;
    bool breakBefore = false;
};

struct TruckMapFix {
    QString key;
    LatLng position;
    std::optional<ServiceTime> time;
    bool stale = false;
    bool inFacilityZone = false;
    // The live positions when there are any, otherwise the road trail; oldest first.
    std::vector<TruckPathPoint> pathPoints;
    bool hasLivePositions = false;
    // The newest parseable time of the road trail, whichever list the path is.
    std::optional<ServiceTime> trailEndAt;

    // None when the chosen position is not an object with a valid coordinate.
    // The fleet map takes the road position; the zone map (`devicePosition`)
    // takes it only when it came from live GPS, else the last raw position.
    static std::optional<TruckMapFix> fromRow(const Json& row, bool devicePosition = false);
};

}  // namespace korvelan::fleet
