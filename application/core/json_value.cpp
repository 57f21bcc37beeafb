/*
 * Turns loosely typed JSON into plain values: apart from parseJson, which throws, a value of the
 * wrong type gives a fallback, an empty result or none. The keyed readers for text, ids and
 * numbers find the member through jsonMember and hand it to the matching converter, so a missing
 * key and an unusable value end alike. readMap and readList return references, either into the
 * given object or to a shared empty value, so the object must outlive their result.
 */
#include "application/core/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvelan {

namespace {
// Static, because readMap returns a reference to it that must stay valid after the call.
const Json& emptyObject() {
    static const Json value = Json::object();
    return value;
}
const Json& emptyList() {
    static const Json value = Json::array();
    return value;
}
}  // namespace

Json parseJson(std::string_view text, int maxDepth) {
    const auto limitDepth = [maxDepth](int depth, Json::parse_event_t, Json&) {
        // Depth counts from 0 at the outermost value: with a maxDepth of 1, [[]] passes but [[1]]
        // is refused, as the number lies at depth 2. Throwing ends the parse at once, whereas
        // returning false would only drop the value and read on.
        if (depth > maxDepth) throw JsonParseError("JSON nested too deeply");
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limitDepth, true, false);
    } catch (const JsonParseError&) {
        throw;
    } catch (const std::exception& e) {
        throw JsonParseError(e.what());
    }
}

// The pointer leads into `object` and is good only while that lives unchanged.
const Json* jsonMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string numberText(const Json& number) {
    if (number.is_number_integer()) return number.dump();
    if (number.is_number_float()) {
        const double v = number.get<double>();
        // dump() would write a non-finite real as "null", which would then pass for text.
        if (!std::isfinite(v)) return {};
        return number.dump();
    }
    return {};
}

std::string jsonText(const Json& value, std::string_view fallback) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return numberText(value);
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return std::string(fallback);
}

std::string readText(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* v = jsonMember(object, key);
    return v ? jsonText(*v, fallback) : std::string(fallback);
}

// Booleans are left out, though jsonText accepts them, so that true does not become the id "true".
std::string jsonId(const Json& value) {
    if (value.is_string() || value.is_number()) return jsonText(value);
    return {};
}

std::string readId(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    return v ? jsonId(*v) : std::string();
}

// Two values without an id are not the same, so records that lack one do not match each other. The
// texts are compared, so 12 and 12.0 differ.
bool sameId(const Json& a, const Json& b) {
    const auto ta = jsonId(a);
    return !ta.empty() && ta == jsonId(b);
}

std::optional<std::int64_t> jsonInt(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // The bound lies just under 2^63, about 9.22e18, beyond which the cast is undefined.
        // Within it the fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
        if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        std::int64_t out = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole string must be the number: "12" is taken, but "12 ", "+12" and "12.5" give
        // none.
        if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return out;
    }
    return std::nullopt;
}

std::int64_t readInt(const Json& object, std::string_view key, std::int64_t fallback) {
    const Json* v = jsonMember(object, key);
    if (!v) return fallback;
    return jsonInt(*v).value_or(fallback);
}

std::optional<double> jsonDouble(const Json& value) {
    if (value.is_number()) {
        const double v = value.get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        double out = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // from_chars also reads "inf" and "nan", hence the check for a finite result.
        if (ec == std::errc() && p == s.data() + s.size() && !s.empty() && std::isfinite(out)) return out;
    }
    return std::nullopt;
}

std::optional<std::int64_t> boundedWhole(const Json& value, std::int64_t low, std::int64_t high) {
    // Tested first because is_number_integer is true for unsigned values too, and one above the
    // signed range would turn negative when read as int64.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // A negative `high` cast to unsigned would be huge; any unsigned value lies above it, so
        // it is the nearer bound.
        if (high < 0) return high;
        return v > static_cast<std::uint64_t>(high) ? high : std::max(low, static_cast<std::int64_t>(v));
    }
    if (value.is_number_integer()) return std::clamp(value.get<std::int64_t>(), low, high);
    if (!value.is_number_float()) return std::nullopt;
    const double v = value.get<double>();
    if (std::isnan(v)) return std::nullopt;
    // Compared as reals first: only a value strictly inside is cast.
    if (v >= static_cast<double>(high)) return high;
    if (v <= static_cast<double>(low)) return low;
    return std::clamp(static_cast<std::int64_t>(v), low, high);
}

std::optional<double> readOptionalDouble(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    return v ? jsonDouble(*v) : std::nullopt;
}

double readDouble(const Json& object, std::string_view key, double fallback) {
    return readOptionalDouble(object, key).value_or(fallback);
}

// Strict, unlike the number readers: 1 or "true" gives the fallback.
bool readBool(const Json& object, std::string_view key, bool fallback) {
    const Json* v = jsonMember(object, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

const Json& readMap(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    return v && v->is_object() ? *v : emptyObject();
}

const Json& readList(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    return v && v->is_array() ? *v : emptyList();
}

}  // namespace korvelan
