#pragma once
// Geographic coordinates and the Web Mercator projection (EPSG:3857) with
// 256-pixel tiles: a world 256 · 2^zoom pixels wide at a fractional zoom.
#include <QPointF>
#include <QRectF>
#include <optional>

namespace korvelan {

struct LatLng {
    double latitude = 0;
    double longitude = 0;
    bool isFinite() const;
    friend bool operator==(const LatLng&, const LatLng&) = default;
};

// A latitude/longitude box given by its south-west and north-east corners.
struct LatLngBounds {
    LatLng southWest;
    LatLng northEast;

    static LatLngBounds fromPoints(const LatLng& a, const LatLng& b);
    // The smallest box around the finite points; none when there are none.
    template <typename Range>
    static std::optional<LatLngBounds> around(const Range& points) {
        std::optional<LatLngBounds> out;
        for (const LatLng& p : points) {
            if (!p.isFinite()) continue;
            if (!out) out = LatLngBounds{p, p};
            else out->extend(p);
        }
        return out;
    }
    double south() const { return southWest.latitude; }
    double west() const { return southWest.longitude; }
    double north() const { return northEast.latitude; }
    double east() const { return northEast.longitude; }
    LatLng center() const;
    void extend(const LatLng& p);
    bool contains(const LatLng& p) const;  // borders included
    bool intersects(const LatLngBounds& other) const;
    friend bool operator==(const LatLngBounds&, const LatLngBounds&) = default;
};

namespace mercator {

inline constexpr double kTileSize = 256.0;
inline constexpr double kMaxLatitude = 85.0511287798066;
// Half the equator in EPSG:3857 metres.
inline constexpr double kOriginShift = 20037508.342789244;

double worldSize(double zoom);
double clampLatitude(double latitude);
// Longitude brought into [-180, 180).
double wrapLongitude(double longitude);

// World pixels at a zoom: x grows east from the antimeridian, y grows south
// from the top of the map.
QPointF project(const LatLng& p, double zoom);
LatLng unproject(const QPointF& world, double zoom);

// EPSG:3857 metres of a coordinate and the metre box of a tile.
QPointF toMeters(const LatLng& p);
QRectF tileBoundsInMeters(int z, int x, int y);  // left = min x, top = min y (south)

}  // namespace mercator
}  // namespace korvelan
