#pragma once
// The one JSON value type of the program, and the readers every page uses on
// service records: missing keys give defaults, ids are text, numbers keep the
// form in which they were sent.
#include <nlohmann/json.hpp>

#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvelan {

using Json = nlohmann::ordered_json;

class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deep enough for any record of the service; deeper input is refused rather
// than risking the stack.
inline constexpr int kDefaultJsonDepth = 64;

// Parses untrusted text. Throws JsonParseError on malformed or too deep input.
Json parseJson(std::string_view text, int maxDepth = kDefaultJsonDepth);

// The member `key` of an object, or nullptr when `object` is not an object or
// has no such member.
const Json* jsonMember(const Json& object, std::string_view key);

// Text of a value: a string as is, a number as sent, a boolean as true/false;
// null, a missing key, a list or a map give `fallback`.
std::string jsonText(const Json& value, std::string_view fallback = {});
std::string readText(const Json& object, std::string_view key, std::string_view fallback = {});

// Ids are opaque text: 12 and "12" are the same id.
std::string jsonId(const Json& value);
std::string readId(const Json& object, std::string_view key);
bool sameId(const Json& a, const Json& b);

// Numbers: integers and reals; a numeric string is accepted too, since some
// records carry numbers as text. Anything else gives `fallback`.
std::optional<std::int64_t> jsonInt(const Json& value);
std::int64_t readInt(const Json& object, std::string_view key, std::int64_t fallback = 0);
std::optional<double> jsonDouble(const Json& value);
double readDouble(const Json& object, std::string_view key, double fallback = 0.0);
std::optional<double> readOptionalDouble(const Json& object, std::string_view key);
// A JSON number made whole and held within [low, high]: a value beyond them
// (1e300 or an infinity from the service) becomes the nearer bound, so that
// casting it to a narrower integer never overflows. None for anything that
// is not a number.
std::optional<std::int64_t> boundedWhole(const Json& value, std::int64_t low, std::int64_t high);
// A bound beyond any count or number of minutes the service sends, for
// boundedWhole on such numbers: sums of a month of them still fit.
inline constexpr std::int64_t kCountBound = 1'000'000'000'000;

bool readBool(const Json& object, std::string_view key, bool fallback = false);

// A nested object or list; an empty one when missing or of another type.
const Json& readMap(const Json& object, std::string_view key);
const Json& readList(const Json& object, std::string_view key);

// A number as it was sent: integers without a fraction, reals in their
// shortest round-trip form.
std::string numberText(const Json& number);

inline QString qText(const std::string& s) { return QString::fromStdString(s); }
inline std::string stdText(const QString& s) { return s.toStdString(); }

}  // namespace korvelan
