#pragma once
// An extra-work offer (`OfferRecord`): the offers lists, the reply of a
// publication, a trip's `extra_work`, and the accepted extras of the report.
#include "application/records/record_values.h"

namespace korvelan::records::offer {

std::string id(const Json& offer);
std::string reference(const Json& offer);
std::string title(const Json& offer);
std::string description(const Json& offer);
// "jornada", "viajes", or empty when the offer is a single trip.
std::string workType(const Json& offer);
// Runs of a "viajes" offer; a missing count reads as 1 everywhere.
std::int64_t runCount(const Json& offer);
// Day key of the work, as sent.
std::string serviceDate(const Json& offer);
// Clock times "HH:MM" as sent; none when missing or null.
std::optional<std::string> startTime(const Json& offer);
std::optional<std::string> endTime(const Json& offer);
std::string origin(const Json& offer);
std::string destination(const Json& offer);
// The route as the service resolved it; an empty object when missing.
const Json& routeData(const Json& offer);
// Names of the resolved places: none when the place is not an object, empty
// text when it is one without a name.
std::optional<std::string> routeOriginName(const Json& offer);
std::optional<std::string> routeDestinationName(const Json& offer);
std::optional<std::string> routeParkingName(const Json& offer);
// Day of unloading and its time, from the resolved route.
std::optional<std::string> deliveryDate(const Json& offer);
std::optional<std::string> deliveryTime(const Json& offer);
// The total price in cents; none when missing or not a sane amount.
std::optional<std::int64_t> priceCents(const Json& offer);
std::optional<ServiceTime> scheduledAt(const Json& offer);
std::optional<double> distanceKm(const Json& offer);
// Acceptance and return are refused only by an exact false.
bool canAccept(const Json& offer);
bool canReturn(const Json& offer);
std::optional<ServiceTime> returnBefore(const Json& offer);
std::string audience(const Json& offer);
bool forContractorsOnly(const Json& offer);  // `audience` is "contractors"

// Accepted extras.
bool completed(const Json& offer);  // exactly true
bool counted(const Json& offer);    // false only when exactly false
std::string driverName(const Json& offer);
std::string plate(const Json& offer);

}  // namespace korvelan::records::offer
