#pragma once
// What a trip's truck recorded, made drawable: its GPS points as valid,
// time-ordered samples, and the road points matched by the service as
// coloured road segments (blue normal, amber slowed, red congested; the
// latter two only where traffic was verified).
#include <QColor>
#include <vector>

#include "application/core/json_value.h"
#include "application/core/service_time.h"
#include "platform/mapview/geo.h"
#include "platform/mapview/vector_layers.h"

namespace korvelan {

struct RouteSample {
    LatLng position;
    ServiceTime time;
};

struct RoadSegment {
    std::vector<LatLng> points;  // two or more
    QColor color;
};

// Segments are drawn this wide, over a white border this much wider a side.
inline constexpr double kRoadSegmentWidth = 5;
inline constexpr double kRoadSegmentBorder = 2.5;

// Valid samples of a list of recorded points, oldest first: objects with
// numeric, finite lat and lng inside the Web Mercator range and an ISO 8601
// time in "at". Anything else is skipped.
std::vector<RouteSample> routeSamples(const Json& points);

// The colour of the stretch that ends at a road point.
QColor roadPointColour(const Json& point);

// Road points as segments in their order: a colour change starts a new
// segment sharing the boundary point; "break_before" and an invalid point
// end the line with no join across.
std::vector<RoadSegment> matchedRoadSegments(const Json& roadPoints);

// The segments as the map view's polylines.
std::vector<Polyline> roadSegmentLines(const std::vector<RoadSegment>& segments);

}  // namespace korvelan
