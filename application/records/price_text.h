#pragma once
// The one way a price of the service reaches the screen. Every page that
// shows an amount goes through it, so that an amount that cannot be read
// looks the same everywhere: a dash, never 0.00, which reads as a price
// (and, pre-filled in a form, would be saved as one).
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

// The euros of `cents`, or the dash when there are none.
QString priceText(const std::optional<std::int64_t>& cents);
// The member `key` of `record` read as cents (readCents), shown so.
QString priceText(const Json& record, std::string_view key);
// The same followed by " €" ("1234.50 €"); the dash alone when unreadable.
QString euroPriceText(const Json& record, std::string_view key);

}  // namespace korvelan::records
