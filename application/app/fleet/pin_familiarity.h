#pragma once
// Whether a company place counts as known to the company's drivers, and how
// large its business marker is drawn: known places large, others small.
#include "application/core/json_value.h"

namespace korvelan::fleet {

inline constexpr double kFamiliarPinSize = 49;
inline constexpr double kUnfamiliarPinSize = 30;

// A parking is always familiar; any other place unless `visited` is exactly
// false (a missing value counts as visited).
bool familiarMapPin(const Json& pin);
double businessPinSize(const Json& pin);

}  // namespace korvelan::fleet
