#pragma once
// Metres between two coordinates on the WGS 84 ellipsoid (Vincenty's inverse
// formula), rounded to the nearest whole metre; 0 when the formula gives no
// finite result (nearly antipodal points that do not converge).
#include "platform/mapview/geo.h"

namespace korvelan::fleet {

double geodesicMeters(const LatLng& a, const LatLng& b);

}  // namespace korvelan::fleet
