#pragma once
// Reading rules shared by the record accessors: times, coordinates, money,
// flags that count only when exactly true, and texts that may be absent.
// Every reader takes any JSON value, including null or a value of the wrong
// type, and answers with its default instead of failing.
#include "application/core/json_value.h"
#include "application/core/service_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelan::records {

struct Coordinate {
    double lat = 0;
    double lng = 0;
    friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

// A position together with the time it was taken, when that time is known.
struct TimedCoordinate {
    Coordinate position;
    std::optional<ServiceTime> at;
};

// Both values numbers (numeric text is not a coordinate), finite, with
// |lat| <= 90 and |lng| <= 180.
std::optional<Coordinate> coordinate(const Json& object);

// The member as a time: text read by the lenient service-time reader; a
// missing, null, non-text or unreadable value is no time.
std::optional<ServiceTime> readTime(const Json& object, std::string_view key);

// The member's text when it is present and not null (numbers and booleans
// in their text form); none otherwise.
std::optional<std::string> readOptionalText(const Json& object, std::string_view key);

// True only for the boolean true; false only for the boolean false.
bool isTrue(const Json& object, std::string_view key);
bool isFalse(const Json& object, std::string_view key);

// The boolean when the member is one; otherwise none.
std::optional<bool> readOptionalBool(const Json& object, std::string_view key);

// A number sent as a JSON number, finite; numeric text is accepted too.
// Whole-number readers cut toward zero.
std::optional<double> readNumber(const Json& object, std::string_view key);
std::optional<std::int64_t> readWhole(const Json& object, std::string_view key);

// The member when it is an object, else nullptr.
const Json* readObject(const Json& object, std::string_view key);

// The objects of a list member, in order; other elements are skipped.
std::vector<const Json*> readObjects(const Json& object, std::string_view key);

// The scalar elements of a list member as text; other elements are skipped.
std::vector<std::string> readTexts(const Json& object, std::string_view key);

// Money. Cents beyond this are not a price of this service but a broken
// value; they are refused like non-numbers.
inline constexpr std::int64_t kMaxCents = 100'000'000'000'000;  // a trillion euros

// Decimal text ("1234.5", "-0,75" with either separator, no exponent) as
// an amount scaled by 10^scale and rounded half away from zero, computed
// on the digits so no binary fraction ever rounds a cent. None for any
// other text or an amount beyond kMaxCents.
std::optional<std::int64_t> scaledDecimal(std::string_view text, int scale);

// Euros typed by a person, in cents: the one reader of every price field.
// "12,5" gives 1250, halves of a cent round away from zero. A dot followed
// by exactly three digits, with no comma and a non-zero whole part ("1.000",
// "12.500"), may be a thousands separator: it is refused, not guessed; so is
// a negative amount that rounds to no cents.
std::optional<std::int64_t> centsFromEuroText(std::string_view text);

// A value that holds cents: an integer, a real or a numeric text, read from
// its decimal form; a fraction of a cent rounds half away from zero.
std::optional<std::int64_t> jsonCents(const Json& value);
std::optional<std::int64_t> readCents(const Json& object, std::string_view key);

}  // namespace korvelan::records
