/*
 * Decides which trips a day's board lists, which count as upcoming, and in what order they stand.
 * The functions keep no state and read the trip's Json through the record accessors. The status
 * first splits finished trips from unfinished ones, and both the day test and the ordering rest on
 * that split. For sorting, each trip is reduced to an OrderKey and compareKeys settles each pair.
 */
#include "application/app/trips/board_visibility.h"

#include <algorithm>
#include <optional>
#include <string>

#include "application/app/trips/trip_time.h"
#include "application/app/trips/trip_work_order.h"
#include "application/records/trip.h"

namespace korvelan {

namespace {

namespace trip = records::trip;
namespace stop = records::stop;

// A trip without a place in the order comes after every real place.
constexpr double kNoWorkOrder = 1'000'000'000'000.0;

// The match is exact, so an empty or unknown status counts as unfinished: it then stays on the
// board from its planned day on and ranks with "scheduled".
bool finishedStatus(const std::string& status) {
    return status == "open" || status == "closed" || status == "cancelled" || status == "transferred";
}

int statusRank(const std::string& status) {
    if (status == "in_progress") return 0;
    if (status == "paused") return 2;
    if (finishedStatus(status)) return 3;
    return 1;
}

template <typename T>
int threeWay(const T& a, const T& b) {
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;
}

// What the day order reads of a trip, read once.
struct OrderKey {
    bool finished = false;
    std::optional<double> workOrder;
    int rank = 1;
    std::optional<ServiceTime> scheduled;
    std::string id;

    explicit OrderKey(const Json& t) {
        const std::string status = trip::status(t);
        finished = finishedStatus(status);
        workOrder = trip::workOrder(t);
        rank = statusRank(status);
        scheduled = trip::scheduledAt(t);
        id = trip::id(t);
    }
};

// The first difference decides. A paused trip at place 3 precedes one in progress without a place,
// since 3 is below kNoWorkOrder; if neither has a place, rank decides and the trip in progress
// leads.
int compareKeys(const OrderKey& a, const OrderKey& b) {
    if (!a.finished && !b.finished && (a.workOrder || b.workOrder)) {
        if (const int c = threeWay(a.workOrder.value_or(kNoWorkOrder), b.workOrder.value_or(kNoWorkOrder))) return c;
    }
    if (const int c = threeWay(a.rank, b.rank)) return c;
    // With one plan missing the ids decide, which can form a circle: "a" at 10:00, "b" without a
    // plan and "c" at 09:00 give a before b, b before c, yet c before a.
    if (a.scheduled && b.scheduled) {
        if (const int c = threeWay(*a.scheduled, *b.scheduled)) return c;
    }
    return threeWay(a.id, b.id);
}

bool onDay(const std::optional<ServiceTime>& time, const QDate& day) { return time && localDate(*time) == day; }

}  // namespace

bool isFinishedBoardTrip(const Json& t) { return finishedStatus(trip::status(t)); }

bool belongsToDailyBoard(const Json& t, const QDate& day) {
    const std::optional<ServiceTime> scheduled = trip::scheduledAt(t);
    const std::string status = trip::status(t);
    if (finishedStatus(status)) {
        // The days of recorded activity; they decide as soon as there is one.
        bool anyActivity = false;
        const std::vector<std::string> activityDates = trip::activityDates(t);
        if (!activityDates.empty()) {
            anyActivity = true;
            const std::string key = workDay(day).toStdString();
            if (std::find(activityDates.begin(), activityDates.end(), key) != activityDates.end()) return true;
        }
        // Sets anyActivity even when the day does not match, which rules out the planned day
        // below. A trip planned for the 4th and closed on the 5th, with no other activity, stands
        // on the 5th only.
        const auto counts = [&](const std::optional<ServiceTime>& time) {
            if (!time) return false;
            anyActivity = true;
            return localDate(*time) == day;
        };
        if (counts(trip::closedAt(t))) return true;
        if (const Json* deposit = trip::deposit(t)) {
            const std::string owner = records::deposit::tripId(*deposit);
            // Only the trip's own deposit: a deposit of another leg says
            // nothing about this one's days.
            if (!owner.empty() && owner == trip::id(t) && counts(records::deposit::storedAt(*deposit))) return true;
        }
        for (const Json* s : trip::stops(t)) {
            for (const stop::Progress mark :
                 {stop::Progress::Arrived, stop::Progress::Started, stop::Progress::Finished}) {
                if (counts(stop::progressAt(*s, mark))) return true;
            }
        }
        if (anyActivity) return false;
        return onDay(scheduled, day);
    }
    // An overdue trip is carried along: planned for the 3rd and still unfinished, it shows on the
    // 3rd, 4th and later days, but not on the 2nd.
    if (status == "in_progress" || !scheduled) return true;
    return localDate(*scheduled) <= day;
}

// For "scheduled" and "paused" trips this is the exact opposite of belongsToDailyBoard, so such a
// trip is in one of the two lists and not in both.
bool isUpcomingAssignedTrip(const Json& t, const QDate& day) {
    const std::optional<ServiceTime> scheduled = trip::scheduledAt(t);
    if (!scheduled || localDate(*scheduled) <= day) return false;
    const std::string status = trip::status(t);
    return status == "scheduled" || status == "paused";
}

int compareScheduledTrips(const Json& a, const Json& b) {
    const std::optional<ServiceTime> first = trip::scheduledAt(a);
    const std::optional<ServiceTime> second = trip::scheduledAt(b);
    if (first && second) return threeWay(*first, *second);
    // False sorts before true, so the trip that has a plan comes first; two without one compare
    // equal.
    return threeWay(!first, !second);
}

int compareProfileTrips(const Json& a, const Json& b) { return compareKeys(OrderKey(a), OrderKey(b)); }

void sortProfileTrips(std::vector<const Json*>& trips) {
    // Stable and merge-based: with unreadable plans among equal places and
    // ranks the order is not a strict weak one (times decide some pairs, ids
    // others), which std::sort may answer by reading past the range.
    std::vector<std::pair<OrderKey, const Json*>> keyed;
    keyed.reserve(trips.size());
    for (const Json* t : trips) keyed.emplace_back(OrderKey(*t), t);
    // Trips that compare equal keep the order they came in. Only the pointers are rearranged, and
    // none may be null.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compareKeys(a.first, b.first) < 0; });
    for (std::size_t i = 0; i < keyed.size(); ++i) trips[i] = keyed[i].second;
}

}  // namespace korvelan
