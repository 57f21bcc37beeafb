/*
 * Turns the traffic waits in the vehicle rows into circles on the map. Each call of setRows
 * replaces the whole set with what circlesOf finds, and a malformed row or wait is skipped without
 * affecting the others.
 */
#include "application/app/fleet/recorded_traffic_waits.h"

#include "application/components/map_colours.h"
#include "application/records/fleet_vehicle.h"

#include <cmath>

namespace korvelan::fleet {

namespace {

// A number written as a string is not parsed; it counts as missing, like NaN and infinity.
std::optional<double> finiteNumber(const Json& object, std::string_view key) {
    const Json* value = jsonMember(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

}  // namespace

RecordedTrafficWaits::RecordedTrafficWaits(const Json& rows, QObject* parent) : CircleLayer({}, parent) {
    setRows(rows);
}

void RecordedTrafficWaits::setRows(const Json& rows) { setCircles(circlesOf(rows)); }

bool RecordedTrafficWaits::validWait(const Json& wait) {
    if (!records::coordinate(wait)) return false;
    const auto start = finiteNumber(wait, "start");
    const auto end = finiteNumber(wait, "end");
    // The limit is inclusive: 1000 to 1120 passes, 1000 to 1119 does not. An end before the start
    // gives a negative length and fails too.
    return start && end && *end - *start >= 120;
}

QList<CircleMarker> RecordedTrafficWaits::circlesOf(const Json& rows) {
    QList<CircleMarker> out;
    if (!rows.is_array()) return out;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        for (const Json* wait : records::motion::trafficWaits(records::fleet::motion(row))) {
            if (!records::isTrue(*wait, "traffic_verified") || !validWait(*wait)) continue;
            // Read without a check below, because validWait has already required a coordinate.
            const auto at = records::coordinate(*wait);
            CircleMarker circle;
            circle.point = LatLng{at->lat, at->lng};
            circle.radius = 4;
            // A verified wait not marked as congested is drawn as slowed.
            circle.color = records::isTrue(*wait, "congested") ? theme::map::kCongested : theme::map::kSlowed;
            circle.borderWidth = 1.5;
            circle.borderColor = theme::map::kLineBorder;
            out.append(circle);
        }
    }
    return out;
}

}  // namespace korvelan::fleet
