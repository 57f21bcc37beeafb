/*
 * Reads times, coordinates, flags, texts and money out of JSON members, and answers with none, a
 * null pointer or an empty list when the value has the wrong type. Money has one core,
 * scaledDecimal, which works on the decimal digits themselves. centsFromEuroText puts the extra
 * rules for typed prices around it, and jsonCents uses it for reals and text but takes integers
 * directly.
 */
#include "application/records/record_values.h"

#include <algorithm>
#include <cmath>

namespace korvelan::records {

namespace {

bool finiteNumber(const Json* v) { return v && v->is_number() && std::isfinite(v->get<double>()); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Coordinate> coordinate(const Json& object) {
    const Json* lat = jsonMember(object, "lat");
    const Json* lng = jsonMember(object, "lng");
    // Not-a-number has to be refused here: it compares false with both limits below and would pass
    // them.
    if (!finiteNumber(lat) || !finiteNumber(lng)) return std::nullopt;
    const Coordinate c{lat->get<double>(), lng->get<double>()};
    if (std::fabs(c.lat) > 90.0 || std::fabs(c.lng) > 180.0) return std::nullopt;
    return c;
}

std::optional<ServiceTime> readTime(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return parseServiceTime(qText(v->get<std::string>()));
}

std::optional<std::string> readOptionalText(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    if (!v || !(v->is_string() || v->is_number() || v->is_boolean())) return std::nullopt;
    return jsonText(*v);
}

// An empty optional equals neither true nor false, so for a missing or non-boolean member both
// isTrue and isFalse answer false. One is not the opposite of the other.
bool isTrue(const Json& object, std::string_view key) { return readOptionalBool(object, key) == true; }

bool isFalse(const Json& object, std::string_view key) { return readOptionalBool(object, key) == false; }

std::optional<bool> readOptionalBool(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> readNumber(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    return v ? jsonDouble(*v) : std::nullopt;
}

std::optional<std::int64_t> readWhole(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    return v ? jsonInt(*v) : std::nullopt;
}

const Json* readObject(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    // A pointer, not a copy: the JSON has to stay alive while the caller uses it.
    return v && v->is_object() ? v : nullptr;
}

std::vector<const Json*> readObjects(const Json& object, std::string_view key) {
    std::vector<const Json*> out;
    for (const Json& item : readList(object, key)) {
        // The pointers refer to the elements of the list itself and hold only as long as it does.
        if (item.is_object()) out.push_back(&item);
    }
    return out;
}

std::vector<std::string> readTexts(const Json& object, std::string_view key) {
    std::vector<std::string> out;
    for (const Json& item : readList(object, key)) {
        if (item.is_string() || item.is_number() || item.is_boolean()) out.push_back(jsonText(item));
    }
    return out;
}

// Collects the digits in one whole number: first the whole part, then `scale` digits of the
// fraction, then a carry from the first digit left over. "-0,755" at scale 2 pushes 0, 7 and 5 for
// 75, carries to 76 and returns -76.
std::optional<std::int64_t> scaledDecimal(std::string_view text, int scale) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t magnitude = 0;
    bool anyDigit = false;
    const auto push = [&magnitude](char digit) {
        // Tested before multiplying, so the product stays at most 9 above kMaxCents and cannot
        // overflow; the return below refuses that small excess.
        if (magnitude > kMaxCents / 10) return false;
        magnitude = magnitude * 10 + (digit - '0');
        return magnitude <= kMaxCents;
    };
    for (; i < text.size() && isDigit(text[i]); ++i) {
        anyDigit = true;
        if (!push(text[i])) return std::nullopt;
    }
    std::string_view fraction;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        const std::size_t start = ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
        fraction = text.substr(start, i - start);
        anyDigit = anyDigit || !fraction.empty();
    }
    // Refuses text without a digit ("", "-", ".") and anything left over, such as a second
    // separator or a trailing space. ".5" and "5." both pass.
    if (!anyDigit || i != text.size()) return std::nullopt;
    for (int d = 0; d < scale; ++d) {
        // A short fraction is filled with zeros: "12,5" at scale 2 pushes 1, 2, 5, 0 and gives
        // 1250.
        const char digit = d < static_cast<int>(fraction.size()) ? fraction[static_cast<std::size_t>(d)] : '0';
        if (!push(digit)) return std::nullopt;
    }
    // Half away from zero: the magnitude rounds up on a first dropped digit of 5 or more.
    const auto dropped = static_cast<std::size_t>(scale);
    if (dropped < fraction.size() && fraction[dropped] >= '5') {
        // The carry can step over the limit by itself, when the digits before it came to exactly
        // kMaxCents.
        if (++magnitude > kMaxCents) return std::nullopt;
    }
    // A zero magnitude loses its sign here, which is why centsFromEuroText looks at the text
    // again.
    return negative ? -magnitude : magnitude;
}

std::optional<std::int64_t> centsFromEuroText(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot != std::string_view::npos && text.find(',') == std::string_view::npos && text.size() - dot == 4) {
        const std::string_view whole = text.substr(0, dot);
        const std::string_view fraction = text.substr(dot + 1);
        const bool digits = std::all_of(fraction.begin(), fraction.end(), isDigit);
        // "0.125" has no thousands to separate, so it goes on and gives 13 cents, while "12.500"
        // is refused.
        const bool nonZero = std::any_of(whole.begin(), whole.end(), [](char c) { return c >= '1' && c <= '9'; });
        if (digits && nonZero) return std::nullopt;
    }
    const std::optional<std::int64_t> cents = scaledDecimal(text, 2);
    // "-0.001" is below zero though it rounds to no cents: no price field
    // may take it for 0.
    const bool belowZero = !text.empty() && text.front() == '-' &&
                           std::any_of(text.begin(), text.end(), [](char c) { return c >= '1' && c <= '9'; });
    if (cents == 0 && belowZero) return std::nullopt;
    return cents;
}

std::optional<std::int64_t> jsonCents(const Json& value) {
    // Tested before the signed case: is_number_integer() is true for unsigned values as well, and
    // reading a very large one as int64 would change its value.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(kMaxCents) ? std::optional<std::int64_t>(static_cast<std::int64_t>(v))
                                                          : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        return v >= -kMaxCents && v <= kMaxCents ? std::optional<std::int64_t>(v) : std::nullopt;
    }
    // A real is read from its shortest decimal form, which is the text the
    // service sent; an exponent form is either out of range or far below a cent.
    if (value.is_number_float()) return scaledDecimal(numberText(value), 0);
    // Scale 0 because the text already counts cents: "1250.5" gives 1251.
    if (value.is_string()) return scaledDecimal(value.get_ref<const std::string&>(), 0);
    return std::nullopt;
}

std::optional<std::int64_t> readCents(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    return v ? jsonCents(*v) : std::nullopt;
}

}  // namespace korvelan::records
