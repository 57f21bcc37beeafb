#pragma once
// A transport job (`TripRecord`) and its stops (`StopRecord`), as the trip
// reads, lists and planning replies send them, with the deposit part that
// the day boards read (`DepositRecord`).
#include "application/records/record_values.h"

namespace korvelan::records::trip {

std::string id(const Json& trip);
std::string reference(const Json& trip);
// All references; when the list is missing, the single `reference` (none
// when that is empty too).
std::vector<std::string> references(const Json& trip);
// The service alone sets the status. The detail page and the action sheet
// take a missing one as "scheduled", the boards as none of the known ones.
std::string status(const Json& trip, std::string_view fallback = {});
std::optional<ServiceTime> scheduledAt(const Json& trip);
std::string origin(const Json& trip);
std::string destination(const Json& trip);
std::optional<ServiceTime> loadingAt(const Json& trip);
std::optional<ServiceTime> unloadingAt(const Json& trip);
// The member doing the trip; empty when unassigned (null or missing).
std::string assignedMemberId(const Json& trip);
std::string assignedMemberRole(const Json& trip);
std::string trailerPlate(const Json& trip);
std::optional<double> cargoWeightKg(const Json& trip);
// The place in the driver's day order, only when sent as a number.
std::optional<double> workOrder(const Json& trip);
std::string activityKind(const Json& trip);
// Tri-state on purpose: only an explicit false makes an empty movement.
std::optional<bool> countsAsFreight(const Json& trip);
// Day keys of the trip's activity, as sent.
std::vector<std::string> activityDates(const Json& trip);
std::optional<ServiceTime> closedAt(const Json& trip);
// The trailer deposit, or nullptr.
const Json* deposit(const Json& trip);
// The stops that are objects, in the order sent.
std::vector<const Json*> stops(const Json& trip);
std::string closingNote(const Json& trip);
std::string cancellationReason(const Json& trip);
// The extra-work offer the trip carries, or nullptr.
const Json* extraWork(const Json& trip);
bool extraTimePending(const Json& trip);

}  // namespace korvelan::records::trip

namespace korvelan::records::stop {

std::string id(const Json& stop);
// "load", "unload" or "other"; a missing kind counts as "other".
std::string kind(const Json& stop);
bool isLoad(const Json& stop);
// Position within the trip; 0 when missing.
std::int64_t order(const Json& stop);
std::string place(const Json& stop);
std::string businessName(const Json& stop);
std::string businessTaxId(const Json& stop);
std::optional<Coordinate> position(const Json& stop);
std::optional<ServiceTime> appointmentAt(const Json& stop);
std::string reference(const Json& stop);
std::string dock(const Json& stop);
std::string notes(const Json& stop);
std::string warehousePhone(const Json& stop);

enum class Progress { Arrived, Started, Finished };
// Whether the mark is recorded: present and not null, readable or not.
bool recorded(const Json& stop, Progress mark);
// A stop is reached once any of its marks is recorded.
bool reached(const Json& stop);
std::optional<ServiceTime> progressAt(const Json& stop, Progress mark);

// Whole minutes; 0 when missing.
std::int64_t lateMinutes(const Json& stop);
std::int64_t waitingMinutes(const Json& stop);

// An automatic detection at the place: the detected area and when.
struct Detection {
    std::string title;
    std::optional<ServiceTime> at;
};
enum class Geofence { SiteEnter, SiteExit, DockEnter, DockExit };
std::optional<Detection> detection(const Json& stop, Geofence which);

// A refused delivery is active only when its `active` is exactly true.
bool deliveryRefused(const Json& stop);

}  // namespace korvelan::records::stop

namespace korvelan::records::deposit {

std::string tripId(const Json& deposit);
// "en_route" or "stored" as sent; empty when missing.
std::string state(const Json& deposit);
std::optional<ServiceTime> storedAt(const Json& deposit);
std::string parkingName(const Json& deposit);

}  // namespace korvelan::records::deposit

// The `transport` object of a trip's schedule report (`TransportSchedule`):
// the stages a transport went through, with the times recorded at each.
namespace korvelan::records::transport_schedule {

std::string reference(const Json& transport);
std::optional<std::string> driverName(const Json& transport);
std::optional<std::string> plate(const Json& transport);
std::optional<std::string> trailerPlate(const Json& transport);
// The stages that are objects, in the order sent.
std::vector<const Json*> stages(const Json& transport);

}  // namespace korvelan::records::transport_schedule

namespace korvelan::records::schedule_stage {

// "origin", "load", "storage", "pickup", "unload", "destination" or another
// value as sent; empty when missing.
std::string stageKind(const Json& stage);
bool declaredOnly(const Json& stage);
// The underlying stop kind as sent.
std::string kind(const Json& stage);
std::optional<std::string> parkingName(const Json& stage);
std::optional<std::string> businessName(const Json& stage);
std::optional<std::string> place(const Json& stage);
// The first of the parking, business and place that names something.
std::string placeName(const Json& stage);
std::optional<std::string> dock(const Json& stage);
std::optional<std::string> driverName(const Json& stage);
std::optional<std::string> plate(const Json& stage);

enum class Moment { Arrived, Started, Finished, Stored, Collected };
// The timestamp as sent (null when missing), for the card's own time text.
Json moment(const Json& stage, Moment which);
// Present: there and not null.
bool hasMoment(const Json& stage, Moment which);

}  // namespace korvelan::records::schedule_stage
