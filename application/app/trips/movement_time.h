#pragma once
// The times and durations of the schedule and empty-movement cards.
#include <QString>

#include "application/core/json_value.h"

namespace korvelan {

// Local day/month hour:minute ("05/03 14:07"); "—" for a missing value or
// one that is not a time.
QString movementTime(const Json& value);

// "{0} h {1} min" of the whole minutes from `start` to `end`, clamped to 0
// and 1,000,000 minutes; "—" unless both are times.
QString between(const Json& start, const Json& end);

}  // namespace korvelan
