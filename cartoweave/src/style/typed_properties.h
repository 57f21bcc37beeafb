#pragma once
// Typed property holders: what the painters call for every feature of every
// frame. A constant returns at once; a zoom-only property keeps its last value
// per zoom; anything else runs its expression and converts the result, a result
// of the wrong kind giving the holder's fallback. Holders write their memo
// while evaluating, so one holder is evaluated by one thread at a time; a
// copy starts with a memo and expression caches of its own, so a copy may be
// evaluated on another thread.
#include "cartoweave/src/style/expr/compiled_expression.h"
#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/expr/value.h"

#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace cartoweave {

namespace detail {
constexpr double kNoZoom = std::numeric_limits<double>::quiet_NaN();
}

// The shared frame of the four scalar holders.
template <class T>
class ScalarProp {
public:
    ScalarProp(CompiledExpression expression, T fallback, bool zoomOnly)
        : _expression(std::move(expression)), _fallback(std::move(fallback)), _zoomOnly(zoomOnly) {}
    ScalarProp(const ScalarProp& other)
        : _expression(other._expression.clone()),
          _fallback(other._fallback),
          _isConstant(other._isConstant),
          _zoomOnly(other._zoomOnly) {}
    ScalarProp& operator=(const ScalarProp& other) {
        if (this != &other) *this = ScalarProp(other);
        return *this;
    }
    ScalarProp(ScalarProp&&) = default;
    ScalarProp& operator=(ScalarProp&&) = default;
    ~ScalarProp() = default;

    const CompiledExpression& expression() const { return _expression; }
    const T& fallback() const { return _fallback; }
    bool isConstant() const { return _isConstant; }
    bool zoomOnly() const { return _zoomOnly; }

protected:
    template <class Convert>
    T evalWith(const EvalContext& context, Convert&& convert) const {
        if (_isConstant) return _fallback;
        if (!_zoomOnly) return convert(_expression(context));
        if (context.zoom == _memoZoom) return _memoValue;
        _memoZoom = context.zoom;
        _memoValue = convert(_expression(context));
        return _memoValue;
    }

    CompiledExpression _expression;
    T _fallback;
    bool _isConstant = false;
    bool _zoomOnly = false;
    mutable double _memoZoom = detail::kNoZoom;
    mutable T _memoValue{};
};

class DoubleProp : public ScalarProp<double> {
public:
    DoubleProp(CompiledExpression expression, double fallback, bool zoomOnly);
    static DoubleProp constant(double value);
    double eval(const EvalContext& context) const;
};

class ColorProp : public ScalarProp<Color> {
public:
    ColorProp(CompiledExpression expression, Color fallback, bool zoomOnly);
    static ColorProp constant(const Color& value);
    Color eval(const EvalContext& context) const;
};

class BoolProp : public ScalarProp<bool> {
public:
    BoolProp(CompiledExpression expression, bool fallback, bool zoomOnly);
    static BoolProp constant(bool value);
    bool eval(const EvalContext& context) const;
};

class StringProp : public ScalarProp<std::string> {
public:
    StringProp(CompiledExpression expression, std::string fallback, bool zoomOnly);
    static StringProp constant(std::string value);
    std::string eval(const EvalContext& context) const;
};

// The frame of the list holders: constant when `constantValue` is present.
template <class T>
class ListProp {
public:
    const CompiledExpression& expression() const { return _expression; }
    const std::optional<T>& constantValue() const { return _constantValue; }
    bool zoomOnly() const { return _zoomOnly; }

    ListProp(const ListProp& other)
        : _expression(other._expression.clone()), _constantValue(other._constantValue), _zoomOnly(other._zoomOnly) {}
    ListProp& operator=(const ListProp& other) {
        if (this != &other) *this = ListProp(other);
        return *this;
    }
    ListProp(ListProp&&) = default;
    ListProp& operator=(ListProp&&) = default;
    ~ListProp() = default;

protected:
    ListProp(CompiledExpression expression, bool zoomOnly) : _expression(std::move(expression)), _zoomOnly(zoomOnly) {}

    template <class Convert>
    auto evalWith(const EvalContext& context, Convert&& convert) const {
        using Result = decltype(convert(Value()));
        if (_constantValue) return Result(*_constantValue);
        if (!_zoomOnly) return convert(_expression(context));
        if (context.zoom == _memoZoom) {
            if constexpr (std::is_same_v<Result, T>) {
                return *_memoValue;
            } else {
                return Result(_memoValue);
            }
        }
        _memoZoom = context.zoom;
        Result r = convert(_expression(context));
        _memoValue = r;
        return r;
    }

    CompiledExpression _expression;
    std::optional<T> _constantValue;
    bool _zoomOnly = false;
    mutable double _memoZoom = detail::kNoZoom;
    mutable std::optional<T> _memoValue;
};

class StringListProp : public ListProp<std::vector<std::string>> {
public:
    StringListProp(CompiledExpression expression, std::vector<std::string> fallback, bool zoomOnly);
    static StringListProp constant(std::vector<std::string> value);
    const std::vector<std::string>& fallback() const { return _fallback; }
    std::vector<std::string> eval(const EvalContext& context) const;

private:
    std::vector<std::string> _fallback;
};

class NumListProp : public ListProp<std::vector<double>> {
public:
    NumListProp(CompiledExpression expression, std::vector<double> fallback, bool zoomOnly,
                std::optional<std::size_t> length = {});
    static NumListProp constant(std::vector<double> value);
    const std::vector<double>& fallback() const { return _fallback; }
    const std::optional<std::size_t>& length() const { return _length; }
    std::vector<double> eval(const EvalContext& context) const;

private:
    std::vector<double> _fallback;
    std::optional<std::size_t> _length;
};

struct AnchorOffset {
    std::string anchor;
    double x = 0;
    double y = 0;
    bool operator==(const AnchorOffset&) const = default;
};
using AnchorOffsets = std::vector<AnchorOffset>;

class AnchorOffsetsProp : public ListProp<AnchorOffsets> {
public:
    AnchorOffsetsProp(CompiledExpression expression, bool zoomOnly);
    static AnchorOffsetsProp constant(AnchorOffsets value);
    // Pairs of anchor text and [x, y]; absent when the value is no such list.
    static std::optional<AnchorOffsets> parse(const Value& value);
    // Absent when the value is no list of anchor offsets (there is no fallback).
    std::optional<AnchorOffsets> eval(const EvalContext& context) const;
};

}  // namespace cartoweave
