// Evaluation speed of the style expressions the painters run for every feature
// of every frame, and the compile time of a whole style's expressions.
#include <benchmark/benchmark.h>

#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/expr/geo_shapes.h"
#include "cartoweave/src/style/typed_properties.h"

#include <string>
#include <vector>

using namespace cartoweave;

namespace {

Json json(const char* text) { return Json::parse(text); }

// Feature property maps of a road layer: a class and some names.
std::vector<Value> roadFeatures(std::size_t count) {
    // Eight classes in turn, so that 256 features hold 32 of each. The two translated names are
    // present on different cycles, every third and every fifth feature, which makes lookups end at
    // different places.
    static const char* kClasses[] = {"motorway", "trunk", "primary", "secondary",
                                     "tertiary", "minor", "service", "path"};
    std::vector<Value> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<ObjectValue::Entry> e;
        e.emplace_back("class", Value::fromString(kClasses[i % 8]));
        e.emplace_back("oneway", Value::fromInt(static_cast<std::int64_t>(i % 2)));
        if (i % 3 == 0) e.emplace_back("name:es", Value::fromString("Calle " + std::to_string(i)));
        if (i % 5 == 0) e.emplace_back("name:latin", Value::fromString("Via " + std::to_string(i)));
        e.emplace_back("name", Value::fromString("Street " + std::to_string(i)));
        e.emplace_back("ref", Value::fromString("A-" + std::to_string(i % 90)));
        out.push_back(ObjectValue::make(std::move(e)));
    }
    return out;
}

// At zoom 12.5 the width lies between the stops 10 and 14: (1.5^2.5 - 1) / (1.5^4 - 1) ≈ 0.432 of
// the way from 1 to 4, about 2.3.
const char* kWidth = R"(["interpolate", ["exponential", 1.5], ["zoom"], 5, 0.5, 10, 1, 14, 4, 18, 20])";

// The same context is evaluated again and again, so the zoom stays at 12.5 and a value remembered
// for that zoom can serve after the first evaluation. Its counterpart below changes the zoom each
// time.
void BM_InterpolateZoomMemoHit(benchmark::State& state) {
    ExpressionParser parser;
    const auto compiled = parser.parseForProperty(json(kWidth));
    const DoubleProp width(compiled.expression, 1, compiled.zoomOnly);
    const EvalContext ctx(12.5);
    for (auto _ : state) benchmark::DoNotOptimize(width.eval(ctx));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpolateZoomMemoHit);

void BM_InterpolateZoomMemoMiss(benchmark::State& state) {
    ExpressionParser parser;
    const auto compiled = parser.parseForProperty(json(kWidth));
    const DoubleProp width(compiled.expression, 1, compiled.zoomOnly);
    std::vector<EvalContext> zooms;
    // The zooms run from 4 to about 18.02, so the samples cover the whole ramp as well as both
    // ends: the first 73 lie below the stop at 5 and the last lies just above 18. No two contexts
    // in a row share a zoom.
    for (int i = 0; i < 1024; ++i) zooms.emplace_back(4 + i * 0.0137);
    std::size_t i = 0;
    // The mask wraps the index without a division and works only because the number of contexts is
    // a power of two. Changing 1024 above means changing 1023 here.
    for (auto _ : state) benchmark::DoNotOptimize(width.eval(zooms[i++ & 1023]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpolateZoomMemoMiss);

// Measures the bare expression, whose result is used as it comes. The classes "service" and "path"
// match no label, so a quarter of the evaluations go on to the default colour.
void BM_MatchStringProperty(benchmark::State& state) {
    ExpressionParser parser;
    const CompiledExpression match = parser.parse(json(R"(["match", ["get", "class"],
        "motorway", "#e892a2", ["trunk", "primary"], "#fcd6a4", "secondary", "#f7fabf",
        ["tertiary", "minor"], "#ffffff", "#cccccc"])"));
    const auto features = roadFeatures(256);
    std::vector<EvalContext> contexts;
    // The context is given the address of the feature's object, so features must outlive contexts
    // and must not change while they are in use. The same holds in the other benchmarks over
    // roadFeatures.
    for (const auto& f : features) contexts.emplace_back(14, &f.asObject(), "LineString");
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(match(contexts[i++ & 255]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchStringProperty);

// The same match expression and the same features as in the benchmark above, but evaluated through
// ColorProp. The difference between the two times is what going through the typed property adds or
// saves.
void BM_MatchStringPropertyAsColor(benchmark::State& state) {
    ExpressionParser parser;
    const auto compiled = parser.parseForProperty(json(R"(["match", ["get", "class"],
        "motorway", "#e892a2", ["trunk", "primary"], "#fcd6a4", "secondary", "#f7fabf",
        ["tertiary", "minor"], "#ffffff", "#cccccc"])"));
    const ColorProp color(compiled.expression, Color::black(), compiled.zoomOnly);
    const auto features = roadFeatures(256);
    std::vector<EvalContext> contexts;
    for (const auto& f : features) contexts.emplace_back(14, &f.asObject(), "LineString");
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(color.eval(contexts[i++ & 255]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchStringPropertyAsColor);

// Of the 256 features, 86 have "name:es" and stop at the first lookup, 34 more stop at
// "name:latin", and the remaining 136 go through to "name".
void BM_CoalesceNames(benchmark::State& state) {
    ExpressionParser parser;
    const CompiledExpression names =
        parser.parse(json(R"(["coalesce", ["get", "name:es"], ["get", "name:latin"], ["get", "name"]])"));
    const auto features = roadFeatures(256);
    std::vector<EvalContext> contexts;
    for (const auto& f : features) contexts.emplace_back(14, &f.asObject(), "LineString");
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(names(contexts[i++ & 255]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoalesceNames);

void BM_LegacyInFilter(benchmark::State& state) {
    ExpressionParser parser;
    // The old filter syntax gives the property as a bare "class" instead of a "get" expression,
    // which is why this goes through parseFilter. The first five of the eight classes match, so
    // 160 of the 256 features pass.
    const CompiledExpression filter =
        parser.parseFilter(json(R"(["in", "class", "motorway", "trunk", "primary", "secondary", "tertiary"])"));
    const auto features = roadFeatures(256);
    std::vector<EvalContext> contexts;
    for (const auto& f : features) contexts.emplace_back(14, &f.asObject(), "LineString");
    std::size_t i = 0;
    // The conversion to a boolean is part of the measured work.
    for (auto _ : state) benchmark::DoNotOptimize(toBoolean(filter(contexts[i++ & 255])));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LegacyInFilter);

// As GeoJSON asks, the ring repeats its first position at the end.
const char* kPolygon = R"({"type": "Polygon", "coordinates": [[[-3.9, 40.3], [-3.5, 40.3], [-3.4, 40.5], [-3.6, 40.6],
    [-3.8, 40.6], [-3.95, 40.45], [-3.9, 40.3]]]})";

// A point feature in a zoom-14 tile over Madrid.
FeatureGeometry madridPoint(float x, float y) {
    FeatureGeometry g;
    g.zoom = 14;
    g.x = 8016;
    g.y = 6190;
    g.extent = 4096;
    g.type = "Point";
    // A point is stored as one ring with a single coordinate pair, in tile units from 0 to the
    // extent of 4096.
    g.rings = std::make_shared<const FeatureRings>(std::vector<std::vector<float>>{{x, y}});
    return g;
}

// Runs the compiled "within" expression over the same 256 geometries in turn. After the first
// round each geometry has been seen before, so an answer kept from then can be reused.
void BM_WithinPolygonCached(benchmark::State& state) {
    ExpressionParser parser;
    const CompiledExpression within = parser.parse(Json::array({"within", json(kPolygon)}));
    std::vector<FeatureGeometry> geometries;
    // The points lie 16 units apart on the tile's middle row, with x from 0 to 4080.
    for (int i = 0; i < 256; ++i) geometries.push_back(madridPoint(static_cast<float>(i * 16), 2048));
    std::vector<FeatureEvalContext> contexts(geometries.size());
    // Each context points into the geometries vector, so that vector has to be complete before
    // this loop: adding to it later could move its elements and leave the pointers dangling.
    for (std::size_t k = 0; k < geometries.size(); ++k) contexts[k].geometry = &geometries[k];
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(within(contexts[i++ & 255]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WithinPolygonCached);

void BM_WithinPolygonComputed(benchmark::State& state) {
    // The polygon is parsed once, outside the timed loop. The result is dereferenced without a
    // check, so kPolygon has to remain a shape that the parser accepts.
    const GeoShapes shapes = *GeoShapes::parse(json(kPolygon));
    std::vector<FeatureGeometry> geometries;
    for (int i = 0; i < 256; ++i) geometries.push_back(madridPoint(static_cast<float>(i * 16), 2048));
    std::size_t i = 0;
    // Calls the geometry test directly with the same points as above, without an expression or a
    // context around it.
    for (auto _ : state) benchmark::DoNotOptimize(featureWithin(geometries[i++ & 255], shapes));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WithinPolygonComputed);

// A style of 100 layers of the usual kinds: filters in both syntaxes, zoom
// ramps, data-driven colours, label fields.
Json hundredLayerStyle() {
    Json layers = Json::array();
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        Json layer;
        // The four kinds take turns, so there are 25 layers of each.
        switch (i % 4) {
        case 0:
            // The delimiter "json" is needed because the text itself contains a closing
            // parenthesis followed by a quote, after the rgba colour, which would end a plain raw
            // string there.
            layer = json(R"json({"type": "fill",
                    "filter": ["all", ["==", "$type", "Polygon"], ["in", "class", "park", "forest", "wood", "grass"]],
                    "paint": {"fill-color": ["interpolate", ["linear"], ["zoom"], 8, "#d8e8c8", 14, "rgba(200, 230, 180, 0.8)"],
                              "fill-opacity": {"stops": [[6, 0.2], [12, 1]]}}})json");
            break;
        case 1:
            layer = json(R"json({"type": "line",
                    "filter": ["all", ["==", ["geometry-type"], "LineString"], ["match", ["get", "class"], ["motorway", "trunk"], true, false]],
                    "layout": {"line-cap": "round", "line-join": "round"},
                    "paint": {"line-color": ["match", ["get", "class"], "motorway", "#e892a2", "trunk", "#fcd6a4", "#ffffff"],
                              "line-width": ["interpolate", ["exponential", 1.5], ["zoom"], 5, 0.5, 10, 1, 14, 4, 18, 20],
                              "line-dasharray": ["step", ["zoom"], ["literal", [1, 0]], 14, ["literal", [2, 1]]]}})json");
            break;
        case 2:
            // The text size nests a data-driven value inside a zoom ramp, so this expression
            // depends on both the zoom and the feature. The circle radius of the default case does
            // the same.
            layer = json(R"json({"type": "symbol",
                    "filter": ["all", ["has", "name"], ["<=", ["get", "rank"], 12]],
                    "layout": {"text-field": ["coalesce", ["get", "name:es"], ["get", "name:latin"], ["get", "name"]],
                               "text-font": ["Noto Sans Regular"],
                               "text-size": ["interpolate", ["linear"], ["zoom"], 10, ["*", 0.8, ["number", ["get", "size"], 12]], 16, 16],
                               "text-transform": ["case", ["==", ["get", "class"], "country"], "uppercase", "none"]},
                    "paint": {"text-color": "hsl(30, 20%, 25%)", "text-halo-color": "rgba(255,255,255,0.8)",
                              "text-halo-width": 1.2}})json");
            break;
        default:
            layer = json(R"json({"type": "circle",
                    "filter": ["any", ["==", "kind", "stop"], ["!=", "ref", "x"], ["in", "n", 1, 2, 3]],
                    "paint": {"circle-radius": ["interpolate", ["linear"], ["zoom"], 10, 2, 18, ["+", 4, ["%", ["to-number", ["get", "n"], 0], 3]]],
                              "circle-color": ["to-color", ["get", "colour"], "#3366cc"],
                              "circle-stroke-width": ["case", ["boolean", ["feature-state", "hover"], false], 2, 0]}})json");
            break;
        }
        // The id is added here because the literals above have none.
        layer["id"] = "layer-" + n;
        layers.push_back(std::move(layer));
    }
    return layers;
}

void BM_Parse100LayerStyle(benchmark::State& state) {
    // The document is built before the loop, so only compiling its expressions is timed, not
    // parsing the JSON text.
    const Json layers = hundredLayerStyle();
    std::size_t expressions = 0;
    for (auto _ : state) {
        // Reset in each iteration, so that the counter shows one pass over the style and not the
        // sum of them.
        expressions = 0;
        for (const auto& layer : layers) {
            // A new parser for each layer, whose construction is therefore part of the time.
            ExpressionParser parser;
            benchmark::DoNotOptimize(parser.parseFilter(layer["filter"]));
            ++expressions;
            for (const char* group : {"layout", "paint"}) {
                // The fill and circle layers have no "layout" group, and the document is const, so
                // the key has to be checked before it is read.
                if (!layer.contains(group)) continue;
                for (const auto& [key, v] : layer[group].items()) {
                    // Plain constants such as "round" or 1.2 pass through here too and count as
                    // expressions.
                    benchmark::DoNotOptimize(parser.parseForProperty(v));
                    ++expressions;
                }
            }
        }
    }
    // The four kinds give 3, 6, 8 and 4 expressions, filter included, so the counter reads 21 * 25
    // = 525. Adding a property to one of the literals raises it by 25.
    state.counters["expressions"] = static_cast<double>(expressions);
    // One item is a whole style of 100 layers, not a single expression.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse100LayerStyle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
