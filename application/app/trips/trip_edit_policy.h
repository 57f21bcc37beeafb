#pragma once
// Which trips traffic may still change.
#include <QString>

namespace korvelan {

// True for "scheduled", "in_progress" and "paused"; takes the status text,
// not the trip.
bool canEditTrafficTrip(const QString& status);

}  // namespace korvelan
