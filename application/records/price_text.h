#pragma once
// The one way a price of the service reaches the screen. Every page that
// shows an amount goes through it, so that an amount that cannot be read
// looks the same everywhere: a dash, never 0.00, which reads as a price
// (and, pre-filled in a form, would be saved as one). A page whose record
// leaves an amount out when there is none shows that as 0.00.
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

#include "application/core/json_value.h"

namespace korvelan::records {

// What a value of the service that cannot be read shows in its place.
inline const QString kUnreadableValue = QStringLiteral("—");

// Cents as euros with two decimals and a point: 123450 gives "1234.50",
// -5 gives "-0.05".
QString euroText(std::int64_t cents);

// What an amount the record does not hold (no member, or null) shows: the
// dash, or 0.00 where the page reads a missing amount as none.
enum class MissingAmount { Dash, Zero };

// The euros of `cents`, or the dash when there are none.
QString priceText(const std::optional<std::int64_t>& cents);
// The member `key` of `record` read as cents (readCents), shown so.
QString priceText(const Json& record, std::string_view key, MissingAmount missing = MissingAmount::Dash);
// The same followed by " €" ("1234.50 €"); the dash alone when unreadable.
QString euroPriceText(const Json& record, std::string_view key, MissingAmount missing = MissingAmount::Dash);
// A line that puts an amount before its unit ("Precio total: {0} €") with
// the dash for the amount keeps the dash alone: "— €" reads as a price.
QString dashWithoutUnit(QString line);

}  // namespace korvelan::records
