#pragma once
// The numbers and times of the trip planner, read and written on their
// decimal digits: weights, prices and distances never pass through a binary
// fraction while they are checked or converted, and a value with more digits
// than the integers hold is refused rather than rounded.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

#include "application/core/json_value.h"

namespace korvelan::planner {

// units / 10^scale, units >= 0 unless negative is set. Normalised: no
// trailing zero in the fraction (so a whole number has scale 0).
struct Decimal {
    std::int64_t units = 0;
    int scale = 0;
    bool negative = false;

    bool isWhole() const { return scale == 0; }
    bool isZero() const { return units == 0; }
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

// Significant digits kept: enough for any weight, price or distance of a
// trip, and few enough that a JSON number writes the same digits back.
inline constexpr int kMaxDigits = 15;

// "[-]digits[.digits]" with "." as the separator (",", when `commaToo`);
// none for any other text or more than kMaxDigits significant digits.
std::optional<Decimal> readDecimal(QStringView text, bool commaToo = false);

// The shortest text of the value with `point` as the separator: 12500, 12.5.
QString decimalText(const Decimal& value, QChar point = u'.');

// A JSON number of the value: an integer when whole.
Json decimalJson(const Decimal& value);

// The kilograms typed in the weight field, or none when the text is not a
// weight: thousands groups and a decimal comma or point as people type them,
// greater than 0 and at most 100000.
std::optional<Decimal> tripCargoWeight(const QString& text);

// A number of the service, a JSON number or numeric text (an exponent read
// on its digits: 1e-7 is 0.0000001); none when absent, when it is no number
// ("NaN", "mucho") or when it has more significant digits than kMaxDigits
// ("1e+308"), which no value of a trip has.
std::optional<Decimal> serviceDecimal(const Json* value);

// A weight value of the service as the weight field starts with it: whole
// numbers without decimals, others in their shortest form with a decimal
// comma; "" when absent or unreadable (serviceDecimal), as an unreadable
// price is: a value the user never typed is not offered to be saved.
QString tripCargoWeightText(const Json* value);

// A distance of the service as the kilometres field starts with it, with a
// decimal point; "" when absent or unreadable, as the weight.
QString serviceDistanceText(const Json* value);

// The weight as the imported document fields carry it: always with a
// fraction (12500.0, 12.5).
QString importWeightText(const Decimal& weight);

// The offered price in cents (halves away from zero); none when the text is
// no number. A negative price reads, and is refused by the form's checks.
std::optional<std::int64_t> priceCents(const QString& text);

// A distance as typed, "," read as "."; none when it does not read.
std::optional<Decimal> distanceKm(const QString& text);

// price ÷ distance with two decimals and a point ("0.50"); none unless the
// distance is greater than zero.
std::optional<QString> euroPerKm(std::int64_t cents, const Decimal& distance);

// 05/03/2026 08:00, in local time.
QString displayDate(const QDateTime& local);

// A time of the service in local time; none when absent or unreadable.
std::optional<QDateTime> localTime(const Json* value);

// A local time as the service takes it: UTC with milliseconds and a "Z".
QString utcText(const QDateTime& local);

}  // namespace korvelan::planner
