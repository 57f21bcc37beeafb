#pragma once
// Rows, fixes and trails of the fleet as the service sends them, built
// along one meridian near Madrid so that distances are easy to reason about.
#include "application/app/fleet/truck_map_fix.h"
#include "application/core/json_value.h"
#include "application/core/service_time.h"

#include <chrono>
#include <string>

namespace korvelan::fleet::testing {

using namespace std::chrono_literals;

inline const ServiceTime kT0 = ServiceTime(std::chrono::seconds(1'700'000'000));
inline constexpr double kLat0 = 40.0;
inline constexpr double kLng0 = -3.7;
// Degrees of latitude per metre near 40° N (one degree is about 111 035 m).
inline constexpr double kDegPerMetre = 1.0 / 111035.0;

inline LatLng north(double metres) { return LatLng{kLat0 + metres * kDegPerMetre, kLng0}; }

inline std::string iso(ServiceTime t) { return formatUtcTime(t).toStdString(); }

inline Json point(const LatLng& at, ServiceTime when, Json extra = Json::object()) {
    Json p = {{"lat", at.latitude}, {"lng", at.longitude}, {"at", iso(when)}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
}

// A fix at `metres` north of the origin at `when`, with the given path points.
inline TruckMapFix fixAt(double metres, ServiceTime when, Json path = Json::array(), bool live = false) {
    Json motion = {{"road_position", {{"lat", north(metres).latitude}, {"lng", kLng0}, {"at", iso(when)}}}};
    motion[live ? "live_positions" : "road_trail"] = path;
    const Json row = {{"shift_id", "s1"}, {"plate", "1234 ABC"}, {"motion", motion}};
    return *TruckMapFix::fromRow(row);
}

// `count` trail points evenly between `from` and `to` metres, timed evenly
// between the two times (both ends left out).
inline Json trailBetween(double from, double to, ServiceTime start, ServiceTime end, int count) {
    Json out = Json::array();
    for (int i = 1; i <= count; ++i) {
        const double f = double(i) / (count + 1);
        out.push_back(point(north(from + (to - from) * f),
                            start + std::chrono::duration_cast<std::chrono::microseconds>((end - start) * f)));
    }
    return out;
}

}  // namespace korvelan::fleet::testing
