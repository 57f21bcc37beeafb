/*
 * Turns expression results into the plain types the holders return, and builds their constant
 * forms. Each eval passes a conversion to evalWith of its base class, which tries the stored
 * constant first, then the value kept for the current zoom, and only then runs the expression and
 * the conversion. The constant factories store a value twice, as an expression and in plain form,
 * so expression() still describes a holder whose eval never runs it.
 */
#include "cartoweave/src/style/typed_properties.h"

#include <cmath>

namespace cartoweave {

namespace {

Value listValue(const std::vector<double>& list) {
    std::vector<Value> items;
    items.reserve(list.size());
    for (double d : list) items.push_back(Value::fromDouble(d));
    return Value::fromArray(std::move(items));
}

Value listValue(const std::vector<std::string>& list) {
    std::vector<Value> items;
    items.reserve(list.size());
    for (const auto& s : list) items.push_back(Value::fromString(s));
    return Value::fromArray(std::move(items));
}

// Reads one coordinate of an anchor offset: numbers directly, text through parseDecimal, booleans
// as 1 or 0. Any other kind gives nothing, which makes parse reject the whole list.
std::optional<double> offsetNumber(const Value& v) {
    if (v.isNumber()) {
        const double d = v.asDouble();
        // NaN and infinities count as unreadable, so no parsed offset carries them.
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.isString()) {
        const auto d = parseDecimal(v.asString());
        return d && std::isfinite(*d) ? d : std::nullopt;
    }
    if (v.isBool()) return v.asBool() ? 1.0 : 0.0;
    return std::nullopt;
}

}  // namespace

DoubleProp::DoubleProp(CompiledExpression expression, double fallback, bool zoomOnly)
    : ScalarProp(std::move(expression), fallback, zoomOnly) {}

// The value is passed as the fallback because evalWith returns _fallback once _isConstant is set.
// Without the flag, eval would run the expression on every call. The other scalar factories work
// the same way.
DoubleProp DoubleProp::constant(double value) {
    DoubleProp p(CompiledExpression::constant(Value::fromDouble(value)), value, false);
    p._isConstant = true;
    return p;
}

double DoubleProp::eval(const EvalContext& context) const {
    return evalWith(context, [this](const Value& v) { return asNumber(v).value_or(_fallback); });
}

ColorProp::ColorProp(CompiledExpression expression, Color fallback, bool zoomOnly)
    : ScalarProp(std::move(expression), fallback, zoomOnly) {}

ColorProp ColorProp::constant(const Color& value) {
    ColorProp p(CompiledExpression::constant(Value::fromColor(value)), value, false);
    p._isConstant = true;
    return p;
}

Color ColorProp::eval(const EvalContext& context) const {
    return evalWith(context, [this](const Value& v) { return toColor(v).value_or(_fallback); });
}

BoolProp::BoolProp(CompiledExpression expression, bool fallback, bool zoomOnly)
    : ScalarProp(std::move(expression), fallback, zoomOnly) {}

BoolProp BoolProp::constant(bool value) {
    BoolProp p(CompiledExpression::constant(Value::fromBool(value)), value, false);
    p._isConstant = true;
    return p;
}

bool BoolProp::eval(const EvalContext& context) const {
    // Only a real boolean is accepted: the number 1 or the text "true" gives the fallback, not
    // true.
    return evalWith(context, [this](const Value& v) { return v.isBool() ? v.asBool() : _fallback; });
}

StringProp::StringProp(CompiledExpression expression, std::string fallback, bool zoomOnly)
    : ScalarProp(std::move(expression), std::move(fallback), zoomOnly) {}

StringProp StringProp::constant(std::string value) {
    StringProp p(CompiledExpression::constant(Value::fromString(value)), value, false);
    p._isConstant = true;
    return p;
}

std::string StringProp::eval(const EvalContext& context) const {
    return evalWith(context, [this](const Value& v) {
        // Null and error are caught before the text conversion below, so they give the fallback
        // and not a textual form of themselves. Other kinds, such as numbers, become text.
        if (v.isNull() || v.isError()) return _fallback;
        if (v.isString()) return v.asString();
        return toStringValue(v);
    });
}

StringListProp::StringListProp(CompiledExpression expression, std::vector<std::string> fallback, bool zoomOnly)
    : ListProp(std::move(expression), zoomOnly), _fallback(std::move(fallback)) {}

StringListProp StringListProp::constant(std::vector<std::string> value) {
    StringListProp p(CompiledExpression::constant(listValue(value)), value, false);
    // The move must come last, since the line above still reads the list for the expression and
    // copies it into the fallback. _constantValue being present is what marks a list holder as
    // constant.
    p._constantValue = std::move(value);
    return p;
}

std::vector<std::string> StringListProp::eval(const EvalContext& context) const {
    return evalWith(context, [this](const Value& v) { return asStringList(v).value_or(_fallback); });
}

NumListProp::NumListProp(CompiledExpression expression, std::vector<double> fallback, bool zoomOnly,
                         std::optional<std::size_t> length)
    : ListProp(std::move(expression), zoomOnly), _fallback(std::move(fallback)), _length(length) {}

NumListProp NumListProp::constant(std::vector<double> value) {
    NumListProp p(CompiledExpression::constant(listValue(value)), value, false);
    p._constantValue = std::move(value);
    return p;
}

std::vector<double> NumListProp::eval(const EvalContext& context) const {
    // The optional _length goes to the conversion along with the value; a list it does not accept
    // is replaced whole by the fallback, not patched element by element.
    return evalWith(context, [this](const Value& v) { return asNumberList(v, _length).value_or(_fallback); });
}

AnchorOffsetsProp::AnchorOffsetsProp(CompiledExpression expression, bool zoomOnly)
    : ListProp(std::move(expression), zoomOnly) {}

// Flattens the offsets into the alternating layout that parse reads: one entry with anchor "top",
// x 0 and y 1 becomes ["top", [0, 1]].
AnchorOffsetsProp AnchorOffsetsProp::constant(AnchorOffsets value) {
    std::vector<Value> items;
    for (const auto& o : value) {
        items.push_back(Value::fromString(o.anchor));
        items.push_back(Value::fromArray({Value::fromDouble(o.x), Value::fromDouble(o.y)}));
    }
    AnchorOffsetsProp p(CompiledExpression::constant(Value::fromArray(std::move(items))), false);
    p._constantValue = std::move(value);
    return p;
}

// All or nothing: one bad pair discards the entries already collected. For example, ["top", [0,
// 1], "left", [2, 0]] gives two offsets, while three items, or an offset of three numbers, give
// nothing.
std::optional<AnchorOffsets> AnchorOffsetsProp::parse(const Value& value) {
    if (!value.isArray()) return std::nullopt;
    const auto& items = value.asArray();
    // An empty array is absent, not an empty list. The even count also guarantees that items[i +
    // 1] exists in the loop.
    if (items.empty() || items.size() % 2 != 0) return std::nullopt;
    AnchorOffsets out;
    out.reserve(items.size() / 2);
    for (std::size_t i = 0; i < items.size(); i += 2) {
        const Value& anchor = items[i];
        const Value& offset = items[i + 1];
        if (!anchor.isString() || !offset.isArray() || offset.asArray().size() != 2) return std::nullopt;
        const auto x = offsetNumber(offset.asArray()[0]);
        const auto y = offsetNumber(offset.asArray()[1]);
        if (!x || !y) return std::nullopt;
        out.push_back({anchor.asString(), *x, *y});
    }
    return out;
}

std::optional<AnchorOffsets> AnchorOffsetsProp::eval(const EvalContext& context) const {
    // The result is already optional, so an absent one passes through, and a zoom-only holder
    // remembers the absence for that zoom too. A constant skips parse, so an empty constant list
    // comes back present but empty.
    return evalWith(context, [](const Value& v) { return parse(v); });
}

}  // namespace cartoweave
