#pragma once
// One reading of the company's trips and their stops' progress for every
// view that summarises them: the drivers' day boards, the daily board of
// traffic, the work calendar's days, the simulated trucks. Each view asks
// here instead of reading statuses and dates on its own, so that all of
// them tell the same trip under way, the same trips done and the same day.
#include <QDate>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing::trip_views {

// The local day of a time member of `object`; none when missing or unreadable.
std::optional<QDate> localDay(const Json& object, const char* key);

bool finished(const std::string& status);
bool active(const std::string& status);
bool emptyMovement(const Json& trip);

// The local days on which the trip's activity was recorded: its stops'
// progress, its activity dates and its closing.
std::vector<QDate> activityDays(const Json& trip);
bool activityOn(const Json& trip, const QDate& day);

// Whether the trip is on the day board of `day`, as the client's board rule
// has it: finished trips on the days of their activity (else their planned
// day), unfinished ones from their planned day on, one under way always.
bool onBoard(const Json& trip, const QDate& day);

// The member's trip under way (status "in_progress"), or none. A driver
// works one trip at a time.
const Json* underWay(const Json& trips, const std::string& memberId);

// The stop being worked: the first stop not finished whose arrival is
// recorded; none when the truck is between stops.
const Json* stopAt(const Json& trip);

// What a trip's trailer carries as its stops tell it: once its loading is
// done and while an unload is left, the goods for that unload (an object with
// `unloading_company`, `trip_destination`, `trip_id` and `trip_reference`);
// none otherwise.
Json cargoOf(const Json& trip);
// Whether the trip has unloaded all it carried: it has unload stops and each
// is finished.
bool unloaded(const Json& trip);

// The freight trips of a member's day as the daily board counts them.
struct DayCounts {
    int completed = 0;   // all stops done ("open") or closed
    int inProgress = 0;  // under way
    int pending = 0;     // still to start
    int paused = 0;
};
DayCounts countsOf(const Json& trips, const std::string& memberId, const QDate& day);

}  // namespace korvelan::testing::trip_views
