#pragma once
// Which trips a day's board shows, which are upcoming, and the order of the
// trips of a day, as the day board and the member profile list them.
#include <QDate>
#include <vector>

#include "application/core/json_value.h"

namespace korvelan {

// "open", "closed", "cancelled" or "transferred".
bool isFinishedBoardTrip(const Json& trip);

// Whether the trip stands on the board of `day` (a local calendar day). A
// finished trip stands on the days of its recorded activity (its activity
// dates, closing, its own trailer deposit, its stop progress), or on its
// planned day when none is recorded; an unfinished one from its planned day
// on, and always while "in_progress" or when it has no readable plan.
bool belongsToDailyBoard(const Json& trip, const QDate& day);

// A "scheduled" or "paused" trip planned for a day after `day`.
bool isUpcomingAssignedTrip(const Json& trip, const QDate& day);

// Negative when `a` is planned before `b`, positive when after, 0 when at
// the same instant. Its callers sort upcoming trips, whose plan is readable;
// a trip without one sorts after those with one rather than failing.
int compareScheduledTrips(const Json& a, const Json& b);

// The day order: unfinished trips by their place in the driver's order when
// either has one (a missing place after every real one), then in progress,
// scheduled (and any other unfinished status), paused, finished; then the
// earlier plan; last the ids. Negative when `a` comes first.
int compareProfileTrips(const Json& a, const Json& b);

// Sorts by compareProfileTrips, reading every trip once instead of at each
// comparison (the boards sort every few seconds).
void sortProfileTrips(std::vector<const Json*>& trips);

}  // namespace korvelan
