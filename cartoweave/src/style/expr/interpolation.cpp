// interpolate, interpolate-hcl, interpolate-lab, step and the legacy function
// objects (zoom, property and zoom-and-property functions).
#include "cartoweave/src/style/expr/expression_parser.h"

#include "cartoweave/src/style/expr/color.h"
#include "cartoweave/src/style/expr/expression_nodes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace cartoweave {

namespace {

using Args = std::vector<ExpressionNodePtr>;
using ValueTable = KeyTable<Value>;

// Depth at which blend refuses a further array. The outermost array has depth 0, so 32 nested
// levels can be mixed; this keeps recursion on deeply nested outputs bounded.
constexpr int kMaxBlendDepth = 32;

// One number per interval of an exponential curve: 1 / (base^width − 1).
std::vector<double> inverseDenominators(const std::vector<double>& stops, double base) {
    // Holds one entry fewer than stops: entry i belongs to the interval from stop i to stop i+1,
    // which intervalFactor reads as inverse[i - 1] for its upper index i. With base 2 and stops 0
    // and 3 the single entry is 1 / (8 − 1) = 1/7.
    std::vector<double> out;
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        const double p = std::pow(base, stops[i + 1] - stops[i]);
        // Two equal stops give p == 1, and dividing by p − 1 would give infinity. The 0 stored
        // instead is a marker that intervalFactor turns into position 0.
        out.push_back(p == 1 ? 0 : 1 / (p - 1));
    }
    return out;
}

// Position of v in the interval from stop i−1 to stop i, clamped to 0..1.
double intervalFactor(const std::vector<double>& stops, std::size_t i, double v, double base,
                      const std::vector<double>& inverse) {
    double t;
    // An empty table means a linear curve, since the nodes fill it only when the base is not 1.
    // Between stops 10 and 20 the value 15 then gives (15 − 10) / 10 = 0.5.
    if (inverse.empty()) {
        const double w = stops[i] - stops[i - 1];
        // A zero or negative width holds the position at 0 instead of dividing by it. A NaN width
        // is let through on purpose of the test, so the result becomes NaN rather than 0.
        t = (w > 0 || std::isnan(w)) ? (v - stops[i - 1]) / w : 0;
    } else {
        const double d = inverse[i - 1];
        // With base 2 and stops 0 and 3, the value 2 gives (4 − 1) / 7, about 0.43, where a linear
        // curve would give 0.67.
        t = d == 0 ? 0 : (std::pow(base, v - stops[i - 1]) - 1) * d;
    }
    // A NaN position fails both comparisons and is returned as NaN, so the 0..1 range holds just
    // for real numbers.
    if (t < 0) return 0;
    if (t > 1) return 1;
    return t;
}

// Mix of two outputs; nullopt when they cannot be mixed.
std::optional<Value> blend(const Value& a, const Value& b, ColorSpace space, double t, int depth = 0) {
    if (a.isNumber() && b.isNumber()) {
        const double x = a.asDouble();
        return Value::fromDouble(x + (b.asDouble() - x) * t);
    }
    // Any other pair without an array has to convert to colours on both sides. This covers mixed
    // kinds too, such as a number with a text, because the number case above needs two numbers.
    if (!a.isArray() && !b.isArray()) {
        const auto ca = toColor(a);
        if (!ca) return std::nullopt;
        const auto cb = toColor(b);
        if (!cb) return std::nullopt;
        return Value::fromColor(lerpColor(*ca, *cb, space, t));
    }
    // Reached when at least one side is an array: an array does not mix with a scalar, and unequal
    // lengths are refused just below.
    if (!a.isArray() || !b.isArray() || depth >= kMaxBlendDepth) return std::nullopt;
    const auto& xs = a.asArray();
    const auto& ys = b.asArray();
    if (xs.size() != ys.size()) return std::nullopt;
    std::vector<Value> out;
    out.reserve(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        // Inside an array, texts are compared and not read as colours: equal ones are kept,
        // different ones make the whole mix fail. So ["a", 1] and ["a", 3] at t = 0.5 give ["a",
        // 2].
        if (xs[i].isString() && ys[i].isString()) {
            if (xs[i].asString() != ys[i].asString()) return std::nullopt;
            out.push_back(xs[i]);
            continue;
        }
        // A single element that cannot be mixed rejects the entire array, so a caller does not get
        // a partly mixed result.
        auto item = blend(xs[i], ys[i], space, t, depth + 1);
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
    }
    return Value::fromArray(std::move(out));
}

// Used by the function objects, which keep the lower stop's output when two outputs cannot be
// mixed. InterpolateNode calls blend directly because it reports an error in that case.
Value blendOrHold(const Value& a, const Value& b, ColorSpace space, double t) {
    auto mixed = blend(a, b, space, t);
    return mixed ? std::move(*mixed) : a;
}

// First stop index from 1 whose input is above v (or, for expression forms, at
// or above it), or NaN; the last index when none is.
std::size_t upperStop(const std::vector<double>& stops, double v, bool inclusive) {
    for (std::size_t i = 1; i < stops.size(); ++i) {
        // The flag matters only on an exact hit. With stops 0, 10, 20 and v = 10, inclusive gives
        // index 1 (the end of 0..10) and exclusive gives index 2 (the start of 10..20). Interval
        // functions rely on the exclusive form, since they return the output at index − 1.
        if (std::isnan(stops[i]) || (inclusive ? v <= stops[i] : v < stops[i])) return i;
    }
    // Needs a non-empty list, as the unsigned subtraction would wrap. For a single stop this is 0,
    // and the callers' use of index − 1 would wrap in turn, so they must deal with that case
    // before calling.
    return stops.size() - 1;
}

// Matches the exact lower-case names; a missing, non-text or unknown setting falls back to RGB.
ColorSpace legacyColorSpace(const Json& object) {
    const auto it = object.find("colorSpace");
    if (it != object.end() && it->is_string()) {
        if (*it == "hcl") return ColorSpace::Hcl;
        if (*it == "lab") return ColorSpace::Lab;
    }
    return ColorSpace::Rgb;
}

// The result points into the object, so it is valid only while that object lives and the member
// stays in place. A key whose value is JSON null gives a non-null pointer, which is why callers
// test is_null() separately.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An input that cannot be read as a number counts as 0, so its stop is kept. numberOf reports the
// failure instead and lets the caller choose a default.
double stopInput(const Json& raw) {
    const auto v = valueFromJson(raw, 1);
    const auto d = v ? toNumber(*v) : std::nullopt;
    return d ? *d : 0;
}

std::optional<double> numberOf(const Json* raw) {
    if (!raw) return std::nullopt;
    const auto v = valueFromJson(*raw, 1);
    return v ? toNumber(*v) : std::nullopt;
}

// --- Expression forms ----------------------------------------------------------

class InterpolateNode final : public NodeImpl<InterpolateNode> {
public:
    InterpolateNode(ExpressionNodePtr input, std::vector<double> stops, Args outputs, double base,
                    std::optional<CubicBezier> easing, ColorSpace space)
        : _input(std::move(input)),
          _stops(std::move(stops)),
          _outputs(std::move(outputs)),
          _base(base),
          _easing(easing),
          _space(space) {
        // Reads the members because the parameters have been moved from by now. Writing the test
        // as a negation sends a NaN base down the exponential path as well.
        if (!(_base == 1)) _inverse = inverseDenominators(_stops, _base);
        // Number outputs known at compile time are mixed without evaluating them.
        for (const auto& o : _outputs) {
            const Value* c = o->constantValue();
            if (!c || !c->isNumber()) {
                // One output that is not a constant number discards the whole list. That leaves
                // _numbers either empty or parallel to _stops, and eval relies on this when it
                // tests only for emptiness.
                _numbers.clear();
                break;
            }
            _numbers.push_back(c->asDouble());
        }
    }

    Value eval(const EvalContext& ctx) const override {
        const Value input = _input->eval(ctx);
        if (!input.isNumber()) return Value::error();
        const double v = input.asDouble();
        const std::size_t n = _stops.size();
        // At or beyond the end stops a single output is evaluated and returned unmixed, so it may
        // be of a kind that blend could not handle.
        if (v <= _stops[0]) return _outputs[0]->eval(ctx);
        if (v >= _stops[n - 1]) return _outputs[n - 1]->eval(ctx);
        // The constructor's caller guarantees at least two stops, so the index is 1 or more and i
        // − 1 is valid.
        const std::size_t i = upperStop(_stops, v, true);
        double t = intervalFactor(_stops, i, v, _base, _inverse);
        // Easing reshapes the position within the interval after it has been clamped. The parser
        // sets an easing only for cubic-bezier, where the base stays 1 and the incoming position
        // is linear.
        if (_easing) t = (*_easing)(t);
        // Same formula as the number case of blend, without evaluating either output: 10 and 20 at
        // t = 0.25 give 12.5.
        if (!_numbers.empty()) return Value::fromDouble(_numbers[i - 1] + (_numbers[i] - _numbers[i - 1]) * t);
        const Value a = _outputs[i - 1]->eval(ctx);
        const Value b = _outputs[i]->eval(ctx);
        auto mixed = blend(a, b, _space, t);
        return mixed ? std::move(*mixed) : Value::error();
    }

protected:
    // The callback receives the owning pointers by reference and could replace a child. _numbers
    // is computed once in the constructor, so a replaced output must keep the same constant value
    // to agree with it.
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override {
        f(_input);
        visitAll(_outputs, f);
    }

private:
    ExpressionNodePtr _input;
    std::vector<double> _stops;
    Args _outputs;
    double _base;
    // Empty for base 1, otherwise one entry per interval; intervalFactor picks its formula by that
    // emptiness.
    std::vector<double> _inverse;
    std::optional<CubicBezier> _easing;
    ColorSpace _space;
    std::vector<double> _numbers;
};

// Picks the output of the last stop at or below the input and evaluates only that one. Below the
// first stop it evaluates _base, which here is an output and not an exponent.
class StepNode final : public NodeImpl<StepNode> {
public:
    StepNode(ExpressionNodePtr input, ExpressionNodePtr base, std::vector<double> stops, Args outputs)
        : _input(std::move(input)), _base(std::move(base)), _stops(std::move(stops)), _outputs(std::move(outputs)) {}

    Value eval(const EvalContext& ctx) const override {
        const Value input = _input->eval(ctx);
        if (!input.isNumber()) return Value::error();
        const double v = input.asDouble();
        std::size_t chosen = 0;  // 1 + index of the chosen stop
        for (std::size_t i = 0; i < _stops.size(); ++i) {
            // The scan stops at the first stop above the input, so stops are expected in ascending
            // order. With stops 5 and 10, an input of 10 chooses the second output and 4 chooses
            // the base. The negated test also ends the scan on NaN, so a NaN input yields the base
            // output.
            if (!(_stops[i] <= v)) break;
            chosen = i + 1;
        }
        return chosen == 0 ? _base->eval(ctx) : _outputs[chosen - 1]->eval(ctx);
    }

protected:
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override {
        f(_input);
        f(_base);
        visitAll(_outputs, f);
    }

private:
    ExpressionNodePtr _input;
    ExpressionNodePtr _base;
    std::vector<double> _stops;
    Args _outputs;
};

// --- Function objects ----------------------------------------------------------

// The input of a function object: a feature property, or the zoom.
struct FunctionInput {
    // Unset means that the zoom is the input.
    std::optional<std::string> property;

    Value read(const EvalContext& ctx) const {
        if (!property) return Value::fromDouble(ctx.zoom);
        // ctx.properties must be set whenever a property is named. A property the feature lacks
        // reads as an empty Value, which the nodes then handle through their fallback.
        const Value* v = ctx.properties->find(*property);
        return v ? *v : Value();
    }
};

// Looks the whole input value up in a key table, with no ordering or mixing; an input without an
// entry gives the fallback.
class CategoricalNode final : public NodeImpl<CategoricalNode> {
public:
    CategoricalNode(FunctionInput input, ValueTable table, Value fallback)
        : _input(std::move(input)), _table(std::move(table)), _default(std::move(fallback)) {}
    Value eval(const EvalContext& ctx) const override {
        const Value* found = _table.find(_input.read(ctx));
        return found ? *found : _default;
    }

private:
    FunctionInput _input;
    ValueTable _table;
    Value _default;
};

// Function over numeric stops whose outputs are plain values rather than nodes, so it has no
// children to visit. The constructor needs at least one stop, with inputs and outputs parallel.
class StopsFunctionNode final : public NodeImpl<StopsFunctionNode> {
public:
    StopsFunctionNode(FunctionInput input, std::vector<double> stops, std::vector<Value> outputs, Value fallback,
                      bool interval, double base, ColorSpace space)
        : _input(std::move(input)),
          _stops(std::move(stops)),
          _outputs(std::move(outputs)),
          _default(std::move(fallback)),
          _interval(interval),
          _base(base),
          _space(space) {
        // Interval functions return an output unmixed and need no curve table.
        if (!interval && !(base == 1)) _inverse = inverseDenominators(_stops, base);
    }

    Value eval(const EvalContext& ctx) const override {
        const Value in = _input.read(ctx);
        if (!in.isNumber()) return _default;
        const double v = in.asDouble();
        const std::size_t n = _stops.size();
        // The single-stop test has to come first: a NaN input fails both range comparisons, and
        // upperStop would then return 0 and make i − 1 wrap.
        if (n == 1 || v <= _stops[0]) return _outputs[0];
        if (v >= _stops[n - 1]) return _outputs[n - 1];
        const std::size_t i = upperStop(_stops, v, false);
        // With stops 0, 10 and 20, the inputs 10 up to just under 20 have i = 2 and return the
        // output of stop 10.
        if (_interval) return _outputs[i - 1];
        return blendOrHold(_outputs[i - 1], _outputs[i], _space, intervalFactor(_stops, i, v, _base, _inverse));
    }

private:
    FunctionInput _input;
    std::vector<double> _stops;
    std::vector<Value> _outputs;
    Value _default;
    bool _interval;
    double _base;
    std::vector<double> _inverse;
    ColorSpace _space;
};

// Returns the feature's own property value, subject to an optional check of what the style
// property can take.
class IdentityNode final : public NodeImpl<IdentityNode> {
public:
    IdentityNode(std::string property, ExpressionParser::Accepts accepts, Value fallback)
        : _property(std::move(property)), _accepts(std::move(accepts)), _default(std::move(fallback)) {}
    Value eval(const EvalContext& ctx) const override {
        const Value* v = ctx.properties->find(_property);
        if (!v || v->isNull()) return _default;
        // An empty _accepts admits every value. parseCompositeFunction passes an empty one to its
        // inner functions.
        if (_accepts && !_accepts(*v)) return _default;
        return *v;
    }

private:
    std::string _property;
    ExpressionParser::Accepts _accepts;
    Value _default;
};

Value zoomValueFn(const std::vector<ExpressionNodePtr>&, const EvalContext& ctx) { return Value::fromDouble(ctx.zoom); }

// Outer half of a zoom-and-property function: each level is a complete function compiled for one
// zoom, and this node chooses or mixes the results of the neighbouring levels for the same
// feature.
class CompositeFunctionNode final : public NodeImpl<CompositeFunctionNode> {
public:
    CompositeFunctionNode(std::vector<double> zooms, Args levels, bool stepping, double base, ColorSpace space)
        : _zooms(std::move(zooms)), _levels(std::move(levels)), _stepping(stepping), _base(base), _space(space) {
        if (!stepping && !(base == 1)) _inverse = inverseDenominators(_zooms, base);
    }

    Value eval(const EvalContext& ctx) const override {
        const double z = ctx.zoom;
        const std::size_t n = _zooms.size();
        if (n == 1 || z <= _zooms[0]) return _levels[0]->eval(ctx);
        if (z >= _zooms[n - 1]) return _levels[n - 1]->eval(ctx);
        const std::size_t i = upperStop(_zooms, z, false);
        if (_stepping) return _levels[i - 1]->eval(ctx);
        const Value a = _levels[i - 1]->eval(ctx);
        const Value b = _levels[i]->eval(ctx);
        // Without this test blendOrHold could return the lower level's output when only the upper
        // one is null. A null on either side makes the result null.
        if (a.isNull() || b.isNull()) return Value();
        return blendOrHold(a, b, _space, intervalFactor(_zooms, i, z, _base, _inverse));
    }

protected:
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override { visitAll(_levels, f); }

private:
    std::vector<double> _zooms;
    Args _levels;
    bool _stepping;
    double _base;
    std::vector<double> _inverse;
    ColorSpace _space;
};

}  // namespace

// --- Compiling -----------------------------------------------------------------------

ExpressionNodePtr ExpressionParser::parseInterpolate(const Json& form) {
    // Five entries are the name, the curve, the input and one stop with its output, so the loop
    // below finds at least one stop.
    if (form.size() < 5) return unsupported("interpolate needs stops");
    const std::string& name = form[0].get_ref<const std::string&>();
    const ColorSpace space = name == "interpolate-hcl"   ? ColorSpace::Hcl
                             : name == "interpolate-lab" ? ColorSpace::Lab
                                                         : ColorSpace::Rgb;
    double base = 1;
    std::optional<CubicBezier> easing;
    const Json& kind = form[1];
    // Any curve not matched here, including a cubic-bezier with too few numbers, stays linear with
    // base 1 and no easing.
    if (kind.is_array() && !kind.empty()) {
        if (kind[0] == "exponential") {
            base = numberOf(kind.size() > 1 ? &kind[1] : nullptr).value_or(1);
        } else if (kind[0] == "cubic-bezier" && kind.size() >= 5) {
            easing.emplace(numberOf(&kind[1]).value_or(0), numberOf(&kind[2]).value_or(0),
                           numberOf(&kind[3]).value_or(1), numberOf(&kind[4]).value_or(1));
        }
    }
    ExpressionNodePtr input = parseNode(form[2]);
    std::vector<double> stops;
    Args outputs;
    // Stops and outputs come in pairs, and a last stop without an output is ignored: in a form of
    // 8 entries the pairs start at 3 and 5, and entry 7 is dropped.
    for (std::size_t i = 3; i + 1 < form.size(); i += 2) {
        stops.push_back(stopInput(form[i]));
        outputs.push_back(parseNode(form[i + 1]));
    }
    // One stop gives the same output for any input, so no node is built around it. InterpolateNode
    // depends on this, as its eval needs two stops to form an interval.
    if (stops.size() == 1) return outputs[0];
    return makeNode<InterpolateNode>(std::move(input), std::move(stops), std::move(outputs), base, easing, space);
}

ExpressionNodePtr ExpressionParser::parseStep(const Json& form) {
    if (form.size() < 3) return unsupported("step needs input and base output");
    ExpressionNodePtr input = parseNode(form[1]);
    ExpressionNodePtr base = parseNode(form[2]);
    std::vector<double> stops;
    Args outputs;
    for (std::size_t i = 3; i + 1 < form.size(); i += 2) {
        stops.push_back(stopInput(form[i]));
        outputs.push_back(parseNode(form[i + 1]));
    }
    // Without stops the base output is the answer whatever the input, so it stands in for the
    // whole form.
    if (stops.empty()) return base;
    return makeNode<StepNode>(std::move(input), std::move(base), std::move(stops), std::move(outputs));
}

// Non-empty stops are handled first, whatever the type says; then comes identity, then an object
// that is no function at all, and the rest is unsupported. Stops whose first key is an object go
// to parseCompositeFunction, which calls back here once per zoom level with simple [value, output]
// pairs.
ExpressionNodePtr ExpressionParser::parseLegacyFunction(const Json& object, const Accepts& accepts, bool interpolated) {
    const Json* stops = member(object, "stops");
    const Json* property = member(object, "property");
    const Json* type = member(object, "type");
    // A wrong kind of property or type throws, unlike the unsupported() results further down. JSON
    // null is accepted and treated as absent when the input and type name are read.
    if (property && !property->is_null() && !property->is_string())
        throw StyleFormatError("function property must be a text: " + warningText(*property));
    if (type && !type->is_null() && !type->is_string())
        throw StyleFormatError("function type must be a text: " + warningText(*type));
    const bool hasProperty = property && property->is_string();
    const std::string typeName = type && type->is_string() ? type->get<std::string>() : std::string();
    const Json* def = member(object, "default");
    // A missing or unreadable default becomes a null Value.
    const auto readDefault = [&]() -> Value {
        if (!def) return Value();
        auto v = documentValue(*def);
        return v ? std::move(*v) : Value();
    };
    FunctionInput input;
    // Fills the input and records what the expression depends on, so it must run before input is
    // moved into a node. It is not called on the composite path, where the inner calls record
    // their own input.
    const auto readInput = [&] {
        if (hasProperty) {
            input.property = property->get<std::string>();
            refProp(*input.property);
        } else {
            _readsZoom = true;
        }
    };

    if (stops && stops->is_array() && !stops->empty()) {
        // The first stop alone decides between a simple and a composite function;
        // parseCompositeFunction skips later stops that do not fit.
        const Json& first = (*stops)[0];
        if (first.is_array() && !first.empty() && first[0].is_object())
            return parseCompositeFunction(object, *stops, interpolated);
        const double base = numberOf(member(object, "base")).value_or(1);
        const ColorSpace space = legacyColorSpace(object);
        readInput();
        const Value fallback = readDefault();
        const bool categorical = typeName == "categorical";
        const bool interval = typeName == "interval";

        if (categorical) {
            ValueTable table;
            for (const auto& stop : *stops) {
                if (!stop.is_array() || stop.size() < 2) continue;
                auto key = documentValue(stop[0]);
                auto output = documentValue(stop[1]);
                if (!key || !output || !key->isScalar()) continue;
                table.insertIfAbsent(*key, std::move(*output));  // the first of a repeated key wins
            }
            // Counts stops by shape only. If all keys were rejected above, a CategoricalNode with
            // an empty table is still made, and its lookups end in the fallback.
            bool any = false;
            for (const auto& stop : *stops) any = any || (stop.is_array() && stop.size() >= 2);
            if (!any) return constantNode(fallback);
            return makeNode<CategoricalNode>(std::move(input), std::move(table), fallback);
        }

        std::vector<double> inputs;
        std::vector<Value> outputs;
        for (const auto& stop : *stops) {
            if (!stop.is_array() || stop.size() < 2) continue;
            const double in = stopInput(stop[0]);
            // Of neighbouring stops with equal inputs the first is kept, which avoids an interval
            // of zero width: inputs 1, 1, 2 become 1, 2.
            if (!inputs.empty() && in == inputs.back()) continue;
            auto output = documentValue(stop[1]);
            inputs.push_back(in);
            // An unreadable output is stored as a null Value and not skipped, so that inputs and
            // outputs stay parallel.
            outputs.push_back(output ? std::move(*output) : Value());
        }
        if (inputs.empty()) return constantNode(fallback);
        return makeNode<StopsFunctionNode>(std::move(input), std::move(inputs), std::move(outputs), fallback, interval,
                                           base, space);
    }

    if (typeName == "identity") {
        // Identity without a property means the zoom itself; neither accepts nor the default is
        // applied to it.
        if (!hasProperty) {
            _readsZoom = true;
            return functionNode(zoomValueFn, {});
        }
        readInput();
        return makeNode<IdentityNode>(*input.property, accepts, readDefault());
    }
    // Tests the pointers, so a member present with a null value still marks the object as a
    // function. An object with none of the three is handled as a constant, even if it has an empty
    // stops list.
    if (!type && !property && !def) return constantOrTooDeep(object);
    return unsupported("unsupported legacy function " + warningText(object));
}

ExpressionNodePtr ExpressionParser::parseCompositeFunction(const Json& object, const Json& stops, bool interpolated) {
    std::map<double, Json> levels;  // zoom → [value, output] pairs in document order
    for (const auto& stop : stops) {
        if (!stop.is_array() || stop.size() < 2 || !stop[0].is_object()) continue;
        const auto zoom = numberOf(member(stop[0], "zoom"));
        // A NaN zoom (the text "NaN") would have no place in the ascending order.
        if (!zoom || std::isnan(*zoom)) continue;
        const Json* value = member(stop[0], "value");
        // Indexing creates a null entry for a new zoom, which the next line turns into an array.
        // Stops of the same zoom are gathered even when they are apart in the document: zooms 0,
        // 10, 0 give two pairs for level 0 and one for level 10.
        Json& level = levels[*zoom];
        if (level.is_null()) level = Json::array();
        // A stop key without a value member gets a null in its place, so the pair still has two
        // entries.
        level.push_back(Json::array({value ? *value : Json(), stop[1]}));
    }
    if (levels.empty()) return unsupported("unsupported legacy function " + warningText(object));
    _readsZoom = true;
    std::vector<double> zooms;
    Args functions;
    for (auto& [zoom, pairs] : levels) {
        // Copying the whole object lets the inner function keep type, property, default, base and
        // colour space; only the stops are replaced. The base therefore shapes both the inner
        // curve and the one between zooms.
        Json copy = object;
        copy["stops"] = std::move(pairs);
        zooms.push_back(zoom);
        functions.push_back(parseLegacyFunction(copy, {}, true));
    }
    const double base = numberOf(member(object, "base")).value_or(1);
    // The map yields its keys in ascending order without repeats, as the node's interval search
    // needs. A style property that is not interpolated steps from level to level instead of mixing
    // them.
    return makeNode<CompositeFunctionNode>(std::move(zooms), std::move(functions), !interpolated, base,
                                           legacyColorSpace(object));
}

}  // namespace cartoweave
