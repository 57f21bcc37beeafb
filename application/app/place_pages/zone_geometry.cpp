/*
 * Decides whether a point lies in a zone outline by counting the sides east of it, and finds an
 * inner point by putting candidates to that same test.
 */
#include "application/app/place_pages/zone_geometry.h"

#include <stdexcept>

namespace korvelan::places {

bool zoneContains(const LatLng& point, const ZonePoints& polygon) {
    bool inside = false;
    const qsizetype count = polygon.size();
    // j trails i and starts at the last vertex, which brings in the closing side.
    for (qsizetype i = 0, j = count - 1; i < count; j = i++) {
        const LatLng& a = polygon[i];
        const LatLng& b = polygon[j];
        // Also skips sides of constant latitude, so the division below has no zero divisor.
        if ((a.latitude > point.latitude) == (b.latitude > point.latitude)) continue;
        const double x =
            (b.longitude - a.longitude) * (point.latitude - a.latitude) / (b.latitude - a.latitude) + a.longitude;
        // For the square 0,0 to 2,2 and the point 1,1 only the side at longitude 2 flips the
        // result.
        if (point.longitude < x) inside = !inside;
    }
    return inside;
}

LatLng zoneInteriorPoint(const ZonePoints& polygon) {
    if (polygon.isEmpty()) throw std::invalid_argument("Invalid polygon");
    double latitude = 0;
    double longitude = 0;
    for (const LatLng& vertex : polygon) {
        latitude += vertex.latitude;
        longitude += vertex.longitude;
    }
    const LatLng mean{latitude / polygon.size(), longitude / polygon.size()};
    if (zoneContains(mean, polygon)) return mean;
    for (const LatLng& vertex : polygon) {
        // Step 100 would be the mean, already refused above.
        for (int k = 1; k <= 99; ++k) {
            const LatLng candidate{(mean.latitude - vertex.latitude) * k / 100 + vertex.latitude,
                                   (mean.longitude - vertex.longitude) * k / 100 + vertex.longitude};
            if (zoneContains(candidate, polygon)) return candidate;
        }
    }
    throw std::invalid_argument("Invalid polygon");
}

}  // namespace korvelan::places
