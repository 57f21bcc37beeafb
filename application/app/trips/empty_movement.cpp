/*
 * Decides from a trip's own fields first whether it moved an empty trailer, and falls back to the
 * pattern of its stops when those fields settle nothing. The freight count repeats that decision
 * for each trip up to a position.
 */
#include "application/app/trips/empty_movement.h"

#include <optional>

#include "application/records/trip.h"

namespace korvelan {

namespace {

constexpr const char* kPickup = "RECOGIDA_REMOLQUE";
constexpr const char* kEmptyAtLoad = "EMPTY_AT_LOAD";

// The pointers refer into `list`, which must outlive them; a non-array gives an empty result.
std::vector<const Json*> objectsOf(const Json& list) {
    std::vector<const Json*> objects;
    if (!list.is_array()) return objects;
    for (const Json& element : list) {
        if (element.is_object()) objects.push_back(&element);
    }
    return objects;
}

}  // namespace

bool isEmptyTrailerMovement(const Json& trip, const std::vector<const Json*>& stops) {
    namespace t = records::trip;
    const std::string kind = t::activityKind(trip);
    if (kind == "empty_trailer_movement") return true;
    // An unset optional differs from false and falls through; an explicit false wins even over
    // "cargo_transport".
    if (t::countsAsFreight(trip) == std::optional<bool>(false)) return true;
    if (kind == "cargo_transport") return false;
    if (stops.empty()) return false;
    if (records::stop::reference(*stops.front()) != kPickup) return false;
    bool emptyAtLoad = false;
    for (const Json* stop : stops) {
        const std::string reference = records::stop::reference(*stop);
        // One stop with another reference rules the trip out.
        if (reference != kPickup && reference != kEmptyAtLoad) return false;
        emptyAtLoad = emptyAtLoad || reference == kEmptyAtLoad;
    }
    if (emptyAtLoad) return true;
    // With pickups only, a blank or whitespace-only destination decides.
    return QString::fromStdString(t::destination(trip)).trimmed().isEmpty();
}

bool isEmptyTrailerMovement(const Json& trip, const Json& stops) {
    return isEmptyTrailerMovement(trip, objectsOf(stops));
}

int freightOrder(const std::vector<const Json*>& trips, std::size_t index,
                 const std::map<std::string, Json>& stopsByTripId) {
    int count = 0;
    for (std::size_t i = 0; i <= index && i < trips.size(); ++i) {
        const auto found = stopsByTripId.find(records::trip::id(*trips[i]));
        const bool empty = found != stopsByTripId.end() ? isEmptyTrailerMovement(*trips[i], found->second)
                                                        : isEmptyTrailerMovement(*trips[i]);
        // Freight, empty, freight yields 1, 1, 2 for indexes 0 to 2.
        if (!empty) ++count;
    }
    return count;
}

}  // namespace korvelan
