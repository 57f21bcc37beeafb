#pragma once
// The one rule by which every trip list tells empty-trailer movements from
// freight trips, and the freight numbering of a day's list.
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "application/core/json_value.h"

namespace korvelan {

// `stops` are the trip's stop objects (non-objects are skipped).
bool isEmptyTrailerMovement(const Json& trip, const std::vector<const Json*>& stops = {});
bool isEmptyTrailerMovement(const Json& trip, const Json& stops);

// Among the trips at positions 0 to `index`, how many are freight trips, each
// judged with its stops from `stopsByTripId` (none when absent): the 1-based
// freight number of the trip at `index` when it is one.
int freightOrder(const std::vector<const Json*>& trips, std::size_t index,
                 const std::map<std::string, Json>& stopsByTripId);

}  // namespace korvelan
