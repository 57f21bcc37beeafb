/*
 * Turns trip records into what a member's day view prints: ordered lists, freight numbers, card
 * stops and short texts. tripLists hands out pointers into the caller's vector, so that vector
 * must stay alive and unchanged for as long as the lists are used. Its today list is what
 * tripNumbers takes, and the numbers come back by position, so the two must be read in the same
 * order. The functions keep nothing between calls.
 */
#include "application/app/people/profile_trips.h"

#include <QDateTime>
#include <algorithm>

#include "application/app/trailers/deposit_records.h"
#include "application/app/trips/board_visibility.h"
#include "application/app/trips/trip_work_order.h"
#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/records/trip.h"

namespace korvelan::profile_trips {

namespace {

// A JSON null counts as absent here, so callers have one pointer to test for both cases.
const Json* value(const Json& object, const char* key) {
    const Json* found = object.is_object() ? jsonMember(object, key) : nullptr;
    return found && !found->is_null() ? found : nullptr;
}

QString text(const Json& object, const char* key) {
    const Json* found = value(object, key);
    return found ? qText(jsonText(*found)) : QString();
}

}  // namespace

bool finishedTrip(const Json& trip) { return isFinishedBoardTrip(trip); }

bool freightTrip(const Json& trip, const StopsByTrip& stops) { return dayboard::isFreight(trip, stops); }

TripLists tripLists(const std::vector<Json>& trips, const StopsByTrip& stops, const QDate& today) {
    TripLists lists;
    for (const Json& trip : trips) {
        const bool isToday = belongsToDailyBoard(trip, today);
        // The today test comes first and excludes the other, so a trip that meets both tests lands
        // in today alone.
        if (isToday) lists.today.push_back(&trip);
        else if (isUpcomingAssignedTrip(trip, today)) lists.upcoming.push_back(&trip);
    }
    sortProfileTrips(lists.today);
    // Stable, so trips that compare equal by schedule keep the order they had in the input.
    std::stable_sort(lists.upcoming.begin(), lists.upcoming.end(),
                     [](const Json* a, const Json* b) { return compareScheduledTrips(*a, *b) < 0; });
    // Must run after the sort above: active and order take over the sequence of today instead of
    // being sorted themselves.
    for (const Json* trip : lists.today) {
        if (!activeWorkTrip(*trip)) continue;
        lists.active.push_back(trip);
        if (freightTrip(*trip, stops)) lists.order.push_back(trip);
    }
    return lists;
}

std::vector<int> tripNumbers(const std::vector<const Json*>& today, const StopsByTrip& stops) {
    std::vector<int> numbers;
    numbers.reserve(today.size());
    int count = 0;
    for (const Json* trip : today) {
        const bool freight = freightTrip(*trip, stops);
        if (freight) ++count;
        // A freight trip, an empty movement and another freight trip give 1, 0, 2: the empty one
        // takes no number and leaves no gap.
        numbers.push_back(freight ? count : 0);
    }
    return numbers;
}

Json shownStops(const Json& trip, const StopsByTrip& stops) {
    Json shown = dayboard::stopsOf(stops, trip);
    // Without stored stops the card still gets a load and an unload. These carry no finished_at,
    // so for a deposited segment the filter below drops both and leaves the depot alone.
    if (!shown.is_array() || shown.empty()) {
        const Json* loading = value(trip, "loading_at");
        // The planned time stands in when the trip has no loading time of its own.
        if (!loading) loading = value(trip, "scheduled_at");
        const Json* unloading = value(trip, "unloading_at");
        shown = Json::array();
        shown.push_back(Json{{"kind", "load"},
                             {"place", value(trip, "origin") ? *value(trip, "origin") : Json(nullptr)},
                             {"appointment_at", loading ? *loading : Json(nullptr)}});
        shown.push_back(Json{{"kind", "unload"},
                             {"place", value(trip, "destination") ? *value(trip, "destination") : Json(nullptr)},
                             {"appointment_at", unloading ? *unloading : Json(nullptr)}});
    }
    if (!driverSegmentDeposited(trip)) return shown;
    Json kept = Json::array();
    for (const Json& stop : shown) {
        if (value(stop, "finished_at")) kept.push_back(stop);
    }
    const Json* deposit = value(trip, "deposit");
    // A named local, because held is a reference and needs an object that lives until the return.
    const Json empty = Json::object();
    const Json& held = deposit && deposit->is_object() ? *deposit : empty;
    const Json* stored = value(held, "stored_at");
    kept.push_back(Json{
        {"kind", "other"},
        {"business_name", korvelan::tr("Remolque en depósito").toStdString()},
        {"place", (text(held, "parking_name") + QStringLiteral(" · ") + text(held, "parking_address")).toStdString()},
        {"appointment_at", stored ? *stored : Json(nullptr)},
        {"finished_at", stored ? *stored : Json(nullptr)}});
    return kept;
}

// A status that matches none of the cases, an empty one included, reads as pending.
QString statusLabel(const QString& status) {
    if (status == QLatin1String("scheduled")) return korvelan::tr("Programado");
    if (status == QLatin1String("in_progress")) return korvelan::tr("En curso");
    if (status == QLatin1String("open")) return korvelan::tr("Completado");
    if (status == QLatin1String("paused")) return korvelan::tr("En pausa");
    if (status == QLatin1String("closed")) return korvelan::tr("Cerrado");
    if (status == QLatin1String("cancelled")) return korvelan::tr("Cancelado");
    if (status == QLatin1String("transferred")) return korvelan::tr("Transporte continuado");
    return korvelan::tr("Pendiente");
}

QString hour(const Json* time) {
    if (!time || time->is_null()) return QStringLiteral("—");
    const std::optional<ServiceTime> parsed = parseServiceTime(qText(jsonText(*time)));
    if (!parsed) return QStringLiteral("—");
    // Service times are finer than milliseconds, while QDateTime counts milliseconds since the
    // epoch, so the value is converted before the local time is taken.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm"));
}

}  // namespace korvelan::profile_trips
