/*
 * Implements the tagged value of the expression language and its conversions to and from text,
 * numbers, colours and JSON. Strings, colours, arrays and objects live in heap nodes with a
 * reference count, and the tag decides how the payload pointer is read and deleted. The colour,
 * array and object accessors return a shared fallback for the wrong kind instead of failing, while
 * conversions that can fail return an empty optional. Text and JSON output call each other:
 * containers are written by appendJson, which asks toStringValue for booleans, numbers and
 * colours.
 */
#include "cartoweave/src/style/expr/value.h"

#include "cartoweave/src/style/expr/color.h"
#include "cartoweave/src/style/expr/unicode_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <unordered_map>

namespace cartoweave {

namespace detail {

struct ArrayNode : RefCounted {
    explicit ArrayNode(std::vector<Value> i) : items(std::move(i)) {}
    std::vector<Value> items;
};

}  // namespace detail

namespace {

// Maps larger than this get a hash index; smaller ones are scanned.
constexpr std::size_t kIndexedObjectSize = 12;

}  // namespace

const std::string& Value::emptyString() {
    static const std::string s;
    return s;
}

// --- Value -------------------------------------------------------------------

Value Value::fromString(std::string text) {
    // The new node already carries the one reference this value owns, so no retain follows;
    // fromColor and fromArray rely on the same.
    Value v;
    v._tag = Tag::String;
    v._u.p = new detail::StringNode(std::move(text));
    return v;
}

Value Value::fromColor(const Color& color) {
    Value v;
    v._tag = Tag::Color;
    v._u.p = new detail::ColorNode(color);
    return v;
}

Value Value::fromArray(std::vector<Value> items) {
    Value v;
    v._tag = Tag::Array;
    v._u.p = new detail::ArrayNode(std::move(items));
    return v;
}

// Shares an existing node, so it takes one more reference. The object must have been allocated
// with new, as make does, because destroy deletes it through this pointer.
Value Value::fromObject(const ObjectValue& object) {
    Value v;
    v._tag = Tag::Object;
    v._u.p = &object;
    v.retain();
    return v;
}

Value Value::fromObject(std::vector<std::pair<std::string, Value>> entries) {
    return ObjectValue::make(std::move(entries));
}

const Color& Value::asColor() const {
    static const Color none = Color::transparent();
    if (_tag != Tag::Color) return none;
    return static_cast<const detail::ColorNode*>(_u.p)->color;
}

const std::vector<Value>& Value::asArray() const {
    static const std::vector<Value> none;
    if (_tag != Tag::Array) return none;
    return static_cast<const detail::ArrayNode*>(_u.p)->items;
}

const ObjectValue& Value::asObject() const {
    if (_tag != Tag::Object) return ObjectValue::empty();
    return *static_cast<const ObjectValue*>(_u.p);
}

// Each node is deleted through its concrete type, picked by the tag, so that its own members are
// destroyed too. The pointer is cleared but the tag stays, so the value must not be read again
// before it is given new content.
void Value::destroy() noexcept {
    switch (_tag) {
    case Tag::String:
        delete static_cast<const detail::StringNode*>(_u.p);
        break;
    case Tag::Color:
        delete static_cast<const detail::ColorNode*>(_u.p);
        break;
    case Tag::Array:
        delete static_cast<const detail::ArrayNode*>(_u.p);
        break;
    case Tag::Object:
        delete static_cast<const ObjectValue*>(_u.p);
        break;
    default:
        break;
    }
    _u.p = nullptr;
}

// --- ObjectValue -------------------------------------------------------------

struct ObjectValue::Index {
    // The keys are views into the strings of _entries. Short strings commonly keep their
    // characters inside the string object, so regrowing _entries after the index is built would
    // leave views dangling.
    std::unordered_map<std::string_view, std::size_t> positions;
};

// Duplicate keys keep the place of the first and the value of the last: a:1, b:2, a:3 becomes a:3,
// b:2. Up to 12 incoming entries are compared pairwise; from 13 on, counted before duplicates go,
// an index is built for find.
ObjectValue::ObjectValue(std::vector<Entry> entries) {
    if (entries.size() <= kIndexedObjectSize) {
        _entries.reserve(entries.size());
        for (auto& e : entries) {
            bool replaced = false;
            for (auto& kept : _entries) {
                if (kept.first == e.first) {
                    kept.second = std::move(e.second);
                    replaced = true;
                    break;
                }
            }
            if (!replaced) _entries.push_back(std::move(e));
        }
        return;
    }
    // Keys first, so that the views of the index point at their final place.
    std::unordered_map<std::string, std::size_t> firstAt;
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (auto& e : entries) {
        const auto [it, inserted] = firstAt.emplace(e.first, kept.size());
        if (inserted) {
            kept.push_back(std::move(e));
        } else {
            kept[it->second].second = std::move(e.second);
        }
    }
    _entries = std::move(kept);
    _index = new Index;
    _index->positions.reserve(_entries.size());
    for (std::size_t i = 0; i < _entries.size(); ++i) _index->positions.emplace(_entries[i].first, i);
}

ObjectValue::~ObjectValue() { delete _index; }

// fromObject adds a reference to the one the node was born with, so the count is 2 until the
// subtraction brings it back to 1; without that step the node would never be freed.
Value ObjectValue::make(std::vector<Entry> entries) {
    auto* node = new ObjectValue(std::move(entries));
    Value v = Value::fromObject(*node);
    node->refs.fetch_sub(1, std::memory_order_relaxed);  // the value owns the only reference
    return v;
}

// The holder stays on the heap for good, so references remain valid even while other statics are
// destroyed at exit. asObject falls back to this function for other kinds, so the holder must
// itself be an object.
const ObjectValue& ObjectValue::empty() {
    // Held by a value that is never released.
    static const Value* holder = new Value(make({}));
    return holder->asObject();
}

// Null means the key is absent; a key whose value is Null still gives a pointer. The pointer aims
// into the node and lasts only as long as the node does.
const Value* ObjectValue::find(std::string_view key) const {
    if (_index) {
        const auto it = _index->positions.find(key);
        return it == _index->positions.end() ? nullptr : &_entries[it->second].second;
    }
    for (const auto& e : _entries)
        if (e.first.size() == key.size() && e.first == key) return &e.second;
    return nullptr;
}

// --- Number text -------------------------------------------------------------

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// The upper bound is exclusive because 2^63 itself does not fit into int64, and the casts that
// follow this test would then be undefined. NaN fails the first comparison and infinities fail the
// range.
bool isWholeInt64(double v) { return v == std::trunc(v) && v >= -kTwo63 && v < kTwo63; }

}  // namespace

std::string numberText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    if (isWholeInt64(v)) return std::to_string(static_cast<std::int64_t>(v));
    // Shortest round-trip digits, laid out as ECMAScript writes numbers.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    // from_chars reads a minus sign but not a plus, so the plus of a text such as 2.5e+30 is
    // skipped.
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    // n is the place of the decimal point counted from the first digit, k the number of digits.
    // 1.5 has k = 2 and n = 1; 0.00001234 has n = -4 and gets four zeros after the point; 1e21 has
    // n = 22 and is written as 1e+21; 1.5e-7 has n = -6 and keeps its exponent.
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out.push_back(n - 1 >= 0 ? '+' : '-');
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

// Channels are written as 0 to 255, and a whole alpha gets a ".0": red 1, green 0.5, blue 0 and
// alpha 1 give rgba(255,128,0,1.0).
std::string colorText(const Color& c) {
    // Within 0..1 before any conversion to an integer: a NaN or huge channel
    // would make the conversion undefined. NaN reads as 0.
    const auto unit = [](double x) { return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0); };
    const auto channel = [&](double x) { return std::to_string(static_cast<int>(std::round(unit(x) * 255.0))); };
    std::string alpha = numberText(unit(c.a));
    if (alpha.find_first_not_of("-0123456789") == std::string::npos) alpha += ".0";
    return "rgba(" + channel(c.r) + "," + channel(c.g) + "," + channel(c.b) + "," + alpha + ")";
}

// Checks the grammar by hand before from_chars converts, because from_chars would also take inf
// and nan. Surrounding blanks and one sign are removed first; -1.5e3 between blanks gives -1500,
// while 0x10, 1e and a lone point give nothing.
std::optional<double> parseDecimal(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    // digits [. digits] | . digits, then an optional exponent.
    std::size_t i = 0;
    std::size_t mantissaDigits = 0;
    int leadingExponent = 0;  // rough decimal magnitude, for out-of-range results
    bool seenNonZero = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (text[i] != '0') seenNonZero = true;
        if (seenNonZero) ++leadingExponent;
        ++i;
        ++mantissaDigits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (!seenNonZero) {
                if (text[i] != '0') seenNonZero = true;
                else --leadingExponent;
            }
            ++i;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0) return std::nullopt;
    int exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool expNegative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t digitsFrom = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Growth stops at six digits, so a very long exponent cannot overflow the int.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (i == digitsFrom) return std::nullopt;
        if (expNegative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;
    double value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same error, so the estimated
        // magnitude tells them apart: 1e400 gives 1 + 400 > 0 and so infinity, 1e-400 gives -399
        // and so zero.
        value = (seenNonZero && leadingExponent + exponent > 0) ? HUGE_VAL : 0.0;
    } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// --- Conversions -------------------------------------------------------------

bool toBoolean(const Value& value) {
    // False are Null, false, 0, -0, NaN and the empty string. The string "0" is true, as are
    // colours, empty arrays and empty objects.
    switch (value.kind()) {
    case Value::Kind::Null:
        return false;
    case Value::Kind::Boolean:
        return value.asBool();
    case Value::Kind::Number: {
        const double d = value.asDouble();
        return !(d == 0 || std::isnan(d));
    }
    case Value::Kind::String:
        return !value.asString().empty();
    default:
        return true;
    }
}

// Converts, unlike asNumber, which accepts only numbers: booleans become 1 or 0 and strings go
// through parseDecimal. Null gives nothing rather than 0.
std::optional<double> toNumber(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Number: {
        const double d = value.asDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    case Value::Kind::String:
        return parseDecimal(value.asString());
    case Value::Kind::Boolean:
        return value.asBool() ? 1.0 : 0.0;
    default:
        return std::nullopt;
    }
}

std::optional<double> asNumber(const Value& value) {
    if (!value.isNumber()) return std::nullopt;
    const double d = value.asDouble();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Arrays give red, green and blue in 0 to 255 and an optional alpha in 0 to 1, taken as 1 when
// left out. An out-of-range item rejects the colour instead of being clamped.
std::optional<Color> toColor(const Value& value) {
    if (value.isColor()) return value.asColor();
    if (value.isString()) return parseCssColor(value.asString());
    if (!value.isArray()) return std::nullopt;
    const auto& items = value.asArray();
    if (items.size() != 3 && items.size() != 4) return std::nullopt;
    double c[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].isNumber()) return std::nullopt;
        c[i] = items[i].asDouble();
        const double top = i < 3 ? 255.0 : 1.0;
        // Written as a negation so that NaN, which fails both comparisons, is rejected too.
        if (!(c[i] >= 0 && c[i] <= top)) return std::nullopt;
    }
    // Channels and alpha snap to steps of 1/255: an alpha of 0.5 gives round(127.5) = 128 and so
    // 128/255, about 0.502.
    return Color{std::round(c[0]) / 255.0, std::round(c[1]) / 255.0, std::round(c[2]) / 255.0,
                 std::round(c[3] * 255.0) / 255.0};
}

namespace {

void appendJsonString(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char ch : s) {
        // Where char is signed, bytes of multi-byte characters would be negative, fall below 0x20
        // and be escaped; as unsigned they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

// Recurses into containers itself. toStringValue comes back here only for arrays and objects,
// which never reach the calls to it below, so the two cannot call each other endlessly.
void appendJson(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null:
        out += "null";
        return;
    case Value::Kind::Boolean:
    case Value::Kind::Number:
        out += toStringValue(v);
        return;
    case Value::Kind::String:
        appendJsonString(out, v.asString());
        return;
    case Value::Kind::Array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : v.asArray()) {
            if (!first) out.push_back(',');
            first = false;
            appendJson(out, item);
        }
        out.push_back(']');
        return;
    }
    case Value::Kind::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : v.asObject().entries()) {
            if (!first) out.push_back(',');
            first = false;
            appendJsonString(out, key);
            out.push_back(':');
            appendJson(out, item);
        }
        out.push_back('}');
        return;
    }
    default:
        appendJsonString(out, toStringValue(v));
        return;
    }
}

}  // namespace

std::string valueJson(const Value& value) {
    std::string out;
    appendJson(out, value);
    return out;
}

// At the top level a string stays bare and Null gives an empty text; inside an array or object the
// same values are written as a quoted string and as null.
std::string toStringValue(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
        return {};
    case Value::Kind::String:
        return value.asString();
    case Value::Kind::Boolean:
        return value.asBool() ? "true" : "false";
    case Value::Kind::Number:
        // Integers skip the double form, which cannot hold every whole number above 2^53;
        // 9007199254740993 keeps its last digit.
        if (value.isInteger()) return std::to_string(value.asInt());
        return numberText(value.asDouble());
    case Value::Kind::Color:
        return colorText(value.asColor());
    case Value::Kind::Array:
    case Value::Kind::Object:
        return valueJson(value);
    case Value::Kind::Error:
        return "evalError";
    }
    return {};
}

// One item that is not a finite number, or a count other than the requested length, rejects the
// whole list. Without a requested length an empty array gives an empty list.
std::optional<std::vector<double>> asNumberList(const Value& value, std::optional<std::size_t> length) {
    if (!value.isArray()) return std::nullopt;
    const auto& items = value.asArray();
    if (length && *length != items.size()) return std::nullopt;
    std::vector<double> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        const auto d = asNumber(item);
        if (!d) return std::nullopt;
        out.push_back(*d);
    }
    return out;
}

std::optional<std::vector<std::string>> asStringList(const Value& value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.asArray().size());
    for (const auto& item : value.asArray()) {
        if (!item.isString()) return std::nullopt;
        out.push_back(item.asString());
    }
    return out;
}

// --- JSON --------------------------------------------------------------------

bool jsonDeeperThan(const Json& json, int maxDepth) {
    // An explicit stack replaces recursion, so a deeply nested document cannot exhaust the call
    // stack here. A scalar has depth 0, [] depth 1 and [[1]] depth 2, the same count that
    // valueFromJson uses.
    std::vector<std::pair<const Json*, int>> pending{{&json, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth + 1 > maxDepth) return true;
        for (const auto& child : *node)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

std::optional<Value> valueFromJson(const Json& json, int maxDepth) {
    switch (json.type()) {
    case Json::value_t::null:
        return Value();
    case Json::value_t::boolean:
        return Value::fromBool(json.get<bool>());
    case Json::value_t::number_integer:
        return Value::fromInt(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        // Numbers above the int64 maximum become doubles, which may round them.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Value::fromInt(static_cast<std::int64_t>(u));
        return Value::fromDouble(static_cast<double>(u));
    }
    case Json::value_t::number_float:
        return Value::fromDouble(json.get<double>());
    case Json::value_t::string:
        return Value::fromString(json.get<std::string>());
    case Json::value_t::array: {
        if (maxDepth <= 0) return std::nullopt;
        std::vector<Value> items;
        items.reserve(json.size());
        for (const auto& item : json) {
            // One container nested too deep makes the whole result empty, so a caller never gets a
            // shortened array. With maxDepth 1, [1] converts and [[1]] does not.
            auto v = valueFromJson(item, maxDepth - 1);
            if (!v) return std::nullopt;
            items.push_back(std::move(*v));
        }
        return Value::fromArray(std::move(items));
    }
    case Json::value_t::object: {
        if (maxDepth <= 0) return std::nullopt;
        std::vector<ObjectValue::Entry> entries;
        entries.reserve(json.size());
        for (const auto& [key, item] : json.items()) {
            auto v = valueFromJson(item, maxDepth - 1);
            if (!v) return std::nullopt;
            entries.emplace_back(key, std::move(*v));
        }
        return ObjectValue::make(std::move(entries));
    }
    default:
        return Value();
    }
}

// Unlike valueFromJson, too much depth does not fail here: containers at the limit turn empty, so
// [[1]] with maxDepth 1 becomes [[]]. Colours and errors are written as their text.
Json valueToJson(const Value& value, int maxDepth) {
    switch (value.kind()) {
    case Value::Kind::Null:
        return nullptr;
    case Value::Kind::Boolean:
        return value.asBool();
    case Value::Kind::Number:
        if (value.isInteger()) return value.asInt();
        return value.asDouble();
    case Value::Kind::String:
        return value.asString();
    case Value::Kind::Array: {
        Json out = Json::array();
        if (maxDepth <= 0) return out;
        for (const auto& item : value.asArray()) out.push_back(valueToJson(item, maxDepth - 1));
        return out;
    }
    case Value::Kind::Object: {
        Json out = Json::object();
        if (maxDepth <= 0) return out;
        for (const auto& [key, item] : value.asObject().entries()) out[key] = valueToJson(item, maxDepth - 1);
        return out;
    }
    default:
        return toStringValue(value);
    }
}

// --- Equality and keys -------------------------------------------------------

bool looseEquals(const Value& a, const Value& b) {
    // Numbers are compared as doubles whatever their storage, so the integer 1 equals 1.0. NaN
    // equals nothing, itself included.
    if (a.isNumber() && b.isNumber()) return a.asDouble() == b.asDouble();
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Value::Kind::Null:
        return true;
    case Value::Kind::Boolean:
        return a.asBool() == b.asBool();
    case Value::Kind::String:
        return a.asString() == b.asString();
    case Value::Kind::Color:
        return a.asColor() == b.asColor();
    case Value::Kind::Array:
    case Value::Kind::Object:
        // Containers are equal only when they share one node; two arrays built separately from the
        // same items are not equal.
        return a.sameNode(b);
    default:
        return false;
    }
}

// Turns whole doubles into integers so that 2.0 and 2 become the same key; 2.5, NaN and infinities
// stay as they are.
Value normalizeKey(const Value& value) {
    if (value.isNumber() && !value.isInteger()) {
        const double d = value.asDouble();
        if (std::isfinite(d) && isWholeInt64(d)) return Value::fromInt(static_cast<std::int64_t>(d));
    }
    return value;
}

// Equal keys must hash alike, so integers are hashed through their double form. Kinds without a
// case of their own share the value 3, which leaves telling them apart to the container's equality
// test.
std::size_t ValueKeyHash::operator()(const Value& value) const {
    switch (value.kind()) {
    case Value::Kind::Null:
        return 0x9e3779b97f4a7c15ULL;
    case Value::Kind::Boolean:
        return value.asBool() ? 1 : 2;
    case Value::Kind::Number: {
        double d = value.asDouble();
        if (d == 0) d = 0;  // -0.0 and 0 are one key
        return std::hash<double>{}(d);
    }
    case Value::Kind::String:
        return std::hash<std::string_view>{}(value.asString());
    default:
        return 3;
    }
}

}  // namespace cartoweave
