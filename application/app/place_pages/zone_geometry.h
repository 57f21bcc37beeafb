#pragma once
// A zone is one outline of [latitude, longitude] vertices, closed implicitly
// and without holes, inside which the service records the trucks' GPS
// arrivals and exits.
#include <QList>
#include <variant>

#include "platform/mapview/geo.h"

namespace korvelan::places {

using ZonePoints = QList<LatLng>;

// An outline handed back as an exit zone: a list of its own, so that anything
// that takes a plain outline takes it too.
class MarkedExitZone : public ZonePoints {
public:
    MarkedExitZone() = default;
    explicit MarkedExitZone(ZonePoints points) : ZonePoints(std::move(points)) {}
};

// What the zone editor hands back to the page that opened it.
using ZoneEditorResult = std::variant<ZonePoints, MarkedExitZone>;
inline bool isMarkedExit(const ZoneEditorResult& result) { return std::holds_alternative<MarkedExitZone>(result); }
inline const ZonePoints& resultPoints(const ZoneEditorResult& result) {
    return std::visit([](const auto& points) -> const ZonePoints& { return points; }, result);
}

// Even-odd rule with longitude as x and latitude as y and no tolerance at the
// boundary: a point on a southern or western side is inside, on a northern or
// eastern side outside. An empty outline contains nothing.
bool zoneContains(const LatLng& point, const ZonePoints& polygon);

// A point inside the outline: the vertices' mean when inside, else the first
// point inside on the way from a vertex to the mean (in whole percent, in
// vertex order). Throws std::invalid_argument("Invalid polygon") when there
// is none; expects at least one vertex.
LatLng zoneInteriorPoint(const ZonePoints& polygon);

}  // namespace korvelan::places
