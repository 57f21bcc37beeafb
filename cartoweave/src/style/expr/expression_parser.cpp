/*
 * Turns JSON style values into trees of evaluation nodes. parse, parseForProperty and parseFilter
 * refuse input that nests too deeply. parse and parseForProperty then go through parseNode, which
 * makes constants from plain values, sends objects to the legacy function parser and sends arrays
 * headed by a string to parseOp. parseOp looks the name up in one operator table and calls the
 * matching parse method, and the methods here call parseNode again for their operands. Unsupported
 * input adds a warning and becomes a null constant, so the rest of the tree still gets built.
 * Depth, warnings and the feature and zoom flags live in the parser and are shared by this whole
 * recursion.
 */
#include "cartoweave/src/style/expr/expression_parser.h"

#include "cartoweave/src/style/expr/expression_nodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace cartoweave {

// --- Shared nodes and helpers ------------------------------------------------

ExpressionNodePtr constantNode(Value value) { return makeNode<ConstantNode>(std::move(value)); }

// One null constant is built on first use and then shared by each place that needs a null,
// including unsupported forms.
const ExpressionNodePtr& nullNode() {
    static const ExpressionNodePtr node = constantNode(Value());
    return node;
}

// Reads an operand by position and gives a static null when the form is too short, so
// single-operand parsers need no size check. The result may point into form, so form must outlive
// it.
const Json& formArg(const Json& form, std::size_t n) {
    static const Json kNull;
    return n < form.size() ? form[n] : kNull;
}

// Writes compact JSON for use in messages. The replace handler swaps invalid UTF-8 for the
// replacement character, where the default handler would throw.
std::string warningText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// --- Type names --------------------------------------------------------------

constexpr int kMaxTypeNameDepth = 32;

// Builds the name from the value's kind, and for lists from the names of the items. [1, 2] gives
// "array<number, 2>", [1, "a"] gives "array<value, 2>" and an empty list gives "array<value, 0>".
// Item names include their own lengths, so [[1], [2, 3]] is "array<value, 2>" because
// "array<number, 1>" and "array<number, 2>" differ.
std::string typeName(const Value& v, int depth = 0) {
    switch (v.kind()) {
    case Value::Kind::Null:
        return "null";
    case Value::Kind::Boolean:
        return "boolean";
    case Value::Kind::Number:
        return "number";
    case Value::Kind::String:
        return "string";
    case Value::Kind::Color:
        return "color";
    case Value::Kind::Array: {
        const auto& items = v.asArray();
        std::string item = "value";
        // At the depth limit the items are not looked into and the item name stays "value", which
        // bounds the recursion on nested lists.
        if (!items.empty() && depth < kMaxTypeNameDepth) {
            item = typeName(items.front(), depth + 1);
            for (std::size_t i = 1; i < items.size(); ++i) {
                // One differing item settles the answer, so the remaining items need no name.
                if (typeName(items[i], depth + 1) != item) {
                    item = "value";
                    break;
                }
            }
        }
        return "array<" + item + ", " + std::to_string(items.size()) + ">";
    }
    default:
        return "object";
    }
}

// Relies on parseTypeof supplying exactly one operand, which makes args[0] valid. An error is
// passed on as it is and does not get a type name.
Value typeofFn(const std::vector<ExpressionNodePtr>& args, const EvalContext& ctx) {
    const Value v = args[0]->eval(ctx);
    if (v.isError()) return v;
    return Value::fromString(typeName(v));
}

// --- Semiliteral ---------------------------------------------------------------

Value semiliteralFn(const std::vector<ExpressionNodePtr>& args, const EvalContext& ctx) {
    // Evaluates the items in order into a new list. The first error replaces the whole result, so
    // no list ever holds an error value taken from an item.
    std::vector<Value> items;
    items.reserve(args.size());
    for (const auto& a : args) {
        Value v = a->eval(ctx);
        if (v.isError()) return v;
        items.push_back(std::move(v));
    }
    return Value::fromArray(std::move(items));
}

// --- Assertions ----------------------------------------------------------------

enum class KindTest { String, Number, Boolean, Object, Any };

bool passes(KindTest test, const Value& v) {
    switch (test) {
    case KindTest::String:
        return v.isString();
    case KindTest::Number:
        return v.isNumber();
    case KindTest::Boolean:
        return v.isBool();
    case KindTest::Object:
        return v.isObject();
    case KindTest::Any:
        return true;
    }
    // Reached only if test holds a value outside the enum; it also keeps compilers from warning
    // about a missing return.
    return false;
}

// Returns the first operand that already has the wanted type, without converting anything. With
// the Number test and operands "a" and 3, "a" is passed over and the result is 3. An error from an
// operand ends the search at once, so later operands act as fallbacks for a wrong type but not for
// a failure. With no match, or no operands, the result is an error.
class AssertionNode final : public ArgsNode<AssertionNode> {
public:
    AssertionNode(KindTest test, std::vector<ExpressionNodePtr> args) : ArgsNode(std::move(args)), _test(test) {}
    Value eval(const EvalContext& ctx) const override {
        for (const auto& a : _args) {
            Value v = a->eval(ctx);
            if (v.isError()) return v;
            if (passes(_test, v)) return v;
        }
        return Value::error();
    }

private:
    KindTest _test;
};

// Works like AssertionNode, but for lists: an operand must be a list, have the required length if
// one is set, and hold only items that pass the item test. The first such operand is returned
// unchanged.
class ArrayAssertionNode final : public ArgsNode<ArrayAssertionNode> {
public:
    ArrayAssertionNode(KindTest itemTest, std::optional<std::size_t> length, std::vector<ExpressionNodePtr> args)
        : ArgsNode(std::move(args)), _itemTest(itemTest), _length(length) {}
    Value eval(const EvalContext& ctx) const override {
        for (const auto& a : _args) {
            Value v = a->eval(ctx);
            if (v.isError()) return v;
            if (accepts(v)) return v;
        }
        return Value::error();
    }

private:
    bool accepts(const Value& v) const {
        if (!v.isArray()) return false;
        const auto& items = v.asArray();
        // The length is compared before the items, so a list of the wrong size is rejected without
        // a scan. An empty list passes any item test and is turned down only by a required length
        // other than zero.
        if (_length && items.size() != *_length) return false;
        return std::all_of(items.begin(), items.end(), [this](const Value& item) { return passes(_itemTest, item); });
    }

    KindTest _itemTest;
    std::optional<std::size_t> _length;
};

// --- Coercions -----------------------------------------------------------------

Value toStringFn(const std::vector<ExpressionNodePtr>& args, const EvalContext& ctx) {
    const Value v = args[0]->eval(ctx);
    if (v.isError()) return v;
    return Value::fromString(toStringValue(v));
}

// Tries the operands in order until one converts. Null counts as a successful conversion to 0, so
// operands null and 5 give 0 and the 5 is never evaluated. An operand that can't be converted
// falls through to the next, while an error stops the search. Running out of operands gives an
// error.
Value toNumberFn(const std::vector<ExpressionNodePtr>& args, const EvalContext& ctx) {
    for (const auto& a : args) {
        const Value v = a->eval(ctx);
        if (v.isError()) return v;
        if (v.isNull()) return Value::fromDouble(0);
        if (const auto d = toNumber(v)) return Value::fromDouble(*d);
    }
    return Value::error();
}

Value toBooleanFn(const std::vector<ExpressionNodePtr>& args, const EvalContext& ctx) {
    const Value v = args[0]->eval(ctx);
    if (v.isError()) return v;
    return Value::fromBool(toBoolean(v));
}

// Same fallback order as toNumberFn: an error stops the search, a value that doesn't convert moves
// on to the next operand, and an exhausted list gives an error.
Value toColorFn(const std::vector<ExpressionNodePtr>& args, const EvalContext& ctx) {
    for (const auto& a : args) {
        const Value v = a->eval(ctx);
        if (v.isError()) return v;
        // A value that is already a color is returned as it is, with no conversion step.
        if (v.isColor()) return v;
        if (const auto c = toColor(v)) return Value::fromColor(*c);
    }
    return Value::error();
}

// Accepts a number in any JSON storage form if it is whole and not negative: 2 and 2.0 pass, -1
// and 2.5 fail. Callers can then treat it as a count.
bool isWholeNonNegative(const Json& v) {
    // Must come before the signed test, because is_number_integer is also true for unsigned
    // numbers and reading a very large one as int64 could turn it negative.
    if (v.is_number_unsigned()) return true;
    if (v.is_number_integer()) return v.get<std::int64_t>() >= 0;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The finite check is needed because infinity equals its own floor and would otherwise
        // pass as whole.
        return std::isfinite(d) && d >= 0 && d == std::floor(d);
    }
    return false;
}

}  // namespace

// --- The parser frame ----------------------------------------------------------

struct ExpressionParser::DepthGuard {
    // Counts one level of parseNode for as long as the guard lives. The destructor takes it back
    // on every way out, including early returns and exceptions, so _depth always matches the
    // parseNode calls now running.
    explicit DepthGuard(ExpressionParser& p) : parser(p) { ++parser._depth; }
    ~DepthGuard() { --parser._depth; }
    ExpressionParser& parser;
};

// Anything but an object is replaced by an empty object, so _globalState can be relied on to be an
// object from here on.
ExpressionParser::ExpressionParser(Json globalState)
    : _globalState(globalState.is_object() ? std::move(globalState) : Json::object()) {}

CompiledExpression ExpressionParser::parse(const Json& value) {
    // Refused as a whole before anything recurses into it (copies and text
    // forms of document values recurse as well).
    if (jsonDeeperThan(value, kMaxDepth)) return CompiledExpression(unsupported("expression nested too deeply"));
    // The flags and warnings gathered while parsing stay in the parser; the returned expression
    // holds only the node tree.
    return CompiledExpression(parseNode(value));
}

// The central step of the recursion: picks a parser by JSON type and always returns a node, with
// null standing in for what can't be parsed.
ExpressionNodePtr ExpressionParser::parseNode(const Json& value) {
    DepthGuard guard(*this);
    // The guard has already counted this level, so exactly kMaxDepth nested calls are allowed and
    // the next one is refused.
    if (_depth > kMaxDepth) return unsupported("expression nested too deeply");
    switch (value.type()) {
    case Json::value_t::null:
        return nullNode();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // Integers are stored as doubles too, so whole numbers above 2^53 may be rounded:
        // 9007199254740993 becomes 9007199254740992.
        return constantNode(Value::fromDouble(value.get<double>()));
    case Json::value_t::boolean:
        return constantNode(Value::fromBool(value.get<bool>()));
    case Json::value_t::string:
        return constantNode(Value::fromString(value.get<std::string>()));
    case Json::value_t::object:
        // No accept test and interpolation switched on are the settings for an object met outside
        // a property. parseForProperty calls the same function with the settings of its property
        // instead.
        return parseLegacyFunction(value, {}, true);
    case Json::value_t::array:
        if (value.empty()) return unsupported("empty expression");
        // The first element decides what an array means: ["get", "x"] is an operator call, while
        // [1, 2] is a constant list. A list of strings therefore has to be wrapped in "literal" to
        // be taken as data.
        if (value[0].is_string()) return parseOp(value);
        return constantOrTooDeep(value);
    default:
        return nullNode();
    }
}

std::optional<Value> ExpressionParser::documentValue(const Json& json) const {
    // Conversion gets only the depth that the enclosing parseNode calls have left over, so a
    // constant deep inside an expression shares the overall limit. The lower bound of 1 keeps the
    // limit positive when _depth has reached kMaxDepth.
    return valueFromJson(json, std::max(1, kMaxDepth - _depth));
}

ExpressionNodePtr ExpressionParser::constantOrTooDeep(const Json& json) {
    // An empty result is treated as a document past the depth limit and becomes a warning and a
    // null, just like expressions that nest too deeply.
    auto v = documentValue(json);
    if (!v) return unsupported("expression nested too deeply");
    return constantNode(std::move(*v));
}

// Records the message and hands back the shared null node, so a caller can return the result
// directly and the surrounding expression goes on parsing.
ExpressionNodePtr ExpressionParser::unsupported(std::string message) {
    _warnings.push_back(std::move(message));
    return nullNode();
}

// Call this for each feature property an expression reads. The flag makes parseForProperty report
// zoomOnly as false, and the name is kept in the parser's set of referenced properties.
void ExpressionParser::refProp(std::string_view name) {
    _readsFeature = true;
    _referencedProperties.emplace(name);
}

ExpressionParser::PropertyExpression ExpressionParser::parseForProperty(const Json& value,
                                                                        const PropertyOptions& options) {
    // The flags are saved and cleared so that they describe this value alone. Otherwise a feature
    // read by an earlier property would make a constant parsed now look dependent on features.
    const bool hadFeature = _readsFeature;
    const bool hadZoom = _readsZoom;
    _readsFeature = false;
    _readsZoom = false;
    const auto restore = [&] {
        // Merges the earlier flags back in, so across several properties the parser still knows
        // whether any of them read the feature or zoom. If zoom was read before and this value
        // reads only the feature, the result says readsZoom false, yet both flags are set
        // afterwards.
        _readsFeature = _readsFeature || hadFeature;
        _readsZoom = _readsZoom || hadZoom;
    };
    PropertyExpression result;
    try {
        ExpressionNodePtr node;
        if (jsonDeeperThan(value, kMaxDepth)) {
            node = unsupported("expression nested too deeply");
        } else if (value.is_object()) {
            Json stepped;
            const Json* object = &value;
            const auto type = value.find("type");
            const auto stops = value.find("stops");
            // On a property that can't be interpolated, an object with stops but no type is given
            // the type "interval". The change is made on a copy because value is const; stepped is
            // declared outside this block so that the object pointer stays valid for the call
            // below.
            if (!options.interpolated && (type == value.end() || type->is_null()) && stops != value.end() &&
                !stops->is_null()) {
                stepped = value;
                stepped["type"] = "interval";
                object = &stepped;
            }
            Accepts accepts = options.accepts;
            const auto def = value.find("default");
            // With a non-null default and a list of enum values, the accept test from the options
            // is replaced by one that takes only listed strings. For "butt" and "round", the
            // string "round" passes, while "bevel" or the number 1 fails. The lambda holds its own
            // copy of the list, so it doesn't depend on options staying alive.
            if (def != value.end() && !def->is_null() && options.enumValues) {
                accepts = [values = *options.enumValues](const Value& v) {
                    return v.isString() && std::find(values.begin(), values.end(), v.asString()) != values.end();
                };
            }
            node = parseLegacyFunction(*object, accepts, options.interpolated);
        } else {
            node = parseNode(value);
        }
        result.expression = CompiledExpression(std::move(node));
        result.readsZoom = _readsZoom;
        // True whenever no feature read was recorded, so a plain constant counts as zoomOnly as
        // well. readsZoom tells the two cases apart.
        result.zoomOnly = !_readsFeature;
    } catch (...) {
        // The earlier flags have to be merged back on this path too, or an exception would lose
        // what previous properties recorded.
        restore();
        throw;
    }
    restore();
    return result;
}

ExpressionParser::PropertyExpression ExpressionParser::parseForProperty(const Json& value) {
    return parseForProperty(value, PropertyOptions{});
}

// A filter that nests too deeply becomes a constant false, unlike the other entry points, which
// fall back to null.
CompiledExpression ExpressionParser::parseFilter(const Json& value) {
    if (jsonDeeperThan(value, kMaxDepth)) {
        addWarning("expression nested too deeply");
        return CompiledExpression::constant(Value::fromBool(false));
    }
    return CompiledExpression(parseFilterNode(value));
}

// --- Dispatch ------------------------------------------------------------------

namespace {

// One row of the operator table: the name as written in the style and the member function that
// parses the form.
struct OperatorEntry {
    std::string_view name;
    ExpressionNodePtr (ExpressionParser::*handler)(const Json&);
};

}  // namespace

// Finds the parser for an operator name, or returns null if the name is unknown. Several names may
// share a method, which then reads form[0] to tell them apart, as parseAssertion does. The pointer
// leads into a static map that isn't changed after it is built, so it stays valid.
const ExpressionParser::Handler* ExpressionParser::handlerFor(std::string_view name) {
    using P = ExpressionParser;
    static const OperatorEntry kOperators[] = {
        {"literal", &P::parseLiteral},
        {"get", &P::parseGetOrHas},
        {"has", &P::parseGetOrHas},
        {"properties", &P::parseProperties},
        {"id", &P::parseId},
        {"geometry-type", &P::parseGeometryType},
        {"zoom", &P::parseZoom},
        {"global-state", &P::parseGlobalState},
        {"let", &P::parseLet},
        {"var", &P::parseVar},
        {"!", &P::parseNot},
        {"==", &P::parseEquality},
        {"!=", &P::parseEquality},
        {"<", &P::parseOrder},
        {"<=", &P::parseOrder},
        {">", &P::parseOrder},
        {">=", &P::parseOrder},
        {"all", &P::parseAllAny},
        {"any", &P::parseAllAny},
        {"case", &P::parseCase},
        {"match", &P::parseMatch},
        {"coalesce", &P::parseCoalesce},
        {"within", &P::parseGeometryOp},
        {"distance", &P::parseGeometryOp},
        {"step", &P::parseStep},
        {"interpolate", &P::parseInterpolate},
        {"interpolate-hcl", &P::parseInterpolate},
        {"interpolate-lab", &P::parseInterpolate},
        {"in", &P::parseIn},
        {"index-of", &P::parseIndexOf},
        {"at", &P::parseAt},
        {"slice", &P::parseSlice},
        {"length", &P::parseLength},
        {"to-string", &P::parseToString},
        {"to-number", &P::parseToNumber},
        {"to-boolean", &P::parseToBoolean},
        {"to-color", &P::parseToColor},
        {"typeof", &P::parseTypeof},
        {"string", &P::parseAssertion},
        {"number", &P::parseAssertion},
        {"boolean", &P::parseAssertion},
        {"object", &P::parseAssertion},
        {"array", &P::parseArrayAssertion},
        {"semiliteral", &P::parseSemiliteral},
        {"image", &P::parseImage},
        {"format", &P::parseConcat},
        {"number-format", &P::parseNumberFormat},
        {"concat", &P::parseConcat},
        {"join", &P::parseJoin},
        {"split", &P::parseSplit},
        {"upcase", &P::parseUpcase},
        {"downcase", &P::parseDowncase},
        {"is-supported-script", &P::parseSupportedScript},
        {"resolved-locale", &P::parseResolvedLocale},
        {"collator", &P::parseNullConstant},
        {"rgb", &P::parseRgb},
        {"rgba", &P::parseRgb},
        {"to-rgba", &P::parseToRgba},
        {"+", &P::parseMath},
        {"*", &P::parseMath},
        {"-", &P::parseMath},
        {"/", &P::parseMath},
        {"%", &P::parseMath},
        {"^", &P::parseMath},
        {"abs", &P::parseMath},
        {"ceil", &P::parseMath},
        {"floor", &P::parseMath},
        {"round", &P::parseMath},
        {"sqrt", &P::parseMath},
        {"ln", &P::parseMath},
        {"log2", &P::parseMath},
        {"log10", &P::parseMath},
        {"sin", &P::parseMath},
        {"cos", &P::parseMath},
        {"tan", &P::parseMath},
        {"asin", &P::parseMath},
        {"acos", &P::parseMath},
        {"atan", &P::parseMath},
        {"min", &P::parseMath},
        {"max", &P::parseMath},
        {"e", &P::parseMathConstant},
        {"pi", &P::parseMathConstant},
        {"ln2", &P::parseMathConstant},
        {"feature-state", &P::parseFeatureState},
        {"heatmap-density", &P::parseHeatmapDensity},
        {"line-progress", &P::parseZeroConstant},
        {"accumulated", &P::parseZeroConstant},
        {"elevation", &P::parseNullConstant},
    };
    // Adding or removing a row breaks the build until this count is changed, a reminder to update
    // the separate list in operatorNames as well.
    static_assert(std::size(kOperators) == 88);
    // The map is built once, on the first lookup. Its keys are views of string literals, which
    // live as long as the program, so no name is copied.
    static const auto table = [] {
        std::unordered_map<std::string_view, Handler> t;
        for (const auto& op : kOperators) t.emplace(op.name, op.handler);
        return t;
    }();
    const auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
}

// Lists the same names as kOperators, in the same order. Nothing ties the two together at compile
// time, so an operator added to one must be added to the other by hand.
const std::vector<std::string_view>& ExpressionParser::operatorNames() {
    static const std::vector<std::string_view> names = {"literal",
                                                        "get",
                                                        "has",
                                                        "properties",
                                                        "id",
                                                        "geometry-type",
                                                        "zoom",
                                                        "global-state",
                                                        "let",
                                                        "var",
                                                        "!",
                                                        "==",
                                                        "!=",
                                                        "<",
                                                        "<=",
                                                        ">",
                                                        ">=",
                                                        "all",
                                                        "any",
                                                        "case",
                                                        "match",
                                                        "coalesce",
                                                        "within",
                                                        "distance",
                                                        "step",
                                                        "interpolate",
                                                        "interpolate-hcl",
                                                        "interpolate-lab",
                                                        "in",
                                                        "index-of",
                                                        "at",
                                                        "slice",
                                                        "length",
                                                        "to-string",
                                                        "to-number",
                                                        "to-boolean",
                                                        "to-color",
                                                        "typeof",
                                                        "string",
                                                        "number",
                                                        "boolean",
                                                        "object",
                                                        "array",
                                                        "semiliteral",
                                                        "image",
                                                        "format",
                                                        "number-format",
                                                        "concat",
                                                        "join",
                                                        "split",
                                                        "upcase",
                                                        "downcase",
                                                        "is-supported-script",
                                                        "resolved-locale",
                                                        "collator",
                                                        "rgb",
                                                        "rgba",
                                                        "to-rgba",
                                                        "+",
                                                        "*",
                                                        "-",
                                                        "/",
                                                        "%",
                                                        "^",
                                                        "abs",
                                                        "ceil",
                                                        "floor",
                                                        "round",
                                                        "sqrt",
                                                        "ln",
                                                        "log2",
                                                        "log10",
                                                        "sin",
                                                        "cos",
                                                        "tan",
                                                        "asin",
                                                        "acos",
                                                        "atan",
                                                        "min",
                                                        "max",
                                                        "e",
                                                        "pi",
                                                        "ln2",
                                                        "feature-state",
                                                        "heatmap-density",
                                                        "line-progress",
                                                        "accumulated",
                                                        "elevation"};
    return names;
}

bool ExpressionParser::isOperatorName(std::string_view name) { return handlerFor(name) != nullptr; }

// Needs a form whose first element is a string, which parseNode checks before calling; get_ref
// would throw on another type. The whole form is passed on, so operands start at index 1 in the
// handlers.
ExpressionNodePtr ExpressionParser::parseOp(const Json& form) {
    const std::string& name = form[0].get_ref<const std::string&>();
    const Handler* handler = handlerFor(name);
    if (!handler) return unsupported("unsupported operator \"" + name + "\"");
    return (this->*(*handler))(form);
}

// --- Literals, type names, assertions, coercions -----------------------------

ExpressionNodePtr ExpressionParser::parseLiteral(const Json& form) { return constantOrTooDeep(formArg(form, 1)); }

// Treats a list as data except for the arrays directly inside it, which are parsed as expressions.
// In ["semiliteral", [1, ["get", "x"]]] the 1 stays constant and the second item is evaluated each
// time.
ExpressionNodePtr ExpressionParser::parseSemiliteral(const Json& form) {
    if (form.size() != 2) return unsupported("semiliteral needs exactly one argument");
    const Json& arg = form[1];
    const bool hasList =
        arg.is_array() && std::any_of(arg.begin(), arg.end(), [](const Json& e) { return e.is_array(); });
    // With no inner array there is nothing to evaluate, so the argument becomes one constant. This
    // also means that ["semiliteral", ["get", "x"]] yields the two strings and doesn't read a
    // property.
    if (!hasList) return constantOrTooDeep(arg);
    std::vector<ExpressionNodePtr> items;
    items.reserve(arg.size());
    for (const auto& e : arg) items.push_back(parseNode(e));
    return functionNode(semiliteralFn, std::move(items));
}

ExpressionNodePtr ExpressionParser::parseTypeof(const Json& form) {
    return functionNode(typeofFn, {parseNode(formArg(form, 1))});
}

ExpressionNodePtr ExpressionParser::parseAssertion(const Json& form) {
    const std::string& name = form[0].get_ref<const std::string&>();
    // Only the four names registered for this method in kOperators arrive here, so whatever is
    // left after the first three is "object".
    const KindTest test = name == "string"    ? KindTest::String
                          : name == "number"  ? KindTest::Number
                          : name == "boolean" ? KindTest::Boolean
                                              : KindTest::Object;
    std::vector<ExpressionNodePtr> args;
    for (std::size_t i = 1; i < form.size(); ++i) args.push_back(parseNode(form[i]));
    return makeNode<AssertionNode>(test, std::move(args));
}

namespace {

// A whole non-negative number as a list length. Lengths beyond any list (up to
// 1e300 in a document) become the largest size, which no list meets; converting
// such a real straight to a size would be undefined.
std::size_t requiredLength(const Json& v) {
    // The largest size serves as a length that no list can reach, so the assertion simply fails
    // for such requests.
    constexpr std::size_t kUnmet = std::numeric_limits<std::size_t>::max();
    if (v.is_number_unsigned())
        return static_cast<std::size_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), kUnmet));
    if (v.is_number_integer()) return static_cast<std::size_t>(std::min<std::uint64_t>(v.get<std::int64_t>(), kUnmet));
    const double d = v.get<double>();
    // Below 2^53 a whole double converts to a size exactly, so 3.0 gives 3. The value must already
    // have passed isWholeNonNegative, since a negative one would be converted wrongly.
    return d < 9007199254740992.0 ? static_cast<std::size_t>(d) : kUnmet;
}

}  // namespace

// Separates the optional item type and length from the operands; first marks where the operands
// begin. ["array", "string", 2, ["get", "x"]] gives item test String, length 2 and first 3.
// ["array", ["get", "x"]] has neither, so any list passes.
ExpressionNodePtr ExpressionParser::parseArrayAssertion(const Json& form) {
    std::size_t first = 1;
    KindTest itemTest = KindTest::Any;
    std::optional<std::size_t> length;
    const Json& a1 = formArg(form, 1);
    // A string counts as an item type only if an operand follows it. In ["array", "string"] the
    // string is itself the operand, and so is a string that names none of the three types.
    if (form.size() >= 3 && a1.is_string()) {
        const std::string& item = a1.get_ref<const std::string&>();
        if (item == "string" || item == "number" || item == "boolean") {
            itemTest = item == "string" ? KindTest::String : item == "number" ? KindTest::Number : KindTest::Boolean;
            first = 2;
            const Json& a2 = formArg(form, 2);
            // A length is likewise recognized only with an operand after it: in ["array",
            // "number", 3] the 3 is the value to test. Null fills the length position without
            // setting a limit. Anything else there, such as -1, is parsed as an operand.
            if (form.size() >= 4 && (a2.is_null() || isWholeNonNegative(a2))) {
                if (!a2.is_null()) length = requiredLength(a2);
                first = 3;
            }
        }
    }
    std::vector<ExpressionNodePtr> args;
    for (std::size_t i = first; i < form.size(); ++i) args.push_back(parseNode(form[i]));
    return makeNode<ArrayAssertionNode>(itemTest, length, std::move(args));
}

// A missing operand is read as null through formArg, so the function always receives exactly one
// node, as toStringFn expects.
ExpressionNodePtr ExpressionParser::parseToString(const Json& form) {
    return functionNode(toStringFn, {parseNode(formArg(form, 1))});
}

// Operands keep their written order, which is the order in which toNumberFn tries them. A form
// with no operands is accepted here and gives an error when evaluated.
ExpressionNodePtr ExpressionParser::parseToNumber(const Json& form) {
    std::vector<ExpressionNodePtr> args;
    for (std::size_t i = 1; i < form.size(); ++i) args.push_back(parseNode(form[i]));
    return functionNode(toNumberFn, std::move(args));
}

ExpressionNodePtr ExpressionParser::parseToBoolean(const Json& form) {
    return functionNode(toBooleanFn, {parseNode(formArg(form, 1))});
}

// Each operand after the name becomes a fallback for toColorFn, tried from left to right.
ExpressionNodePtr ExpressionParser::parseToColor(const Json& form) {
    std::vector<ExpressionNodePtr> args;
    for (std::size_t i = 1; i < form.size(); ++i) args.push_back(parseNode(form[i]));
    return functionNode(toColorFn, std::move(args));
}

}  // namespace cartoweave
