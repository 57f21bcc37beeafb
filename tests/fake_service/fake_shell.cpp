// What the signed-in shell reads and writes, for the demo company: activity
// counts, the presence heartbeat, offers, the live fleet and its catalogue,
// the members list, the language and the members' photos.
#include <QByteArray>
#include <QDateTime>
#include <cmath>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Two small avatars (head and shoulders on a colour), drawn once as PNG.
const char* const kDemoPhotos[] = {
    "iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAIAAADYYG7QAAAAcklEQVR42u3WsQ2AMAwF0UxEwX4sfhUDIKEAsXHgThngVfFvy7aWek2QIEGCJgdx6D"
    "UQ"
    "p2WD6CgPRHcZIC72MxC3EiRIkP/Qt09HxeNacX5UHGhuakGTg3jcSBCDEpQDYmiCfgciIEFxIMISFAEiuGlAO5/OW7h0H9OiAAAAAElFTkSuQmCC",
    "iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAIAAADYYG7QAAAAc0lEQVR42u3WwQ2AMAzF0E7CYmzLWD4xABIq0IQUbHWAd2p+"
    "29al1GuCBAkSNDmIQ6+BOC0b"
    "REd5ILrLAHGxn4G4lSBBgvyHvn06Kh7XivOj4kBzUwuaHMTjRoIYlKAcEEMT9DsQAQmKAxGWoAgQwU0D2gEqfqu+F9QasgAAAABJRU5ErkJggg==",
};

// Language codes that PATCH /me/language accepts. The match is exact, so "ES" or "en-US" is
// refused although "es" and "en" are listed.
const char* const kLanguages[] = {"es", "ro", "en", "fr", "it", "bg", "de", "pl"};
// Platforms a presence heartbeat may name, compared as exact strings; a body naming none of them
// gets a 422.
const char* const kPlatforms[] = {"web", "android", "windows", "ios", "macos", "linux"};

// State the shell routes share beyond what the service itself holds. The handlers that need it
// capture one shared_ptr to it, so it lives as long as they do, and what one request changes the
// next one sees.
struct ShellData {
    // Image bytes by member id. The has_profile_photo and photo_version marks live in the member
    // record instead, so code that adds a photo has to update both places.
    std::map<QString, QByteArray> photos;
    // Activity counts by member id; members without a row see zeros.
    std::map<QString, Json> counts;
    // Offers to drivers that are still open. Accepting takes a row out and giving it back appends
    // it, so an offer sits either here or in one member's accepted list.
    Json offers = Json::array();
    // Extras published so far; it only goes up and feeds the number in a new extra's id and
    // reference.
    int published = 0;
    // Offers each member accepted, by member id.
    std::map<QString, Json> accepted;
    // Built once at install time and served unchanged, so the positions keep the timestamps they
    // got then.
    Json fleet = Json::array();
    Json catalog = Json::array();
    // Becomes the ETag of the vehicles answer, quotes included: 1 gives "fleet-1".
    int fleetRevision = 1;
};

// Separates the office from those who drive. Publishing, pricing, fleet and member lists require
// it, while accepting offers and listing one's own refuse it.
bool trafficRole(const Json& record) {
    const std::string role = stringMember(record, "role");
    return role == "owner" || role == "dispatcher";
}

// Current UTC time shifted by some seconds, as ISO text in whole seconds. A negative offset gives
// the past: -20 is twenty seconds ago, 300 five minutes ahead. carrierOffer parses the same format
// back when it checks a return deadline.
std::string isoNow(qint64 offsetSeconds = 0) {
    return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds).toString(Qt::ISODate).toStdString();
}

// The offers to the company's drivers. What is offered to carriers is the
// autonomous-trips board's published trips (see carrierOffer).
Json demoOffers() {
    // Dates are counted from the moment of the call, so the offers lie two, three and four days
    // ahead whenever the tests run. The rows differ in shape on purpose of coverage: a single run
    // with a distance, a shift with route_data and hours, and three runs with a null start_time.
    // Each inner brace list becomes a JSON object because all its elements are pairs that begin
    // with a string.
    return Json::array({
        {{"id", "of-2"},
         {"audience", "drivers"},
         {"reference", "EXT-2042"},
         {"origin", "Alcalá de Henares"},
         {"destination", "Zaragoza"},
         {"scheduled_at", isoNow(2 * 86400)},
         {"work_type", "trip"},
         {"run_count", 1},
         {"price_cents", 39000},
         {"distance_km", 298.0},
         {"can_accept", true},
         {"can_return", false},
         {"description", "Retorno en vacío"}},
        {{"id", "of-3"},
         {"audience", "drivers"},
         {"reference", "EXT-2043"},
         {"origin", "Coslada"},
         {"destination", "Toledo"},
         {"route_data",
          {{"origin", {{"name", "Coslada"}}},
           {"parking", {{"name", "Parking Villaverde"}}},
           {"destination", {{"name", "Toledo"}}},
           {"delivery_date", QDate::currentDate().addDays(3).toString(Qt::ISODate).toStdString()},
           {"delivery_time", "07:30"}}},
         {"scheduled_at", isoNow(3 * 86400)},
         {"work_type", "jornada"},
         {"start_time", "06:00"},
         {"end_time", "14:00"},
         {"price_cents", 21000},
         {"can_accept", true},
         {"can_return", false}},
        {{"id", "of-4"},
         {"audience", "drivers"},
         {"reference", "EXT-2044"},
         {"origin", "Getafe"},
         {"destination", "Guadalajara"},
         {"scheduled_at", isoNow(4 * 86400)},
         {"work_type", "viajes"},
         {"run_count", 3},
         {"start_time", nullptr},
         {"price_cents", 36000},
         {"can_accept", true},
         {"can_return", false}},
    });
}

// A trip of the autonomous-trips board as the carriers' offer list shows it.
Json carrierOffer(const Json& record, const QString& me) {
    // value() falls back only when the key is absent; a "trip" stored as null comes back as null.
    // Calling value() on something that is not an object throws, hence the is_object test before
    // the stops are read.
    const Json plan = record.value("trip", Json::object());
    const Json stops = plan.is_object() ? plan.value("stops", Json::array()) : Json::array();
    // Fields that do not depend on who asks. The id is the board record's own, which the accept,
    // return and price routes use to find the record again.
    Json offer{
        {"id", record.value("id", Json())}, {"audience", "contractors"}, {"work_type", "trip"}, {"run_count", 1}};
    offer["reference"] = record.contains("reference") ? record["reference"] : plan.value("reference", Json());
    // The record's own origin wins, then the place of the first stop, then null. The empty test
    // matters because front() on an empty array is undefined.
    offer["origin"] = record.contains("origin")            ? record["origin"]
                      : stops.is_array() && !stops.empty() ? stops.front().value("place", Json())
                                                           : Json();
    // Same order of choice with the last stop; a plan with a single stop therefore gives the same
    // place for both ends when the record names neither.
    offer["destination"] = record.contains("destination")       ? record["destination"]
                           : stops.is_array() && !stops.empty() ? stops.back().value("place", Json())
                                                                : Json();
    // Unlike the two places, a null here counts as missing, so the first stop's appointment can
    // still fill it in.
    offer["scheduled_at"] = record.contains("scheduled_at") && !record["scheduled_at"].is_null()
                                ? record["scheduled_at"]
                            : stops.is_array() && !stops.empty() ? stops.front().value("appointment_at", Json())
                                                                 : Json();
    offer["price_cents"] = record.value("price_cents", Json());
    offer["distance_km"] = record.value("distance_km", Json());
    // Looks at the status alone: whatever is not "accepted" reads as acceptable. Callers that list
    // open offers filter on "available" before they come here.
    const bool accepted = stringMember(record, "status") == "accepted";
    offer["can_accept"] = !accepted;
    const std::string before = stringMember(record, "return_before");
    const bool mine = accepted && stringMember(record, "accepted_by") == me.toStdString();
    // Returning needs all of it at once: the trip is accepted, by this very member, with a
    // deadline that has not passed. A trip accepted at 10:00:00 carries 10:05:00 and stops being
    // returnable at that instant. The value is worked out on each call, so no step has to clear it
    // when time runs out.
    offer["can_return"] =
        mine && !before.empty() &&
        QDateTime::fromString(QString::fromStdString(before), Qt::ISODate) > QDateTime::currentDateTimeUtc();
    // The deadline is shown only while it can still be used; other members and late readers get an
    // offer without the key.
    if (offer["can_return"].get<bool>()) offer["return_before"] = before;
    return offer;
}

// Trucks of the demo fleet around Madrid, one per driver and the contractor.
Json demoFleet(const FakeKorvelanService& service) {
    // Joins fixed positions with the plate and name from the member records, so the fleet agrees
    // with whatever members the service was set up with.
    Json rows = Json::array();
    const struct {
        const char* member;
        const char* shift;
        double lat;
        double lng;
        double speed;
    } trucks[] = {{"m-drv1", "sh-101", 40.4168, -3.7038, 62.0},
                  {"m-drv2", "sh-102", 40.3300, -3.7700, 0.0},
                  {"m-ctr", "sh-103", 40.4820, -3.3640, 84.0}};
    for (const auto& truck : trucks) {
        Json member = Json::object();
        try {
            // The cast is there to call member() through a const reference; the record is copied
            // into a local and nothing is written through it. An id the service does not know
            // throws out_of_range, and that truck is left out, so a test with fewer members gets a
            // shorter fleet.
            member = const_cast<FakeKorvelanService&>(service).member(QString::fromLatin1(truck.member));
        } catch (const std::out_of_range&) {
            continue;
        }
        // The truck id derives from the shift: sh-101 gives t-sh-101. The position appears twice,
        // under last_position with "recorded_at" and under motion with "at", and both must carry
        // the same coordinates.
        rows.push_back({
            {"shift_id", truck.shift},
            {"member_id", truck.member},
            {"truck_id", std::string("t-") + truck.shift},
            {"plate", stringMember(member, "plate")},
            {"driver_name", stringMember(member, "full_name")},
            {"active", true},
            {"last_position", {{"lat", truck.lat}, {"lng", truck.lng}, {"recorded_at", isoNow(-20)}}},
            {"motion",
             {{"road_position", {{"lat", truck.lat}, {"lng", truck.lng}, {"at", isoNow(-20)}}},
              {"position_source", "gps-live"},
              {"speed_kmh", truck.speed},
              {"in_traffic", false}}},
        });
    }
    return rows;
}

// Builds the catalogue from the fleet rows, so plates, trucks and shifts match in both answers.
// The rows are const, and operator[] on a const object requires the key to exist: a field dropped
// from demoFleet must be dropped here too.
Json demoCatalog(const Json& fleet) {
    Json catalog = Json::array();
    for (const Json& row : fleet) {
        catalog.push_back({
            {"plate", row["plate"]},
            {"truck_id", row["truck_id"]},
            {"vehicle_version", 1},
            {"driver_name", row["driver_name"]},
            {"member_id", row["member_id"]},
            {"active", true},
            {"operational", true},
            {"shift_id", row["shift_id"]},
            {"last_position", row["last_position"]},
        });
    }
    // One vehicle that is operational but has nobody at the wheel: driver and member are null, and
    // shift_id and last_position are absent rather than null.
    catalog.push_back({{"plate", "7788 LMN"},
                       {"truck_id", "t-spare"},
                       {"vehicle_version", 1},
                       {"driver_name", nullptr},
                       {"member_id", nullptr},
                       {"active", false},
                       {"operational", true}});
    return catalog;
}

}  // namespace

// Seeds the shared state and then registers the routes. The members must already be loaded,
// because the photo marks and the fleet are taken from them here and not on each request. Many
// handlers capture this, so the service has to outlive its routes. In the handlers, "me" is the id
// used to look up the caller's own record, counts and offers.
void FakeKorvelanService::installShellRoutes() {
    auto data = std::make_shared<ShellData>();
    data->photos[QStringLiteral("m-drv1")] = QByteArray::fromBase64(kDemoPhotos[0]);
    data->photos[QStringLiteral("m-disp")] = QByteArray::fromBase64(kDemoPhotos[1]);
    for (const QString& id : {QStringLiteral("m-drv1"), QStringLiteral("m-disp")}) {
        // member() throws for an unknown id, so membership is checked first. Version 1 is the
        // starting point: the first upload by one of these two members makes it 2.
        if (memberIds().contains(id)) {
            member(id)["has_profile_photo"] = true;
            member(id)["photo_version"] = 1;
        }
    }
    // The total and the split by trip have to agree: 2 incidents, both on tr-1.
    data->counts[QStringLiteral("m-owner")] = {
        {"incidents", 2}, {"notifications", 3}, {"chat", 5}, {"incidents_by_trip", {{"tr-1", 2}}}};
    data->counts[QStringLiteral("m-disp")] = {
        {"incidents", 2}, {"notifications", 1}, {"chat", 4}, {"incidents_by_trip", {{"tr-1", 2}}}};
    data->counts[QStringLiteral("m-drv1")] = {{"incidents", 0}, {"notifications", 2}, {"chat", 1}};
    data->counts[QStringLiteral("m-ctr")] = {{"incidents", 0}, {"notifications", 1}, {"chat", 2}};
    data->offers = demoOffers();
    // The order counts: the catalogue is derived from data->fleet, which must be filled first.
    data->fleet = demoFleet(*this);
    data->catalog = demoCatalog(data->fleet);

    addSessionRoute(
        "GET", "/activity-counts", [this, data](const RecordedRequest&, const RouteCaptures&, const QString& me) {
            const auto found = data->counts.find(me);
            // A copy, so the live numbers laid over it below never reach the seeded row.
            Json counts =
                found == data->counts.end() ? Json{{"incidents", 0}, {"notifications", 0}, {"chat", 0}} : found->second;
            // The bell and the inbox tell the same number.
            if (_unreadNotifications) counts["notifications"] = _unreadNotifications(me);
            // Counters registered on the service run last and are asked on every request, so they
            // replace a seeded value under the same key, and even the notifications number set
            // just above.
            for (const auto& [key, count] : _activityCounts) counts[key] = count(me);
            return FakeReply::json(counts);
        });
    addSessionRoute(
        "POST", "/activity/heartbeat", [](const RecordedRequest& request, const RouteCaptures&, const QString&) {
            // A heartbeat without JSON leaves the platform empty, which matches no entry and ends
            // in the 422. Nothing is stored for an accepted one.
            const std::string platform = request.json ? stringMember(*request.json, "platform") : std::string();
            for (const char* accepted : kPlatforms) {
                if (platform == accepted) return FakeReply::json(Json::object());
            }
            return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
        });
    // What carriers are offered: the board's published trips.
    const auto carrierOffers = [this](const QString& me) {
        // Reads the board afresh on every call, so a trip accepted, returned or repriced shows up
        // in the next list without any copy to keep in step.
        Json list = Json::array();
        for (const auto& [id, record] : autonomousTrips().items()) {
            if (stringMember(record, "status") == "available") list.push_back(carrierOffer(record, me));
        }
        return list;
    };
    addSessionRoute("GET", "/offers",
                    [this, data, carrierOffers](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                        // Contractors see what is offered to carriers; drivers the rest.
                        const std::string role = stringMember(member(me), "role");
                        // The two tests are exclusions, so an owner or dispatcher passes both and
                        // sees the drivers' offers followed by the carriers' trips.
                        Json visible = Json::array();
                        if (role != "contractor") {
                            for (const Json& offer : data->offers) visible.push_back(offer);
                        }
                        if (role != "driver") {
                            for (const Json& offer : carrierOffers(me)) visible.push_back(offer);
                        }
                        return FakeReply::json(visible);
                    });
    addSessionRoute("GET", "/offers/mine",
                    [this, data](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                        if (trafficRole(member(me)))
                            return FakeReply::error(403, QStringLiteral("No tienes permiso para esta acción."));
                        // find() and not [], so that merely looking does not create an entry for
                        // the member.
                        const auto found = data->accepted.find(me);
                        Json mine = found == data->accepted.end() ? Json::array() : found->second;
                        // Accepted board trips are not kept in data->accepted; they are recognised
                        // by accepted_by in the record. Building them here also refreshes
                        // can_return each time the list is read.
                        for (const auto& [id, record] : autonomousTrips().items()) {
                            if (stringMember(record, "status") == "accepted" &&
                                stringMember(record, "accepted_by") == me.toStdString())
                                mine.push_back(carrierOffer(record, me));
                        }
                        return FakeReply::json(mine);
                    });
    // Accepting moves an offer to the member's own list, with five minutes
    // to give it back; giving back puts it on offer again.
    addSessionRoute("POST", "/offers/{id}/accept",
                    [this, data](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                        if (trafficRole(member(me)))
                            return FakeReply::error(403, QStringLiteral("No tienes permiso para esta acción."));
                        const std::string id = captures.value(QStringLiteral("id")).toStdString();
                        // A carrier takes a trip of the board: traffic sees it accepted, and
                        // it is the carrier's trip from now on.
                        if (autonomousTrips().contains(id) &&
                            stringMember(autonomousTrips()[id], "status") == "available" &&
                            stringMember(member(me), "role") == "contractor") {
                            // A reference into the board, so the writes below change what every
                            // later request sees. Status, accepted_by and return_before must all
                            // be set before carrierOffer is called, since it works out can_accept
                            // and can_return from them.
                            Json& record = autonomousTrips()[id];
                            record["status"] = "accepted";
                            record["accepted_by"] = me.toStdString();
                            record["accepted_driver_name"] = member(me).value("full_name", Json());
                            // A record without a version counts as 0 and becomes 1.
                            record["version"] = record.value("version", 0) + 1;
                            record["return_before"] = isoNow(300);
                            const Json offer = carrierOffer(record, me);
                            // The accepted offer becomes an ordinary trip in the service's trip
                            // list. Its id is the board id with "t-" in front, and the return
                            // route relies on that same form to find and remove it.
                            Json trip{{"id", "t-" + id},
                                      {"reference", offer["reference"]},
                                      {"references", Json::array({offer["reference"]})},
                                      {"status", "scheduled"},
                                      {"scheduled_at", offer["scheduled_at"]},
                                      {"loading_at", offer["scheduled_at"]},
                                      {"unloading_at", nullptr},
                                      {"origin", offer["origin"]},
                                      {"destination", offer["destination"]},
                                      {"assigned_member_id", me.toStdString()},
                                      {"assigned_member_role", "contractor"},
                                      {"assignment_source", "offer_accepted"},
                                      {"trailer_plate", nullptr},
                                      {"activity_kind", "cargo_transport"},
                                      {"counts_as_freight", true}};
                            Json stops = Json::array();
                            int order = 1;
                            const Json plan = record.value("trip", Json::object());
                            // If the plan is not an object this walks a null value, which has no
                            // elements, so the trip simply gets an empty list of stops.
                            for (const Json& stop : plan.is_object() ? plan.value("stops", Json::array()) : Json()) {
                                Json kept = stop;
                                // Stops are renumbered from 1 and get ids made of the board id and
                                // that number: the second stop of trip X is s-X-2. An id or order
                                // in the plan is overwritten.
                                kept["id"] = "s-" + id + "-" + std::to_string(order);
                                kept["order"] = order++;
                                // Only an absent key is filled with the offer's time; an
                                // appointment given as null stays null.
                                if (!kept.contains("appointment_at")) kept["appointment_at"] = offer["scheduled_at"];
                                // Progress marks are set to null whatever the plan carried, so the
                                // new trip starts with no stop reached or worked.
                                for (const char* mark : {"arrived_at", "started_at", "finished_at"})
                                    kept[mark] = nullptr;
                                stops.push_back(std::move(kept));
                            }
                            trip["stops"] = stops;
                            trips().push_back(std::move(trip));
                            // Traffic is pointed at the new trip by its "t-" id, not at the board
                            // record.
                            notifyTraffic({{"kind", "offer_accepted"},
                                           {"title", "Oferta aceptada por " + stringMember(member(me), "full_name")},
                                           {"target_id", "t-" + id}});
                            return FakeReply::json(offer);
                        }
                        // Reached for driver offers, and also for a board trip that could not be
                        // taken above, which then matches nothing here and ends in the 404.
                        for (auto it = data->offers.begin(); it != data->offers.end(); ++it) {
                            if (stringMember(*it, "id") != id) continue;
                            // The offer is copied before the erase, because erasing invalidates
                            // the iterator and what it refers to. The loop is left by return, so
                            // the dead iterator is never advanced.
                            Json offer = *it;
                            data->offers.erase(it);
                            offer["can_return"] = true;
                            offer["return_before"] = isoNow(300);
                            // On a member's first acceptance [] creates a null entry, which has to
                            // become an array before anything is appended.
                            auto& mine = data->accepted[me];
                            if (!mine.is_array()) mine = Json::array();
                            mine.push_back(offer);
                            return FakeReply::json(offer);
                        }
                        return FakeReply::error(404, QStringLiteral("La oferta ya no está disponible."));
                    });
    addSessionRoute("POST", "/offers/{id}/return",
                    [this, data](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                        const std::string id = captures.value(QStringLiteral("id")).toStdString();
                        // The accepted_by match is what makes a board trip returnable by this
                        // member; an open trip has no such field, since giving it back erases it.
                        if (autonomousTrips().contains(id) &&
                            stringMember(autonomousTrips()[id], "accepted_by") == me.toStdString()) {
                            Json& record = autonomousTrips()[id];
                            // Asks carrierOffer instead of comparing times again, so the deadline
                            // shown to the client and the one enforced here cannot differ. Nothing
                            // has been changed yet when the 409 is sent.
                            if (!carrierOffer(record, me).value("can_return", false))
                                return FakeReply::error(409, QStringLiteral("Ya no se puede devolver."));
                            // Undoes what accepting wrote, so the trip is listed for carriers
                            // again. The version goes up and not back: accepting and returning a
                            // trip at version 3 leaves it at 5.
                            record["status"] = "available";
                            record.erase("accepted_by");
                            record.erase("accepted_driver_name");
                            record.erase("return_before");
                            record["version"] = record.value("version", 0) + 1;
                            // The trip created on acceptance goes too; otherwise the carrier would
                            // keep a trip that is on offer to others. The loop breaks right after
                            // the erase because the iterator is no longer valid.
                            Json& list = trips();
                            for (auto t = list.begin(); t != list.end(); ++t) {
                                if (stringMember(*t, "id") == "t-" + id) {
                                    list.erase(t);
                                    break;
                                }
                            }
                            return FakeReply::json(carrierOffer(record, me));
                        }
                        Json& mine = data->accepted[me];
                        if (!mine.is_array()) mine = Json::array();
                        for (auto it = mine.begin(); it != mine.end(); ++it) {
                            if (stringMember(*it, "id") != id) continue;
                            Json offer = *it;
                            mine.erase(it);
                            // The return marks are cleared before the offer goes back on the open
                            // list. It is appended, so it comes back at the end and not in its old
                            // place.
                            offer["can_return"] = false;
                            offer.erase("return_before");
                            data->offers.push_back(offer);
                            return FakeReply::json(offer);
                        }
                        return FakeReply::error(404, QStringLiteral("No tienes permiso para esta acción."));
                    });
    addSessionRoute(
        "PATCH", "/offers/{id}/price",
        [this, data](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            if (!trafficRole(member(me))) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
            // Stays null when there is no body, the body is not an object or the key is absent, so
            // one test below covers all three along with wrong types.
            const Json* cents = nullptr;
            if (request.json && request.json->is_object()) {
                const auto found = request.json->find("price_cents");
                if (found != request.json->end()) cents = &*found;
            }
            // Whole cents only: 39000 and 0 pass, while -1, 390.5 and "39000" are refused. The
            // type test has to come before get, which would throw on a string.
            if (!cents || !cents->is_number_integer() || cents->get<long long>() < 0)
                return FakeReply::error(422, QStringLiteral("Precio no válido."));
            const std::string id = captures.value(QStringLiteral("id")).toStdString();
            for (Json& offer : data->offers) {
                if (stringMember(offer, "id") != id) continue;
                offer["price_cents"] = *cents;
                return FakeReply::json(offer);
            }
            // Board trips can be repriced only while open; once accepted, the carrier's price
            // stays and the answer is 404.
            if (autonomousTrips().contains(id) && stringMember(autonomousTrips()[id], "status") == "available") {
                autonomousTrips()[id]["price_cents"] = *cents;
                // A rate per kilometre kept beside the new price would still speak of the old one.
                autonomousTrips()[id].erase("eur_per_km");
                return FakeReply::json(carrierOffer(autonomousTrips()[id], me));
            }
            return FakeReply::error(404, QStringLiteral("Oferta no encontrada."));
        });
    // A published extra: the route resolved from the typed places, the
    // delivery day and time moved into it, offered to the drivers.
    addSessionRoute(
        "POST", "/extra-offers", [this, data](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            if (!trafficRole(member(me))) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
            // A missing or non-object body is treated as an empty one, so it fails the place
            // checks below with a normal 422.
            const Json body = request.json && request.json->is_object() ? *request.json : Json::object();
            Json problems = Json::array();
            // Both places are checked before answering, so one reply can list two problems. Spaces
            // around the text do not count: " A " is one character and fails.
            for (const char* place : {"origin", "destination"}) {
                if (QString::fromStdString(memberText(body, place)).trimmed().size() < 2) {
                    problems.push_back({{"loc", {"body", place}},
                                        {"msg", "String should have at least 2 characters"},
                                        {"type", "string_too_short"}});
                }
            }
            if (!problems.empty()) return FakeReply::json(Json{{"detail", problems}}, 422);
            // With the three seeded offers still open, the first extra gets 3000 + 3 + 1 = 3004,
            // hence id of-x3004 and reference EXT-3004.
            const int number = 3000 + static_cast<int>(data->offers.size()) + ++data->published;
            Json offer = Json::object();
            offer["id"] = "of-x" + std::to_string(number);
            offer["audience"] = "drivers";
            offer["reference"] = "EXT-" + std::to_string(number);
            // Copies just the keys that were sent, so an absent field stays absent in the offer
            // instead of turning into null.
            for (const char* key : {"title", "description", "work_type", "run_count", "origin", "destination",
                                    "service_date", "start_time", "end_time", "price_cents"}) {
                const auto found = body.find(key);
                if (found != body.end()) offer[key] = *found;
            }
            // The client reads the route as nested objects, each with a name. The names go in as
            // typed; the trimming above served only the length check.
            Json route = {{"origin", {{"name", memberText(body, "origin")}}},
                          {"destination", {{"name", memberText(body, "destination")}}}};
            if (memberText(body, "delivery_mode") == "parking")
                route["parking"] = {{"name", memberText(body, "parking_name")}};
            // These two go into route_data alone, as in the seeded offer of-3, and not to the top
            // level of the offer.
            for (const char* key : {"delivery_date", "delivery_time"}) {
                const auto found = body.find(key);
                if (found != body.end()) route[key] = *found;
            }
            offer["route_data"] = route;
            const QString day = QString::fromStdString(memberText(body, "service_date"));
            const QString start = QString::fromStdString(memberText(body, "start_time"));
            // Day and hour are taken as local time, with 08:00 when no start is given, and
            // converted to UTC on the next line: 08:00 at UTC+1 becomes 07:00Z. A service date
            // that cannot be read makes the value invalid, and the offer is then set for a day
            // from now.
            const QDateTime at(QDate::fromString(day, Qt::ISODate),
                               start.isEmpty() ? QTime(8, 0) : QTime::fromString(start, "HH:mm"));
            offer["scheduled_at"] = at.isValid() ? at.toUTC().toString(Qt::ISODate).toStdString() : isoNow(86400);
            offer["can_accept"] = true;
            offer["can_return"] = false;
            data->offers.push_back(offer);
            return FakeReply::json(offer, 201);
        });
    addSessionRoute(
        "GET", "/fleet/vehicles", [this, data](const RecordedRequest&, const RouteCaptures&, const QString& me) {
            if (!trafficRole(member(me))) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
            return FakeReply::json(data->fleet).withETag("\"fleet-" + QByteArray::number(data->fleetRevision) + "\"");
        });
    addSessionRoute("GET", "/fleet/catalog",
                    [this, data](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                        if (!trafficRole(member(me)))
                            return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
                        return FakeReply::json(data->catalog);
                    });
    addSessionRoute("GET", "/members", [this](const RecordedRequest&, const RouteCaptures&, const QString& me) {
        if (!trafficRole(member(me))) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
        Json list = Json::array();
        for (const QString& id : memberIds()) list.push_back(listedMember(id));
        return FakeReply::json(list);
    });
    addSessionRoute(
        "PATCH", "/me/language", [this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            const std::string language = request.json ? stringMember(*request.json, "language") : std::string();
            for (const char* known : kLanguages) {
                if (language == known) {
                    // Written into the member record itself, so later reads of the member carry
                    // the new language.
                    member(me)["preferred_language"] = language;
                    return FakeReply::json({{"preferred_language", language}});
                }
            }
            return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
        });
    addSessionRoute("POST", "/me/photo",
                    [this, data](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        // The part must be a real file: a plain form field called "file", or an
                        // empty upload, is refused like a missing one.
                        const MultipartPart* file = request.part("file");
                        if (!file || !file->hasFilename || file->body.isEmpty())
                            return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
                        // The limit is 10,485,760 bytes, and a photo of exactly that size still
                        // passes. Both checks come before any write, so a refused upload leaves
                        // the old photo and version in place.
                        if (file->body.size() > 10 * 1024 * 1024)
                            return FakeReply::error(413, QStringLiteral("La foto supera 10 MB."));
                        data->photos[me] = file->body;
                        Json& record = member(me);
                        // Every upload raises the version, even with identical bytes: a member
                        // without a photo goes to 1, one at 1 goes to 2.
                        const int version = record.value("photo_version", 0) + 1;
                        record["has_profile_photo"] = true;
                        record["photo_version"] = version;
                        return FakeReply::json({{"has_profile_photo", true}, {"photo_version", version}});
                    });
    addSessionRoute("GET", "/members/{id}/photo",
                    [data](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
                        // No role is asked for here: a signed-in member can fetch the photo of any
                        // other by id.
                        const auto found = data->photos.find(captures.value(QStringLiteral("id")));
                        if (found == data->photos.end())
                            return FakeReply::error(404, QStringLiteral("Foto no encontrada."));
                        return FakeReply::raw(200, found->second, "image/png");
                    });
}

}  // namespace korvelan::testing
