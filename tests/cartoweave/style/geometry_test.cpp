/*
 * Checks GeoJSON parsing into points, lines and polygons, and the within and distance operations
 * between such shapes and a tile feature. The shapes stay in degrees while features are built in
 * tile units, so the helpers project longitude and latitude onto a zoom-0 tile first. The early
 * tests call featureWithin and featureDistance directly; the later ones go through parsed
 * expressions, whose nodes cache results per geometry and therefore need their own copy for
 * another thread.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/expr/geo_shapes.h"
#include "style_test_support.h"

#include <cmath>

using namespace cartoweave;
using namespace cartoweave::testing;

namespace {

constexpr double kPi = 3.141592653589793;

// Tile units of a zoom-0 tile of extent 4096 at a longitude and latitude.
std::pair<float, float> tilePoint(double lon, double lat) {
    const double x = (lon + 180) / 360 * 4096;
    const double s = std::sin(lat * kPi / 180);
    // Web Mercator with y growing southwards: latitude 0 gives s = 0 and y = 2048, latitude 10
    // gives about 1933.6. The poles make s 1 or -1 and have no finite y, so latitudes must stay
    // short of them.
    const double y = (0.5 - std::log((1 + s) / (1 - s)) / (4 * kPi)) * 4096;
    return {static_cast<float>(x), static_cast<float>(y)};
}

FeatureGeometry feature(const std::string& type, const std::vector<std::vector<std::pair<double, double>>>& runs) {
    std::vector<std::vector<float>> tileRuns;
    for (const auto& run : runs) {
        std::vector<float> flat;
        // Coordinates are laid out flat as x, y, x, y within a run, the layout the hand-made rings
        // further down must follow too.
        for (const auto& [lon, lat] : run) {
            const auto [x, y] = tilePoint(lon, lat);
            flat.push_back(x);
            flat.push_back(y);
        }
        tileRuns.push_back(std::move(flat));
    }
    FeatureGeometry g;
    // Zoom and extent have to agree with the 4096-unit world tile that tilePoint assumes, or the
    // points would be read as other places.
    g.zoom = 0;
    g.extent = 4096;
    g.type = type;
    g.rings = std::make_shared<const FeatureRings>(std::move(tileRuns));
    return g;
}

// The text must be valid shapes, because the optional is dereferenced without a check.
GeoShapes shapes(const std::string& geojson) { return *GeoShapes::parse(json(geojson)); }

const char* kSquare =
    R"({"type": "Polygon", "coordinates": [[[-10, -10], [10, -10], [10, 10], [-10, 10], [-10, -10]]]})";
const char* kSquareWithHole =
    R"({"type": "Polygon", "coordinates": [[[-10, -10], [10, -10], [10, 10], [-10, 10], [-10, -10]],
                                           [[-2, -2], [2, -2], [2, 2], [-2, 2], [-2, -2]]]})";

// One bad member rejects the whole input: the second point of the collection has a single
// coordinate, so the valid first point is not kept either.
TEST(StyleGeoShapes, ParsingIsAllOrNothing) {
    EXPECT_TRUE(GeoShapes::parse(json(kSquare)).has_value());
    EXPECT_FALSE(GeoShapes::parse(json(R"({"type": "Feature", "geometry": {"type": "Polygon", "coordinates": []}})")));
    EXPECT_FALSE(GeoShapes::parse(json(R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2]}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1]}}]})")));
    EXPECT_FALSE(GeoShapes::parse(json(R"({"type": "Circle"})")));
    EXPECT_FALSE(GeoShapes::parse(json(R"({"type": "MultiPoint", "coordinates": []})")));
    // A third coordinate is dropped, so [1, 2, 3] is stored as 1, 2, and a MultiPolygon adds one
    // entry per polygon, hence 2.
    const auto collection = GeoShapes::parse(json(R"({"type": "GeometryCollection", "geometries": [
        {"type": "Point", "coordinates": [1, 2, 3]}, {"type": "LineString", "coordinates": [[0, 0], [1, 1]]},
        {"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [1, 1]]], [[[5, 5], [6, 5], [6, 6]]]]}]})"));
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->points, (std::vector<double>{1, 2}));
    EXPECT_EQ(collection->lines.size(), 1u);
    EXPECT_EQ(collection->polygons.size(), 2u);
}

TEST(StyleGeoShapes, Within) {
    const GeoShapes square = shapes(kSquare);
    EXPECT_TRUE(featureWithin(feature("Point", {{{0, 0}}}), square));
    EXPECT_TRUE(featureWithin(feature("Point", {{{1, 1}, {-1, 2}}}), square));
    EXPECT_FALSE(featureWithin(feature("Point", {{{1, 1}, {20, 2}}}), square));
    EXPECT_FALSE(featureWithin(feature("Point", {{}}), square));

    // A point exactly on the edge (in grid units) is not within.
    FeatureGeometry onEdge = feature("Point", {{{0, 0}}});
    // Longitude 10 lies at 190 / 360 * 4096 = 2161.78, which rounds to 2162, and y 2048 is the
    // equator, so the point sits on the middle of the right edge.
    onEdge.rings = std::make_shared<const FeatureRings>(
        std::vector<std::vector<float>>{{static_cast<float>(std::round(tilePoint(10, 0).first)), 2048}});
    EXPECT_FALSE(featureWithin(onEdge, square));

    EXPECT_TRUE(featureWithin(feature("LineString", {{{-5, -5}, {5, 5}}}), square));
    EXPECT_FALSE(featureWithin(feature("LineString", {{{-5, -5}, {15, 5}}}), square));
    const GeoShapes holed = shapes(kSquareWithHole);
    EXPECT_TRUE(featureWithin(feature("LineString", {{{-8, -8}, {-8, 8}}}), holed));
    EXPECT_FALSE(featureWithin(feature("LineString", {{{-8, -8}, {8, 8}}}), holed));  // crosses the hole
    // Ending exactly on a corner of the hole (in grid units) touches its edge.
    const auto corner = tilePoint(-2, -2);
    const auto start = tilePoint(-8, -8);
    FeatureGeometry touching = feature("LineString", {});
    // The corner is rounded to (2025, 2071) by hand because feature() would leave it at fractions
    // and so slightly off the grid point.
    touching.rings = std::make_shared<const FeatureRings>(std::vector<std::vector<float>>{
        {start.first, start.second, std::round(corner.first), std::round(corner.second)}});
    EXPECT_FALSE(featureWithin(touching, holed));
    const GeoShapes twoSquares = shapes(R"({"type": "MultiPolygon", "coordinates": [
        [[[-10, -10], [0, -10], [0, 10], [-10, 10], [-10, -10]]],
        [[[0, -10], [10, -10], [10, 10], [0, 10], [0, -10]]]]})");
    // The squares share the edge at longitude 0, so the line lies in their union, but it must fit
    // inside a single polygon to count.
    EXPECT_FALSE(featureWithin(feature("LineString", {{{-5, 0}, {5, 0}}}), twoSquares));
    EXPECT_TRUE(featureWithin(feature("LineString", {{{-5, 0}, {-3, 1}}}), twoSquares));
    // A polygon feature is not within, even though this triangle lies well inside the square.
    EXPECT_FALSE(featureWithin(feature("Polygon", {{{-1, -1}, {1, -1}, {1, 1}}}), square));

    // Across the antimeridian: a point at longitude 179 and a polygon around -180.
    const GeoShapes dateLine =
        shapes(R"({"type": "Polygon", "coordinates": [[[-185, -5], [-175, -5], [-175, 5], [-185, 5], [-185, -5]]]})");
    // Longitude 179 is the same place as -181, between -185 and -175; 170 becomes -190 and falls
    // outside.
    EXPECT_TRUE(featureWithin(feature("Point", {{{179, 0}}}), dateLine));
    EXPECT_FALSE(featureWithin(feature("Point", {{{170, 0}}}), dateLine));
}

TEST(StyleGeoShapes, Distance) {
    const auto metres =
        featureDistance(feature("Point", {{{0, 0}}}), shapes(R"({"type": "Point", "coordinates": [0, 1]})"));
    ASSERT_TRUE(metres);
    EXPECT_NEAR(*metres, 110574, 1);
    EXPECT_EQ(featureDistance(feature("Point", {{{1, 1}}}), shapes(kSquare)), 0);
    EXPECT_EQ(featureDistance(feature("LineString", {{{0, 0}, {40, 40}}}), shapes(kSquare)), 0);
    const auto toLine = featureDistance(feature("Point", {{{0, 0}}}),
                                        shapes(R"({"type": "LineString", "coordinates": [[-1, 1], [1, 1]]})"));
    EXPECT_NEAR(*toLine, 110574, 1);
    // Shapes without parts are infinitely far away, whereas a feature without a shape of its own
    // has no distance at all and gives nullopt.
    EXPECT_EQ(featureDistance(feature("Point", {{{0, 0}}}), shapes(R"({"type": "LineString", "coordinates": []})")),
              HUGE_VAL);
    EXPECT_EQ(featureDistance(feature("Point", {{}}), shapes(kSquare)), std::nullopt);
    // A polygon feature whose rings have no area has no shape.
    EXPECT_EQ(featureDistance(feature("Polygon", {{{0, 0}, {1, 0}, {2, 0}}}), shapes(kSquare)), std::nullopt);
    // Longitude 179.5 becomes x = 4090.31, which storing as a float can shift by about 1.2 metres
    // on the ground; the tolerance of 2 covers that.
    const auto across =
        featureDistance(feature("Point", {{{179.5, 0}}}), shapes(R"({"type": "Point", "coordinates": [-179.5, 0]})"));
    EXPECT_NEAR(*across, 111319, 2);  // one degree across the 180th meridian, not 359
}

// Doubles near 1e19 are 2048 apart, so subtracting 360 gives the same number back and wrapping by
// one turn at a time would not end.
TEST(StyleGeoShapes, DistanceToHugeLongitudesEndsAndWraps) {
    // 10^k ≡ 280 (mod 360) for k ≥ 3, so each of these lies at longitude −80 (or 80).
    const struct {
        double longitude;
        double sameAs;
    } cases[] = {{1e13, -80}, {1e19, -80}, {-1e19, 80}};
    const auto distanceTo = [](double lon) {
        GeoShapes point;
        point.points = {lon, 0};
        return featureDistance(feature("Point", {{{0, 0}}}), point);
    };
    for (const auto& c : cases) {
        const auto metres = distanceTo(c.longitude);
        ASSERT_TRUE(metres) << c.longitude;
        EXPECT_NEAR(*metres, *distanceTo(c.sameAs), 1e-6) << c.longitude;
    }
}

TEST(StyleGeoShapes, OperatorsAndTheirCaches) {
    ExpressionParser parser;
    const CompiledExpression within = parser.parse(json(std::string(R"(["within", )") + kSquare + "]"));
    const CompiledExpression distance = parser.parse(json(R"(["distance", {"type": "Point", "coordinates": [0, 1]}])"));
    EXPECT_TRUE(parser.usesGeometry());
    EXPECT_TRUE(parser.readsFeature());
    EXPECT_TRUE(parser.warnings().empty());

    // A context without geometry is not an error: within answers false and distance answers null.
    EXPECT_EQ(describe(within(EvalContext(0))), "false");
    EXPECT_EQ(describe(distance(EvalContext(0))), "null");

    // Geometries come and go; each gets its own result even when a new one
    // lands where an old one was.
    for (int i = 0; i < 200; ++i) {
        // Alternating between longitude 0 (inside) and 50 (outside) makes a result left over from
        // the previous geometry the wrong one, so a cache keyed by address alone would fail here.
        const bool inside = i % 2 == 0;
        const FeatureGeometry g = feature("Point", {{{inside ? 0.0 : 50.0, 0}}});
        FeatureEvalContext ctx;
        ctx.geometry = &g;
        EXPECT_EQ(within(ctx).asBool(), inside) << i;
        EXPECT_EQ(within(ctx).asBool(), inside) << i;  // from the cache
    }
    const FeatureGeometry none = feature("Point", {{}});
    FeatureEvalContext ctx;
    ctx.geometry = &none;
    EXPECT_EQ(describe(distance(ctx)), "null");
    EXPECT_EQ(describe(distance(ctx)), "null");

    // A copy for another thread has its own cache; parts without one are shared.
    EXPECT_NE(within.clone().node(), within.node());
    const CompiledExpression plain = parser.parse(json(R"(["get", "x"])"));
    EXPECT_EQ(plain.clone().node(), plain.node());
    // The case node is not a geometry operator, but it holds one, so cloning has to replace the
    // parent as well or both copies would share the inner cache.
    const CompiledExpression nested =
        parser.parse(json(std::string(R"(["case", ["within", )") + kSquare + R"(], 1, 2])"));
    const CompiledExpression copy = nested.clone();
    EXPECT_NE(copy.node(), nested.node());
    const FeatureGeometry in = feature("Point", {{{0, 0}}});
    ctx.geometry = &in;
    EXPECT_EQ(describe(copy(ctx)), "1");
    EXPECT_EQ(describe(nested(ctx)), "1");
}

TEST(StyleGeoShapes, MalformedArgumentsWarn) {
    const auto warningOf = [](const std::string& expression) {
        ExpressionParser p;
        p.parse(json(expression));
        // A rejected operator must not mark the expression as using geometry.
        EXPECT_FALSE(p.usesGeometry()) << expression;
        return p.warnings().empty() ? std::string() : p.warnings()[0];
    };
    // The point is valid GeoJSON, but it has no area that a feature could lie within.
    EXPECT_EQ(warningOf(R"(["within", {"type": "Point", "coordinates": [1, 2]}])"),
              "within needs GeoJSON geometry with polygons");
    EXPECT_EQ(warningOf(R"(["distance", {}])"), "distance needs GeoJSON geometry");
    EXPECT_EQ(warningOf(R"(["distance", {"type": "Point", "coordinates": [1, 2]}, 2])"),
              "distance needs exactly one GeoJSON argument");
}

}  // namespace
