/*
 * Sizes a business marker by whether the place counts as known, with parkings settled first so
 * that their `visited` value is not looked at.
 */
#include "application/app/fleet/pin_familiarity.h"

#include "application/app/places/place_record.h"

namespace korvelan::fleet {

bool familiarMapPin(const Json& pin) {
    if (places::pin::isParking(pin)) return true;
    return places::pin::visited(pin) != std::optional<bool>(false);
}

double businessPinSize(const Json& pin) { return familiarMapPin(pin) ? kFamiliarPinSize : kUnfamiliarPinSize; }

}  // namespace korvelan::fleet
