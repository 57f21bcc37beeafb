/*
 * Turns received JSON point lists into data a map can draw, skipping unusable elements instead of
 * failing. routeSamples() gives the timed positions in order of time. matchedRoadSegments() cuts
 * the road points into runs of one colour, chosen by roadPointColour(), and roadSegmentLines()
 * dresses those runs with width and border. Both readers accept coordinates through positionOf(),
 * and no state is kept between calls.
 */
#include "application/app/fleet/route_segments.h"

#include "application/components/map_colours.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace korvelan {

namespace {

// Web Mercator maps end near this latitude, so a point closer to a pole has no place on one.
constexpr double kMaxLatitude = 85.0511;

// Only the JSON value true sets a flag.
bool flag(const Json& object, std::string_view key) {
    const Json* value = jsonMember(object, key);
    // The type is checked first because get<bool>() throws on another type; 1 or "true" therefore
    // count as unset.
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The point's position when it is an object with numeric, finite and
// in-range lat and lng.
std::optional<LatLng> positionOf(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    const Json* lat = jsonMember(element, "lat");
    const Json* lng = jsonMember(element, "lng");
    if (lat == nullptr || lng == nullptr || !lat->is_number() || !lng->is_number()) return std::nullopt;
    const double la = lat->get<double>();
    const double lo = lng->get<double>();
    // The limits themselves are allowed: a longitude of 180 passes, 180.1 does not.
    if (!std::isfinite(la) || !std::isfinite(lo) || std::abs(la) > kMaxLatitude || std::abs(lo) > 180) {
        return std::nullopt;
    }
    return LatLng{la, lo};
}

}  // namespace

std::vector<RouteSample> routeSamples(const Json& points) {
    std::vector<RouteSample> samples;
    if (!points.is_array()) return samples;
    for (const Json& element : points) {
        if (!element.is_object()) continue;
        const Json* lat = jsonMember(element, "lat");
        const Json* lng = jsonMember(element, "lng");
        if (lat == nullptr || lng == nullptr || !lat->is_number() || !lng->is_number()) continue;
        const Json* at = jsonMember(element, "at");
        const std::optional<ServiceTime> time =
            parseServiceTime(QString::fromStdString(at != nullptr ? jsonText(*at) : std::string()));
        // A sample needs a time to be sorted by, so an element whose time cannot be parsed is
        // dropped.
        if (!time) continue;
        const std::optional<LatLng> position = positionOf(element);
        if (!position) continue;
        samples.push_back({*position, *time});
    }
    // The stable sort keeps samples of equal time in the order received.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const RouteSample& a, const RouteSample& b) { return a.time < b.time; });
    return samples;
}

// Congested wins over slowed when both are set, and neither counts without traffic_verified.
QColor roadPointColour(const Json& point) {
    if (flag(point, "traffic_verified")) {
        if (flag(point, "congested")) return theme::map::kCongested;
        if (flag(point, "slowed")) return theme::map::kSlowed;
    }
    return theme::map::kRecordedRoad;
}

// A point's colour belongs to the stretch that leads to it. With A, B, C and D where only C is
// congested, the runs are A–B, B–C and C–D; neighbours share an end point, so the line has no
// gaps.
std::vector<RoadSegment> matchedRoadSegments(const Json& roadPoints) {
    std::vector<RoadSegment> segments;
    std::vector<LatLng> run;
    std::optional<QColor> colour;
    std::optional<LatLng> previous;
    auto flush = [&] {
        // A flush with nothing collected adds no segment.
        if (run.size() >= 2) segments.push_back({run, colour.value_or(theme::map::kRecordedRoad)});
        run.clear();
        colour.reset();
    };
    if (roadPoints.is_array()) {
        for (const Json& element : roadPoints) {
            const std::optional<LatLng> position = positionOf(element);
            if (!position) {
                flush();
                // Forgetting the previous point keeps a line from being drawn across the unusable
                // one.
                previous.reset();
                continue;
            }
            // The stretch up to this point is left out, but the point itself can start the next
            // run.
            if (flag(element, "break_before")) {
                flush();
                previous = position;
                continue;
            }
            if (previous) {
                const QColor here = roadPointColour(element);
                // The old run is closed before the new colour is stored, since flush() clears
                // both; previous is kept and opens the next run.
                if (colour && *colour != here) flush();
                colour = here;
                if (run.empty()) run.push_back(*previous);
                run.push_back(*position);
            }
            previous = position;
        }
    }
    // No later point closes the last run, so it is closed here.
    flush();
    return segments;
}

std::vector<Polyline> roadSegmentLines(const std::vector<RoadSegment>& segments) {
    std::vector<Polyline> lines;
    lines.reserve(segments.size());
    for (const RoadSegment& segment : segments) {
        Polyline line;
        line.points = QVector<LatLng>(segment.points.begin(), segment.points.end());
        line.color = segment.color;
        line.width = kRoadSegmentWidth;
        line.borderWidth = kRoadSegmentBorder;
        line.borderColor = theme::map::kRecordedRoadBorder;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace korvelan
