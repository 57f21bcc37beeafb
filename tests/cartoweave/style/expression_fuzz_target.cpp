// Fuzz entry for the expression compiler: any bytes that decode as JSON are
// compiled as an expression, a property and a filter, then evaluated in a few
// contexts. Nothing may crash, hang or throw except the one format error of a
// malformed legacy function.
#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/expr/filter_ids.h"
#include "cartoweave/src/style/typed_properties.h"

#include <cstddef>
#include <cstdint>

using namespace cartoweave;

namespace {

// Results are discarded, as only surviving the evaluation counts. The sample data is static, so it
// is built once and outlives the contexts pointing into it.
void evaluateEverywhere(const CompiledExpression& e) {
    // The name is split into two literals because the hex escape would otherwise swallow the
    // following "a" as another digit.
    static const Value props =
        ObjectValue::make({{"class", Value::fromString("park")},
                           {"n", Value::fromDouble(2.5)},
                           {"name", Value::fromString("Gran V\xC3\xAD"
                                                      "a")},
                           {"list", Value::fromArray({Value::fromInt(1), Value::fromString("a")})}});
    static const Value state = ObjectValue::make({{"hover", Value::fromBool(true)}});
    static const FeatureGeometry geometry = [] {
        FeatureGeometry g;
        g.zoom = 3;
        g.x = 3;
        g.y = 2;
        g.type = "LineString";
        g.rings = std::make_shared<const FeatureRings>(std::vector<std::vector<float>>{{10, 10, 2000, 3000, 4096, 0}});
        return g;
    }();
    e(EvalContext(0));
    e(EvalContext(14.5, &props.asObject(), "Polygon", Value::fromInt(7)));
    FeatureEvalContext feature(EvalContext(3, &props.asObject(), "LineString"));
    feature.geometry = &geometry;
    feature.featureState = &state.asObject();
    feature.heatmapDensity = 0.3;
    e(feature);
    // A clone must evaluate on its own as well.
    e.clone()(feature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The final false turns off exceptions: malformed input yields a discarded value instead.
    const Json value = Json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;
    // One parser serves all three compilations, so whatever state it gathers carries over from one
    // to the next.
    ExpressionParser parser(Json{{"mode", "dark"}, {"size", 3}});
    try {
        evaluateEverywhere(parser.parse(value));
        evaluateEverywhere(parser.parseFilter(value));
        // Covers the path for properties that step between values and accept a fixed set of names.
        ExpressionParser::PropertyOptions stepped;
        stepped.interpolated = false;
        stepped.enumValues = std::vector<std::string>{"a", "b"};
        const auto property = parser.parseForProperty(value, stepped);
        evaluateEverywhere(property.expression);
        // The same expression is read as a number list and as a text, whatever type it really
        // yields.
        const NumListProp list(property.expression, {0, 0}, property.zoomOnly, 2);
        list.eval(EvalContext(1));
        const StringProp text(property.expression, "", property.zoomOnly);
        text.eval(EvalContext(1));
    } catch (const StyleFormatError&) {}
    // Runs even after a format error above, and stands outside the try, so a throw here counts as
    // a failure.
    FilterIds::intern(value);
    return 0;
}
