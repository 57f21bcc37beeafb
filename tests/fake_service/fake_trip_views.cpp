/*
 * Answers questions about a trip held as JSON: which local days it touched, whether it belongs on
 * a day's board, which stop is being worked, what is loaded, and how a member's day adds up. The
 * day questions rest on localDay, which activityDays collects from and onBoard and countsOf build
 * on; the stop questions walk the stops array in its stored order. Pointers returned here lead
 * into the caller's JSON, so they last while that JSON stays unchanged.
 */
#include "tests/fake_service/fake_trip_views.h"

#include <QDateTime>
#include <algorithm>

#include "tests/fake_service/fake_records.h"

namespace korvelan::testing::trip_views {

namespace {

bool has(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && !found->is_null();
}

// A shared empty array stands in for missing or non-array stops, so a reference can be returned
// and stopAt's pointers lead into the trip itself, not into a copy.
const Json& stopsOf(const Json& trip) {
    static const Json none = Json::array();
    const auto found = trip.find("stops");
    return found != trip.end() && found->is_array() ? *found : none;
}

}  // namespace

std::optional<QDate> localDay(const Json& object, const char* key) {
    const std::string value = memberText(object, key);
    if (value.empty()) return std::nullopt;
    // The day is taken after converting to local time: 22:30Z in a UTC+2 zone belongs to the next
    // day.
    const QDateTime moment = QDateTime::fromString(QString::fromStdString(value), Qt::ISODate);
    if (!moment.isValid()) return std::nullopt;
    return moment.toLocalTime().date();
}

// The status in_depot is neither in this list nor in active's.
bool finished(const std::string& status) {
    return status == "open" || status == "closed" || status == "cancelled" || status == "transferred";
}

bool active(const std::string& status) {
    return status == "scheduled" || status == "in_progress" || status == "paused";
}

bool emptyMovement(const Json& trip) {
    if (memberText(trip, "activity_kind") == "empty_trailer_movement") return true;
    const auto freight = trip.find("counts_as_freight");
    return freight != trip.end() && freight->is_boolean() && !freight->get<bool>();
}

std::vector<QDate> activityDays(const Json& trip) {
    // Days may repeat and are unsorted; the callers here test membership.
    std::vector<QDate> days;
    for (const Json& entry : trip.value("activity_dates", Json::array())) {
        if (!entry.is_string()) continue;
        const QDate day = QDate::fromString(QString::fromStdString(entry.get<std::string>()), Qt::ISODate);
        if (day.isValid()) days.push_back(day);
    }
    if (const auto closed = localDay(trip, "closed_at")) days.push_back(*closed);
    for (const Json& stop : stopsOf(trip)) {
        for (const char* key : {"arrived_at", "started_at", "finished_at"}) {
            if (const auto at = localDay(stop, key)) days.push_back(*at);
        }
    }
    return days;
}

bool activityOn(const Json& trip, const QDate& day) {
    const std::vector<QDate> days = activityDays(trip);
    return std::find(days.begin(), days.end(), day) != days.end();
}

bool onBoard(const Json& trip, const QDate& day) {
    const std::string status = memberText(trip, "status");
    const std::optional<QDate> scheduled = localDay(trip, "scheduled_at");
    if (finished(status)) {
        const std::vector<QDate> days = activityDays(trip);
        if (!days.empty()) return std::find(days.begin(), days.end(), day) != days.end();
        // A cancelled trip with no recorded activity falls back to its planned day; with no
        // planned day either, the comparison is false.
        return scheduled == day;
    }
    if (status == "in_progress" || !scheduled) return true;
    return *scheduled <= day;
}

const Json* underWay(const Json& trips, const std::string& memberId) {
    for (const Json& t : trips) {
        if (memberText(t, "assigned_member_id") == memberId && memberText(t, "status") == "in_progress") return &t;
    }
    return nullptr;
}

const Json* stopAt(const Json& trip) {
    for (const Json& stop : stopsOf(trip)) {
        if (has(stop, "finished_at")) continue;
        // The first unfinished stop decides: if it has no arrival the search ends, without looking
        // at later stops.
        return has(stop, "arrived_at") ? &stop : nullptr;
    }
    return nullptr;
}

Json cargoOf(const Json& trip) {
    bool loadedOnce = false;
    for (const Json& stop : stopsOf(trip)) {
        const std::string kind = memberText(stop, "kind");
        if (kind == "load" && has(stop, "finished_at")) loadedOnce = true;
        if (kind != "unload" || has(stop, "finished_at") || !loadedOnce) continue;
        std::string place = memberText(stop, "place");
        if (place.empty()) place = memberText(trip, "destination");
        return Json{{"unloading_company", memberText(stop, "business_name")},
                    {"trip_destination", place},
                    {"trip_id", trip.value("id", Json())},
                    {"trip_reference", trip.value("reference", Json())}};
    }
    // This becomes a JSON null, not a pointer.
    return nullptr;
}

bool unloaded(const Json& trip) {
    bool any = false;
    for (const Json& stop : stopsOf(trip)) {
        if (memberText(stop, "kind") != "unload") continue;
        if (!has(stop, "finished_at")) return false;
        any = true;
    }
    return any;
}

DayCounts countsOf(const Json& trips, const std::string& memberId, const QDate& day) {
    DayCounts counts;
    for (const Json& t : trips) {
        if (memberText(t, "assigned_member_id") != memberId || emptyMovement(t) || !onBoard(t, day)) continue;
        // With the demo trips, m-drv1 gets one in each count for today; cancelled, transferred and
        // in_depot trips add to none.
        const std::string status = memberText(t, "status");
        if (status == "open" || status == "closed") ++counts.completed;
        else if (status == "in_progress") ++counts.inProgress;
        else if (status == "paused") ++counts.paused;
        else if (status == "scheduled") ++counts.pending;
    }
    return counts;
}

}  // namespace korvelan::testing::trip_views
