#pragma once
// The rules of a member profile's day of trips: which trips are today's,
// upcoming or in the member's working order, the numbers they carry, the
// stops a trip card shows and the texts of its status and times.
#include <QDate>
#include <QString>
#include <vector>

#include "application/app/workdays/driver_journey_cards.h"
#include "application/core/json_value.h"

namespace korvelan::profile_trips {

using StopsByTrip = dayboard::StopsByTrip;

struct TripLists {
    // Today's board by the profile order.
    std::vector<const Json*> today;
    // Upcoming assigned trips that are not today's, by plan.
    std::vector<const Json*> upcoming;
    // Today's active freight trips: the order a move changes.
    std::vector<const Json*> order;
    // Today's active trips, empty movements included, in the same order.
    std::vector<const Json*> active;
};
TripLists tripLists(const std::vector<Json>& trips, const StopsByTrip& stops, const QDate& today);

// The number of each trip of `today`: the freight trips counted from the
// start of the list, that trip included; 0 for an empty movement.
std::vector<int> tripNumbers(const std::vector<const Json*>& today, const StopsByTrip& stops);

bool finishedTrip(const Json& trip);
bool freightTrip(const Json& trip, const StopsByTrip& stops);

// A trip card's stops: the loaded ones, else a load and an unload made from
// the trip; a segment that ended with the trailer in a depot keeps only its
// finished stops and ends at the depot.
Json shownStops(const Json& trip, const StopsByTrip& stops);

QString statusLabel(const QString& status);
// Local "HH:mm" of a service time; "—" when missing or unreadable.
QString hour(const Json* value);

}  // namespace korvelan::profile_trips
