/*
 * Names the members of the trip, stop, deposit and schedule JSON in one place, so that pages ask
 * for a meaning and not for a key. Nearly all accessors pass one key to a shared reader, which
 * settles what a missing or wrong value gives. The functions returning pointers hand out parts of
 * the record they were given, so the record has to outlive them. Marks, detections and moments are
 * chosen by an enum, which a small helper in each namespace turns into the key.
 */
#include "application/records/trip.h"

namespace korvelan::records::trip {

std::string id(const Json& trip) { return readId(trip, "id"); }

std::string reference(const Json& trip) { return readText(trip, "reference"); }

// A list that was sent is final, even an empty one: `references` [] beside `reference` "A1" gives
// no references. The single one counts only when the list is missing or is not an array.
std::vector<std::string> references(const Json& trip) {
    const Json* list = jsonMember(trip, "references");
    if (list && list->is_array()) return readTexts(trip, "references");
    std::string single = reference(trip);
    if (single.empty()) return {};
    return {std::move(single)};
}

std::string status(const Json& trip, std::string_view fallback) { return readText(trip, "status", fallback); }

std::optional<ServiceTime> scheduledAt(const Json& trip) { return readTime(trip, "scheduled_at"); }

std::string origin(const Json& trip) { return readText(trip, "origin"); }

std::string destination(const Json& trip) { return readText(trip, "destination"); }

std::optional<ServiceTime> loadingAt(const Json& trip) { return readTime(trip, "loading_at"); }

std::optional<ServiceTime> unloadingAt(const Json& trip) { return readTime(trip, "unloading_at"); }

std::string assignedMemberId(const Json& trip) { return readId(trip, "assigned_member_id"); }

std::string assignedMemberRole(const Json& trip) { return readText(trip, "assigned_member_role"); }

std::string trailerPlate(const Json& trip) { return readText(trip, "trailer_plate"); }

std::optional<double> cargoWeightKg(const Json& trip) { return readNumber(trip, "cargo_weight_kg"); }

// Checks the type itself because readNumber would also take numeric text; "3" sent as text gives
// no place in the order.
std::optional<double> workOrder(const Json& trip) {
    const Json* v = jsonMember(trip, "work_order");
    return v && v->is_number() ? jsonDouble(*v) : std::nullopt;
}

std::string activityKind(const Json& trip) { return readText(trip, "activity_kind"); }

// Callers have to keep none apart from false; folding the two together would turn a trip without
// the member into an empty movement.
std::optional<bool> countsAsFreight(const Json& trip) { return readOptionalBool(trip, "counts_as_freight"); }

std::vector<std::string> activityDates(const Json& trip) { return readTexts(trip, "activity_dates"); }

std::optional<ServiceTime> closedAt(const Json& trip) { return readTime(trip, "closed_at"); }

const Json* deposit(const Json& trip) { return readObject(trip, "deposit"); }

std::vector<const Json*> stops(const Json& trip) { return readObjects(trip, "stops"); }

std::string closingNote(const Json& trip) { return readText(trip, "closing_note"); }

std::string cancellationReason(const Json& trip) { return readText(trip, "cancellation_reason"); }

const Json* extraWork(const Json& trip) { return readObject(trip, "extra_work"); }

// Only the boolean true counts, so a missing member or the text "true" reads as not pending.
bool extraTimePending(const Json& trip) { return isTrue(trip, "extra_time_pending"); }

}  // namespace korvelan::records::trip

namespace korvelan::records::stop {

namespace {
// recorded and progressAt both take their key from here, so the two questions about a mark look at
// the same member. The empty key is left for a value that is none of the enumerators.
std::string_view markKey(Progress mark) {
    switch (mark) {
    case Progress::Arrived:
        return "arrived_at";
    case Progress::Started:
        return "started_at";
    case Progress::Finished:
        return "finished_at";
    }
    return {};
}

// These keys are looked up inside the stop's `gps_automation` object, not on the stop itself.
std::string_view geofenceKey(Geofence which) {
    switch (which) {
    case Geofence::SiteEnter:
        return "site_enter";
    case Geofence::SiteExit:
        return "site_exit";
    case Geofence::DockEnter:
        return "dock_enter";
    case Geofence::DockExit:
        return "dock_exit";
    }
    return {};
}
}  // namespace

std::string id(const Json& stop) { return readId(stop, "id"); }

std::string kind(const Json& stop) { return readText(stop, "kind", "other"); }

// Goes through kind(), so a stop without a kind is "other" and not a load.
bool isLoad(const Json& stop) { return kind(stop) == "load"; }

// A missing order cannot be told from a sent 0, so stops without one tie with a stop that really
// has 0.
std::int64_t order(const Json& stop) { return readWhole(stop, "order").value_or(0); }

std::string place(const Json& stop) { return readText(stop, "place"); }

std::string businessName(const Json& stop) { return readText(stop, "business_name"); }

std::string businessTaxId(const Json& stop) { return readText(stop, "business_tax_id"); }

// `lat` and `lng` are members of the stop itself, which is why the whole stop is passed on.
std::optional<Coordinate> position(const Json& stop) { return coordinate(stop); }

std::optional<ServiceTime> appointmentAt(const Json& stop) { return readTime(stop, "appointment_at"); }

std::string reference(const Json& stop) { return readText(stop, "reference"); }

std::string dock(const Json& stop) { return readText(stop, "dock"); }

std::string notes(const Json& stop) { return readText(stop, "notes"); }

std::string warehousePhone(const Json& stop) { return readText(stop, "warehouse_phone"); }

// Asks only whether something is there. An `arrived_at` holding the number 5 is recorded, while
// progressAt gives no time for it because readTime takes text only.
bool recorded(const Json& stop, Progress mark) {
    const Json* v = jsonMember(stop, markKey(mark));
    return v && !v->is_null();
}

// The marks are not required in order: a stop with nothing but `finished_at` is reached as well.
bool reached(const Json& stop) {
    return recorded(stop, Progress::Arrived) || recorded(stop, Progress::Started) || recorded(stop, Progress::Finished);
}

std::optional<ServiceTime> progressAt(const Json& stop, Progress mark) { return readTime(stop, markKey(mark)); }

std::int64_t lateMinutes(const Json& stop) { return readWhole(stop, "late_minutes").value_or(0); }

std::int64_t waitingMinutes(const Json& stop) { return readWhole(stop, "waiting_minutes").value_or(0); }

// Needs two nested objects, `gps_automation` and the entry in it, and gives none when either is
// missing. An entry whose `at` cannot be read is still a detection, only without a time.
std::optional<Detection> detection(const Json& stop, Geofence which) {
    const Json* automation = readObject(stop, "gps_automation");
    const Json* entry = automation ? readObject(*automation, geofenceKey(which)) : nullptr;
    if (!entry) return std::nullopt;
    return Detection{readText(*entry, "title"), readTime(*entry, "at")};
}

// The refusal object alone is not enough; one that is there with `active` false or missing means
// the delivery is not refused now.
bool deliveryRefused(const Json& stop) {
    const Json* refusal = readObject(stop, "delivery_refusal");
    return refusal && isTrue(*refusal, "active");
}

}  // namespace korvelan::records::stop

namespace korvelan::records::deposit {

std::string tripId(const Json& deposit) { return readId(deposit, "trip_id"); }

std::string state(const Json& deposit) { return readText(deposit, "state"); }

std::optional<ServiceTime> storedAt(const Json& deposit) { return readTime(deposit, "stored_at"); }

std::string parkingName(const Json& deposit) { return readText(deposit, "parking_name"); }

}  // namespace korvelan::records::deposit

namespace korvelan::records::transport_schedule {

std::string reference(const Json& transport) { return readText(transport, "reference"); }

std::optional<std::string> driverName(const Json& transport) { return readOptionalText(transport, "driver_name"); }

std::optional<std::string> plate(const Json& transport) { return readOptionalText(transport, "plate"); }

// Optional, unlike the trip's own trailerPlate, so that the report can tell a plate that was not
// sent from one sent as empty text.
std::optional<std::string> trailerPlate(const Json& transport) { return readOptionalText(transport, "trailer_plate"); }

std::vector<const Json*> stages(const Json& transport) { return readObjects(transport, "stages"); }

}  // namespace korvelan::records::transport_schedule

namespace korvelan::records::schedule_stage {

namespace {
// The first three keys are the same as for a stop's marks; `stored_at` and `collected_at` are
// added for the trailer's storage and pickup.
std::string_view momentKey(Moment which) {
    switch (which) {
    case Moment::Arrived:
        return "arrived_at";
    case Moment::Started:
        return "started_at";
    case Moment::Finished:
        return "finished_at";
    case Moment::Stored:
        return "stored_at";
    case Moment::Collected:
        return "collected_at";
    }
    return {};
}
}  // namespace

std::string stageKind(const Json& stage) { return readText(stage, "stage_kind"); }

bool declaredOnly(const Json& stage) { return isTrue(stage, "declared_only"); }

std::string kind(const Json& stage) { return readText(stage, "kind"); }

std::optional<std::string> parkingName(const Json& stage) { return readOptionalText(stage, "parking_name"); }

std::optional<std::string> businessName(const Json& stage) { return readOptionalText(stage, "business_name"); }

std::optional<std::string> place(const Json& stage) { return readOptionalText(stage, "place"); }

// Tries the names in a fixed order: parking, business, place. With a parking name of " " and a
// business name of "Norte" it gives "Norte". The chosen name is returned as sent, with the blanks
// around it, and the result is empty when none of the three says anything.
std::string placeName(const Json& stage) {
    for (const auto& name : {parkingName(stage), businessName(stage), place(stage)}) {
        // A blank name names nothing; the next one may.
        if (name && name->find_first_not_of(" \t\r\n") != std::string::npos) return *name;
    }
    return {};
}

std::optional<std::string> dock(const Json& stage) { return readOptionalText(stage, "dock"); }

std::optional<std::string> driverName(const Json& stage) { return readOptionalText(stage, "driver_name"); }

std::optional<std::string> plate(const Json& stage) { return readOptionalText(stage, "plate"); }

// Returns a copy, so the value stays usable after the report is gone. A missing member and an
// explicit null both come out as null; hasMoment answers false for both.
Json moment(const Json& stage, Moment which) {
    const Json* value = jsonMember(stage, momentKey(which));
    return value ? *value : Json(nullptr);
}

// The same test as a stop's recorded(): a value that cannot be read as a time still counts as
// present.
bool hasMoment(const Json& stage, Moment which) {
    const Json* value = jsonMember(stage, momentKey(which));
    return value && !value->is_null();
}

}  // namespace korvelan::records::schedule_stage
