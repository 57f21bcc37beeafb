#include "application/records/price_text.h"

#include "application/records/record_values.h"

namespace korvelan::records {

QString euroText(std::int64_t cents) {
    const bool negative = cents < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    return QStringLiteral("%1%2.%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QChar(u'0'));
}

QString priceText(const std::optional<std::int64_t>& cents) { return cents ? euroText(*cents) : kUnreadableValue; }

QString priceText(const Json& record, std::string_view key) { return priceText(readCents(record, key)); }

QString euroPriceText(const Json& record, std::string_view key) {
    const std::optional<std::int64_t> cents = readCents(record, key);
    return cents ? euroText(*cents) + QStringLiteral(" €") : kUnreadableValue;
}

}  // namespace korvelan::records
