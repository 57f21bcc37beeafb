// A driver's own trailers as the service tells them: where GPS places the
// driver (the stop of his trip under way that he works; else conductor1 at
// Parking Legazpi, conductor2 at the roadside with a recent position, the
// self-employed driver at a customer's site that wants a dock), the coupled
// trailer from the trailer ledger, and the inventory's trailers offered for
// pickup there. A take and a drop change the ledger, the inventory and the
// roadside list; a loaded trailer taken brings its trip to the driver; a
// driver who pulls a trailer drops it before he takes another; a roadside
// drop is answered once per request id, so a resent one does not leave the
// trailer twice.
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"
#include "tests/fake_service/fake_trip_views.h"

namespace korvelan::testing {

namespace {

// Where the demo places a driver who works no stop, with the place's own
// coordinates (the roadside: his last good GPS fix).
struct Spot {
    const char* kind;  // "parking", "site" or "roadside"
    // Compared with a row's parking_pin_id in standsAt; empty for the roadside, which is no
    // registered place.
    const char* pin;
    const char* name;
    const char* address;
    double lat;
    double lng;
};

// Consulted only when the driver has no stop to work. A member who is not listed then has no
// whereabouts at all, and nothing can be taken or dropped there.
const std::map<std::string, Spot> kSpots = {
    {"m-drv1", {"parking", "pin-7", "Parking Legazpi", "Paseo de la Chopera 2, Madrid", 40.3920, -3.6950}},
    {"m-drv2", {"roadside", "", "", "", 40.39874, -3.68712}},
    {"m-ctr", {"site", "pin-8", "Cliente Arganzuela", "Paseo de las Acacias 45, Madrid", 40.4030, -3.7050}},
};

// What the trailer handlers remember between requests. The handlers share one instance, so the
// counters run across all drivers.
struct MeTrailerState {
    std::map<std::string, Json> roadsideDrops;  // reply by request id
    // The number inside the position id. Each roadside drop raises it, which makes ids handed out
    // earlier stale.
    int position = 1;
    // Numbers both the roadside rows and the inventory rows made by drops, so one number is not
    // used twice between them.
    int nextRow = 1;
    int nextTrip = 1;
};

// The Z is quoted as literal text, which is right only because the time is already UTC. Passing
// midnight moves the date: 4 hours after 22:30 is 02:30 the next day.
std::string utcAfter(int hours) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(hours * 3600)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"))
        .toStdString();
}

// Where the loaded trailers of the demo inventory that name no trip go.
const std::map<std::string, std::pair<const char*, const char*>> kDestinations = {
    {"R-4101-LGZ", {"Distribuciones Turia", "Calle del Puerto 12, Valencia"}},
    {"R-4102-LGZ", {"Conservas Segura", "Avenida de la Libertad 8, Murcia"}},
    {"R-4103-LGZ", {"Frutas Levante", ""}},
    {"R-4104-LGZ", {"Logística Centro", "Calle de la Industria 40, Getafe"}},
};

// The parking whose trailers a driver sees without being there.
constexpr const char* kSeenPin = "pin-16";

// The token has to come back as route_token when the trailer is taken, and a route that is not
// available makes the take fail with 409.
Json route(bool available, const char* token, const char* from, const char* to, const char* address) {
    return Json{{"available", available},
                {"token", token},
                {"source", {{"name", from}}},
                {"destination", {{"name", to}, {"address", address}}}};
}

// Automatic trips that two loaded trailers of the demo inventory can start.
Json pickupRoute(const std::string& plate) {
    // Null, the answer for other plates, means that no route has to be confirmed before the
    // trailer is taken.
    if (plate == "R-4101-LGZ")
        return route(true, "route-4101", "Harinas del Ebro", "Distribuciones Turia", "Calle del Puerto 12, Valencia");
    if (plate == "R-4103-LGZ") return route(false, "route-4103", "", "Frutas Levante", "");
    return nullptr;
}

// The company and address a loaded row is loaded for.
std::pair<Json, Json> destinationOf(const Json& row) {
    // The table wins over what the row says. For other plates the company falls back to the trip's
    // destination when the row names none, and the address is that destination too, or null.
    const auto known = kDestinations.find(memberText(row, "trailer_plate"));
    if (known != kDestinations.end()) return {known->second.first, known->second.second};
    return {row.contains("unloading_company") ? row["unloading_company"] : row.value("trip_destination", Json()),
            row.value("trip_destination", Json())};
}

// Builds one entry of the driver's list from an inventory row or a deposit shaped like one. Fields
// the row lacks become null instead of going missing, and the caller decides can_take, since it
// depends on where the driver is.
Json item(const Json& row, bool canTake) {
    const std::string source = memberText(row, "source");
    Json entry{{"source", source},
               {"id", row.value("id", Json())},
               {"trailer_plate", row.value("trailer_plate", Json())},
               {"can_take", canTake},
               {"parking_name", row.value("parking_name", Json())},
               {"dock", row.value("dock", Json())}};
    if (source == "loaded") {
        const auto [destination, address] = destinationOf(row);
        entry["destination"] = destination;
        entry["destination_address"] = address;
    }
    // A null stored_at counts as missing, so the creation time stands in for both cases.
    entry["stored_at"] =
        row.contains("stored_at") && !row["stored_at"].is_null() ? row["stored_at"] : row.value("created_at", Json());
    if (row.contains("load_estimate")) entry["load_estimate"] = row["load_estimate"];
    entry["pickup_route"] = pickupRoute(memberText(row, "trailer_plate"));
    return entry;
}

// A taken trailer keeps its row with "removed" set, so that mark has to be tested here. Having the
// coupled_member_id key at all excludes a row, even with a null value. Each source has one state
// in which it can be taken: "stored" for loaded, "available" for empty.
bool offered(const Json& row) {
    if (row.value("removed", false) || row.contains("coupled_member_id")) return false;
    const std::string source = memberText(row, "source");
    const std::string state = memberText(row, "state");
    return (source == "loaded" && state == "stored") || (source == "empty" && state == "available");
}

// Whether a row stands where the driver is: at the place of that id, or,
// at a stop that is no company place, under the stop's name.
bool standsAt(const Json& row, const Json& at) {
    // Without a known place, or at the roadside, no stored trailer is within reach.
    if (!at.is_object() || memberText(at, "kind") == "roadside") return false;
    const std::string pin = memberText(at, "pin");
    if (!pin.empty()) return memberText(row, "parking_pin_id") == pin;
    // A row that has a pin is not matched by name, even if the names are equal.
    return memberText(row, "parking_pin_id").empty() && memberText(row, "parking_name") == memberText(at, "name");
}

}  // namespace

void FakeKorvelanService::installMeTrailerRoutes() {
    // The handlers outlive this function, so each holds a share of the state; every call of this
    // function starts with a fresh one.
    auto state = std::make_shared<MeTrailerState>();

    // Worked out anew on each call, so the place follows the trip as its stops are worked. A stop
    // of the trip under way comes before the fixed spot, and null means that the place is unknown.
    _whereabouts = [this](const std::string& memberId) -> Json {
        if (const Json* running = trip_views::underWay(trips(), memberId)) {
            if (const Json* stop = trip_views::stopAt(*running)) {
                // The name matters beyond display: a stop has no pin, so standsAt finds its
                // trailers by this name.
                std::string name = memberText(*stop, "business_name");
                if (name.empty()) name = memberText(*stop, "place");
                Json at{{"kind", "stop"},        {"pin", ""},
                        {"name", name},          {"address", memberText(*stop, "place")},
                        {"requires_dock", true}, {"docked", !memberText(*stop, "started_at").empty()}};
                // Coordinates are copied only when they are numbers, so a stop without them leaves
                // the keys out instead of holding null.
                for (const char* key : {"lat", "lng"}) {
                    const auto found = stop->find(key);
                    if (found != stop->end() && found->is_number()) at[key] = *found;
                }
                return at;
            }
        }
        // Also reached when a trip is under way but has no stop to work.
        const auto spot = kSpots.find(memberId);
        if (spot == kSpots.end()) return nullptr;
        const Spot& s = spot->second;
        return Json{{"kind", s.kind},
                    {"pin", s.pin},
                    {"name", s.name},
                    {"address", s.address},
                    {"requires_dock", std::string(s.kind) == "site"},
                    {"lat", s.lat},
                    {"lng", s.lng}};
    };

    // Reads the counter at the time of the call: "pos-1" at first, "pos-2" after one roadside
    // drop.
    const auto positionId = [state] { return "pos-" + std::to_string(state->position); };
    const auto isRoadside = [](const Json& at) { return at.is_object() && memberText(at, "kind") == "roadside"; };
    // Not the plain opposite of isRoadside: for unknown whereabouts, which are null, both are
    // false.
    const auto atPlace = [isRoadside](const Json& at) { return at.is_object() && !isRoadside(at); };

    // A driver pulls one trailer: he drops the one he pulls before he takes another.
    const auto stillCoupled = [this](const QString& me) -> std::optional<FakeReply> {
        // Returns nothing when the driver is free to take a trailer, otherwise a 409 ready to
        // send. The caller has to ask before it changes any record.
        const auto [coupled, load] = _coupledTrailer(me.toStdString());
        (void)load;
        if (coupled.empty()) return std::nullopt;
        Json fields{{"trailer_plate", coupled},
                    {"member_id", me.toStdString()},
                    {"driver_name", member(me).value("full_name", Json())}};
        // The coupling and the trip are added only when there are any, so a client cannot count on
        // those fields.
        const Json coupling = _couplingOf(coupled);
        if (coupling.is_object()) fields["coupling_id"] = coupling["coupling_id"];
        if (const Json* running = trip_views::underWay(trips(), me.toStdString())) {
            fields["trip_id"] = running->value("id", Json());
            fields["trip_reference"] = running->value("reference", Json());
        }
        return codedRefusal(
            409, "trailer_already_coupled",
            QStringLiteral("Deja primero el remolque %1 que llevas enganchado.").arg(QString::fromStdString(coupled)),
            std::move(fields));
    };

    // A loaded trailer picked up brings its trip to the driver who takes it.
    // Goods that no trip of the service names get one: from where the
    // trailer stood to the company they are loaded for, its pickup first.
    // The trip a loaded trailer's goods travel on becomes the driver's, and
    // the trailer he pulls carries them to where that trip unloads.
    const auto giveTrip = [this, state](const Json& row, const std::string& plate, const QString& me) {
        const std::string tripId = memberText(row, "trip_id");
        Json* trip = nullptr;
        // The empty test keeps goods without a trip id from matching a trip that has no id either.
        for (Json& t : trips()) {
            if (!tripId.empty() && memberText(t, "id") == tripId) trip = &t;
        }
        if (!trip) {
            const auto [company, address] = destinationOf(row);
            // One number ties the new trip to its stops: t-rem-1 has s-rem-1-1 and s-rem-1-2.
            const std::string n = std::to_string(state->nextTrip++);
            std::string reference = memberText(row, "trip_reference");
            // Goods without a reference are named after their trailer, for example REM-R-4102-LGZ.
            if (reference.empty()) reference = "REM-" + plate;
            std::string where = memberText(row, "parking_address");
            if (where.empty()) where = memberText(row, "parking_name");
            // The address may be null, and reading that as a string would throw. When it is null
            // or empty, the company's name serves as the destination.
            std::string to = address.is_string() ? address.get<std::string>() : std::string();
            if (to.empty()) to = company.is_string() ? company.get<std::string>() : std::string();
            // Taken once, so that the trip's times and its pickup appointment carry the same text.
            const std::string now = nowText();
            const std::string due = utcAfter(4);
            Json pickup{{"id", "s-rem-" + n + "-1"},
                        {"kind", "load"},
                        {"order", 1},
                        {"reference", "RECOGIDA_REMOLQUE"},
                        {"business_name", row.value("parking_name", Json())},
                        {"place", where},
                        {"appointment_at", now},
                        {"dock", row.value("dock", Json())},
                        {"arrived_at", nullptr},
                        {"started_at", nullptr},
                        {"finished_at", nullptr}};
            Json unload{{"id", "s-rem-" + n + "-2"}, {"kind", "unload"},      {"order", 2},
                        {"business_name", company},  {"place", to},           {"appointment_at", due},
                        {"dock", nullptr},           {"arrived_at", nullptr}, {"started_at", nullptr},
                        {"finished_at", nullptr}};
            trips().push_back(Json{{"id", "t-rem-" + n},
                                   {"status", "scheduled"},
                                   {"assignment_source", "direct"},
                                   {"reference", reference},
                                   {"references", Json::array({reference})},
                                   {"scheduled_at", now},
                                   {"loading_at", now},
                                   {"unloading_at", due},
                                   {"origin", where},
                                   {"destination", to},
                                   {"stops", Json::array({pickup, unload})}});
            // Points at the stored element and not at the local copy, so that the driver, his role
            // and the plate written below end up in the trip list.
            trip = &trips().back();
        }
        (*trip)["assigned_member_id"] = me.toStdString();
        (*trip)["assigned_member_role"] = member(me).value("role", Json());
        (*trip)["trailer_plate"] = plate;
        // Sent for a new trip and for one that already existed, once the trip has its driver.
        notify(me, {{"kind", "trip_assigned"}, {"title", "Nuevo viaje asignado"}, {"target_id", (*trip)["id"]}});
        const auto [destination, address] = destinationOf(row);
        // Records on the trailer what it carries and for which trip. These four keys are the ones
        // the drop handler copies from the cargo to the stored row, so the two lists have to stay
        // in step.
        _loadTrailer(plate, Json{{"unloading_company", destination},
                                 {"trip_destination", address},
                                 {"trip_id", (*trip)["id"]},
                                 {"trip_reference", (*trip)["reference"]}});
    };

    // Builds the list in four passes: trailers where the driver stands, those of the parking seen
    // from afar, those assigned to him in the inventory, and those assigned to him in a trip's
    // deposit. The later passes skip what is already listed.
    addSessionRoute("GET", "/me/trailers", [=, this](const RecordedRequest&, const RouteCaptures&, const QString& me) {
        const Json at = _whereabouts(me.toStdString());
        const auto [plate, load] = _coupledTrailer(me.toStdString());
        Json record{{"shift_active", true}};
        if (atPlace(at)) {
            const bool dock = at.value("requires_dock", false);
            const std::string pin = memberText(at, "pin");
            // At a trip's stop the pin is null and only the name identifies the place.
            record["parking"] = {{"parking_name", at["name"]},
                                 {"parking_pin_id", pin.empty() ? Json(nullptr) : Json(pin)},
                                 {"location_type", dock ? "dock" : "parking"},
                                 {"requires_dock", dock}};
        } else {
            record["parking"] = nullptr;
        }
        // The client sends position_id back with a roadside drop, where it has to match the
        // current one. Anywhere else this is null.
        record["roadside_drop"] =
            isRoadside(at)
                ? Json{{"position_id", positionId()}, {"lat", at["lat"]}, {"lng", at["lng"]}, {"accuracy_m", 7.5}}
                : Json(nullptr);
        record["current"] = plate.empty() ? Json(nullptr) : Json{{"trailer_plate", plate}};
        Json items = Json::array();
        for (const Json& row : *_trailerInventory) {
            if (offered(row) && standsAt(row, at)) items.push_back(item(row, true));
        }
        for (const Json& row : *_trailerInventory) {
            // Skipped when the driver stands at that parking, because the first pass has already
            // listed its trailers as ones he can take.
            if (offered(row) && memberText(row, "parking_pin_id") == kSeenPin && memberText(at, "pin") != kSeenPin)
                items.push_back(item(row, false));
        }
        // What traffic assigned to the driver, wherever it stands: a trailer of
        // the inventory, or one a trip left in deposit. Taken by GPS where it is.
        const auto listed = [&items](const std::string& id) {
            // Looks at the live list, so it also sees entries added earlier in the same pass. It
            // compares ids only, whatever the source.
            return std::any_of(items.begin(), items.end(), [&](const Json& i) { return memberText(i, "id") == id; });
        };
        for (const Json& row : *_trailerInventory) {
            if (row.value("removed", false) || memberText(row, "assigned_member_id") != me.toStdString() ||
                listed(memberText(row, "id")))
                continue;
            // An assigned trailer is listed even when it is elsewhere or not on offer; then
            // can_take is false.
            items.push_back(item(row, offered(row) && standsAt(row, at)));
        }
        for (const Json& t : trips()) {
            const auto deposit = t.find("deposit");
            if (deposit == t.end() || !deposit->is_object() || memberText(*deposit, "state") != "stored" ||
                memberText(*deposit, "assigned_member_id") != me.toStdString() || listed(memberText(*deposit, "id")))
                continue;
            // A copy, so the trip's own deposit stays untouched. It gets the source and
            // destination that item and destinationOf expect of a loaded row.
            Json row = *deposit;
            row["source"] = "loaded";
            row["trip_destination"] = t.value("destination", Json());
            items.push_back(item(row, standsAt(row, at)));
        }
        record["items"] = items;
        return FakeReply::json(record);
    });

    // Looks for the trailer in the inventory first and in the trips' deposits second. In both
    // cases the plate, the place and the driver's free coupling are checked before anything
    // changes, so a refused take leaves the records as they were.
    addSessionRoute("POST", "/me/trailers/take",
                    [=, this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        const Json body = request.json.value_or(Json::object());
                        const Json at = _whereabouts(me.toStdString());
                        Json* row = nullptr;
                        for (Json& r : *_trailerInventory) {
                            // The id alone is not enough; the source has to match too. Rows
                            // already taken are found as well and are refused further down by
                            // offered.
                            if (memberText(r, "source") == memberText(body, "source") &&
                                memberText(r, "id") == memberText(body, "id"))
                                row = &r;
                        }
                        if (!row) {
                            // A trip's trailer in deposit that traffic assigned to this driver.
                            for (Json& t : trips()) {
                                const auto deposit = t.find("deposit");
                                // A deposit that is not stored, or is assigned to someone else, is
                                // passed over, and the request ends in the same 404 as an unknown
                                // trailer.
                                if (deposit == t.end() || !deposit->is_object() ||
                                    memberText(*deposit, "id") != memberText(body, "id") ||
                                    memberText(*deposit, "state") != "stored" ||
                                    memberText(*deposit, "assigned_member_id") != me.toStdString())
                                    continue;
                                if (memberText(*deposit, "trailer_plate") != memberText(body, "expected_plate"))
                                    return refusal(409, "El remolque ha cambiado. Actualiza e inténtalo de nuevo.");
                                if (!standsAt(*deposit, at))
                                    return refusal(409, "Acércate al remolque para confirmar la recogida por GPS.");
                                // Last of the checks, so a wrong plate or place is reported before
                                // the trailer he still pulls.
                                if (auto refused = stillCoupled(me)) return *refused;
                                (*deposit)["state"] = "collected";
                                (*deposit)["collected_at"] = nowText();
                                (*deposit)["collected_driver_name"] = member(me).value("full_name", Json());
                                (*deposit)["collected_truck_plate"] = member(me).value("plate", Json());
                                const std::string plate = memberText(*deposit, "trailer_plate");
                                // The trip comes with its trailer: a leg left archived goes on as a
                                // trip of its own, from the parking to where the goods go.
                                Json leg{{"trailer_plate", plate},
                                         {"parking_name", deposit->value("parking_name", Json())},
                                         {"parking_address", deposit->value("parking_address", Json())},
                                         {"dock", deposit->value("dock", Json())},
                                         {"trip_reference", t.value("reference", Json())},
                                         {"trip_destination", t.value("destination", Json())}};
                                // With several unloading stops the last one in the list names the
                                // company.
                                for (const Json& stop : t.value("stops", Json::array())) {
                                    if (memberText(stop, "kind") == "unload")
                                        leg["unloading_company"] = stop.value("business_name", Json());
                                }
                                // Leaving out trip_id makes giveTrip start a new trip for a
                                // transferred leg. In any other status the id is passed on and the
                                // same trip goes to this driver.
                                if (memberText(t, "status") != "transferred") leg["trip_id"] = t.value("id", Json());
                                _moveTrailer(plate, me.toStdString(), "", "", "loaded");
                                // giveTrip may add to the trips this loop is walking. Everything
                                // needed later is therefore already copied into plate and leg, and
                                // the handler returns straight after.
                                giveTrip(leg, plate, me);
                                return FakeReply::json(Json{{"trailer_plate", plate}});
                            }
                        }
                        // Covers an id found nowhere and a row no longer on offer, so taking the
                        // same inventory row a second time gets this 404.
                        if (!row || !offered(*row)) return refusal(404, "Remolque no encontrado.");
                        if (memberText(*row, "trailer_plate") != memberText(body, "expected_plate"))
                            return refusal(409, "El remolque ha cambiado. Actualiza e inténtalo de nuevo.");
                        // Decided from the driver's place now and not from the can_take he was
                        // shown. A trailer listed from the parking seen from afar is refused here
                        // until he stands there.
                        if (!standsAt(*row, at))
                            return refusal(409, "Acércate al remolque para confirmar la recogida por GPS.");
                        if (auto refused = stillCoupled(me)) return *refused;
                        const std::string plate = memberText(*row, "trailer_plate");
                        const Json pickup = pickupRoute(plate);
                        // Only plates with a route reach these checks. For R-4101-LGZ the request
                        // has to contain loaded_for_route, true or false, and the token
                        // route-4101; R-4103-LGZ is refused because its route is not available.
                        if (pickup.is_object()) {
                            if (!pickup.value("available", false))
                                return refusal(409, "Completa las empresas y direcciones de carga y descarga.");
                            if (!body.contains("loaded_for_route") ||
                                memberText(body, "route_token") != memberText(pickup, "token"))
                                return refusal(422, "Revisa los datos del formulario.");
                        }
                        // A driver who says the route's trailer is empty takes it empty.
                        const bool loaded = memberText(*row, "source") == "loaded" &&
                                            (!pickup.is_object() || body.value("loaded_for_route", false) == true);
                        (*row)["removed"] = true;
                        _moveTrailer(plate, me.toStdString(), "", "", loaded ? "loaded" : "empty");
                        // The row still holds its trip id and parking after being marked removed,
                        // and giveTrip needs both. A trailer taken empty gets null as its cargo
                        // and brings no trip.
                        if (loaded) giveTrip(*row, plate, me);
                        else _loadTrailer(plate, nullptr);
                        return FakeReply::json(Json{{"trailer_plate", plate}});
                    });

    // A roadside drop adds to the roadside list and needs a request id and the current position
    // id. A drop at a place adds an inventory row and needs the pin and, where required, a dock.
    // Both first make sure that the driver still pulls the trailer he names.
    addSessionRoute(
        "POST", "/me/trailers/drop",
        [=, this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            const Json body = request.json.value_or(Json::object());
            const bool roadside = body.value("roadside_confirmed", false) == true;
            const std::string requestId = memberText(body, "request_id");
            if (roadside) {
                static const QRegularExpression kId(QStringLiteral("^[0-9a-f]{32}$"));
                // Exactly 32 lowercase hexadecimal digits; a missing id fails as well, since
                // without one a resent request could not be recognised.
                if (!kId.match(QString::fromStdString(requestId)).hasMatch())
                    return refusal(422, "Revisa los datos del formulario.");
                // Comes before the coupling check: after the first drop the driver pulls nothing,
                // so a resent request would otherwise get a 409 in place of its original reply.
                const auto earlier = state->roadsideDrops.find(requestId);
                if (earlier != state->roadsideDrops.end()) return FakeReply::json(earlier->second);
            }
            const auto [plate, load] = _coupledTrailer(me.toStdString());
            if (plate.empty()) return refusal(409, "No tienes un remolque asignado para soltar.");
            if (memberText(body, "expected_plate") != plate)
                return refusal(409, "El remolque ha cambiado. Actualiza e inténtalo de nuevo.");
            const Json at = _whereabouts(me.toStdString());
            const std::string driver = memberText(member(me), "full_name");
            const bool loaded = load == "loaded";
            if (roadside) {
                // The id has to be the current one, so a drop confirmed against a position that
                // has since changed is refused.
                if (!isRoadside(at) || memberText(body, "position_id") != positionId())
                    return refusal(409, "La posición ha cambiado. Actualiza y confirma de nuevo.");
                _roadsideTrailers->push_back({{"id", "rt-me-" + std::to_string(state->nextRow++)},
                                              {"lat", at["lat"]},
                                              {"lng", at["lng"]},
                                              {"trailer_plate", plate},
                                              {"source", loaded ? "loaded" : "empty"},
                                              {"driver_name", driver},
                                              {"dropped_at", nowText()},
                                              {"accuracy_m", 7.5}});
                // Names neither a driver nor a place: the trailer's whereabouts are in the
                // roadside row just added.
                _moveTrailer(plate, "", "", "", "");
                // The counter is shared, so a drop by one driver also makes the position id shown
                // to another driver stale, and he has to refresh.
                ++state->position;
                const Json reply{{"location_type", "roadside"}, {"trailer_plate", plate}};
                // Stored only once the drop has gone through, so a refused attempt can be sent
                // again with the same id.
                state->roadsideDrops[requestId] = reply;
                return FakeReply::json(reply);
            }
            const std::string pin = memberText(at, "pin");
            // At a trip's stop the pin is empty, so a request that names a place id is refused
            // there.
            if (!atPlace(at) || memberText(body, "location_pin_id") != pin)
                return refusal(409, "La posición ha cambiado. Actualiza y confirma de nuevo.");
            const bool requiresDock = at.value("requires_dock", false);
            // Trimmed first, so that a dock made of spaces counts as missing.
            const std::string dock = trimmed(memberText(body, "dock"));
            if (requiresDock && dock.empty())
                return refusal(422, "Indica el muelle para dejar el remolque en esta empresa.");
            // Source and state are the pairs that offered accepts, so the trailer can be taken
            // again at once. With a null pin, standsAt finds the row by parking_name, which is why
            // it takes the name from the same whereabouts.
            Json row{{"id", "me-" + std::to_string(state->nextRow++)},
                     {"source", loaded ? "loaded" : "empty"},
                     {"state", loaded ? "stored" : "available"},
                     {"load_state", loaded ? "loaded" : "empty"},
                     {"trailer_plate", plate},
                     {"parking_pin_id", pin.empty() ? Json(nullptr) : Json(pin)},
                     {"parking_name", at["name"]},
                     {"parking_address", at["address"]},
                     {"stored_at", nowText()},
                     {"created_at", nowText()},
                     {"reason", "Dejado por " + driver + "."}};
            // A loaded trailer stands there with its goods and for whom they are.
            const Json cargo = _cargoOf(plate);
            if (loaded && cargo.is_object()) {
                for (const char* key : {"unloading_company", "trip_destination", "trip_id", "trip_reference"}) {
                    // Empty values are left out because destinationOf tests only whether
                    // unloading_company is there; an empty one would hide the trip's destination.
                    if (!memberText(cargo, key).empty()) row[key] = cargo[key];
                }
            }
            if (requiresDock) {
                // Only a place with a pin gets a key, such as dock:pin-8 for the customer's site.
                // A trip's stop gets the dock fields without it.
                if (!pin.empty()) row["storage_key"] = "dock:" + pin;
                row["storage_kind"] = "dock";
                row["dock_company_name"] = at["name"];
                row["dock"] = dock;
            }
            _trailerInventory->push_back(row);
            // The driver is cleared and the trailer is put at the place and dock; the dock text is
            // empty where none is required and none was given.
            _moveTrailer(plate, "", memberText(at, "name"), dock, "");
            // This reply is not kept by request id. A resend finds no coupled trailer and gets the
            // 409 above, so the row is not added twice.
            return FakeReply::json(Json{{"location_type", requiresDock ? "dock" : "parking"},
                                        {"parking_name", at["name"]},
                                        {"trailer_plate", plate}});
        });
}

}  // namespace korvelan::testing
