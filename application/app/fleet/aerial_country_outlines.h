#pragma once
// Simplified national outlines of the countries whose national imagery the
// satellite view draws, clipped to them. The table is generated from Natural
// Earth by tools/natural_earth/convert_world_atlas.py.
#include <span>

namespace korvelan {

struct AerialOutlinePoint {
    double longitude;
    double latitude;
};

struct AerialOutlineRing {
    std::span<const AerialOutlinePoint> points;
};

struct AerialCountryOutline {
    const char* code;  // ISO 3166-1 alpha-2, upper case
    std::span<const AerialOutlineRing> rings;
};

std::span<const AerialCountryOutline> aerialCountryOutlines();

}  // namespace korvelan
