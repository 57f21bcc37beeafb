/*
 * Converts between latitude/longitude, world pixels at a zoom and EPSG:3857 metres, and does box
 * arithmetic on coordinates. Pixel conversions scale by worldSize, and both forward projections
 * clamp the latitude first, because the Mercator y runs to infinity at the poles. Boxes compare
 * longitudes as plain numbers, without wrapping them.
 */
#include "platform/mapview/geo.h"

#include <algorithm>
#include <cmath>

namespace korvelan {

bool LatLng::isFinite() const { return std::isfinite(latitude) && std::isfinite(longitude); }

LatLngBounds LatLngBounds::fromPoints(const LatLng& a, const LatLng& b) {
    LatLngBounds out{a, a};
    out.extend(b);
    return out;
}

LatLng LatLngBounds::center() const {
    return {(southWest.latitude + northEast.latitude) / 2, (southWest.longitude + northEast.longitude) / 2};
}

void LatLngBounds::extend(const LatLng& p) {
    southWest.latitude = std::min(southWest.latitude, p.latitude);
    southWest.longitude = std::min(southWest.longitude, p.longitude);
    northEast.latitude = std::max(northEast.latitude, p.latitude);
    northEast.longitude = std::max(northEast.longitude, p.longitude);
}

bool LatLngBounds::contains(const LatLng& p) const {
    return p.latitude >= south() && p.latitude <= north() && p.longitude >= west() && p.longitude <= east();
}

bool LatLngBounds::intersects(const LatLngBounds& o) const {
    return o.south() <= north() && o.north() >= south() && o.west() <= east() && o.east() >= west();
}

namespace mercator {

double worldSize(double zoom) { return kTileSize * std::exp2(zoom); }

double clampLatitude(double latitude) { return std::clamp(latitude, -kMaxLatitude, kMaxLatitude); }

// Values in range return untouched, free of rounding. For the others fmod keeps the sign of its
// input, hence the added turn: -190 gives -10, then 350, then 170; 180 itself becomes -180.
double wrapLongitude(double longitude) {
    if (longitude >= -180 && longitude < 180) return longitude;
    double w = std::fmod(longitude + 180.0, 360.0);
    if (w < 0) w += 360.0;
    return w - 180.0;
}

QPointF project(const LatLng& p, double zoom) {
    const double size = worldSize(zoom);
    const double lat = clampLatitude(p.latitude) * M_PI / 180.0;
    // Longitude is not wrapped here, so 190 at zoom 0 lands at x = 263.1, right of the 256-pixel
    // world.
    const double x = (p.longitude + 180.0) / 360.0 * size;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / M_PI) / 2.0 * size;
    return {x, y};
}

LatLng unproject(const QPointF& world, double zoom) {
    const double size = worldSize(zoom);
    const double lon = world.x() / size * 360.0 - 180.0;
    // Undoes the y of project: n falls from pi at the top edge through 0 at the equator to -pi at
    // the bottom.
    const double n = M_PI * (1.0 - 2.0 * world.y() / size);
    const double lat = std::atan(std::sinh(n)) * 180.0 / M_PI;
    return {lat, lon};
}

QPointF toMeters(const LatLng& p) {
    const double lat = clampLatitude(p.latitude) * M_PI / 180.0;
    const double x = p.longitude * kOriginShift / 180.0;
    const double y = std::log(std::tan(M_PI / 4 + lat / 2)) * kOriginShift / M_PI;
    return {x, y};
}

QRectF tileBoundsInMeters(int z, int x, int y) {
    const double span = 2 * kOriginShift / std::exp2(z);
    const double minX = -kOriginShift + x * span;
    // Tile rows count from the north while metres grow northwards, so y is subtracted: tile 0, 0
    // at zoom 1 has maxY = kOriginShift and its southern edge at 0.
    const double maxY = kOriginShift - y * span;
    return QRectF(minX, maxY - span, span, span);
}

}  // namespace mercator
}  // namespace korvelan
