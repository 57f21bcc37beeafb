/*
 * Solves for the longitude difference on an auxiliary sphere by repeated correction, then turns
 * the resulting arc into metres on the ellipsoid. The iteration reports failure as NaN, and
 * geodesicMeters is where that becomes a plain number. Callers therefore get a finite, whole,
 * non-negative distance.
 */
#include "application/app/fleet/geodesic_distance.h"

#include <cmath>
#include <numbers>

namespace korvelan::fleet {

namespace {

constexpr double kMajor = 6378137.0;
constexpr double kMinor = 6356752.314245;
constexpr double kFlattening = (kMajor - kMinor) / kMajor;
constexpr double kRadians = std::numbers::pi / 180.0;
constexpr int kMaxIterations = 200;

double vincenty(const LatLng& a, const LatLng& b) {
    // The difference needs no wrapping at the 180° meridian: 179 to -179 gives -358°, which sine
    // and cosine treat as 2°.
    const double lon = (b.longitude - a.longitude) * kRadians;
    // Reduced latitudes, which stand for the ellipsoid's points on the sphere.
    const double u1 = std::atan((1 - kFlattening) * std::tan(a.latitude * kRadians));
    const double u2 = std::atan((1 - kFlattening) * std::tan(b.latitude * kRadians));
    const double sinU1 = std::sin(u1), cosU1 = std::cos(u1);
    const double sinU2 = std::sin(u2), cosU2 = std::cos(u2);

    double lambda = lon;
    double sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    for (int i = 0;; ++i) {
        // Reached after 200 full passes without settling; NaN coordinates end here too, since
        // their comparisons never succeed.
        if (i == kMaxIterations) return std::nan("");
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        const double x = cosU2 * sinLambda;
        const double y = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
        sinSigma = std::sqrt(x * x + y * y);
        // Must come before the division by sinSigma below.
        if (sinSigma == 0) return 0;  // the same point
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1 - sinAlpha * sinAlpha;
        // On the equator cos²α is 0 and the term drops out.
        cos2SigmaM = cosSqAlpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cosSqAlpha : 0;
        const double c = kFlattening / 16 * cosSqAlpha * (4 + kFlattening * (4 - 3 * cosSqAlpha));
        const double previous = lambda;
        lambda = lon + (1 - c) * kFlattening * sinAlpha *
                           (sigma + c * sinSigma * (cos2SigmaM + c * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        // The limit is in radians; at the equator 1e-12 is about 0.006 mm, far below the final
        // rounding.
        if (std::fabs(lambda - previous) <= 1e-12) break;
    }
    const double uSq = cosSqAlpha * (kMajor * kMajor - kMinor * kMinor) / (kMinor * kMinor);
    const double bigA = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
    const double bigB = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
    const double deltaSigma = bigB * sinSigma *
                              (cos2SigmaM + bigB / 4 *
                                                (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                                                 bigB / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                                                     (-3 + 4 * cos2SigmaM * cos2SigmaM)));
    // One degree along the equator has bigA 1 and deltaSigma 0, and comes to about 111319.5 m,
    // which geodesicMeters returns as 111319.
    return kMinor * bigA * (sigma - deltaSigma);
}

}  // namespace

double geodesicMeters(const LatLng& a, const LatLng& b) {
    const double metres = std::round(vincenty(a, b));
    // Rounding keeps NaN as NaN, so one test here is enough. A 0 can thus mean less than half a
    // metre or no result.
    return std::isfinite(metres) ? metres : 0.0;
}

}  // namespace korvelan::fleet
