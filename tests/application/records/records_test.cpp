// Every sample reply under data/ is read through every accessor of its
// record kind, and the outputs are compared with the stored expectation
// beside it (data/<kind>.expected.json). Run with
// KORVELAN_REWRITE_RECORD_EXPECTATIONS=1 to write the current outputs instead;
// a rewrite is reviewed like code before it is committed.
#include <gtest/gtest.h>

#include "application/records/company.h"
#include "application/records/fleet_vehicle.h"
#include "application/records/member.h"
#include "application/records/membership.h"
#include "application/records/notification.h"
#include "application/records/offer.h"
#include "application/records/trip.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <map>

using namespace korvelan;
using namespace korvelan::records;

namespace {

using Accessor = std::function<Json(const Json&)>;
using Accessors = std::vector<std::pair<std::string, Accessor>>;

// The moment against which time-dependent accessors are asked.
const ServiceTime kNow = *parseServiceTime(u"2024-03-01T12:00:00Z");

// Accessor results as JSON: times in their UTC form, absent values as null.
Json out(const std::string& text);
// These overloads stand ahead of the optional template on purpose. When the template calls
// out(*value), a plain type such as bool or std::string brings no namespace of its own to search,
// so just the overloads declared above the template are found. An overload declared further down
// would not be found for an optional of its type.
Json out(bool flag);
// Integers have to arrive as exactly std::int64_t. A plain int or a std::size_t converts equally
// well to bool, std::int64_t and double, so the call would be ambiguous; callers cast first, as
// trafficWaits does in motionAccessors.
Json out(std::int64_t number);
Json out(double number);
Json out(ServiceTime time);
Json out(const Coordinate& c);
Json out(const TimedCoordinate& c);
template <typename T>
Json out(const std::optional<T>& value) {
    // The test is for presence, not truth, so an optional holding false, 0 or an empty text keeps
    // that value in the output and stays distinct from null.
    return value ? out(*value) : Json();
}
// The text becomes a JSON string as it stands and is not parsed, so a text reading "null" or "5"
// stays a text. A bare const char* would not land here: its built-in conversion to bool beats the
// one to std::string, so the output would be true.
Json out(const std::string& text) { return text; }
Json out(bool flag) { return flag; }
Json out(std::int64_t number) { return number; }
// An integer and a floating-point number of equal value compare equal in JSON, so an accessor that
// moves from 5 to 5.0 still matches its stored output.
Json out(double number) { return number; }
// Times are compared as text, so a change in formatUtcTime shows up in the time outputs of the
// records even when the accessors themselves are unchanged.
Json out(ServiceTime time) { return stdText(formatUtcTime(time)); }
// A brace list whose entries are all pairs starting with a text is built as an object, not as an
// array of arrays. Keep each entry in the form of a key and a value, or the output changes shape.
Json out(const Coordinate& c) { return Json{{"lat", c.lat}, {"lng", c.lng}}; }
Json out(const TimedCoordinate& c) { return Json{{"position", out(c.position)}, {"at", out(c.at)}}; }
Json out(const std::vector<std::string>& texts) {
    // Starting from an explicit array makes an empty list come out as [] and not as null, which
    // stands for an absent value.
    Json list = Json::array();
    for (const auto& t : texts) list.push_back(t);
    return list;
}

// Runs one accessor set over one record and gives an object with one entry per accessor name.
// Names must be unique within a set: a second entry of the same name would replace the first one's
// result, and that accessor would drop out of the comparison unnoticed.
Json applyAll(const Accessors& accessors, const Json& record) {
    Json result = Json::object();
    // An exception from an accessor is not caught here. It leaves the whole test, so the remaining
    // records and kinds are not compared in that run.
    for (const auto& [name, accessor] : accessors) result[name] = accessor(record);
    return result;
}

// Gives one output object per record, in the order of the list, so a changed order of stops or
// trail points counts as a difference. The pointers are followed without a check: they must not be
// null, and the records they point to must outlive the call.
Json applyEach(const Accessors& accessors, const std::vector<const Json*>& records) {
    Json list = Json::array();
    for (const Json* record : records) list.push_back(applyAll(accessors, *record));
    return list;
}

// A missing nested record becomes null, while one that is present but empty becomes an object
// holding what each accessor gives for an empty record. The stored outputs can therefore tell the
// two cases apart.
Json applyIf(const Accessors& accessors, const Json* record) { return record ? applyAll(accessors, *record) : Json(); }

// This set and those below are built on the first call and live until the program ends. That lets
// one set use another without depending on the order of static initialisation, and lets kinds()
// keep plain pointers to them. This one is reached through the "absence" entry of the member set.
const Accessors& absenceAccessors() {
    static const Accessors a = {
        {"kind", [](const Json& r) { return out(absence::kind(r)); }},
        {"daysRemaining", [](const Json& r) { return out(absence::daysRemaining(r)); }},
    };
    return a;
}

const Accessors& memberAccessors() {
    // The part in parentheses of a name tells which extra argument is passed, so one accessor can
    // appear several times under different keys: accessState is asked with "active" and with an
    // empty value, assignmentsAllowed with true and with false. "muted" gets kNow instead of the
    // clock; otherwise its stored output would go stale as time passes.
    static const Accessors a = {
        {"id", [](const Json& r) { return out(member::id(r)); }},
        {"role", [](const Json& r) { return out(member::role(r)); }},
        {"isTraffic", [](const Json& r) { return out(member::isTraffic(r)); }},
        {"isContractor", [](const Json& r) { return out(member::isContractor(r)); }},
        {"accessState(active)", [](const Json& r) { return out(member::accessState(r, "active")); }},
        {"accessState()", [](const Json& r) { return out(member::accessState(r, {})); }},
        {"fullName(Conductor)", [](const Json& r) { return out(member::fullName(r, "Conductor")); }},
        {"displayName", [](const Json& r) { return out(member::displayName(r)); }},
        {"username", [](const Json& r) { return out(member::username(r)); }},
        {"plate(Sin matrícula)", [](const Json& r) { return out(member::plate(r, "Sin matrícula")); }},
        {"telephone", [](const Json& r) { return out(member::telephone(r)); }},
        {"identityNumber", [](const Json& r) { return out(member::identityNumber(r)); }},
        {"email", [](const Json& r) { return out(member::email(r)); }},
        {"preferredLanguage", [](const Json& r) { return out(member::preferredLanguage(r)); }},
        {"hasProfilePhoto", [](const Json& r) { return out(member::hasProfilePhoto(r)); }},
        {"photoVersion", [](const Json& r) { return out(member::photoVersion(r)); }},
        {"extrasMonthCount", [](const Json& r) { return out(member::extrasMonthCount(r)); }},
        {"mutedUntil", [](const Json& r) { return out(member::mutedUntil(r)); }},
        {"muted", [](const Json& r) { return out(member::muted(r, kNow)); }},
        {"extrasAllowed", [](const Json& r) { return out(member::extrasAllowed(r)); }},
        {"passwordChangeRequired", [](const Json& r) { return out(member::passwordChangeRequired(r)); }},
        {"initialPasswordChangeRequired", [](const Json& r) { return out(member::initialPasswordChangeRequired(r)); }},
        {"documentsApproved", [](const Json& r) { return out(member::documentsApproved(r)); }},
        {"canCreatePins", [](const Json& r) { return out(member::canCreatePins(r)); }},
        {"canEditPins", [](const Json& r) { return out(member::canEditPins(r)); }},
        {"openExtras", [](const Json& r) { return out(member::openExtras(r)); }},
        {"assignmentsAllowed(true)", [](const Json& r) { return out(member::assignmentsAllowed(r, true)); }},
        {"assignmentsAllowed(false)", [](const Json& r) { return out(member::assignmentsAllowed(r, false)); }},
        {"absence", [](const Json& r) { return applyIf(absenceAccessors(), member::absence(r)); }},
    };
    return a;
}

// Serves the company samples directly and also the company nested in a sign-in reply, so a new
// entry here changes the stored outputs of both kinds.
const Accessors& companyAccessors() {
    static const Accessors a = {
        {"id", [](const Json& r) { return out(company::id(r)); }},
        {"name(Korvelan)", [](const Json& r) { return out(company::name(r, "Korvelan")); }},
        {"code", [](const Json& r) { return out(company::code(r)); }},
    };
    return a;
}

// A sign-in reply: its tokens and maps, and the root's reading of them.
const Accessors& sessionAccessors() {
    // The accessors differ in what they take: tokens, membership and company are read from the
    // whole reply, while the needs... checks and offlineShiftMemberId get the "membership" map
    // that readMap takes out of it. Passing the whole reply to the latter would compile just as
    // well, since both are Json.
    static const Accessors a = {
        {"accessToken", [](const Json& r) { return out(membership::accessToken(r)); }},
        {"refreshToken", [](const Json& r) { return out(membership::refreshToken(r)); }},
        {"hasMembership", [](const Json& r) { return out(membership::membership(r) != nullptr); }},
        {"hasCompany", [](const Json& r) { return out(membership::company(r) != nullptr); }},
        {"identity",
         [](const Json& r) {
             // Joins the company part and the member part with a colon, the same shape as the
             // shell identity "c-1:m-drv1" in the root's tests. Neither pointer is checked first,
             // so a sample without a company or a membership also runs identityPart on null.
             return out(membership::identityPart(membership::company(r)) + ":" +
                        membership::identityPart(membership::membership(r)));
         }},
        {"needsInitialPasswordChange",
         [](const Json& r) { return out(membership::needsInitialPasswordChange(readMap(r, "membership"))); }},
        {"needsContractorOnboarding",
         [](const Json& r) { return out(membership::needsContractorOnboarding(readMap(r, "membership"))); }},
        {"offlineShiftMemberId",
         [](const Json& r) { return out(membership::offlineShiftMemberId(readMap(r, "membership"))); }},
        {"profileRole",
         [](const Json& r) {
             // The profile is put together from two parts of the reply, the membership and
             // "own_profile", and is then read with an ordinary member accessor. Of the combined
             // profile just the role is compared here.
             return out(member::role(membership::profile(readMap(r, "membership"), jsonMember(r, "own_profile"))));
         }},
        {"company", [](const Json& r) { return applyIf(companyAccessors(), membership::company(r)); }},
    };
    return a;
}

const Accessors& stopAccessors() {
    using stop::Geofence;
    using stop::Progress;
    // Being static is what lets the accessors below use this helper without capturing it; as an
    // ordinary local it would have to be captured by each of them.
    static const auto detection = [](const Json& r, Geofence which) {
        // The result may be absent, which gives null for that geofence. When it is present, the
        // title goes in as it is and the time passes through out, so it takes the same UTC form as
        // the other times.
        const auto d = stop::detection(r, which);
        return d ? Json{{"title", d->title}, {"at", out(d->at)}} : Json();
    };
    // Each progress step is asked in two ways, once through recorded and once through progressAt.
    // A change that makes the two disagree about a step therefore shows in the stored output. The
    // geofence entries go through the helper above, because a detection has two fields and no
    // overload of out.
    static const Accessors a = {
        {"id", [](const Json& r) { return out(stop::id(r)); }},
        {"kind", [](const Json& r) { return out(stop::kind(r)); }},
        {"isLoad", [](const Json& r) { return out(stop::isLoad(r)); }},
        {"order", [](const Json& r) { return out(stop::order(r)); }},
        {"place", [](const Json& r) { return out(stop::place(r)); }},
        {"businessName", [](const Json& r) { return out(stop::businessName(r)); }},
        {"businessTaxId", [](const Json& r) { return out(stop::businessTaxId(r)); }},
        {"position", [](const Json& r) { return out(stop::position(r)); }},
        {"appointmentAt", [](const Json& r) { return out(stop::appointmentAt(r)); }},
        {"reference", [](const Json& r) { return out(stop::reference(r)); }},
        {"dock", [](const Json& r) { return out(stop::dock(r)); }},
        {"notes", [](const Json& r) { return out(stop::notes(r)); }},
        {"warehousePhone", [](const Json& r) { return out(stop::warehousePhone(r)); }},
        {"recorded(arrived)", [](const Json& r) { return out(stop::recorded(r, Progress::Arrived)); }},
        {"recorded(started)", [](const Json& r) { return out(stop::recorded(r, Progress::Started)); }},
        {"recorded(finished)", [](const Json& r) { return out(stop::recorded(r, Progress::Finished)); }},
        {"reached", [](const Json& r) { return out(stop::reached(r)); }},
        {"arrivedAt", [](const Json& r) { return out(stop::progressAt(r, Progress::Arrived)); }},
        {"startedAt", [](const Json& r) { return out(stop::progressAt(r, Progress::Started)); }},
        {"finishedAt", [](const Json& r) { return out(stop::progressAt(r, Progress::Finished)); }},
        {"lateMinutes", [](const Json& r) { return out(stop::lateMinutes(r)); }},
        {"waitingMinutes", [](const Json& r) { return out(stop::waitingMinutes(r)); }},
        {"siteEnter", [](const Json& r) { return detection(r, Geofence::SiteEnter); }},
        {"siteExit", [](const Json& r) { return detection(r, Geofence::SiteExit); }},
        {"dockEnter", [](const Json& r) { return detection(r, Geofence::DockEnter); }},
        {"dockExit", [](const Json& r) { return detection(r, Geofence::DockExit); }},
        {"deliveryRefused", [](const Json& r) { return out(stop::deliveryRefused(r)); }},
    };
    return a;
}

// Deposits have no sample file of their own. They are covered through the "deposit" entry of the
// trip set, so a new deposit case has to be added as a trip sample.
const Accessors& depositAccessors() {
    static const Accessors a = {
        {"tripId", [](const Json& r) { return out(deposit::tripId(r)); }},
        {"state", [](const Json& r) { return out(deposit::state(r)); }},
        {"storedAt", [](const Json& r) { return out(deposit::storedAt(r)); }},
        {"parkingName", [](const Json& r) { return out(deposit::parkingName(r)); }},
    };
    return a;
}

// Used for the offer samples and again for the extra work nested in a trip. Adding or renaming an
// entry therefore changes the trip outputs too, wherever a sample has extra work.
const Accessors& offerAccessors() {
    static const Accessors a = {
        {"id", [](const Json& r) { return out(offer::id(r)); }},
        {"reference", [](const Json& r) { return out(offer::reference(r)); }},
        {"title", [](const Json& r) { return out(offer::title(r)); }},
        {"description", [](const Json& r) { return out(offer::description(r)); }},
        {"workType", [](const Json& r) { return out(offer::workType(r)); }},
        {"runCount", [](const Json& r) { return out(offer::runCount(r)); }},
        {"serviceDate", [](const Json& r) { return out(offer::serviceDate(r)); }},
        {"startTime", [](const Json& r) { return out(offer::startTime(r)); }},
        {"endTime", [](const Json& r) { return out(offer::endTime(r)); }},
        {"origin", [](const Json& r) { return out(offer::origin(r)); }},
        {"destination", [](const Json& r) { return out(offer::destination(r)); }},
        {"routeOriginName", [](const Json& r) { return out(offer::routeOriginName(r)); }},
        {"routeDestinationName", [](const Json& r) { return out(offer::routeDestinationName(r)); }},
        {"routeParkingName", [](const Json& r) { return out(offer::routeParkingName(r)); }},
        {"deliveryDate", [](const Json& r) { return out(offer::deliveryDate(r)); }},
        {"deliveryTime", [](const Json& r) { return out(offer::deliveryTime(r)); }},
        {"priceCents", [](const Json& r) { return out(offer::priceCents(r)); }},
        {"scheduledAt", [](const Json& r) { return out(offer::scheduledAt(r)); }},
        {"distanceKm", [](const Json& r) { return out(offer::distanceKm(r)); }},
        {"canAccept", [](const Json& r) { return out(offer::canAccept(r)); }},
        {"canReturn", [](const Json& r) { return out(offer::canReturn(r)); }},
        {"returnBefore", [](const Json& r) { return out(offer::returnBefore(r)); }},
        {"audience", [](const Json& r) { return out(offer::audience(r)); }},
        {"forContractorsOnly", [](const Json& r) { return out(offer::forContractorsOnly(r)); }},
        {"completed", [](const Json& r) { return out(offer::completed(r)); }},
        {"counted", [](const Json& r) { return out(offer::counted(r)); }},
        {"driverName", [](const Json& r) { return out(offer::driverName(r)); }},
        {"plate", [](const Json& r) { return out(offer::plate(r)); }},
    };
    return a;
}

const Accessors& tripAccessors() {
    // Status is asked twice, once with the default second argument and once with "scheduled", so a
    // change to the default shows by itself. The last three entries go down into nested records:
    // deposit and extra work give null when the trip has none, and stops give a list with one
    // object per stop.
    static const Accessors a = {
        {"id", [](const Json& r) { return out(trip::id(r)); }},
        {"reference", [](const Json& r) { return out(trip::reference(r)); }},
        {"references", [](const Json& r) { return out(trip::references(r)); }},
        {"status()", [](const Json& r) { return out(trip::status(r)); }},
        {"status(scheduled)", [](const Json& r) { return out(trip::status(r, "scheduled")); }},
        {"scheduledAt", [](const Json& r) { return out(trip::scheduledAt(r)); }},
        {"origin", [](const Json& r) { return out(trip::origin(r)); }},
        {"destination", [](const Json& r) { return out(trip::destination(r)); }},
        {"loadingAt", [](const Json& r) { return out(trip::loadingAt(r)); }},
        {"unloadingAt", [](const Json& r) { return out(trip::unloadingAt(r)); }},
        {"assignedMemberId", [](const Json& r) { return out(trip::assignedMemberId(r)); }},
        {"assignedMemberRole", [](const Json& r) { return out(trip::assignedMemberRole(r)); }},
        {"trailerPlate", [](const Json& r) { return out(trip::trailerPlate(r)); }},
        {"cargoWeightKg", [](const Json& r) { return out(trip::cargoWeightKg(r)); }},
        {"workOrder", [](const Json& r) { return out(trip::workOrder(r)); }},
        {"activityKind", [](const Json& r) { return out(trip::activityKind(r)); }},
        {"countsAsFreight", [](const Json& r) { return out(trip::countsAsFreight(r)); }},
        {"activityDates", [](const Json& r) { return out(trip::activityDates(r)); }},
        {"closedAt", [](const Json& r) { return out(trip::closedAt(r)); }},
        {"closingNote", [](const Json& r) { return out(trip::closingNote(r)); }},
        {"cancellationReason", [](const Json& r) { return out(trip::cancellationReason(r)); }},
        {"extraTimePending", [](const Json& r) { return out(trip::extraTimePending(r)); }},
        {"deposit", [](const Json& r) { return applyIf(depositAccessors(), trip::deposit(r)); }},
        {"extraWork", [](const Json& r) { return applyIf(offerAccessors(), trip::extraWork(r)); }},
        {"stops", [](const Json& r) { return applyEach(stopAccessors(), trip::stops(r)); }},
    };
    return a;
}

// The road trail and the live positions of a vehicle's motion are both read with this set, so the
// points of the two lists have the same output form.
const Accessors& trailPointAccessors() {
    static const Accessors a = {
        {"position", [](const Json& r) { return out(trail_point::position(r)); }},
        {"at", [](const Json& r) { return out(trail_point::at(r)); }},
        {"breakBefore", [](const Json& r) { return out(trail_point::breakBefore(r)); }},
        {"congested", [](const Json& r) { return out(trail_point::congested(r)); }},
        {"slowed", [](const Json& r) { return out(trail_point::slowed(r)); }},
    };
    return a;
}

const Accessors& motionAccessors() {
    // For trafficWaits just the number of waits is compared; a change inside a wait that leaves
    // the count alone does not show. The cast is needed because size() is unsigned and fits none
    // of the number overloads of out better than the others.
    static const Accessors a = {
        {"roadPosition", [](const Json& r) { return out(motion::roadPosition(r)); }},
        {"hasRoadPosition", [](const Json& r) { return out(motion::hasRoadPosition(r)); }},
        {"positionSource", [](const Json& r) { return out(motion::positionSource(r)); }},
        {"fromLiveGps", [](const Json& r) { return out(motion::fromLiveGps(r)); }},
        {"stale", [](const Json& r) { return out(motion::stale(r)); }},
        {"inTraffic", [](const Json& r) { return out(motion::inTraffic(r)); }},
        {"inFacilityZone", [](const Json& r) { return out(motion::inFacilityZone(r)); }},
        {"speedKmh", [](const Json& r) { return out(motion::speedKmh(r)); }},
        {"roadTrail", [](const Json& r) { return applyEach(trailPointAccessors(), motion::roadTrail(r)); }},
        {"livePositions", [](const Json& r) { return applyEach(trailPointAccessors(), motion::livePositions(r)); }},
        {"trafficWaits", [](const Json& r) { return out(static_cast<std::int64_t>(motion::trafficWaits(r).size())); }},
    };
    return a;
}

// Reached through "facilityPresence" of the fleet set. It shares the presence namespace with the
// parking set below, but the two are applied to different nested records.
const Accessors& facilityAccessors() {
    static const Accessors a = {
        {"role", [](const Json& r) { return out(presence::role(r)); }},
        {"companyName", [](const Json& r) { return out(presence::companyName(r)); }},
    };
    return a;
}

// Reached through "parkingPresence" of the fleet set, which gives null when the vehicle has no
// such record, so these four accessors do not run at all in that case.
const Accessors& parkingAccessors() {
    static const Accessors a = {
        {"status", [](const Json& r) { return out(presence::status(r)); }},
        {"parkingName", [](const Json& r) { return out(presence::parkingName(r)); }},
        {"stale", [](const Json& r) { return out(presence::stale(r)); }},
        {"label", [](const Json& r) { return out(presence::label(r)); }},
    };
    return a;
}

// Live rows and catalogue entries share most keys; both files use one set.
const Accessors& fleetAccessors() {
    // Motion is applied without a null case, unlike the two presences: its output is an object for
    // a row of either file, even where the row says nothing about motion. Because both files use
    // this set, a new entry changes the stored outputs of both.
    static const Accessors a = {
        {"shiftId", [](const Json& r) { return out(fleet::shiftId(r)); }},
        {"shiftIdText", [](const Json& r) { return out(fleet::shiftIdText(r)); }},
        {"memberId", [](const Json& r) { return out(fleet::memberId(r)); }},
        {"id", [](const Json& r) { return out(fleet::id(r)); }},
        {"truckId", [](const Json& r) { return out(fleet::truckId(r)); }},
        {"vehicleId", [](const Json& r) { return out(fleet::vehicleId(r)); }},
        {"ended", [](const Json& r) { return out(fleet::ended(r)); }},
        {"running", [](const Json& r) { return out(fleet::running(r)); }},
        {"plate", [](const Json& r) { return out(fleet::plate(r)); }},
        {"driverName(Sin conductor)", [](const Json& r) { return out(fleet::driverName(r, "Sin conductor")); }},
        {"trailerPlate", [](const Json& r) { return out(fleet::trailerPlate(r)); }},
        {"lastPosition", [](const Json& r) { return out(fleet::lastPosition(r)); }},
        {"lastPositionShiftId", [](const Json& r) { return out(fleet::lastPositionShiftId(r)); }},
        {"vehicleVersion", [](const Json& r) { return out(fleet::vehicleVersion(r)); }},
        {"finishedAt", [](const Json& r) { return out(fleet::finishedAt(r)); }},
        {"operational", [](const Json& r) { return out(fleet::operational(r)); }},
        {"motion", [](const Json& r) { return applyAll(motionAccessors(), fleet::motion(r)); }},
        {"facilityPresence", [](const Json& r) { return applyIf(facilityAccessors(), fleet::facilityPresence(r)); }},
        {"parkingPresence", [](const Json& r) { return applyIf(parkingAccessors(), fleet::parkingPresence(r)); }},
    };
    return a;
}

// Applied to the items of a notification page. There is no sample file for a single notification,
// so its cases belong inside a page sample.
const Accessors& notificationAccessors() {
    static const Accessors a = {
        {"id", [](const Json& r) { return out(notification::id(r)); }},
        {"kind", [](const Json& r) { return out(notification::kind(r)); }},
        {"title", [](const Json& r) { return out(notification::title(r)); }},
        {"read", [](const Json& r) { return out(notification::read(r)); }},
        {"createdAt", [](const Json& r) { return out(notification::createdAt(r)); }},
        {"targetId", [](const Json& r) { return out(notification::targetId(r)); }},
        {"conversationId", [](const Json& r) { return out(notification::conversationId(r)); }},
        {"senderId", [](const Json& r) { return out(notification::senderId(r)); }},
        {"messageId", [](const Json& r) { return out(notification::messageId(r)); }},
        {"vacationRequestId", [](const Json& r) { return out(notification::vacationRequestId(r)); }},
    };
    return a;
}

const Accessors& notificationPageAccessors() {
    static const Accessors a = {
        {"items",
         [](const Json& r) {
             // The list itself may be absent, which is a different outcome from an empty list: the
             // first is written as the text "bad reply", the second as []. Keeping the result in a
             // local also keeps the list alive while applyEach walks it.
             const auto items = notification_page::items(r);
             return items ? applyEach(notificationAccessors(), *items) : Json("bad reply");
         }},
        {"nextCursor", [](const Json& r) { return out(notification_page::nextCursor(r)); }},
        {"unreadCount", [](const Json& r) { return out(notification_page::unreadCount(r)); }},
    };
    return a;
}

const Accessors& activityCountsAccessors() {
    static const Accessors a = {
        {"incidents", [](const Json& r) { return out(activity_counts::incidents(r)); }},
        {"notifications", [](const Json& r) { return out(activity_counts::notifications(r)); }},
        {"chat", [](const Json& r) { return out(activity_counts::chat(r)); }},
        {"incidentsByTrip",
         [](const Json& r) {
             // The map starts as an explicit object so that a reply without counts per trip gives
             // {} and not null. The counts are put in directly under their trip, without going
             // through out.
             Json map = Json::object();
             for (const auto& [trip, count] : activity_counts::incidentsByTrip(r)) map[trip] = count;
             return map;
         }},
    };
    return a;
}

const Accessors& scheduleStageAccessors() {
    namespace s = schedule_stage;
    using M = schedule_stage::Moment;
    // The accessors can name s and M without a capture because a namespace alias and a type alias
    // are names known to the compiler, not variables. A helper variable would have to be static
    // instead, as in the stop set.
    static const Accessors a = {
        {"stageKind", [](const Json& r) { return out(s::stageKind(r)); }},
        {"declaredOnly", [](const Json& r) { return out(s::declaredOnly(r)); }},
        {"kind", [](const Json& r) { return out(s::kind(r)); }},
        {"parkingName", [](const Json& r) { return out(s::parkingName(r)); }},
        {"businessName", [](const Json& r) { return out(s::businessName(r)); }},
        {"place", [](const Json& r) { return out(s::place(r)); }},
        {"placeName", [](const Json& r) { return out(s::placeName(r)); }},
        {"dock", [](const Json& r) { return out(s::dock(r)); }},
        {"driverName", [](const Json& r) { return out(s::driverName(r)); }},
        {"plate", [](const Json& r) { return out(s::plate(r)); }},
        {"moments",
         [](const Json& r) {
             // A moment the stage does not have gets no key at all, instead of a null. A stage
             // that has just arrived and finished gives an object with those two keys.
             Json moments = Json::object();
             // The names here become the keys in the stored output. A new value of Moment has to
             // be added to this list by hand; nothing in the test notices if it is left out.
             const std::pair<const char*, M> all[] = {{"arrived", M::Arrived},
                                                      {"started", M::Started},
                                                      {"finished", M::Finished},
                                                      {"stored", M::Stored},
                                                      {"collected", M::Collected}};
             for (const auto& [name, which] : all) {
                 // The moment is stored just as the accessor returns it and does not pass through
                 // out, so it is not brought into the UTC form used for other times.
                 if (s::hasMoment(r, which)) moments[name] = s::moment(r, which);
             }
             return moments;
         }},
    };
    return a;
}

const Accessors& transportScheduleAccessors() {
    namespace t = transport_schedule;
    // The top level describes the transport and "stages" lists its stages in order. Driver name
    // and plate appear on both levels because they are read separately from the schedule and from
    // each stage.
    static const Accessors a = {
        {"reference", [](const Json& r) { return out(t::reference(r)); }},
        {"driverName", [](const Json& r) { return out(t::driverName(r)); }},
        {"plate", [](const Json& r) { return out(t::plate(r)); }},
        {"trailerPlate", [](const Json& r) { return out(t::trailerPlate(r)); }},
        {"stages", [](const Json& r) { return applyEach(scheduleStageAccessors(), t::stages(r)); }},
    };
    return a;
}

// Each sample file data/<kind>.json is a list of records of that kind.
const std::map<std::string, const Accessors*>& kinds() {
    // A key is the stem of two file names, the samples and the stored outputs, as well as the name
    // shown in a failure. To add a kind, add its set here and its sample file, then run once in
    // rewrite mode to create the expectation. Without the sample file the first test ends with an
    // exception.
    static const std::map<std::string, const Accessors*> k = {
        {"member", &memberAccessors()},
        {"session", &sessionAccessors()},
        {"company", &companyAccessors()},
        {"trip", &tripAccessors()},
        {"fleet_vehicles", &fleetAccessors()},
        {"fleet_catalog", &fleetAccessors()},
        {"notification_page", &notificationPageAccessors()},
        {"activity_counts", &activityCountsAccessors()},
        {"offer", &offerAccessors()},
        {"transport_schedule", &transportScheduleAccessors()},
    };
    return k;
}

// The directory macro must expand to a string literal, because it is joined with "/" at compile
// time; a variable or a call in its place would not compile.
QString dataPath(const QString& name) { return QStringLiteral(KORVELAN_RECORDS_DATA_DIR "/") + name; }

// Throws when the file can't be opened, instead of using an ASSERT, because those macros work just
// in functions that return void. The exception ends the test that asked for the file.
Json readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + stdText(path));
    // The bytes are held in a local because the view passed to the parser points into them; a view
    // of a temporary would dangle. The explicit size means the parser does not depend on a
    // terminating zero.
    const QByteArray bytes = file.readAll();
    return parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// The value is read as a number, and an unset or non-numeric variable counts as 0. Setting it to
// "true" or "yes" therefore leaves the test in its comparing mode.
bool rewriting() { return qEnvironmentVariableIntValue("KORVELAN_REWRITE_RECORD_EXPECTATIONS") == 1; }

}  // namespace

// For each kind, reads the samples, runs the kind's accessors over them and then either stores the
// outputs or compares them. A failed ASSERT leaves the whole test, so kinds later in the map are
// not looked at in that run, while a failed comparison of one record lets the rest go on.
TEST(RecordAccessors, EverySampleGivesItsStoredOutputs) {
    for (const auto& [kind, accessors] : kinds()) {
        SCOPED_TRACE(kind);
        const Json samples = readJsonFile(dataPath(qText(kind) + ".json"));
        // The check matters because looping over a JSON object is also allowed and would take its
        // values for records.
        ASSERT_TRUE(samples.is_array());
        Json outputs = Json::array();
        for (const Json& sample : samples) {
            Json output = Json::object();
            // The case name is put in first and travels with the output, so a failure can name the
            // sample. The update below would overwrite it if a set had an accessor called "case";
            // no set has one, and none should get one.
            output["case"] = readText(sample, "_case");
            output.update(applyAll(*accessors, sample));
            outputs.push_back(std::move(output));
        }
        const QString expectedPath = dataPath(qText(kind) + ".expected.json");
        if (rewriting()) {
            QFile file(expectedPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray::fromStdString(outputs.dump(2, ' ', false) + "\n"));
            // A rewriting run skips the comparison, so its passing says nothing about whether the
            // outputs changed; that shows in the difference of the files.
            continue;
        }
        const Json expected = readJsonFile(expectedPath);
        // This has to be an ASSERT: the loop below uses one index for both lists, and reading a
        // constant JSON array past its end is undefined.
        ASSERT_EQ(expected.size(), outputs.size()) << "samples and stored outputs differ in number";
        // Records are paired by position, not by case name, so swapping two samples without
        // rewriting the expectation fails both. If a stored isLoad of true is now false, the
        // message holds a replace of /isLoad with the value false; the old value has to be looked
        // up in the expectation file.
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            // The patch from the stored output to the current one says what changed, without the whole record.
            EXPECT_TRUE(outputs[i] == expected[i])
                << "case \"" << readText(outputs[i], "case") << "\": " << Json::diff(expected[i], outputs[i]).dump();
        }
    }
}

// Checks the opposite direction of the test above: that one fails when a listed kind lacks its
// files, this one when a file belongs to no listed kind and would otherwise lie there without
// being read.
TEST(RecordAccessors, EverySampleFileHasItsKind) {
    const QStringList files = QDir(QStringLiteral(KORVELAN_RECORDS_DATA_DIR)).entryList({QStringLiteral("*.json")});
    // A missing or empty directory gives an empty list, and without this check the loop would pass
    // without having looked at anything.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        QString kind = file;
        // The numbers are the lengths of the two endings: ".expected.json" has 14 characters and
        // ".json" has 5, so "trip.expected.json" and "trip.json" both leave "trip". The longer
        // ending has to be tested first, since such a file also ends in ".json" and would
        // otherwise leave "trip.expected".
        kind.chop(file.endsWith(QStringLiteral(".expected.json")) ? 14 : 5);
        // An EXPECT and not an ASSERT, so one run names all the stray files.
        EXPECT_TRUE(kinds().count(stdText(kind))) << stdText(file) << " names no record kind";
    }
}
