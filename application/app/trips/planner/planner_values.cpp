/*
 * Reads, checks and writes the planner's weights, prices, distances and times, with the arithmetic
 * done on integers. Digits become a Decimal in readDecimal alone: typed weights, typed distances
 * and service values all end there, so its digit limit and normal form hold for all three.
 * decimalText is the way back, and both the field texts and the fractional JSON numbers are built
 * on it. No state is kept besides constants and compiled patterns, so the functions can be called
 * in any order.
 */
#include "application/app/trips/planner/planner_values.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <array>
#include <chrono>

#include "application/core/service_time.h"
#include "application/records/price_text.h"
#include "application/records/record_values.h"

namespace korvelan::planner {

namespace {

// Entry n is 10^n. The last one, 10^18, is the greatest power of ten a signed 64-bit integer
// holds, so a scale is compared with the table's size before it is used as an index.
constexpr std::array<std::int64_t, 19> kPowers = [] {
    std::array<std::int64_t, 19> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}();

// Products of cents or kilograms with a power of ten need more than 64 bits.
__extension__ typedef __int128 Wide;

// Narrower than QChar::isDigit, which also accepts the digits of other scripts.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Digits of a whole part and a fraction, signs and exponents already dealt
// with: the normalised text "12.5" / "12500" / "0.005" of them.
QString normalisedDigits(QString whole, QString fraction) {
    while (whole.size() > 1 && whole.front() == u'0') whole.remove(0, 1);
    // An exponent can move every digit into the fraction; the whole part then reads "0".
    if (whole.isEmpty()) whole = QStringLiteral("0");
    while (!fraction.isEmpty() && fraction.back() == u'0') fraction.chop(1);
    return fraction.isEmpty() ? whole : whole + u'.' + fraction;
}

}  // namespace

// Reads from the left: sign, whole digits, separator, fraction digits. "-012.50" loses the zeros
// at both ends, joins "12" and "5", and becomes units 125, scale 1, negative.
std::optional<Decimal> readDecimal(QStringView text, bool commaToo) {
    qsizetype i = 0;
    Decimal value;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) value.negative = text[i++] == u'-';
    QString whole;
    QString fraction;
    while (i < text.size() && isDigit(text[i])) whole += text[i++];
    if (i < text.size() && (text[i] == u'.' || (commaToo && text[i] == u','))) {
        ++i;
        while (i < text.size() && isDigit(text[i])) fraction += text[i++];
    }
    // Any character left over refuses the text, so blanks, exponents and a second separator do not
    // read. One side of the separator may be missing, as in ".5" or "5.", but not both.
    if (i != text.size() || (whole.isEmpty() && fraction.isEmpty())) return std::nullopt;
    while (!whole.isEmpty() && whole.front() == u'0') whole.remove(0, 1);
    while (!fraction.isEmpty() && fraction.back() == u'0') fraction.chop(1);
    // Zeros in front of the joined digits are not significant: 0.005 joins to "005" and becomes
    // units 5, scale 3. Zeros that end a whole number do count towards the limit.
    QString digits = whole + fraction;
    while (!digits.isEmpty() && digits.front() == u'0') digits.remove(0, 1);
    if (digits.size() > kMaxDigits) return std::nullopt;
    value.units = digits.isEmpty() ? 0 : digits.toLongLong();
    value.scale = static_cast<int>(fraction.size());
    // Drops the sign too, so that "-0" and "0" compare equal.
    if (value.units == 0) value = Decimal{};
    return value;
}

QString decimalText(const Decimal& value, QChar point) {
    QString digits = QString::number(value.units);
    if (value.scale > 0) {
        // Pads so that a digit stands before the point: units 5 with scale 3 becomes "0005", then
        // "0.005".
        if (digits.size() <= value.scale) digits = QString(value.scale - digits.size() + 1, u'0') + digits;
        digits.insert(digits.size() - value.scale, point);
    }
    return value.negative ? u'-' + digits : digits;
}

Json decimalJson(const Decimal& value) {
    const std::int64_t signedUnits = value.negative ? -value.units : value.units;
    if (value.isWhole()) return Json(signedUnits);
    // At most kMaxDigits significant digits: the nearest double writes back
    // as exactly these digits.
    return Json::parse(decimalText(value).toStdString());
}

std::optional<Decimal> tripCargoWeight(const QString& text) {
    QString compact;
    for (const QChar c : text) {
        // Blanks, the no-break ones included, may separate thousands: "12 500" reads as 12500.
        if (!c.isSpace() && c != QChar(0x00A0) && c != QChar(0x202F)) compact += c;
    }
    if (compact.isEmpty()) return std::nullopt;
    static const QRegularExpression shape(QStringLiteral("^\\d+(?:[.,]\\d+)*$"));
    // QRegularExpression's \d also takes other scripts' digits; only 0-9 count.
    for (const QChar c : compact) {
        if (!isDigit(c) && c != u'.' && c != u',') return std::nullopt;
    }
    // A separator must stand between digits, so ",5", "12." and "1..5" are refused.
    if (!shape.match(compact).hasMatch()) return std::nullopt;
    const qsizetype commas = compact.count(u',');
    const qsizetype points = compact.count(u'.');
    QString plain;
    if (points == 0 && commas == 0) {
        plain = compact;
    } else if (points == 0) {
        // A comma on its own is the decimal sign, even before three digits: "12,500" is 12.5, and
        // "1,234,567" is refused.
        if (commas != 1) return std::nullopt;
        plain = QString(compact).replace(u',', u'.');
    } else if (commas == 0) {
        static const QRegularExpression thousands(QStringLiteral("^[1-9]\\d{0,2}(?:\\.\\d{3})+$"));
        // Points on their own are thousands marks when the groups fit: "12.500" is 12500. "12.5"
        // and "0.500" do not fit the pattern and keep their point as the decimal sign.
        if (thousands.match(compact).hasMatch()) {
            plain = QString(compact).remove(u'.');
        } else {
            if (points != 1) return std::nullopt;
            plain = compact;
        }
    } else {
        // With both signs present the last one is the decimal: "1.234,5" and "1,234.5" both become
        // "1234.5".
        const QChar decimal = compact.lastIndexOf(u'.') > compact.lastIndexOf(u',') ? u'.' : u',';
        const QChar group = decimal == u'.' ? u',' : u'.';
        const QStringList parts = compact.split(decimal);
        if (parts.size() != 2 || parts[1].contains(group)) return std::nullopt;
        const QRegularExpression grouped(
            QStringLiteral("^\\d{1,3}(?:%1\\d{3})+$").arg(QRegularExpression::escape(QString(group))));
        if (!grouped.match(parts[0]).hasMatch()) return std::nullopt;
        plain = QString(parts[0]).remove(group) + u'.' + parts[1];
    }
    const std::optional<Decimal> weight = readDecimal(plain);
    if (!weight || weight->isZero()) return std::nullopt;
    // At most 100000: compare units with 100000 · 10^scale without overflow.
    // From a scale of 19 on, kMaxDigits digits are far below that anyway.
    if (weight->scale < static_cast<int>(kPowers.size())) {
        // With scale 1 the limit is 1000000 units: 100000.0 would just pass, while 100000.1, with
        // 1000001 units, is refused.
        const Wide limit = static_cast<Wide>(100000) * kPowers[static_cast<std::size_t>(weight->scale)];
        if (static_cast<Wide>(weight->units) > limit) return std::nullopt;
    }
    return weight;
}

std::optional<Decimal> serviceDecimal(const Json* value) {
    if (!value || !(value->is_number() || value->is_string())) return std::nullopt;
    const QString text = value->is_number() ? qText(numberText(*value)) : qText(jsonText(*value));
    // [-]digits[.digits][e[±]digits], read on its digits.
    static const QRegularExpression number(
        QStringLiteral("^\\s*([-+]?)([0-9]*)(?:\\.([0-9]*))?(?:[eE]([-+]?[0-9]{1,4}))?\\s*$"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty())) return std::nullopt;
    QString whole = m.captured(2);
    QString fraction = m.captured(3);
    int exponent = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    // A positive exponent moves digits from the fraction to the whole part: "1.25e1" becomes 12
    // and 5. The pattern allows four exponent digits, which bounds both loops.
    for (; exponent > 0; --exponent) {
        whole += fraction.isEmpty() ? u'0' : fraction.front();
        if (!fraction.isEmpty()) fraction.remove(0, 1);
    }
    // A negative exponent moves them the other way, with zeros once the whole part has run out:
    // "1e-7" ends as the fraction 0000001.
    for (; exponent < 0; ++exponent) {
        fraction.prepend(whole.isEmpty() ? u'0' : whole.back());
        if (!whole.isEmpty()) whole.chop(1);
    }
    // More significant digits than kMaxDigits ("1e+308") is no value of a trip.
    return readDecimal(m.captured(1) + normalisedDigits(whole, fraction));
}

QString tripCargoWeightText(const Json* value) {
    const std::optional<Decimal> weight = serviceDecimal(value);
    return weight ? decimalText(*weight, u',') : QString();
}

QString serviceDistanceText(const Json* value) {
    const std::optional<Decimal> distance = serviceDecimal(value);
    return distance ? decimalText(*distance) : QString();
}

QString importWeightText(const Decimal& weight) {
    const QString text = decimalText(weight);
    return weight.isWhole() ? text + QStringLiteral(".0") : text;
}

std::optional<std::int64_t> priceCents(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return records::centsFromEuroText(trimmed.toStdString());
}

std::optional<Decimal> distanceKm(const QString& text) { return readDecimal(text.trimmed(), true); }

std::optional<QString> euroPerKm(std::int64_t cents, const Decimal& distance) {
    if (distance.negative || distance.isZero()) return std::nullopt;
    // (cents / 100) / (units / 10^scale), in hundredths: cents · 10^scale / units.
    const bool negative = cents < 0;
    const Wide numerator =
        static_cast<Wide>(negative ? -cents : cents) *
        (distance.scale < static_cast<int>(kPowers.size()) ? kPowers[static_cast<std::size_t>(distance.scale)] : 0);
    // 1000 cents over 12.5 km is 10000 / 125 = 80, so 0.80 per kilometre.
    Wide hundredths = numerator / distance.units;
    // Rounds a half up on the absolute value: 100 cents over 8 km gives 12, remainder 4, and so
    // 13.
    if ((numerator % distance.units) * 2 >= distance.units) ++hundredths;
    if (hundredths > static_cast<Wide>(records::kMaxCents)) return std::nullopt;
    const auto value = static_cast<std::int64_t>(hundredths);
    // A negative price that rounds to zero loses its minus sign.
    return (negative && value > 0 ? QStringLiteral("-") : QString()) + records::euroText(value);
}

QString displayDate(const QDateTime& local) { return local.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")); }

std::optional<QDateTime> localTime(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const std::optional<ServiceTime> at = parseServiceTime(qText(value->get<std::string>()));
    if (!at) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone());
}

QString utcText(const QDateTime& local) {
    // Works from the instant, so the time zone that `local` carries does not change the result.
    return formatUtcTime(ServiceTime(std::chrono::milliseconds(local.toMSecsSinceEpoch())));
}

}  // namespace korvelan::planner
