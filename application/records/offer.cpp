/*
 * Reads a transport offer from JSON, without state. Some values sit on the offer itself, others in
 * its nested `route_data`, which the place names and delivery times go through. Permission flags
 * default to yes and the completed flag to no, so a flag's reader decides what a missing key
 * means.
 */
#include "application/records/offer.h"

namespace korvelan::records::offer {

namespace {
std::optional<std::string> placeName(const Json& offer, std::string_view place) {
    // Two levels are read: `route_data`, then the place inside it. A missing `route_data`
    // therefore ends as a missing place.
    const Json* object = readObject(routeData(offer), place);
    if (!object) return std::nullopt;
    // A place object that has no name still gives a value, so a result that is set does not prove
    // there is a name to show.
    return readText(*object, "name");
}
}  // namespace

std::string id(const Json& offer) { return readId(offer, "id"); }

std::string reference(const Json& offer) { return readText(offer, "reference"); }

std::string title(const Json& offer) { return readText(offer, "title"); }

std::string description(const Json& offer) { return readText(offer, "description"); }

std::string workType(const Json& offer) { return readText(offer, "work_type"); }

// An offer that does not state a count stands for one run, not zero.
std::int64_t runCount(const Json& offer) { return readWhole(offer, "run_count").value_or(1); }

std::string serviceDate(const Json& offer) { return readText(offer, "service_date"); }

std::optional<std::string> startTime(const Json& offer) { return readOptionalText(offer, "start_time"); }

std::optional<std::string> endTime(const Json& offer) { return readOptionalText(offer, "end_time"); }

std::string origin(const Json& offer) { return readText(offer, "origin"); }

std::string destination(const Json& offer) { return readText(offer, "destination"); }

const Json& routeData(const Json& offer) { return readMap(offer, "route_data"); }

// Reads `name` of the `origin` object in `route_data`, which is separate from the offer's own
// `origin` text; the two can differ.
std::optional<std::string> routeOriginName(const Json& offer) { return placeName(offer, "origin"); }

std::optional<std::string> routeDestinationName(const Json& offer) { return placeName(offer, "destination"); }

std::optional<std::string> routeParkingName(const Json& offer) { return placeName(offer, "parking"); }

std::optional<std::string> deliveryDate(const Json& offer) {
    // Looked up in `route_data` only; a `delivery_date` on the offer itself is ignored.
    return readOptionalText(routeData(offer), "delivery_date");
}

std::optional<std::string> deliveryTime(const Json& offer) {
    return readOptionalText(routeData(offer), "delivery_time");
}

std::optional<std::int64_t> priceCents(const Json& offer) { return readCents(offer, "price_cents"); }

std::optional<ServiceTime> scheduledAt(const Json& offer) { return readTime(offer, "scheduled_at"); }

std::optional<double> distanceKm(const Json& offer) { return readNumber(offer, "distance_km"); }

// Only an exact false forbids accepting, so an offer without the key can be accepted.
bool canAccept(const Json& offer) { return !isFalse(offer, "can_accept"); }

bool canReturn(const Json& offer) { return !isFalse(offer, "can_return"); }

std::optional<ServiceTime> returnBefore(const Json& offer) { return readTime(offer, "return_before"); }

std::string audience(const Json& offer) { return readText(offer, "audience"); }

bool forContractorsOnly(const Json& offer) { return audience(offer) == "contractors"; }

// Opposite default to `counted`: without either key an offer is not completed, yet it counts.
bool completed(const Json& offer) { return isTrue(offer, "completed"); }

bool counted(const Json& offer) { return !isFalse(offer, "counted"); }

std::string driverName(const Json& offer) { return readText(offer, "driver_name"); }

std::string plate(const Json& offer) { return readText(offer, "plate"); }

}  // namespace korvelan::records::offer
