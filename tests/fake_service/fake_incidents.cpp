// The demo company's incidents and the catalogue's trucks by version.
#include "tests/fake_service/fake_incidents.h"

#include <QDateTime>
#include <QRegularExpression>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "tests/fake_service/fake_fleet.h"
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// The quoted Z is literal text and converts nothing; it is true because the time is taken in UTC.
// Fractions of a second are left out.
std::string minutesAgo(int minutes) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(-60LL * minutes)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"))
        .toStdString();
}

// Looks the role up at the time of the call, so a handler judges the member by their present role.
bool traffic(FakeKorvelanService& service, const QString& me) {
    const std::string role = stringMember(service.member(me), "role");
    return role == "owner" || role == "dispatcher";
}

// `tripId` is a Json because trips are named by text ("t-101"), by number (2001) or not at all
// (null). The C strings are copied into the record and must not be null. The same member goes in
// as reporter and as "member_id", the field that decides who sees the incident.
Json incident(const char* id, const char* kind, const char* status, Json priority, int minutes, Json tripId,
              const char* reference, const char* memberId, const char* driver, const char* plate, const char* details) {
    Json record{{"id", id},
                {"trip_id", std::move(tripId)},
                {"kind", kind},
                {"details", details},
                {"status", status},
                {"created_at", minutesAgo(minutes)},
                {"driver_name", driver},
                {"plate", plate},
                {"trip_reference", reference},
                {"reporter_id", memberId},
                {"member_id", memberId}};
    // A null priority leaves the key out instead of sending null, as with inc-41.
    if (!priority.is_null()) record["priority"] = std::move(priority);
    return record;
}

// Shared by the handlers through a shared_ptr. Incidents are kept in the order they were added,
// new ones last, and the list route replies in that order.
struct IncidentStore {
    Json incidents = Json::array();
    // Who has opened which incident.
    std::map<std::string, std::set<std::string>> seen;
    // Starts well above the demo ids, the highest of which is inc-41, so the first reported
    // incident becomes inc-100 without a clash.
    int next = 100;
};

// The key plates compare by: upper case, A-Z and 0-9 only.
std::string plateKey(const std::string& plate) {
    // "1234 klm" and "1234-KLM" both give "1234KLM". An empty key means the text had no usable
    // letter or digit, which callers take as no plate.
    std::string key;
    for (const QChar c : QString::fromStdString(plate).toUpper()) {
        // The range check also makes the cast to char below lossless, since just ASCII characters
        // get through.
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            key.push_back(static_cast<char>(c.unicode()));
    }
    return key;
}

}  // namespace

// Seeds the store first, then labels the records and marks some as seen, then registers counts and
// routes. The seeded records hold what does not depend on the trip; `current` and `shown` add the
// rest for each reply, so a change to a trip shows without touching the store.
void addIncidentDemo(FakeKorvelanService& service) {
    auto store = std::make_shared<IncidentStore>();
    // An alias of the stored array, not a copy: what is pushed here is what the routes serve.
    Json& list = store->incidents;
    // Their trips' places, day and status are read from the trips when shown.
    const auto onTrip = [](Json record, const char*) {
        record["telephone"] = "+34 600 100 202";
        return record;
    };
    list.push_back(
        onTrip(incident("inc-1", "unloading", "open", 0, 25, "t-101", "PED-1001", "m-drv1", "Andrés Molina Ruiz",
                        "1234 KLM", "Llevo dos horas en el muelle 4 y nadie me descarga."),
               "t-101"));
    // Starts the payment path: traffic marks it paid, which makes it "pending_confirmation", and
    // the driver then confirms or denies having received the money.
    list.push_back(
        onTrip(incident("inc-2", "unpaid", "open", 1, 90, "t-104", "PED-1004", "m-drv1", "Andrés Molina Ruiz",
                        "1234 KLM", "El cliente no ha pagado el porte de Teruel a Zaragoza."),
               "t-104"));
    list.push_back(incident("inc-3", "gps", "open", 2, 240, 2001, "PED-2001", "m-drv2", "Irina Popescu", "5678 BCD",
                            "El GPS deja de enviar la posición en los túneles."));
    {
        // Stored as open, but replies show it resolved as soon as trip t-103 exists with a status
        // other than "paused".
        Json record = onTrip(
            incident("inc-4", "cargo_cancellation", "open", 0, 15, "t-103", "PED-1003", "m-drv1", "Andrés Molina Ruiz",
                     "1234 KLM", "El cliente cancela la carga de Murcia: decide si el viaje sigue."),
            "t-103");
        // Set by hand: the labelling loop further down covers just the kinds "unpaid" and
        // "delivery_refused".
        record["label"] = "Carga cancelada por el cliente";
        list.push_back(std::move(record));
    }
    {
        Json record = onTrip(incident("inc-5", "late_arrival", "resolved", 1, 60 * 26, "t-106", "PED-1006", "m-drv1",
                                      "Andrés Molina Ruiz", "1234 KLM", "Retención en la A-2, llegaré una hora tarde."),
                             "t-106");
        // Two times that differ on purpose: the move was recorded 25 hours ago, while the trailer
        // is declared as stored half an hour before that, 1530 minutes ago.
        record["trailer_move"] = {{"trailer_plate", "R-1001-BBC"},
                                  {"parking_name", "Parking Norte"},
                                  {"dock", 7},
                                  {"actor_name", "Tomás Herrero Gil"},
                                  {"recorded_at", minutesAgo(60 * 25)},
                                  {"declared_stored_at", minutesAgo(60 * 25 + 30)},
                                  {"reason", "El conductor lo dejó en el muelle 7 y no en la campa."}};
        list.push_back(std::move(record));
    }
    {
        // The one seeded incident with no priority, for clients that must cope with the missing
        // key.
        Json record = incident("inc-41", "other", "open", Json(), 50, "t-201", "PED-2010", "m-drv2", "Irina Popescu",
                               "5678 BCD", "El remolque R-4415-VAC no está donde dice el inventario.");
        record["can_move_trailer"] = true;
        record["trailer_move"] = {{"trailer_plate", "R-4415-VAC"},
                                  {"parking_name", "Parking Aluche"},
                                  {"actor_name", "Lucía Prado Ferrer"},
                                  {"recorded_at", minutesAgo(45)},
                                  {"reason", "Primera corrección desde la oficina."}};
        list.push_back(std::move(record));
    }
    {
        Json record = onTrip(incident("inc-6", "delivery_refused", "open", 0, 35, "t-101", "PED-1001", "m-drv1",
                                      "Andrés Molina Ruiz", "1234 KLM", "Mercancía rechazada en Valencia."),
                             "t-101");
        // The refusal still holds while the incident is open; inc-7 is its counterpart, resolved
        // and with "active" false.
        record["delivery_refusal"] = {{"stop_id", "s-101-2"}, {"active", true}, {"reason", "Palés dañados."}};
        list.push_back(std::move(record));
    }
    {
        Json record = onTrip(incident("inc-7", "delivery_refused", "resolved", 1, 60 * 30, "t-106", "PED-1006",
                                      "m-drv1", "Andrés Molina Ruiz", "1234 KLM", "Rechazo en Lleida por la hora."),
                             "t-106");
        record["delivery_refusal"] = {{"stop_id", "s-106-2"}, {"active", false}, {"reason", "Fuera de horario."}};
        list.push_back(std::move(record));
    }
    // Already halfway along the payment path, so its driver can confirm or deny the payment
    // without traffic acting first.
    list.push_back(
        onTrip(incident("inc-8", "unpaid", "pending_confirmation", 1, 60 * 5, "t-106", "PED-1006", "m-drv1",
                        "Andrés Molina Ruiz", "1234 KLM", "Tráfico ha registrado el pago del porte de Huesca."),
               "t-106"));
    list.push_back(onTrip(incident("inc-9", "incorrect_appointment", "open", 0, 8, "t-102", "PED-1002", "m-drv1",
                                   "Andrés Molina Ruiz", "1234 KLM", "La cita de descarga es mañana, no hoy."),
                          "t-102"));
    // The service names the kinds it raises itself.
    for (Json& record : list) {
        // Runs over the seeded records once. Incidents reported later through the route do not
        // pass through here and get no label.
        const std::string kind = memberText(record, "kind");
        if (kind == "unpaid") record["label"] = "Incidencia de pago";
        if (kind == "delivery_refused") record["label"] = "Entrega rechazada / Devolución";
    }
    // Already opened by traffic and by their driver: not new.
    for (const char* id : {"inc-3", "inc-5", "inc-7", "inc-8"})
        store->seen[id] = {"m-owner", "m-disp", "m-drv1", "m-drv2"};

    // A pointer, because the handlers below capture with [=]: capturing the reference that way
    // would copy the service, and they would then answer from a frozen copy. The service must
    // outlive its handlers.
    FakeKorvelanService* fake = &service;
    // An incident tells its trip as the trip is now: where it loads and
    // unloads, its day and its status. A cargo cancellation is settled once
    // its trip is no longer paused.
    const auto current = [fake](Json record) {
        // Works on a copy, so the settled status is worked out for each reply and not stored. If
        // no trip has the record's trip id, the record comes back as stored, without places, day
        // or trip status.
        for (const Json& t : fake->trips()) {
            if (memberText(t, "id") != memberText(record, "trip_id")) continue;
            // A field the trip lacks is sent as null, so the key is there whenever the trip was
            // found.
            for (const char* key : {"origin", "destination", "scheduled_at"}) record[key] = t.value(key, Json());
            record["trip_status"] = t.value("status", Json());
            if (memberText(record, "kind") == "cargo_cancellation" && memberText(record, "status") != "resolved" &&
                memberText(t, "status") != "paused")
                record["status"] = "resolved";
        }
        return record;
    };
    // Traffic sees the whole list, a driver just their own incidents. The list, the single read,
    // the settling actions and the badges share this rule, so the badge cannot count an incident
    // the member is unable to open.
    const auto visible = [fake](const Json& record, const QString& me) {
        return traffic(*fake, me) || memberText(record, "member_id") == me.toStdString();
    };
    const auto shown = [store, current](const Json& record, const QString& me) {
        Json copy = current(record);
        // Looking up an id nobody has opened creates an empty set for it, which reads as unseen
        // for everyone.
        copy["unseen"] = !store->seen[memberText(record, "id")].contains(me.toStdString());
        // Dropped from the reply copy; the stored record keeps it, as `visible` needs it.
        copy.erase("member_id");
        return copy;
    };
    // Returns a pointer into the stored array so that callers can change the record in place. It
    // holds until the array grows, so don't keep it past the request.
    const auto find = [store](const QString& id) -> Json* {
        for (Json& record : store->incidents) {
            if (memberText(record, "id") == id.toStdString()) return &record;
        }
        return nullptr;
    };

    // The badges count what the incident centre shows unseen, in all and by trip.
    const auto unseenOf = [=](const QString& me) {
        std::vector<Json> list;
        for (const Json& record : store->incidents) {
            // The status plays no part: a resolved incident still counts until it is opened. With
            // the seeded data traffic starts at six unseen, m-drv1 at five and m-drv2 at one.
            if (visible(record, me) && !store->seen[memberText(record, "id")].contains(me.toStdString()))
                list.push_back(record);
        }
        return list;
    };
    service.setActivityCount("incidents", [=](const QString& me) { return Json(unseenOf(me).size()); });
    // For m-drv1 the seeded data gives t-101 a count of 2, from inc-1 and inc-6, and t-102, t-103
    // and t-104 one each.
    service.setActivityCount("incidents_by_trip", [=](const QString& me) {
        Json byTrip = Json::object();
        for (const Json& record : unseenOf(me)) {
            const std::string trip = memberText(record, "trip_id");
            // Incidents without a trip id are left out here, though they still count in the total.
            if (!trip.empty()) byTrip[trip] = byTrip.value(trip, 0) + 1;
        }
        return byTrip;
    });

    service.addSessionRoute("GET", "/incidents", [=](const RecordedRequest&, const RouteCaptures&, const QString& me) {
        Json reply = Json::array();
        for (const Json& record : store->incidents) {
            if (visible(record, me)) reply.push_back(shown(record, me));
        }
        return FakeReply::json(reply);
    });
    service.addSessionRoute("GET", "/incidents/{id}",
                            [=](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                                Json* record = find(captures.value(QStringLiteral("id")));
                                // An incident of another driver gets the same 404 as one that does
                                // not exist, so the reply does not tell the two apart.
                                if (!record || !visible(*record, me)) return refusal(404, "Incidencia no encontrada.");
                                return FakeReply::json(shown(*record, me));
                            });
    // Opening the detail with GET does not mark the incident as seen; this call does. The ids go
    // into a set, so repeating it changes nothing.
    service.addSessionRoute("POST", "/incidents/{id}/read",
                            [=](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                                Json* record = find(captures.value(QStringLiteral("id")));
                                if (!record || !visible(*record, me)) return refusal(404, "Incidencia no encontrada.");
                                store->seen[memberText(*record, "id")].insert(me.toStdString());
                                return FakeReply::json(Json::object());
                            });
    service.addSessionRoute(
        "POST", "/incidents", [=](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            // A request without a JSON body is treated as an empty object and then fails the check
            // on the details with 422.
            const Json body = request.json.value_or(Json::object());
            const std::string details = trimmed(memberText(body, "details"));
            if (details.size() < 3) return refusal(422, "Describe qué ha ocurrido (mínimo 3 caracteres).");
            const std::string kind = memberText(body, "kind");
            const Json& reporter = fake->member(me);
            const std::string tripId = memberText(body, "trip_id");
            std::string reference;
            // A trip id that matches no trip is accepted: the reference just stays empty.
            for (const Json& t : fake->trips()) {
                if (memberText(t, "id") == tripId) reference = memberText(t, "reference");
            }
            const bool urgent = kind == "unloading" || kind == "incorrect_appointment";
            // The blanks are filled in from the reporter below. The pointers from `kind`,
            // `reference` and the temporary UTF-8 text need to last just for this statement, as
            // the record copies the strings.
            Json record = incident("", kind.c_str(), "open", urgent ? 0 : 1, 0, body.value("trip_id", Json()),
                                   reference.c_str(), me.toUtf8().constData(), "", "", "");
            record["id"] = "inc-" + std::to_string(store->next++);
            record["details"] = details;
            record["driver_name"] = reporter.value("full_name", Json());
            record["plate"] = reporter.value("plate", Json());
            // The reporter's own incident is not new to them, so it doesn't raise their badge; it
            // does for the other members who can see it.
            store->seen[memberText(record, "id")].insert(me.toStdString());
            store->incidents.push_back(record);
            // Sent after the incident is stored, so that its target id can already be opened. The
            // title is the one the demo inbox uses for this kind.
            fake->notifyTraffic({{"kind", "incident"}, {"title", "Nueva incidencia"}, {"target_id", record["id"]}});
            return FakeReply::json(current(record), 201);
        });
    // The settling actions: who may take each, and from which status. Each
    // has its own route, so the trailer move of the deposits stays reachable.
    const auto settle = [=](const char* action) {
        // Returns one handler per action. It keeps the bare `action` pointer, so the text must
        // outlive the service's routes; the string literals in the loop below do.
        return [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            Json* record = find(captures.value(QStringLiteral("id")));
            if (!record || !visible(*record, me)) return refusal(404, "Incidencia no encontrada.");
            const std::string name = action;
            // The checks go by the incident as shown, with a cargo cancellation settled by its
            // trip, while the new status is written to the stored record.
            const Json now = current(*record);
            const std::string kind = memberText(now, "kind");
            const std::string status = memberText(now, "status");
            const bool isTraffic = traffic(*fake, me);
            const Json body = request.json.value_or(Json::object());
            if (name == "resolve") {
                if (!isTraffic) return refusal(403, "Solo para tráfico.");
                // These three kinds cannot be closed by hand here. A payment ends through
                // mark-paid and the driver's confirmation, and a cargo cancellation through its
                // trip.
                if (status == "resolved" || kind == "unpaid" || kind == "cargo_cancellation" ||
                    kind == "delivery_refused")
                    return refusal(409, "La incidencia ya no admite esta acción.");
                (*record)["status"] = "resolved";
            } else if (name == "mark-paid") {
                if (!isTraffic) return refusal(403, "Solo para tráfico.");
                // A second mark-paid gets 409, because the first moved the status on from "open".
                if (kind != "unpaid" || status != "open")
                    return refusal(409, "La incidencia ya no admite esta acción.");
                (*record)["status"] = "pending_confirmation";
            } else {
                // What is left is "confirm-payment". With traffic refused here and `visible`
                // passed above, the caller is the driver the incident belongs to.
                if (isTraffic) return refusal(403, "Solo el conductor confirma el cobro.");
                // Just a JSON true for "received" resolves the incident. False, a missing value or
                // the text "true" puts it back to "open", from where traffic can mark it paid
                // again.
                if (kind != "unpaid" || status != "pending_confirmation")
                    return refusal(409, "La incidencia ya no admite esta acción.");
                (*record)["status"] = body.value("received", Json()) == Json(true) ? "resolved" : "open";
            }
            // Rebuilt from the stored record after the change, so the client gets the new status
            // without another read.
            return FakeReply::json(shown(*record, me));
        };
    };
    for (const char* action : {"resolve", "mark-paid", "confirm-payment"}) {
        service.addSessionRoute("POST", QStringLiteral("/incidents/{id}/") + QLatin1String(action), settle(action));
    }
}

// Merges two sources into one catalogue: the simulated trucks, which are made anew on each read,
// and `extras`, which are stored here. Changes to simulated trucks are therefore kept apart and
// laid over them when the catalogue is read. Writes share one pattern: traffic check, lookup,
// input check, version check, change.
void addVehicleDemo(FakeKorvelanService& service) {
    struct Trucks {
        Json extras = Json::array();
        // Changes made to the simulated trucks, by truck id.
        Json changes = Json::object();
        // Numbers the added trucks "t-n1", "t-n2" and so on; the prefix keeps them apart from the
        // seeded "t-x" ids.
        int next = 1;
    };
    auto trucks = std::make_shared<Trucks>();
    const std::string yesterday = minutesAgo(60 * 20);
    // The entries differ in what they lack, so that clients meet the gaps: 3321 MNP has no truck
    // id or version, 9753 ZXC no "operational" and a position without a time, and 2468 RTV no
    // driver.
    trucks->extras =
        Json::array({Json{{"plate", "4455 JKL"},
                          {"truck_id", "t-x1"},
                          {"vehicle_version", 3},
                          {"driver_name", "Irina Popescu"},
                          {"active", false},
                          {"finished_at", yesterday},
                          {"operational", true},
                          {"last_position", {{"lat", 40.41}, {"lng", -3.70}, {"recorded_at", yesterday}}}},
                     Json{{"plate", "3321 MNP"}, {"active", false}},
                     Json{{"plate", "2468 RTV"},
                          {"truck_id", "t-x3"},
                          {"vehicle_version", 2},
                          {"active", false},
                          {"operational", false}},
                     Json{{"plate", "1357 QWE"},
                          {"truck_id", "t-x4"},
                          {"vehicle_version", 5},
                          {"driver_name", "Marc Vidal Soler"},
                          {"active", true},
                          {"operational", true},
                          {"last_position", {{"lat", 40.45}, {"lng", -3.68}, {"recorded_at", minutesAgo(1)}}}},
                     Json{{"plate", "9753 ZXC"},
                          {"truck_id", "t-x5"},
                          {"vehicle_version", 1},
                          {"driver_name", "Andrés Molina Ruiz"},
                          {"active", false},
                          {"last_position", {{"lat", 40.39}, {"lng", -3.72}}}},
                     Json{{"plate", "6610 GHT"},
                          {"truck_id", "t-x6"},
                          {"vehicle_version", 1},
                          {"active", false},
                          {"finished_at", minutesAgo(60 * 50)},
                          {"operational", true}}});
    FakeKorvelanService* fake = &service;
    const auto catalog = [fake, trucks]() {
        Json entries = Json::array();
        // Taken by value, since the changes are written into the entry before it goes into the
        // reply.
        for (Json entry : fake->fleetSimulation().catalog()) {
            const std::string id = memberText(entry, "truck_id");
            // Asks with `contains` first, because indexing would add an empty change record for a
            // truck nobody has changed.
            if (trucks->changes.contains(id)) {
                if (trucks->changes[id].value("removed", false)) continue;
                // A change wins over the simulated value key by key, also when it is null. Keys
                // without a change keep following the simulation.
                for (const auto& [key, value] : trucks->changes[id].items()) entry[key] = value;
            }
            entries.push_back(std::move(entry));
        }
        for (const Json& entry : trucks->extras) {
            if (!entry.value("removed", false)) entries.push_back(entry);
        }
        return entries;
    };
    // The truck of an id, or nullptr; changes to a simulated truck land in
    // its change record.
    const auto truck = [fake, trucks](const std::string& id) -> Json* {
        // Extras are searched first and returned as they are, so a write to one changes its stored
        // entry directly. Removed ones are passed over, and a later write to them ends in a 404.
        for (Json& entry : trucks->extras) {
            if (memberText(entry, "truck_id") == id && !entry.value("removed", false)) return &entry;
        }
        for (const Json& entry : fake->fleetSimulation().catalog()) {
            if (memberText(entry, "truck_id") != id) continue;
            Json& change = trucks->changes[id];
            if (change.value("removed", false)) return nullptr;
            if (!change.contains("vehicle_version")) change["vehicle_version"] = entry.value("vehicle_version", 1);
            return &change;
        }
        return nullptr;
    };
    // Gives the refusal to send, or nothing when the member may go on. Handlers call it first, so
    // other members learn nothing about which trucks exist.
    const auto trafficOnly = [fake](const QString& me) -> std::optional<FakeReply> {
        if (!traffic(*fake, me)) return refusal(403, "Solo para tráfico.");
        return std::nullopt;
    };
    // A write names the version it read; the truck then moves on one.
    const auto versioned = [](Json& record, const Json& body) -> std::optional<FakeReply> {
        // A missing "expected_version" compares as null and is refused, so a write cannot skip the
        // check. For t-x1, seeded at version 3, a body with 3 passes and leaves it at 4; sending 3
        // again then gets 409.
        if (body.value("expected_version", Json()) != record.value("vehicle_version", Json(0)))
            return refusal(409, "La asignación ha cambiado. Actualiza e inténtalo de nuevo.");
        // Raises the version at once, so call this after the other checks: a write refused later
        // would still have used up the version the client holds.
        record["vehicle_version"] = record.value("vehicle_version", 0) + 1;
        return std::nullopt;
    };

    service.addSessionRoute("GET", "/fleet/catalog",
                            [=](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                                if (auto refused = trafficOnly(me)) return *refused;
                                return FakeReply::json(catalog());
                            });
    service.addSessionRoute(
        "POST", "/fleet/trucks", [=](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            if (auto refused = trafficOnly(me)) return *refused;
            const std::string plate = trimmed(memberText(request.json.value_or(Json::object()), "plate"));
            const std::string key = plateKey(plate);
            // Text such as "---" is not empty but gives an empty key, and is refused as well.
            if (key.empty()) return refusal(422, "Necesitas una matrícula de camión real");
            for (const Json& entry : catalog()) {
                // Adding a known plate is not an error: "4455-jkl" finds the seeded 4455 JKL and
                // gets back t-x1 with its present version, with the default status instead of 201.
                // Removed trucks are not in this list, so their plate can be added again under a
                // new id.
                if (plateKey(memberText(entry, "plate")) == key && !memberText(entry, "truck_id").empty())
                    return FakeReply::json({{"id", entry["truck_id"]}, {"version", entry.value("vehicle_version", 0)}});
            }
            const std::string id = "t-n" + std::to_string(trucks->next++);
            for (Json& entry : trucks->extras) {
                // A plate the catalogue knew without a record gets one.
                if (plateKey(memberText(entry, "plate")) == key && !entry.contains("truck_id")) {
                    // This is the case of 3321 MNP: the entry is completed in place, so the
                    // catalogue does not show the plate twice.
                    entry["truck_id"] = id;
                    entry["vehicle_version"] = 1;
                    return FakeReply::json({{"id", id}, {"version", 1}}, 201);
                }
            }
            // Stored with the plate as typed, less the outer spaces; the key serves for comparing
            // alone.
            trucks->extras.push_back(
                {{"plate", plate}, {"truck_id", id}, {"vehicle_version", 1}, {"active", false}, {"operational", true}});
            return FakeReply::json({{"id", id}, {"version", 1}}, 201);
        });
    service.addSessionRoute("PATCH", "/fleet/trucks/{id}",
                            [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                                if (auto refused = trafficOnly(me)) return *refused;
                                Json* record = truck(captures.value(QStringLiteral("id")).toStdString());
                                if (!record) return refusal(404, "Camión no encontrado.");
                                const Json body = request.json.value_or(Json::object());
                                const std::string plate = trimmed(memberText(body, "plate"));
                                if (plateKey(plate).empty())
                                    return refusal(422, "Necesitas una matrícula de camión real");
                                // Comes after the plate check, so a bad plate gets 422 and leaves
                                // the version as it was.
                                if (auto refused = versioned(*record, body)) return *refused;
                                (*record)["plate"] = plate;
                                // The raised version goes back to the client, which needs it as
                                // "expected_version" for its next write.
                                return FakeReply::json({{"id", captures.value(QStringLiteral("id")).toStdString()},
                                                        {"version", (*record)["vehicle_version"]}});
                            });
    service.addSessionRoute("POST", "/fleet/trucks/{id}/{action}",
                            [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                                if (auto refused = trafficOnly(me)) return *refused;
                                Json* record = truck(captures.value(QStringLiteral("id")).toStdString());
                                if (!record) return refusal(404, "Camión no encontrado.");
                                const Json body = request.json.value_or(Json::object());
                                const std::string action = captures.value(QStringLiteral("action")).toStdString();
                                if (action == "assign") {
                                    const QString memberId = QString::fromStdString(memberText(body, "member_id"));
                                    // Checked before the version, so an unknown driver does not
                                    // use it up.
                                    if (!fake->memberIds().contains(memberId))
                                        return refusal(404, "Conductor no encontrado.");
                                    if (auto refused = versioned(*record, body)) return *refused;
                                    (*record)["driver_name"] = fake->member(memberId).value("full_name", Json());
                                    (*record)["member_id"] = memberId.toStdString();
                                } else if (action == "unassign") {
                                    // The driver is set to null, not erased: in the change record
                                    // of a simulated truck a missing key would let the simulated
                                    // driver show through again.
                                    if (auto refused = versioned(*record, body)) return *refused;
                                    (*record)["driver_name"] = nullptr;
                                    (*record)["member_id"] = nullptr;
                                } else if (action == "remove") {
                                    // The record stays, flagged: the catalogue and the lookup skip
                                    // it, and the version can still be read for the reply below.
                                    if (auto refused = versioned(*record, body)) return *refused;
                                    (*record)["removed"] = true;
                                } else if (action == "availability") {
                                    // A missing value reads as null and is refused too, so the
                                    // state can't be changed by leaving it out.
                                    if (!body.value("operational", Json()).is_boolean())
                                        return refusal(422, "Falta el estado.");
                                    if (auto refused = versioned(*record, body)) return *refused;
                                    (*record)["operational"] = body["operational"];
                                } else {
                                    // An unknown action ends here before the version check, so the
                                    // truck stays as it was.
                                    return refusal(404, "Acción no válida.");
                                }
                                return FakeReply::json({{"id", captures.value(QStringLiteral("id")).toStdString()},
                                                        {"version", (*record)["vehicle_version"]}});
                            });
}

}  // namespace korvelan::testing
