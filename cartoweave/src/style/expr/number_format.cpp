/*
 * Turns a number into display text for a locale, with an optional currency or unit. formatNumber
 * first limits the fraction digits to what a double can show, then takes an ICU formatter from a
 * per-thread cache keyed by locale, currency and both digit bounds. On a cache miss the formatter
 * is built for the requested locale, or for English when that locale is unusable. If ICU gives no
 * formatter, the numberText form is used. A unit symbol is appended last, and only when no
 * currency was given.
 */
#include "cartoweave/src/style/expr/number_format.h"

#include "cartoweave/src/style/expr/value.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace cartoweave {

namespace {

constexpr std::size_t kFormatterCacheLimit = 32;
// Doubles carry about 15 significant decimal digits; never show more.
constexpr int kShownDigits = 15;
// Longer locale names are no locale anyone writes; they are not handed on.
constexpr std::size_t kMaxLocaleName = 64;

using FormatterKey =
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<int>, std::optional<int>>;

bool isIsoCurrency(const std::string& code) {
    return code.size() == 3 && std::all_of(code.begin(), code.end(),
                                           [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::unique_ptr<icu::NumberFormat> createFormatter(const icu::Locale& locale,
                                                   const std::optional<std::string>& currency) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> f(
        icu::NumberFormat::createInstance(locale, currency ? UNUM_CURRENCY : UNUM_DECIMAL, status));
    if (U_FAILURE(status)) return nullptr;
    if (currency) {
        // A code that is not three ASCII letters becomes XXX, the ISO 4217 code for no currency,
        // so the three indexings below have a character to read.
        std::string code = isIsoCurrency(*currency) ? *currency : std::string("XXX");
        std::transform(code.begin(), code.end(), code.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
        const char16_t iso[4] = {static_cast<char16_t>(code[0]), static_cast<char16_t>(code[1]),
                                 static_cast<char16_t>(code[2]), 0};
        f->setCurrency(iso, status);
        if (U_FAILURE(status)) return nullptr;
    }
    return f;
}

bool knowsLocale(const icu::NumberFormat& f) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU does not fail for a locale it lacks but falls back to other data; the valid locale tells
    // which data was found, and an empty or root name counts as unknown.
    const icu::Locale valid = f.getLocale(ULOC_VALID_LOCALE, status);
    if (U_FAILURE(status)) return false;
    const std::string_view name = valid.getName();
    return !name.empty() && name != "root";
}

std::unique_ptr<icu::NumberFormat> makeFormatter(const FormatterKey& key) {
    const auto& [locale, currency, minDigits, maxDigits] = key;
    // The default locale of the formatter: English.
    const icu::Locale fallback("en");
    std::unique_ptr<icu::NumberFormat> f;
    if (locale && !locale->empty() && locale->size() <= kMaxLocaleName) {
        f = createFormatter(icu::Locale::createCanonical(locale->c_str()), currency);
        if (f && !knowsLocale(*f)) f.reset();
    }
    if (!f) f = createFormatter(fallback, currency);
    if (!f) return nullptr;
    // Order matters: ICU keeps the two bounds consistent by moving the other one, so the minimum,
    // set last, wins. With a maximum of 1 and a minimum of 3, three fraction digits are shown.
    if (maxDigits) f->setMaximumFractionDigits(std::clamp(*maxDigits, 0, 20));
    if (minDigits) f->setMinimumFractionDigits(std::clamp(*minDigits, 0, 20));
    return f;
}

// The cache owns the formatter; the returned pointer is good until a later call on this thread
// empties the cache, so use it at once and do not keep it. Being per thread, the cache needs no
// lock.
icu::NumberFormat* formatterFor(const FormatterKey& key) {
    thread_local std::map<FormatterKey, std::unique_ptr<icu::NumberFormat>> cache;
    if (const auto it = cache.find(key); it != cache.end()) return it->second.get();
    // A full cache is dropped as a whole: the 33rd distinct key clears the 32 held formatters
    // before its own is built.
    if (cache.size() > kFormatterCacheLimit - 1) cache.clear();
    auto f = makeFormatter(key);
    icu::NumberFormat* raw = f.get();
    if (f) cache.emplace(key, std::move(f));
    return raw;
}

std::string_view symbolOf(std::string_view unit) {
    static const std::unordered_map<std::string_view, std::string_view> kSymbols = {
        {"acre", "ac"},        {"bit", "bit"},           {"byte", "byte"},
        {"celsius", "°C"},     {"centimeter", "cm"},     {"degree", "deg"},
        {"fahrenheit", "°F"},  {"fluid-ounce", "fl oz"}, {"foot", "ft"},
        {"gallon", "gal"},     {"gigabit", "Gb"},        {"gigabyte", "GB"},
        {"gram", "g"},         {"hectare", "ha"},        {"hour", "hr"},
        {"inch", "in"},        {"kilobit", "kb"},        {"kilobyte", "kB"},
        {"kilogram", "kg"},    {"kilometer", "km"},      {"liter", "L"},
        {"megabit", "Mb"},     {"megabyte", "MB"},       {"meter", "m"},
        {"microsecond", "μs"}, {"mile", "mi"},           {"mile-scandinavian", "smi"},
        {"milliliter", "mL"},  {"millimeter", "mm"},     {"millisecond", "ms"},
        {"minute", "min"},     {"nanosecond", "ns"},     {"ounce", "oz"},
        {"percent", "%"},      {"petabyte", "PB"},       {"pound", "lb"},
        {"second", "sec"},     {"stone", "st"},          {"terabit", "Tb"},
        {"terabyte", "TB"},    {"yard", "yd"},
    };
    const auto it = kSymbols.find(unit);
    return it == kSymbols.end() ? std::string_view() : it->second;
}

// Compound units are split at the first "-per-" and each side is resolved on its own with the
// number 1, so plural forms stay out: kilometer-per-day gives km/day. A name without a symbol is
// returned unchanged.
std::string unitSymbol(std::string_view unit, double number) {
    const std::size_t per = unit.find("-per-");
    if (per != std::string_view::npos && per > 0) {
        if (unit == "kilometer-per-hour") return "km/h";
        if (unit == "mile-per-hour") return "mph";
        if (unit == "mile-per-gallon") return "mpg";
        return unitSymbol(unit.substr(0, per), 1) + "/" + unitSymbol(unit.substr(per + 5), 1);
    }
    struct Plural {
        std::string_view unit, one, many;
    };
    static constexpr Plural kPlurals[] = {
        {"day", "day", "days"}, {"week", "wk", "wks"}, {"month", "mth", "mths"}, {"year", "yr", "yrs"}};
    for (const auto& p : kPlurals)
        if (p.unit == unit) return std::string(number == 1 ? p.one : p.many);
    const std::string_view symbol = symbolOf(unit);
    return std::string(symbol.empty() ? unit : symbol);
}

}  // namespace

std::string formatNumber(const std::optional<std::string>& currency, const std::optional<std::string>& locale,
                         std::optional<int> maxFractionDigits, std::optional<int> minFractionDigits,
                         const std::optional<std::string>& unit, double number) {
    const double magnitude = std::fabs(number);
    // Counts the digits before the decimal point: 1234.5 has a base-10 logarithm of about 3.09, so
    // 3 + 1 = 4 digits, which leaves a cap of 11 fraction digits. Values below 1, NaN and
    // infinities count as one digit.
    const int integerDigits = std::isfinite(magnitude) && magnitude >= 1
                                  ? static_cast<int>(std::floor(std::log(magnitude) / 2.302585092994046)) + 1
                                  : 1;
    const int cap = std::max(0, kShownDigits - integerDigits);
    if (maxFractionDigits) maxFractionDigits = std::min(*maxFractionDigits, cap);
    if (minFractionDigits) minFractionDigits = std::min(*minFractionDigits, cap);

    std::string text;
    // The key takes locale before currency and minimum before maximum, the reverse of this
    // function's parameters; two swapped values of the same type would compile unnoticed.
    if (icu::NumberFormat* f = formatterFor({locale, currency, minFractionDigits, maxFractionDigits})) {
        icu::UnicodeString out;
        f->format(number, out);
        out.toUTF8String(text);
    } else {
        text = numberText(number);
    }
    if (!unit || currency) return text;
    const std::string symbol = unitSymbol(*unit, number);
    if (*unit == "celsius" || *unit == "fahrenheit" || *unit == "percent") return text + symbol;
    return text + " " + symbol;
}

}  // namespace cartoweave
