#pragma once
// Helpers of the style tests: compile an expression from JSON text, evaluate
// it in a small context and describe the result so that tables can state the
// expected value as text.
#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/expr/value.h"

#include <string>

namespace cartoweave::testing {

inline Json json(const std::string& text) { return Json::parse(text); }

inline Value value(const std::string& jsonText) { return *valueFromJson(json(jsonText)); }

// "Err" for the error value, texts in JSON quotes, numbers in their text form,
// colours as rgba(…), arrays and objects as compact JSON.
inline std::string describe(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Error:
        return "Err";
    case Value::Kind::String:
        return valueJson(v);
    default:
        return toStringValue(v.isNull() ? Value::fromString("null") : v);
    }
}

struct Feature {
    double zoom = 0;
    std::string properties = "{}";
    std::string geometryType;
    std::string id = "null";
};

inline std::string evaluate(const std::string& expression, const Feature& feature = {},
                            ExpressionParser* parser = nullptr) {
    ExpressionParser own;
    ExpressionParser& p = parser ? *parser : own;
    const CompiledExpression compiled = p.parse(json(expression));
    const Value props = value(feature.properties);
    const EvalContext ctx(feature.zoom, &props.asObject(), feature.geometryType, value(feature.id));
    return describe(compiled(ctx));
}

}  // namespace cartoweave::testing
