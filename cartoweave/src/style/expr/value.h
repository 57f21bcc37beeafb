#pragma once
// Values of the style expression language: what a compiled expression returns
// and what feature properties hold. A value is 16 bytes; texts, colours, arrays
// and objects live in shared, immutable, reference-counted nodes, so copying a
// value never copies its content and arrays and objects keep an identity.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cartoweave {

using Json = nlohmann::ordered_json;

// sRGB, not premultiplied, every channel in 0..1.
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 0;

    bool operator==(const Color&) const = default;

    static constexpr Color transparent() { return {0, 0, 0, 0}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }
};

class ObjectValue;

namespace detail {
struct RefCounted {
    mutable std::atomic<std::int32_t> refs{1};
};

struct StringNode : RefCounted {
    explicit StringNode(std::string t) : text(std::move(t)) {}
    std::string text;
};

struct ColorNode : RefCounted {
    explicit ColorNode(const Color& c) : color(c) {}
    Color color;
};
}  // namespace detail

class Value {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Number, String, Color, Array, Object, Error };

    Value() noexcept { _u.i = 0; }
    Value(const Value& other) noexcept : _tag(other._tag), _u(other._u) { retain(); }
    Value(Value&& other) noexcept : _tag(other._tag), _u(other._u) {
        other._tag = Tag::Null;
        other._u.i = 0;
    }
    Value& operator=(const Value& other) noexcept {
        if (this != &other) {
            Value copy(other);
            swap(copy);
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            release();
            _tag = other._tag;
            _u = other._u;
            other._tag = Tag::Null;
            other._u.i = 0;
        }
        return *this;
    }
    ~Value() { release(); }

    void swap(Value& other) noexcept {
        std::swap(_tag, other._tag);
        std::swap(_u, other._u);
    }

    static Value null() { return Value(); }
    static Value fromBool(bool b) {
        Value v;
        v._tag = Tag::Bool;
        v._u.b = b;
        return v;
    }
    static Value fromDouble(double d) {
        Value v;
        v._tag = Tag::Double;
        v._u.d = d;
        return v;
    }
    static Value fromInt(std::int64_t i) {
        Value v;
        v._tag = Tag::Int;
        v._u.i = i;
        return v;
    }
    static Value fromString(std::string text);
    static Value fromColor(const Color& color);
    static Value fromArray(std::vector<Value> items);
    // Shares an existing object (its reference count goes up).
    static Value fromObject(const ObjectValue& object);
    static Value fromObject(std::vector<std::pair<std::string, Value>> entries);
    // The error value: a wrong-kind operand somewhere below. Every error value is
    // the same value.
    static Value error() {
        Value v;
        v._tag = Tag::Error;
        return v;
    }

    Kind kind() const {
        switch (_tag) {
        case Tag::Null:
            return Kind::Null;
        case Tag::Bool:
            return Kind::Boolean;
        case Tag::Int:
        case Tag::Double:
            return Kind::Number;
        case Tag::String:
            return Kind::String;
        case Tag::Color:
            return Kind::Color;
        case Tag::Array:
            return Kind::Array;
        case Tag::Object:
            return Kind::Object;
        case Tag::Error:
            return Kind::Error;
        }
        return Kind::Null;
    }
    bool isNull() const { return _tag == Tag::Null; }
    bool isBool() const { return _tag == Tag::Bool; }
    bool isNumber() const { return _tag == Tag::Int || _tag == Tag::Double; }
    // A number held as a 64-bit integer (from a document or a count); it still
    // compares and computes as the equal real.
    bool isInteger() const { return _tag == Tag::Int; }
    bool isString() const { return _tag == Tag::String; }
    bool isColor() const { return _tag == Tag::Color; }
    bool isArray() const { return _tag == Tag::Array; }
    bool isObject() const { return _tag == Tag::Object; }
    bool isError() const { return _tag == Tag::Error; }
    // Null, a boolean, a number or a text.
    bool isScalar() const { return _tag <= Tag::String; }

    bool asBool() const { return _tag == Tag::Bool && _u.b; }
    double asDouble() const {
        return _tag == Tag::Double ? _u.d : (_tag == Tag::Int ? static_cast<double>(_u.i) : 0.0);
    }
    std::int64_t asInt() const { return _tag == Tag::Int ? _u.i : 0; }
    // The content, or an empty one for a value of another kind.
    const std::string& asString() const {
        return _tag == Tag::String ? static_cast<const detail::StringNode*>(_u.p)->text : emptyString();
    }
    const Color& asColor() const;
    const std::vector<Value>& asArray() const;
    const ObjectValue& asObject() const;

    // Arrays and objects: the very same node.
    bool sameNode(const Value& other) const { return _tag == other._tag && _u.p == other._u.p; }

private:
    enum class Tag : std::uint8_t { Null, Bool, Int, Double, String, Color, Array, Object, Error };
    union Payload {
        bool b;
        std::int64_t i;
        double d;
        const detail::RefCounted* p;
    };

    static const std::string& emptyString();
    bool holdsNode() const { return _tag >= Tag::String && _tag <= Tag::Object; }
    void retain() const {
        if (holdsNode()) _u.p->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (holdsNode() && _u.p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    }
    void destroy() noexcept;

    Tag _tag = Tag::Null;
    Payload _u;
};

static_assert(sizeof(Value) == 16);

// A text-keyed map in insertion order; immutable once made.
class ObjectValue : public detail::RefCounted {
public:
    using Entry = std::pair<std::string, Value>;

    ObjectValue(const ObjectValue&) = delete;
    ObjectValue& operator=(const ObjectValue&) = delete;
    ~ObjectValue();

    // A later entry with the same key replaces the value and keeps the first
    // position.
    static Value make(std::vector<Entry> entries);
    // The shared empty map of contexts without a feature.
    static const ObjectValue& empty();

    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::size_t size() const { return _entries.size(); }
    bool isEmpty() const { return _entries.empty(); }
    const std::vector<Entry>& entries() const { return _entries; }

private:
    friend class Value;
    struct Index;
    explicit ObjectValue(std::vector<Entry> entries);

    std::vector<Entry> _entries;
    Index* _index = nullptr;  // only for larger maps
};

// --- Conversions every operator, property and painter uses -------------------

// Truthiness: null, false, 0, NaN and "" are false; everything else is true.
bool toBoolean(const Value& value);
// A finite number, a text read as a decimal real (which may be NaN or infinite),
// booleans as 1 and 0; null for anything else.
std::optional<double> toNumber(const Value& value);
// Strict form: a finite number only.
std::optional<double> asNumber(const Value& value);
std::optional<Color> toColor(const Value& value);
// The text form shown for a value (never fails).
std::string toStringValue(const Value& value);
std::optional<std::vector<double>> asNumberList(const Value& value, std::optional<std::size_t> length = {});
std::optional<std::vector<std::string>> asStringList(const Value& value);

// Text form of a real: whole values without fraction, others in the shortest
// notation that reads back to the same real; NaN, Infinity, -Infinity.
std::string numberText(double value);
// A colour as "rgba(R,G,B,A)".
std::string colorText(const Color& color);
// The compact JSON form of arrays and objects (and of any value inside them).
std::string valueJson(const Value& value);
// The text rule of toNumber: optional sign, digits with optional fraction and
// exponent, or NaN / Infinity; surrounding white space ignored.
std::optional<double> parseDecimal(std::string_view text);

// Whether arrays and objects nest more than `maxDepth` levels (measured
// without recursion, so any input can be asked about).
bool jsonDeeperThan(const Json& json, int maxDepth);

// Decoded JSON to a value. Nested deeper than `maxDepth` gives nullopt.
std::optional<Value> valueFromJson(const Json& json, int maxDepth = 64);
Json valueToJson(const Value& value, int maxDepth = 64);

// Equality of `==`: numbers by real value (NaN equals nothing), null, booleans
// and texts by value, colours by channels, arrays and objects by identity.
bool looseEquals(const Value& a, const Value& b);

// Keys of `match`, `in` and categorical functions: a whole finite real becomes
// the equal integer, so 1 and 1.0 are one key.
Value normalizeKey(const Value& value);

struct ValueKeyHash {
    using is_transparent = void;
    std::size_t operator()(const Value& value) const;
};
// Only scalars are ever stored as keys; two numbers compare by value.
struct ValueKeyEqual {
    using is_transparent = void;
    bool operator()(const Value& a, const Value& b) const {
        if (a.isString()) return b.isString() && a.asString() == b.asString();
        if (a.isNumber() && b.isNumber()) {
            if (a.isInteger() && b.isInteger()) return a.asInt() == b.asInt();
            return a.asDouble() == b.asDouble();
        }
        if (a.kind() != b.kind()) return false;
        if (a.isNull()) return true;
        if (a.isBool()) return a.asBool() == b.asBool();
        return false;
    }
};

}  // namespace cartoweave
