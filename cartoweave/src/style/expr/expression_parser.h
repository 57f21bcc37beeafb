#pragma once
// Compiles the values of a style document (layer properties, legacy function
// objects and filters) into CompiledExpressions, and records what they read.
// Compiling is tolerant: a form it cannot use adds a warning and compiles to an
// expression that yields null; only a legacy function whose "property" or
// "type" is not a text throws StyleFormatError.
#include "cartoweave/src/style/expr/compiled_expression.h"
#include "cartoweave/src/style/expr/value.h"

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cartoweave {

class StyleFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ExpressionParser {
public:
    using Accepts = std::function<bool(const Value&)>;

    struct PropertyOptions {
        // Which feature values an "identity" legacy function passes through.
        Accepts accepts;
        // The values of an enumerated property; with a legacy "default" they
        // replace `accepts`.
        std::optional<std::vector<std::string>> enumValues;
        // False for properties that step instead of blending.
        bool interpolated = true;
    };

    struct PropertyExpression {
        CompiledExpression expression;
        bool readsZoom = false;
        // Reads nothing of the feature: the value may be kept per zoom.
        bool zoomOnly = true;
    };

    // Deeper expressions are refused with a warning instead of recursing on.
    // The limit stays: compiling, evaluating and releasing an expression all
    // recurse once per level, so a style document (outside input) nested deeper
    // could overflow the stack; no real style comes near 128 levels.
    static constexpr int kMaxDepth = 128;

    explicit ExpressionParser(Json globalState = Json::object());

    CompiledExpression parse(const Json& value);
    PropertyExpression parseForProperty(const Json& value, const PropertyOptions& options);
    PropertyExpression parseForProperty(const Json& value);
    // Yields exactly true or false.
    CompiledExpression parseFilter(const Json& value);

    const std::set<std::string>& referencedProperties() const { return _referencedProperties; }
    bool readsAllProperties() const { return _readsAllProperties; }
    const std::vector<std::string>& warnings() const { return _warnings; }
    void addWarning(std::string message) { _warnings.push_back(std::move(message)); }
    bool readsFeature() const { return _readsFeature; }
    bool readsZoom() const { return _readsZoom; }
    bool readsFeatureState() const { return _readsFeatureState; }
    const std::set<std::string>& globalStateNames() const { return _globalStateNames; }
    bool readsGlobalState() const { return !_globalStateNames.empty(); }
    bool usesGeometry() const { return _usesGeometry; }

    // The operator names this parser accepts, in the order they are tried.
    static const std::vector<std::string_view>& operatorNames();
    static bool isOperatorName(std::string_view name);

private:
    using Handler = ExpressionNodePtr (ExpressionParser::*)(const Json& form);
    struct DepthGuard;
    static const Handler* handlerFor(std::string_view name);

    ExpressionNodePtr parseNode(const Json& value);
    ExpressionNodePtr parseOp(const Json& form);
    ExpressionNodePtr unsupported(std::string message);
    void refProp(std::string_view name);
    // A document value as a value; nullopt when it is nested too deeply.
    std::optional<Value> documentValue(const Json& json) const;
    ExpressionNodePtr constantOrTooDeep(const Json& json);

    // Literals, type names, assertions and coercions.
    ExpressionNodePtr parseLiteral(const Json& form);
    ExpressionNodePtr parseSemiliteral(const Json& form);
    ExpressionNodePtr parseTypeof(const Json& form);
    ExpressionNodePtr parseAssertion(const Json& form);
    ExpressionNodePtr parseArrayAssertion(const Json& form);
    ExpressionNodePtr parseToString(const Json& form);
    ExpressionNodePtr parseToNumber(const Json& form);
    ExpressionNodePtr parseToBoolean(const Json& form);
    ExpressionNodePtr parseToColor(const Json& form);

    // Data access, variables and control.
    ExpressionNodePtr parseGetOrHas(const Json& form);
    ExpressionNodePtr parseProperties(const Json& form);
    ExpressionNodePtr parseId(const Json& form);
    ExpressionNodePtr parseGeometryType(const Json& form);
    ExpressionNodePtr parseZoom(const Json& form);
    ExpressionNodePtr parseGlobalState(const Json& form);
    ExpressionNodePtr parseFeatureState(const Json& form);
    ExpressionNodePtr parseHeatmapDensity(const Json& form);
    ExpressionNodePtr parseZeroConstant(const Json& form);
    ExpressionNodePtr parseNullConstant(const Json& form);
    ExpressionNodePtr parseLet(const Json& form);
    ExpressionNodePtr parseVar(const Json& form);
    ExpressionNodePtr parseNot(const Json& form);
    ExpressionNodePtr parseAllAny(const Json& form);
    ExpressionNodePtr parseCase(const Json& form);
    ExpressionNodePtr parseMatch(const Json& form);
    ExpressionNodePtr parseCoalesce(const Json& form);
    ExpressionNodePtr parseEquality(const Json& form);
    ExpressionNodePtr parseOrder(const Json& form);

    // Arrays and texts.
    ExpressionNodePtr parseIn(const Json& form);
    ExpressionNodePtr parseIndexOf(const Json& form);
    ExpressionNodePtr parseAt(const Json& form);
    ExpressionNodePtr parseSlice(const Json& form);
    ExpressionNodePtr parseLength(const Json& form);
    ExpressionNodePtr parseConcat(const Json& form);
    ExpressionNodePtr parseJoin(const Json& form);
    ExpressionNodePtr parseSplit(const Json& form);
    ExpressionNodePtr parseCaseMapping(const Json& form, bool upper);
    ExpressionNodePtr parseUpcase(const Json& form);
    ExpressionNodePtr parseDowncase(const Json& form);
    ExpressionNodePtr parseImage(const Json& form);
    ExpressionNodePtr parseNumberFormat(const Json& form);
    ExpressionNodePtr parseSupportedScript(const Json& form);
    ExpressionNodePtr parseResolvedLocale(const Json& form);

    // Colours and mathematics.
    ExpressionNodePtr parseRgb(const Json& form);
    ExpressionNodePtr parseToRgba(const Json& form);
    ExpressionNodePtr parseMath(const Json& form);
    ExpressionNodePtr parseMathConstant(const Json& form);

    // Geometry.
    ExpressionNodePtr parseGeometryOp(const Json& form);

    // Interpolation, steps and legacy functions.
    ExpressionNodePtr parseInterpolate(const Json& form);
    ExpressionNodePtr parseStep(const Json& form);
    ExpressionNodePtr parseLegacyFunction(const Json& object, const Accepts& accepts, bool interpolated);
    ExpressionNodePtr parseCompositeFunction(const Json& object, const Json& stops, bool interpolated);

    // Filters.
    ExpressionNodePtr parseFilterNode(const Json& value);
    ExpressionNodePtr parseLegacyFilter(const Json& form);

    Json _globalState;
    std::set<std::string> _referencedProperties;
    bool _readsAllProperties = false;
    std::vector<std::string> _warnings;
    bool _readsFeature = false;
    bool _readsZoom = false;
    bool _readsFeatureState = false;
    std::set<std::string> _globalStateNames;
    bool _usesGeometry = false;
    int _depth = 0;
};

}  // namespace cartoweave
