/*
 * Compares the status text exactly, case included, so an empty or unlisted status gives false.
 */
#include "application/app/trips/trip_edit_policy.h"

namespace korvelan {

bool canEditTrafficTrip(const QString& status) {
    return status == QLatin1String("scheduled") || status == QLatin1String("in_progress") ||
           status == QLatin1String("paused");
}

}  // namespace korvelan
