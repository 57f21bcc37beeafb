/*
 * Turns amounts in cents into the euro text the pages show. The record readers go through
 * amountOf, which settles between an amount, a zero and none, and then either format the cents
 * with euroText or fall back to the dash.
 */
#include "application/records/price_text.h"

#include "application/records/record_values.h"

namespace korvelan::records {

QString euroText(std::int64_t cents) {
    const bool negative = cents < 0;
    // Negated as unsigned, since -cents would overflow for the smallest int64 value.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    return QStringLiteral("%1%2.%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QChar(u'0'));
}

QString priceText(const std::optional<std::int64_t>& cents) { return cents ? euroText(*cents) : kUnreadableValue; }

namespace {

std::optional<std::int64_t> amountOf(const Json& record, std::string_view key, MissingAmount missing) {
    const Json* value = jsonMember(record, key);
    // Only a record can leave an amount out; anything else cannot be read.
    if (record.is_object() && (!value || value->is_null())) {
        return missing == MissingAmount::Zero ? std::optional<std::int64_t>(0) : std::nullopt;
    }
    return value ? jsonCents(*value) : std::nullopt;
}

}  // namespace

QString priceText(const Json& record, std::string_view key, MissingAmount missing) {
    return priceText(amountOf(record, key, missing));
}

QString euroPriceText(const Json& record, std::string_view key, MissingAmount missing) {
    const std::optional<std::int64_t> cents = amountOf(record, key, missing);
    return cents ? euroText(*cents) + QStringLiteral(" €") : kUnreadableValue;
}

QString dashWithoutUnit(QString line) {
    // The space before the unit may be an ordinary, a no-break or a narrow no-break one, so each
    // is tried.
    for (const QChar space : {QChar(u' '), QChar(QChar::Nbsp), QChar(0x202F)}) {
        line.replace(kUnreadableValue + space + QStringLiteral("€"), kUnreadableValue);
    }
    return line;
}

}  // namespace korvelan::records
