#pragma once
// The GeoJSON argument of "within" and "distance", and the two measurements of
// a feature's tile geometry against it.
#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/expr/value.h"

#include <optional>
#include <vector>

namespace cartoweave {

// Flat runs of longitude, latitude, longitude, latitude … in degrees.
struct GeoShapes {
    std::vector<double> points;
    std::vector<std::vector<double>> lines;
    // Each polygon: its outer ring, then its holes, as the GeoJSON gives them.
    std::vector<std::vector<std::vector<double>>> polygons;

    // Null when any part is malformed or nothing was found.
    static std::optional<GeoShapes> parse(const Json& value);
    bool isEmpty() const { return points.empty() && lines.empty() && polygons.empty(); }
};

// Whether every part of a point or line feature lies strictly inside the
// polygons; a polygon feature never does.
bool featureWithin(const FeatureGeometry& feature, const GeoShapes& shapes);

// Distance in metres between the feature and the shapes (+infinity when one
// side has nothing to measure); null when the feature has no coordinates.
std::optional<double> featureDistance(const FeatureGeometry& feature, const GeoShapes& shapes);

}  // namespace cartoweave
