#pragma once
// Locale-aware number texts for the "number-format" operator.
#include <optional>
#include <string>

namespace cartoweave {

// The number in the locale's decimal pattern, or its simple currency format
// when a currency code is given; then, without a currency, the unit's symbol.
// Formatters are cached per thread (at most 32).
std::string formatNumber(const std::optional<std::string>& currency, const std::optional<std::string>& locale,
                         std::optional<int> maxFractionDigits, std::optional<int> minFractionDigits,
                         const std::optional<std::string>& unit, double number);

}  // namespace cartoweave
