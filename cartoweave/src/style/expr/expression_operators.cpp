// Data access, variables, control, comparison, arrays and texts, colours and
// mathematics.
#include "cartoweave/src/style/expr/expression_parser.h"

#include "cartoweave/src/style/expr/color.h"
#include "cartoweave/src/style/expr/expression_nodes.h"
#include "cartoweave/src/style/expr/number_format.h"
#include "cartoweave/src/style/expr/relation.h"
#include "cartoweave/src/style/expr/unicode_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace cartoweave {

namespace {

using Args = std::vector<ExpressionNodePtr>;
using KeySet = KeyTable<char>;

// The form must be an array that starts with a string. The reference points into the form, so the
// name is not copied.
const std::string& opName(const Json& form) { return form[0].get_ref<const std::string&>(); }

// A real cut to a whole number in a range where further arithmetic is safe.
std::int64_t truncated(double d) {
    // Just below 2^53, so the limit is exact as a double, and a later n + start or len + v stays
    // far from the ends of int64. The cut goes towards zero: 2.7 becomes 2 and -2.7 becomes -2.
    constexpr double kLimit = 9.0e15;
    return static_cast<std::int64_t>(std::trunc(std::clamp(d, -kLimit, kLimit)));
}

// --- Data access ---------------------------------------------------------------

const Value& nullValue() {
    // One null for the whole process, so that peek has an address to lend for a missing value and
    // Operand need not call eval, which would repeat the lookup.
    static const Value null;
    return null;
}

// Reads or tests a property whose name is a plain string in the document. A missing property gives
// null, not an error; with _has set only the presence of an entry counts, not its value.
class PropertyNode final : public NodeImpl<PropertyNode> {
public:
    PropertyNode(std::string name, bool has) : _name(std::move(name)), _has(has) {}
    Value eval(const EvalContext& ctx) const override {
        const Value* v = ctx.properties->find(_name);
        if (_has) return Value::fromBool(v != nullptr);
        return v ? *v : Value();
    }
    const Value* peek(const EvalContext& ctx) const override {
        // The boolean is computed and has no storage to lend, so Operand is sent to eval.
        if (_has) return nullptr;
        const Value* v = ctx.properties->find(_name);
        return v ? v : &nullValue();
    }

private:
    std::string _name;
    bool _has;
};

// The name is computed at each evaluation. A name that is not a string is an error, while a string
// without a property gives null or, with _has, false.
class DynamicPropertyNode final : public ArgsNode<DynamicPropertyNode> {
public:
    DynamicPropertyNode(ExpressionNodePtr name, bool has) : ArgsNode(Args{std::move(name)}), _has(has) {}
    Value eval(const EvalContext& ctx) const override {
        const Value name = _args[0]->eval(ctx);
        if (!name.isString()) return Value::error();
        const Value* v = ctx.properties->find(name.asString());
        if (_has) return Value::fromBool(v != nullptr);
        return v ? *v : Value();
    }

private:
    bool _has;
};

// The form of get and has with an object operand, which looks into that object instead of the
// feature's properties.
class MemberNode final : public ArgsNode<MemberNode> {
public:
    MemberNode(ExpressionNodePtr name, ExpressionNodePtr object, bool has)
        : ArgsNode(Args{std::move(name), std::move(object)}), _has(has) {}
    Value eval(const EvalContext& ctx) const override {
        const Value name = _args[0]->eval(ctx);
        const Value object = _args[1]->eval(ctx);
        if (!name.isString() || !object.isObject()) return Value::error();
        const Value* v = object.asObject().find(name.asString());
        if (_has) return Value::fromBool(v != nullptr);
        // This has to be a copy: v points into the local object, which ends with this call.
        return v ? *v : Value();
    }

private:
    bool _has;
};

// Dereferenced without a check, since EvalContext keeps properties non-null and uses the shared
// empty map when there is no feature.
Value propertiesFn(const Args&, const EvalContext& ctx) { return Value::fromObject(*ctx.properties); }
Value idFn(const Args&, const EvalContext& ctx) { return ctx.id; }
Value zoomFn(const Args&, const EvalContext& ctx) { return Value::fromDouble(ctx.zoom); }

Value geometryTypeFn(const Args&, const EvalContext& ctx) {
    // Built once, so that the usual types cost no new string per evaluation; another type text is
    // passed on as it stands.
    static const Value point = Value::fromString("Point");
    static const Value line = Value::fromString("LineString");
    static const Value polygon = Value::fromString("Polygon");
    static const Value none = Value::fromString("");
    if (ctx.geometryType == "Point") return point;
    if (ctx.geometryType == "LineString") return line;
    if (ctx.geometryType == "Polygon") return polygon;
    if (ctx.geometryType.empty()) return none;
    return Value::fromString(std::string(ctx.geometryType));
}

// Shared by the fixed and the computed name. No feature context, no state map and no such entry
// all give null.
Value featureStateMember(const EvalContext& ctx, std::string_view name) {
    const FeatureEvalContext* feature = ctx.asFeature();
    if (!feature || !feature->featureState) return Value();
    const Value* v = feature->featureState->find(name);
    return v ? *v : Value();
}

class FeatureStateNode final : public NodeImpl<FeatureStateNode> {
public:
    explicit FeatureStateNode(std::string name) : _name(std::move(name)) {}
    Value eval(const EvalContext& ctx) const override { return featureStateMember(ctx, _name); }

private:
    std::string _name;
};

Value dynamicFeatureStateFn(const Args& args, const EvalContext& ctx) {
    const Value name = args[0]->eval(ctx);
    if (!name.isString()) return Value::error();
    return featureStateMember(ctx, name.asString());
}

// Outside a feature context, or with no density set, the answer is the number 0 and not null, so
// arithmetic on it still gets a number.
Value heatmapDensityFn(const Args&, const EvalContext& ctx) {
    const FeatureEvalContext* feature = ctx.asFeature();
    if (!feature || !feature->heatmapDensity) return Value::fromDouble(0);
    return Value::fromDouble(*feature->heatmapDensity);
}

// --- Variables and control -------------------------------------------------------

class LetNode final : public NodeImpl<LetNode> {
public:
    // Names and values run in parallel, and eval indexes both with one counter.
    LetNode(std::vector<std::string> names, Args values, ExpressionNodePtr body)
        : _names(std::move(names)), _values(std::move(values)), _body(std::move(body)) {}
    Value eval(const EvalContext& ctx) const override {
        VarMap bindings;
        bindings.reserve(_names.size());
        // Each value is evaluated in the outer context, so a binding does not see its siblings.
        // With a bound to 1 outside, a let that binds a to 2 and b to the variable a gives b the
        // value 1.
        for (std::size_t i = 0; i < _names.size(); ++i) bindings.emplace_back(_names[i], _values[i]->eval(ctx));
        // withVars is not virtual, so the feature context must be found first; the base version
        // would drop geometry, feature state and density for the body. The new context ends with
        // this statement, so no address into its variables may be lent, and the node overrides no
        // peek.
        if (const FeatureEvalContext* feature = ctx.asFeature()) return _body->eval(feature->withVars(bindings));
        return _body->eval(ctx.withVars(bindings));
    }

protected:
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override {
        visitAll(_values, f);
        f(_body);
    }

private:
    std::vector<std::string> _names;
    Args _values;
    ExpressionNodePtr _body;
};

// The name is looked up at evaluation and not tied to its let at parse time; a variable that
// nothing binds gives null.
class VarNode final : public NodeImpl<VarNode> {
public:
    explicit VarNode(std::string name) : _name(std::move(name)) {}
    Value eval(const EvalContext& ctx) const override {
        const Value* v = ctx.variable(_name);
        return v ? *v : Value();
    }
    const Value* peek(const EvalContext& ctx) const override {
        const Value* v = ctx.variable(_name);
        // Lent from the variable map that the context shares, so the address must not be kept once
        // the contexts holding that map are gone.
        return v ? v : &nullValue();
    }

private:
    std::string _name;
};

Value notFn(const Args& args, const EvalContext& ctx) {
    const Value v = args[0]->eval(ctx);
    // There is no conversion to boolean: a null, a number or a text is an error.
    if (!v.isBool()) return Value::error();
    return Value::fromBool(!v.asBool());
}

// One loop serves both operators: _any is the operand value that settles the result. That is false
// for all and true for any. Operands behind the settling one are not evaluated, so an error among
// them goes unseen.
class AllAnyNode final : public ArgsNode<AllAnyNode> {
public:
    AllAnyNode(bool any, Args args) : ArgsNode(std::move(args)), _any(any) {}
    Value eval(const EvalContext& ctx) const override {
        for (const auto& a : _args) {
            const Value v = a->eval(ctx);
            if (!v.isBool()) return Value::error();
            if (v.asBool() == _any) return v;
        }
        // No operand settled the result. Without operands, all gives true and any gives false.
        return Value::fromBool(!_any);
    }

private:
    bool _any;
};

// Conditions are tried in order up to the first true one, and of the outputs only the chosen one
// is evaluated. _conditions and _outputs must have the same length.
class CaseNode final : public NodeImpl<CaseNode> {
public:
    CaseNode(Args conditions, Args outputs, ExpressionNodePtr fallback)
        : _conditions(std::move(conditions)), _outputs(std::move(outputs)), _fallback(std::move(fallback)) {}
    Value eval(const EvalContext& ctx) const override {
        for (std::size_t i = 0; i < _conditions.size(); ++i) {
            const Value c = _conditions[i]->eval(ctx);
            // A condition that is not a boolean is not taken as false: it ends the whole case with
            // an error, even when a later condition would hold.
            if (!c.isBool()) return Value::error();
            if (c.asBool()) return _outputs[i]->eval(ctx);
        }
        return _fallback->eval(ctx);
    }

protected:
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override {
        visitAll(_conditions, f);
        visitAll(_outputs, f);
        f(_fallback);
    }

private:
    Args _conditions;
    Args _outputs;
    ExpressionNodePtr _fallback;
};

// The table maps each label to an index in _outputs, so several labels can share one output, and
// the indexes stay right when a visitor of forEachChild replaces an output node in place.
class MatchNode final : public NodeImpl<MatchNode> {
public:
    using Table = KeyTable<std::size_t>;
    MatchNode(ExpressionNodePtr input, Table table, Args outputs, ExpressionNodePtr fallback)
        : _input(std::move(input)),
          _table(std::move(table)),
          _outputs(std::move(outputs)),
          _fallback(std::move(fallback)) {}
    Value eval(const EvalContext& ctx) const override {
        const Operand input(*_input, ctx);
        if (const std::size_t* output = _table.find(*input)) return _outputs[*output]->eval(ctx);
        // An error is not an ordinary miss: it is passed on instead of choosing the fallback,
        // which would hide it.
        if (input->isError()) return Value::error();
        return _fallback->eval(ctx);
    }

protected:
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override {
        f(_input);
        visitAll(_outputs, f);
        f(_fallback);
    }

private:
    ExpressionNodePtr _input;
    Table _table;
    Args _outputs;
    ExpressionNodePtr _fallback;
};

class CoalesceNode final : public ArgsNode<CoalesceNode> {
public:
    using ArgsNode::ArgsNode;
    // Operands behind the first non-null one are not evaluated. With no operands, or nulls only,
    // the result is null.
    Value eval(const EvalContext& ctx) const override {
        for (const auto& a : _args) {
            Value v = a->eval(ctx);
            if (!v.isNull()) return v;
        }
        return Value();
    }
};

// --- Comparison ------------------------------------------------------------------

class EqualityNode final : public ArgsNode<EqualityNode> {
public:
    // cannotFail is worked out by parseEquality from the form of both operands; it lets eval leave
    // out the error tests.
    EqualityNode(ExpressionNodePtr a, ExpressionNodePtr b, bool negate, bool cannotFail)
        : ArgsNode(Args{std::move(a), std::move(b)}), _negate(negate), _cannotFail(cannotFail) {}
    Value eval(const EvalContext& ctx) const override {
        const Operand a(*_args[0], ctx);
        const Operand b(*_args[1], ctx);
        if (!_cannotFail && (a->isError() || b->isError())) return Value::error();
        // With _negate set the outcome is turned round: equal operands give true != true, which is
        // false.
        return Value::fromBool(looseEquals(*a, *b) != _negate);
    }

private:
    bool _negate;
    bool _cannotFail;
};

// Both operands must be numbers or both strings; a number against a string is an error, not false.
class OrderNode final : public ArgsNode<OrderNode> {
public:
    OrderNode(Relation r, ExpressionNodePtr a, ExpressionNodePtr b)
        : ArgsNode(Args{std::move(a), std::move(b)}), _relation(r) {}
    Value eval(const EvalContext& ctx) const override {
        const Operand a(*_args[0], ctx);
        const Operand b(*_args[1], ctx);
        if (a->isNumber() && b->isNumber()) return Value::fromBool(holds(_relation, a->asDouble(), b->asDouble()));
        // UTF-16 order is not the byte order of std::string: U+1F600 begins with the unit D83D and
        // so sorts before U+FF21, though its UTF-8 bytes sort after.
        if (a->isString() && b->isString())
            return Value::fromBool(holds(_relation, unicode::compareUtf16(a->asString(), b->asString())));
        return Value::error();
    }

private:
    Relation _relation;
};

// The right side is a number of the document kept as a plain double, so an evaluation has one
// operand to fetch and one type to test. A string on the left is an error.
class OrderWithNumberNode final : public ArgsNode<OrderWithNumberNode> {
public:
    OrderWithNumberNode(Relation r, ExpressionNodePtr a, double b)
        : ArgsNode(Args{std::move(a)}), _relation(r), _b(b) {}
    Value eval(const EvalContext& ctx) const override {
        const Operand a(*_args[0], ctx);
        if (!a->isNumber()) return Value::error();
        return Value::fromBool(holds(_relation, a->asDouble(), _b));
    }

private:
    Relation _relation;
    double _b;
};

// --- Arrays and texts ------------------------------------------------------------

std::string needleText(const Value& v) { return v.isNull() ? std::string("null") : toStringValue(v); }

// The array searches of inFn and indexOfFn share this test, which is the same equality that
// EqualityNode uses.
bool itemEquals(const Value& item, const Value& needle) { return looseEquals(item, needle); }

// Membership in a literal array. The keys are fixed at parse time, so an evaluation is one table
// lookup in place of the walk over the items in inFn.
class InSetNode final : public ArgsNode<InSetNode> {
public:
    InSetNode(ExpressionNodePtr needle, KeySet set) : ArgsNode(Args{std::move(needle)}), _set(std::move(set)) {}
    Value eval(const EvalContext& ctx) const override {
        const Operand needle(*_args[0], ctx);
        // The table would report a non-scalar needle as absent; the test makes it an error rather
        // than false.
        if (!needle->isScalar()) return Value::error();
        return Value::fromBool(_set.find(*needle) != nullptr);
    }

private:
    KeySet _set;
};

Value inFn(const Args& args, const EvalContext& ctx) {
    const Value needle = args[0]->eval(ctx);
    if (needle.isError()) return needle;
    const Value haystack = args[1]->eval(ctx);
    // This comes before the test of the needle's type: a haystack that counts as false gives false
    // even for a needle that is not scalar.
    if (!toBoolean(haystack)) return Value::fromBool(false);
    if (!needle.isScalar()) return Value::error();
    // In a text the needle is searched for in its text form, so a null needle looks for the word
    // null.
    if (haystack.isString()) return Value::fromBool(haystack.asString().find(needleText(needle)) != std::string::npos);
    if (haystack.isArray()) {
        const auto& items = haystack.asArray();
        return Value::fromBool(
            std::any_of(items.begin(), items.end(), [&](const Value& item) { return itemEquals(item, needle); }));
    }
    return Value::error();
}

Value indexOfFn(const Args& args, const EvalContext& ctx) {
    const Value needle = args[0]->eval(ctx);
    const Value haystack = args[1]->eval(ctx);
    if (!needle.isScalar()) return Value::error();
    if (!haystack.isArray() && !haystack.isString()) return Value::error();
    std::int64_t start = 0;
    if (args.size() > 2) {
        const auto s = asNumber(args[2]->eval(ctx));
        if (!s) return Value::error();
        start = truncated(*s);
    }
    if (haystack.isArray()) {
        const auto& items = haystack.asArray();
        const auto n = static_cast<std::int64_t>(items.size());
        // A negative start counts from the end: with 5 items, -2 becomes 3 and -9 becomes 0. A
        // start of 5 or more skips the loop and ends in -1.
        if (start < 0) start = std::max<std::int64_t>(0, n + start);
        for (std::int64_t i = start; i < n; ++i)
            if (itemEquals(items[static_cast<std::size_t>(i)], needle)) return Value::fromInt(i);
        return Value::fromInt(-1);
    }
    // In a text a negative start is not counted from the end, as it is in an array, but taken as
    // 0.
    if (start < 0) start = 0;
    return Value::fromInt(
        unicode::indexOfUtf16(haystack.asString(), needleText(needle), static_cast<std::size_t>(start)));
}

Value atFn(const Args& args, const EvalContext& ctx) {
    const Value index = args[0]->eval(ctx);
    const Value array = args[1]->eval(ctx);
    if (!index.isNumber() || !array.isArray()) return Value::error();
    const double i = index.asDouble();
    const auto& items = array.asArray();
    // Written as !(i >= 0) so that NaN fails too; a fraction fails the floor test and infinity the
    // size test. With 3 items only 0, 1 and 2 pass. Negative indexes do not count from the end
    // here, in contrast to sliceFn.
    if (!(i >= 0) || i != std::floor(i) || i >= static_cast<double>(items.size())) return Value::error();
    return items[static_cast<std::size_t>(i)];
}

// Turns a bound into a position from 0 to n. With n = 5, -2 gives 3, -9 gives 0 and 9 gives 5. The
// bound has to come from truncated, which keeps len + v from overflowing.
std::size_t sliceBound(std::int64_t v, std::size_t n) {
    const auto len = static_cast<std::int64_t>(n);
    if (v < 0) return static_cast<std::size_t>(std::max<std::int64_t>(0, len + v));
    return static_cast<std::size_t>(std::min(v, len));
}

Value sliceFn(const Args& args, const EvalContext& ctx) {
    const Value input = args[0]->eval(ctx);
    const auto start = asNumber(args[1]->eval(ctx));
    if (!start) return Value::error();
    std::optional<double> end;
    if (args.size() > 2) {
        end = asNumber(args[2]->eval(ctx));
        // An end that is given but is not a number is an error; only a missing operand means up to
        // the end.
        if (!end) return Value::error();
    }
    if (!input.isString() && !input.isArray()) return Value::error();
    // Texts are measured in code points, the unit that codePointSlice takes as well, so both
    // bounds must stay in that unit.
    const std::size_t n = input.isString() ? unicode::codePointCount(input.asString()) : input.asArray().size();
    const std::size_t from = sliceBound(truncated(*start), n);
    std::size_t to = end ? sliceBound(truncated(*end), n) : n;
    // Crossed bounds give an empty result: with n = 5, a start of 3 and an end of 1 become 3 and
    // 3. Without this the iterator range below would run backwards.
    if (to < from) to = from;
    if (input.isString()) return Value::fromString(unicode::codePointSlice(input.asString(), from, to));
    const auto& items = input.asArray();
    return Value::fromArray(std::vector<Value>(items.begin() + static_cast<std::ptrdiff_t>(from),
                                               items.begin() + static_cast<std::ptrdiff_t>(to)));
}

Value lengthFn(const Args& args, const EvalContext& ctx) {
    const Value v = args[0]->eval(ctx);
    // Code points, not bytes: U+00E9 takes two bytes in UTF-8 and counts as 1.
    if (v.isString()) return Value::fromInt(static_cast<std::int64_t>(unicode::codePointCount(v.asString())));
    if (v.isArray()) return Value::fromInt(static_cast<std::int64_t>(v.asArray().size()));
    return Value::error();
}

Value concatFn(const Args& args, const EvalContext& ctx) {
    std::string out;
    for (const auto& a : args) {
        const Value v = a->eval(ctx);
        // The first error becomes the result, and the operands behind it are not evaluated.
        if (v.isError()) return v;
        if (v.isString()) {
            out += v.asString();
        } else {
            out += toStringValue(v);
        }
    }
    return Value::fromString(std::move(out));
}

Value joinFn(const Args& args, const EvalContext& ctx) {
    const Value array = args[0]->eval(ctx);
    const Value separator = args[1]->eval(ctx);
    if (!array.isArray() || !separator.isString()) return Value::error();
    std::string out;
    bool first = true;
    for (const auto& item : array.asArray()) {
        // Items are not converted: a single number or null in the array makes the whole result an
        // error.
        if (!item.isString()) return Value::error();
        // A flag is used rather than a test for an empty out, since the first item may itself be
        // empty: ["", "a"] joined by "," gives ",a".
        if (!first) out += separator.asString();
        first = false;
        out += item.asString();
    }
    return Value::fromString(std::move(out));
}

Value splitFn(const Args& args, const EvalContext& ctx) {
    const Value text = args[0]->eval(ctx);
    const Value separator = args[1]->eval(ctx);
    if (!text.isString() || !separator.isString()) return Value::error();
    std::vector<Value> pieces;
    for (auto& piece : unicode::split(text.asString(), separator.asString()))
        pieces.push_back(Value::fromString(std::move(piece)));
    return Value::fromArray(std::move(pieces));
}

Value upcaseFn(const Args& args, const EvalContext& ctx) {
    const Value v = args[0]->eval(ctx);
    if (!v.isString()) return Value::error();
    // The mapping needs whole characters, while std::toupper would see the single bytes of a UTF-8
    // text; downcaseFn does likewise.
    return Value::fromString(unicode::toUpper(v.asString()));
}

Value downcaseFn(const Args& args, const EvalContext& ctx) {
    const Value v = args[0]->eval(ctx);
    if (!v.isString()) return Value::error();
    return Value::fromString(unicode::toLower(v.asString()));
}

// The operand is the image's name and is also the result; whether such an image exists is not
// looked at here.
Value imageFn(const Args& args, const EvalContext& ctx) {
    Value v = args[0]->eval(ctx);
    if (!v.isString()) return Value::error();
    return v;
}

// Options that were not given are null nodes here and stay absent.
class NumberFormatNode final : public NodeImpl<NumberFormatNode> {
public:
    // The order matters: entries up to Unit are texts and the others digit counts, eval derives
    // array positions from it, and parseNumberFormat lists its keys in the same order.
    enum Option { Locale, Currency, Unit, MinDigits, MaxDigits, OptionCount };
    NumberFormatNode(ExpressionNodePtr number, std::array<ExpressionNodePtr, OptionCount> options)
        : _number(std::move(number)), _options(std::move(options)) {}
    Value eval(const EvalContext& ctx) const override {
        const auto number = asNumber(_number->eval(ctx));
        if (!number) return Value::error();
        std::optional<std::string> texts[3];
        std::optional<int> digits[2];
        for (int i = 0; i < OptionCount; ++i) {
            // The matching entry of texts or digits stays empty. That holds only for an option
            // left out: a locale, currency or unit that evaluates to null is an error.
            if (!_options[static_cast<std::size_t>(i)]) continue;
            const Value v = _options[static_cast<std::size_t>(i)]->eval(ctx);
            if (i <= Unit) {
                if (!v.isString()) return Value::error();
                texts[i] = v.asString();
            } else {
                const auto d = asNumber(v);
                if (!d) return Value::error();
                // MinDigits goes to digits[0] and MaxDigits to digits[1]. The clamp keeps the cast
                // within int, and fractions are cut, so 2.9 becomes 2.
                digits[i - MinDigits] = static_cast<int>(std::clamp<std::int64_t>(truncated(*d), -1000, 1000));
            }
        }
        // The arguments do not follow the order of the enum: currency goes before locale, and the
        // maximum, digits[1], before the minimum, digits[0].
        return Value::fromString(
            formatNumber(texts[Currency], texts[Locale], digits[1], digits[0], texts[Unit], *number));
    }

protected:
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override {
        f(_number);
        // A visitor must get no null pointer, so options that were not given are passed over.
        for (auto& o : _options)
            if (o) f(o);
    }

private:
    ExpressionNodePtr _number;
    std::array<ExpressionNodePtr, OptionCount> _options;
};

// --- Colours -----------------------------------------------------------------------

Value rgbFn(const Args& args, const EvalContext& ctx) {
    // The channels are not tested one by one; toColor judges the list as a whole, and its refusal
    // becomes the error.
    std::vector<Value> channels;
    channels.reserve(args.size());
    for (const auto& a : args) channels.push_back(a->eval(ctx));
    const auto c = toColor(Value::fromArray(std::move(channels)));
    if (!c) return Value::error();
    return Value::fromColor(*c);
}

Value toRgbaFn(const Args& args, const EvalContext& ctx) {
    const auto c = toColor(args[0]->eval(ctx));
    if (!c) return Value::error();
    // Red, green and blue are scaled up without rounding, so 0.5 gives 127.5; alpha is passed on
    // as it is.
    return Value::fromArray({Value::fromDouble(c->r * 255), Value::fromDouble(c->g * 255),
                             Value::fromDouble(c->b * 255), Value::fromDouble(c->a)});
}

// --- Mathematics -------------------------------------------------------------------

enum class MathOp {
    Add,
    Multiply,
    // Has no name of its own in the document: parseMath chooses it for "-" with one operand.
    Negate,
    Subtract,
    Divide,
    Modulo,
    Power,
    Abs,
    Ceil,
    Floor,
    Round,
    Sqrt,
    Ln,
    Log2,
    Log10,
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Min,
    Max
};

// Works in stages: the four folding operators take all operands, the others read x, and those not
// done by then read y. Operands beyond the ones an operator needs are not evaluated, and a missing
// or non-numeric one gives an error.
class MathNode final : public ArgsNode<MathNode> {
public:
    MathNode(MathOp op, Args args) : ArgsNode(std::move(args)), _op(op) {}
    Value eval(const EvalContext& ctx) const override {
        switch (_op) {
        case MathOp::Add:
        case MathOp::Multiply:
        case MathOp::Min:
        case MathOp::Max:
            return fold(ctx);
        default:
            break;
        }
        double x = 0;
        if (!operand(0, ctx, x)) return Value::error();
        switch (_op) {
        case MathOp::Negate:
            return Value::fromDouble(-x);
        case MathOp::Abs:
            return Value::fromDouble(std::fabs(x));
        case MathOp::Ceil:
            return Value::fromDouble(std::ceil(x));
        case MathOp::Floor:
            return Value::fromDouble(std::floor(x));
        case MathOp::Round:
            // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
            return Value::fromDouble(std::round(x));
        case MathOp::Sqrt:
            return Value::fromDouble(std::sqrt(x));
        case MathOp::Ln:
            return Value::fromDouble(std::log(x));
        case MathOp::Log2:
            // The divisor is ln 2; the quotient can differ from std::log2 in the last digit.
            return Value::fromDouble(std::log(x) / 0.6931471805599453);
        case MathOp::Log10:
            // The divisor is ln 10.
            return Value::fromDouble(std::log(x) / 2.302585092994046);
        case MathOp::Sin:
            return Value::fromDouble(std::sin(x));
        case MathOp::Cos:
            return Value::fromDouble(std::cos(x));
        case MathOp::Tan:
            return Value::fromDouble(std::tan(x));
        case MathOp::Asin:
            return Value::fromDouble(std::asin(x));
        case MathOp::Acos:
            return Value::fromDouble(std::acos(x));
        case MathOp::Atan:
            return Value::fromDouble(std::atan(x));
        // An operator with two operands: x is kept and y is read next.
        default:
            break;
        }
        double y = 0;
        if (!operand(1, ctx, y)) return Value::error();
        switch (_op) {
        case MathOp::Subtract:
            return Value::fromDouble(x - y);
        case MathOp::Divide:
            // A zero divisor is not treated as an error: by IEEE rules 1 / 0 is infinity and 0 / 0
            // is NaN.
            return Value::fromDouble(x / y);
        case MathOp::Modulo:
            // fmod keeps the sign of x: -7 and 3 give -1, not 2.
            return Value::fromDouble(std::fmod(x, y));
        case MathOp::Power:
            return Value::fromDouble(std::pow(x, y));
        default:
            return Value::error();
        }
    }

private:
    // False stands for a missing operand as well as for one that is not a number, and out is then
    // left untouched. Texts are not converted.
    bool operand(std::size_t i, const EvalContext& ctx, double& out) const {
        if (i >= _args.size()) return false;
        const Value v = _args[i]->eval(ctx);
        if (!v.isNumber()) return false;
        out = v.asDouble();
        return true;
    }

    Value fold(const EvalContext& ctx) const {
        // Starts from the value that changes nothing, which is also the result without operands: 0
        // for a sum, 1 for a product, infinity for min and minus infinity for max.
        double acc = _op == MathOp::Add        ? 0
                     : _op == MathOp::Multiply ? 1
                     : _op == MathOp::Min      ? std::numeric_limits<double>::infinity()
                                               : -std::numeric_limits<double>::infinity();
        // std::min(acc, x) and std::max(acc, x) return acc when x is NaN, which would lose it, so
        // it is remembered here: min of 3, NaN and 2 is NaN. Sums and products carry NaN along by
        // themselves.
        bool sawNaN = false;
        for (std::size_t i = 0; i < _args.size(); ++i) {
            double x = 0;
            // The loop goes on after a NaN, so a later operand that is not a number still wins:
            // min of NaN and a text is an error.
            if (!operand(i, ctx, x)) return Value::error();
            switch (_op) {
            case MathOp::Add:
                acc += x;
                break;
            case MathOp::Multiply:
                acc *= x;
                break;
            case MathOp::Min:
                if (std::isnan(x)) sawNaN = true;
                else acc = std::min(acc, x);
                break;
            default:
                if (std::isnan(x)) sawNaN = true;
                else acc = std::max(acc, x);
                break;
            }
        }
        if (sawNaN) return Value::fromDouble(std::numeric_limits<double>::quiet_NaN());
        return Value::fromDouble(acc);
    }

    MathOp _op;
};

// --- Compile-time helpers ------------------------------------------------------------

// Operands that can never yield the error value.
bool cannotFail(const Json& raw) {
    // Only the form is looked at; nothing is evaluated. When in doubt the answer has to be false,
    // because a wrong true makes EqualityNode skip its tests and compare an error like any other
    // value.
    if (!raw.is_array()) return !raw.is_object();
    if (raw.empty() || !raw[0].is_string()) return true;
    const std::string& name = raw[0].get_ref<const std::string&>();
    // These yield a constant or read the context directly, with no computed operand that could
    // fail.
    if (name == "literal" || name == "zoom" || name == "id" || name == "geometry-type" || name == "properties" ||
        name == "global-state")
        return true;
    // Only a fixed string name qualifies: a computed name may turn out not to be a string, and the
    // form with an object operand fails when that operand is no object.
    return (name == "get" || name == "has") && raw.size() == 2 && raw[1].is_string();
}

}  // namespace

// --- Data access -------------------------------------------------------------------------

ExpressionNodePtr ExpressionParser::parseGetOrHas(const Json& form) {
    const bool has = opName(form) == "has";
    // Nothing is marked as read here, since the lookup goes into the operand; parsing the two
    // operands marks whatever they read themselves.
    if (form.size() >= 3) return makeNode<MemberNode>(parseNode(form[1]), parseNode(form[2]), has);
    const Json& key = formArg(form, 1);
    if (key.is_string()) {
        // A fixed name can be recorded by itself. The computed name below could turn out to be any
        // property, so that path marks all of them as read.
        refProp(key.get_ref<const std::string&>());
        return makeNode<PropertyNode>(key.get<std::string>(), has);
    }
    _readsFeature = true;
    _readsAllProperties = true;
    return makeNode<DynamicPropertyNode>(parseNode(key), has);
}

ExpressionNodePtr ExpressionParser::parseProperties(const Json&) {
    _readsFeature = true;
    // The result is the whole map, so there is no single name to record.
    _readsAllProperties = true;
    return functionNode(propertiesFn, {});
}

ExpressionNodePtr ExpressionParser::parseId(const Json&) {
    // Such flags are set while parsing, so that what an expression depends on is known without
    // evaluating it.
    _readsFeature = true;
    return functionNode(idFn, {});
}

ExpressionNodePtr ExpressionParser::parseGeometryType(const Json&) {
    _readsFeature = true;
    return functionNode(geometryTypeFn, {});
}

ExpressionNodePtr ExpressionParser::parseZoom(const Json&) {
    _readsZoom = true;
    return functionNode(zoomFn, {});
}

ExpressionNodePtr ExpressionParser::parseGlobalState(const Json& form) {
    if (form.size() != 2 || !form[1].is_string()) return unsupported("global-state needs one property name");
    const std::string& name = form[1].get_ref<const std::string&>();
    // Recorded before the lookup, so that a name without a value still shows up among those the
    // expression refers to.
    _globalStateNames.insert(name);
    const auto it = _globalState.find(name);
    if (it == _globalState.end()) return nullNode();
    // The value is built in at parse time: a later change of the global state does not reach this
    // node, and the expression must be parsed again to take it up.
    return constantOrTooDeep(*it);
}

ExpressionNodePtr ExpressionParser::parseFeatureState(const Json& form) {
    _readsFeature = true;
    _readsFeatureState = true;
    const Json& key = formArg(form, 1);
    if (key.is_string()) return makeNode<FeatureStateNode>(key.get<std::string>());
    return functionNode(dynamicFeatureStateFn, {parseNode(key)});
}

ExpressionNodePtr ExpressionParser::parseHeatmapDensity(const Json&) {
    // The density is carried by FeatureEvalContext, so reading it counts as reading the feature.
    _readsFeature = true;
    return functionNode(heatmapDensityFn, {});
}

// The form is not parsed any further, so nothing inside it is marked as read; the same goes for
// parseNullConstant.
ExpressionNodePtr ExpressionParser::parseZeroConstant(const Json&) { return constantNode(Value::fromDouble(0)); }

ExpressionNodePtr ExpressionParser::parseNullConstant(const Json&) { return nullNode(); }

// --- Variables and control -------------------------------------------------------------

ExpressionNodePtr ExpressionParser::parseLet(const Json& form) {
    std::vector<std::string> names;
    Args values;
    std::size_t i = 1;
    // Takes pairs as long as a string has another element behind it; the next element is the body.
    // In ["let", "a", 1, "a"] the last "a" has nothing behind it, so it is the body and not a
    // name.
    while (i + 1 < form.size() && form[i].is_string()) {
        names.push_back(form[i].get<std::string>());
        values.push_back(parseNode(form[i + 1]));
        i += 2;
    }
    ExpressionNodePtr body = i < form.size() ? parseNode(form[i]) : nullNode();
    // With nothing to bind, a LetNode would only copy the context, so the body stands for the
    // whole form.
    if (names.empty()) return body;
    return makeNode<LetNode>(std::move(names), std::move(values), std::move(body));
}

ExpressionNodePtr ExpressionParser::parseVar(const Json& form) {
    const auto name = documentValue(formArg(form, 1));
    // A name that is not a string is brought to its text form. Whether a surrounding let binds it
    // is not checked here.
    return makeNode<VarNode>(name ? toStringValue(*name) : std::string());
}

ExpressionNodePtr ExpressionParser::parseNot(const Json& form) {
    return functionNode(notFn, {parseNode(formArg(form, 1))});
}

ExpressionNodePtr ExpressionParser::parseAllAny(const Json& form) {
    Args args;
    for (std::size_t i = 1; i < form.size(); ++i) args.push_back(parseNode(form[i]));
    return makeNode<AllAnyNode>(opName(form) == "any", std::move(args));
}

ExpressionNodePtr ExpressionParser::parseCase(const Json& form) {
    Args conditions;
    Args outputs;
    std::size_t i = 1;
    // A pair is taken only when both parts are there. ["case", c, a, f] gives one pair and leaves
    // f as the fallback; without f, i reaches the size and the fallback is null.
    for (; i + 1 < form.size(); i += 2) {
        conditions.push_back(parseNode(form[i]));
        outputs.push_back(parseNode(form[i + 1]));
    }
    ExpressionNodePtr fallback = i < form.size() ? parseNode(form[i]) : nullNode();
    return makeNode<CaseNode>(std::move(conditions), std::move(outputs), std::move(fallback));
}

ExpressionNodePtr ExpressionParser::parseMatch(const Json& form) {
    if (form.size() < 4) return unsupported("match needs input and fallback");
    ExpressionNodePtr input = parseNode(form[1]);
    MatchNode::Table table;
    Args outputs;
    const std::size_t last = form.size() - 1;
    // Labels that are not scalars are left out, and a label that occurs again takes the later
    // output.
    const auto addKey = [&](const Json& label, std::size_t output) {
        if (!isDocumentScalar(label)) return;
        const auto key = documentValue(label);
        if (key) table.insertOrAssign(*key, output);
    };
    // The last element is kept out of the pairs. In ["match", x, "a", 1, "b", 2, 0] last is 6, so
    // i takes 2 and 4, and 0 is left as the fallback.
    for (std::size_t i = 2; i + 1 < last; i += 2) {
        const std::size_t output = outputs.size();
        outputs.push_back(parseNode(form[i + 1]));
        if (form[i].is_array()) {
            // The labels of one list all point at the same output, which is parsed once.
            for (const auto& item : form[i]) addKey(item, output);
        } else {
            addKey(form[i], output);
        }
    }
    ExpressionNodePtr fallback = parseNode(form[last]);
    return makeNode<MatchNode>(std::move(input), std::move(table), std::move(outputs), std::move(fallback));
}

ExpressionNodePtr ExpressionParser::parseCoalesce(const Json& form) {
    Args args;
    for (std::size_t i = 1; i < form.size(); ++i) args.push_back(parseNode(form[i]));
    return makeNode<CoalesceNode>(std::move(args));
}

// --- Comparison --------------------------------------------------------------------------

ExpressionNodePtr ExpressionParser::parseEquality(const Json& form) {
    const Json& a = formArg(form, 1);
    const Json& b = formArg(form, 2);
    // One doubtful side is enough to keep the error tests. A missing operand reads as null through
    // formArg and counts as one that cannot fail.
    const bool safe = cannotFail(a) && cannotFail(b);
    return makeNode<EqualityNode>(parseNode(a), parseNode(b), opName(form) == "!=", safe);
}

ExpressionNodePtr ExpressionParser::parseOrder(const Json& form) {
    const std::string& name = opName(form);
    // The last arm takes whatever is not one of the three names tested, so besides them only ">="
    // may be routed here.
    const Relation r = name == "<"    ? Relation::Less
                       : name == "<=" ? Relation::LessEqual
                       : name == ">"  ? Relation::Greater
                                      : Relation::GreaterEqual;
    const Json& b = formArg(form, 2);
    // Only a number on the right gets the shorter node; ["<", 5, x] takes the general one.
    if (b.is_number()) return makeNode<OrderWithNumberNode>(r, parseNode(formArg(form, 1)), b.get<double>());
    return makeNode<OrderNode>(r, parseNode(formArg(form, 1)), parseNode(b));
}

// --- Arrays and texts -------------------------------------------------------------------

ExpressionNodePtr ExpressionParser::parseIn(const Json& form) {
    const Json& haystack = formArg(form, 2);
    // The items of a literal array are known now and can become a key table. The size test has to
    // come before haystack[1], as reading a missing element of a const array is not allowed.
    if (haystack.is_array() && haystack.size() >= 2 && haystack[0] == "literal" && haystack[1].is_array()) {
        ExpressionNodePtr needle = parseNode(formArg(form, 1));
        KeySet set;
        for (const auto& item : haystack[1]) {
            // Arrays and objects cannot be keys; they are left out and never match.
            if (!isDocumentScalar(item)) continue;
            // Only the presence of a key counts, so the stored 0 has no meaning.
            if (const auto key = documentValue(item)) set.insertIfAbsent(*key, 0);
        }
        return makeNode<InSetNode>(std::move(needle), std::move(set));
    }
    ExpressionNodePtr needle = parseNode(formArg(form, 1));
    return functionNode(inFn, {std::move(needle), parseNode(haystack)});
}

ExpressionNodePtr ExpressionParser::parseIndexOf(const Json& form) {
    Args args{parseNode(formArg(form, 1)), parseNode(formArg(form, 2))};
    // Added only when given, since indexOfFn tells by the number of operands whether there is a
    // start; parseSlice does the same for the end.
    if (form.size() > 3) args.push_back(parseNode(form[3]));
    return functionNode(indexOfFn, std::move(args));
}

ExpressionNodePtr ExpressionParser::parseAt(const Json& form) {
    return functionNode(atFn, {parseNode(formArg(form, 1)), parseNode(formArg(form, 2))});
}

ExpressionNodePtr ExpressionParser::parseSlice(const Json& form) {
    Args args{parseNode(formArg(form, 1)), parseNode(formArg(form, 2))};
    if (form.size() > 3) args.push_back(parseNode(form[3]));
    return functionNode(sliceFn, std::move(args));
}

ExpressionNodePtr ExpressionParser::parseLength(const Json& form) {
    return functionNode(lengthFn, {parseNode(formArg(form, 1))});
}

ExpressionNodePtr ExpressionParser::parseConcat(const Json& form) {
    const bool format = opName(form) == "format";
    std::vector<const Json*> sections;
    for (std::size_t i = 1; i < form.size(); ++i) {
        const Json& s = form[i];
        // In a format, option objects and image sections add no text and are dropped. In a concat
        // both stay and are parsed as operands.
        if (format && s.is_object()) continue;
        if (format && s.is_array() && !s.empty() && s[0] == "image") continue;
        sections.push_back(&s);
    }
    // With scalars only, or with no section at all, the text is fixed and is joined now; the
    // conversion is the toStringValue that concatFn uses too.
    if (std::all_of(sections.begin(), sections.end(), [](const Json* s) { return isDocumentScalar(*s); })) {
        std::string text;
        for (const Json* s : sections) text += toStringValue(*valueFromJson(*s));
        return constantNode(Value::fromString(std::move(text)));
    }
    Args args;
    for (const Json* s : sections) args.push_back(parseNode(*s));
    return functionNode(concatFn, std::move(args));
}

ExpressionNodePtr ExpressionParser::parseJoin(const Json& form) {
    return functionNode(joinFn, {parseNode(formArg(form, 1)), parseNode(formArg(form, 2))});
}

ExpressionNodePtr ExpressionParser::parseSplit(const Json& form) {
    return functionNode(splitFn, {parseNode(formArg(form, 1)), parseNode(formArg(form, 2))});
}

ExpressionNodePtr ExpressionParser::parseCaseMapping(const Json& form, bool upper) {
    return functionNode(upper ? upcaseFn : downcaseFn, {parseNode(formArg(form, 1))});
}

ExpressionNodePtr ExpressionParser::parseUpcase(const Json& form) { return parseCaseMapping(form, true); }

ExpressionNodePtr ExpressionParser::parseDowncase(const Json& form) { return parseCaseMapping(form, false); }

ExpressionNodePtr ExpressionParser::parseImage(const Json& form) {
    return functionNode(imageFn, {parseNode(formArg(form, 1))});
}

ExpressionNodePtr ExpressionParser::parseNumberFormat(const Json& form) {
    if (form.size() != 3 || !form[2].is_object()) return unsupported("number-format needs a number and options");
    const Json& options = form[2];
    const auto given = [&](const char* key) -> const Json* {
        const auto it = options.find(key);
        // An option written as null counts as not given.
        return it == options.end() || it->is_null() ? nullptr : &*it;
    };
    if (given("currency") && given("unit")) return unsupported("number-format: currency and unit exclude each other");
    // Has the order of NumberFormatNode::Option, because the index here becomes the index in
    // nodes. Swapping two entries in one place only would hand one option's value to another.
    static constexpr const char* kKeys[] = {"locale", "currency", "unit", "min-fraction-digits", "max-fraction-digits"};
    std::array<ExpressionNodePtr, NumberFormatNode::OptionCount> nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (const Json* v = given(kKeys[i])) nodes[i] = parseNode(*v);
    return makeNode<NumberFormatNode>(parseNode(form[1]), std::move(nodes));
}

// The operand is neither parsed nor looked at: the answer is true for any script.
ExpressionNodePtr ExpressionParser::parseSupportedScript(const Json&) { return constantNode(Value::fromBool(true)); }

ExpressionNodePtr ExpressionParser::parseResolvedLocale(const Json&) { return constantNode(Value::fromString("en")); }

// --- Colours -------------------------------------------------------------------------------

ExpressionNodePtr ExpressionParser::parseRgb(const Json& form) {
    // The colour can be worked out now only from three or more numbers and nothing else. Other
    // forms, ["rgb", 1, 2] among them, are left to rgbFn.
    const bool allNumbers =
        form.size() >= 4 && std::all_of(form.begin() + 1, form.end(), [](const Json& v) { return v.is_number(); });
    if (allNumbers) {
        std::vector<Value> channels;
        for (std::size_t i = 1; i < form.size(); ++i) channels.push_back(Value::fromDouble(form[i].get<double>()));
        const auto c = toColor(Value::fromArray(std::move(channels)));
        // Fixed channels that toColor refuses would fail at each evaluation, so they are reported
        // once, while parsing.
        if (!c) {
            // Leaves out the operator name, so that the warning lists the channels only.
            Json list(form.begin() + 1, form.end());
            return unsupported(opName(form) + " channels out of range: " + warningText(list));
        }
        return constantNode(Value::fromColor(*c));
    }
    Args args;
    for (std::size_t i = 1; i < form.size(); ++i) args.push_back(parseNode(form[i]));
    return functionNode(rgbFn, std::move(args));
}

ExpressionNodePtr ExpressionParser::parseToRgba(const Json& form) {
    return functionNode(toRgbaFn, {parseNode(formArg(form, 1))});
}

// --- Mathematics ------------------------------------------------------------------------------

ExpressionNodePtr ExpressionParser::parseMath(const Json& form) {
    // The keys view string literals, which last as long as the program, so the static map may hold
    // them without copies.
    static const std::unordered_map<std::string_view, MathOp> kOps = {
        {"+", MathOp::Add},       {"*", MathOp::Multiply},  {"-", MathOp::Subtract}, {"/", MathOp::Divide},
        {"%", MathOp::Modulo},    {"^", MathOp::Power},     {"abs", MathOp::Abs},    {"ceil", MathOp::Ceil},
        {"floor", MathOp::Floor}, {"round", MathOp::Round}, {"sqrt", MathOp::Sqrt},  {"ln", MathOp::Ln},
        {"log2", MathOp::Log2},   {"log10", MathOp::Log10}, {"sin", MathOp::Sin},    {"cos", MathOp::Cos},
        {"tan", MathOp::Tan},     {"asin", MathOp::Asin},   {"acos", MathOp::Acos},  {"atan", MathOp::Atan},
        {"min", MathOp::Min},     {"max", MathOp::Max},
    };
    // Throws for a name that is not in the table, so an operator routed to this method needs an
    // entry here.
    MathOp op = kOps.at(opName(form));
    // Size 2 means the name and one operand: ["-", 5] gives -5, while ["-", 5, 2] stays a
    // subtraction and gives 3.
    if (op == MathOp::Subtract && form.size() == 2) op = MathOp::Negate;
    Args args;
    // The number of operands is not checked here; too few show up as an error when MathNode is
    // evaluated.
    for (std::size_t i = 1; i < form.size(); ++i) args.push_back(parseNode(form[i]));
    return makeNode<MathNode>(op, std::move(args));
}

ExpressionNodePtr ExpressionParser::parseMathConstant(const Json& form) {
    const std::string& name = opName(form);
    // The last value is ln 2, which any name other than e and pi receives.
    const double v = name == "e" ? 2.718281828459045 : name == "pi" ? 3.141592653589793 : 0.6931471805599453;
    return constantNode(Value::fromDouble(v));
}

}  // namespace cartoweave
