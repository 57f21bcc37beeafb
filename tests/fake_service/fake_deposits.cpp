// The trailer inventory by parking as the service keeps it, one store with
// the trips: four parkings tied to the demo parking places, a customer's
// docks and a parking with no trailer, with rows in every state; and the
// trip deposits, which its driver starts, stores, collects or cancels, and
// which the inventory lists while they are on their way or stored.
#include <QString>
#include <memory>
#include <optional>

#include "tests/fake_service/fake_deposit_members.h"
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"
#include "tests/fake_service/fake_trip_views.h"

namespace korvelan::testing {

namespace {

// Builds a sample trailer inventory and serves it through routes that list, assign, correct, move,
// couple and register trailers. installDepositRoutes keeps the rows in one shared JSON array that
// its handlers capture, so a change made by one route shows in the next listing. A trip's deposit
// lives inside the trip object instead and is merged in when the list is read. Small lambdas for
// the role gate, the row lookups and the destination choice come before the handlers that copy
// them. addDepotMembers separately registers four more members in special situations.
struct Parking {
    const char* pin;
    const char* name;
    const char* address;
};

// These constants feed both the seeded rows and the destination choices, so a moved trailer gets
// the same pin, name and address as the rows already standing there.
const Parking kLegazpi{"pin-7", "Parking Legazpi", "Paseo de la Chopera 2, Madrid"};
const Parking kVentas{"pin-16", "Parking Ventas", "Calle de Alcalá 237, Madrid"};
const Parking kVallecas{"pin-3", "Parking Camiones Vallecas", "Calle del Puerto de Canfranc 4, Madrid"};
const Parking kAluche{"pin-25", "Parking Aluche", "Calle de Illescas 120, Madrid"};
const Parking kFuencarral{"pin-19", "Parking Fuencarral", "Calle de Isla de Java 33, Madrid"};

// Takes the row by value and returns the changed copy, so a freshly built row can be passed
// straight in. It sets no storage_key, which leaves the row to be found by pin or by name and
// address.
Json place(Json row, const Parking& parking) {
    row["parking_pin_id"] = parking.pin;
    row["parking_name"] = parking.name;
    row["parking_address"] = parking.address;
    return row;
}

Json inside(const Parking& parking) { return Json{{"status", "inside"}, {"parking_name", parking.name}}; }

// The times are derived from hoursAgo: with 3, started_at uses utcIn(0, 6) and stored_at utcIn(0,
// 7). The max keeps the second argument from going negative, so with 12 both use 0. A state other
// than "stored" gets a null stored_at.
Json loaded(const std::string& id, const char* plate, const char* state, int hoursAgo) {
    return Json{{"id", id},
                {"source", "loaded"},
                {"state", state},
                {"load_state", "loaded"},
                {"trailer_plate", plate},
                {"started_at", utcIn(0, std::max(0, 10 - hoursAgo - 1))},
                {"stored_at", state == std::string("stored") ? Json(utcIn(0, std::max(0, 10 - hoursAgo))) : Json()},
                {"editable_inventory", true},
                {"assignment_version", 1}};
}

// No assignment_version is set here, so versionOf reads such a row as version 0 and its first
// assignment must expect 0.
Json empty(const std::string& id, const char* plate, const char* state, int daysAgo) {
    return Json{{"id", id},
                {"source", "empty"},
                {"state", state},
                {"load_state", "empty"},
                {"trailer_plate", plate},
                {"created_at", utcIn(-daysAgo, 8)}};
}

// About forty rows over every state and parking.
Json demoInventory(const std::function<std::string(const char*)>& nameOf) {
    Json rows = Json::array();
    int n = 0;
    // Ids follow the order of the calls: the first row is inv-1 and the first Ventas row inv-11. A
    // row inserted in the middle renumbers all the rows after it, so anything that names an id by
    // text is affected.
    const auto next = [&n] { return "inv-" + std::to_string(++n); };
    // The row is taken by value: passing a named row copies it, passing a temporary moves it.
    const auto add = [&rows](Json row) { rows.push_back(std::move(row)); };

    // Parking Legazpi: the busiest, loaded trailers waiting and assigned.
    {
        Json r = place(loaded(next(), "R-4101-LGZ", "stored", 3), kLegazpi);
        r["trip_reference"] = "PED-4101";
        r["trip_origin"] = "Zaragoza";
        r["trip_destination"] = "Valencia";
        r["loading_company"] = "Harinas del Ebro";
        r["unloading_company"] = "Distribuciones Turia";
        r["loading_at"] = utcIn(0, 6);
        r["unloading_at"] = utcIn(1, 9);
        r["reason"] = "Descarga aplazada por el cliente.";
        r["parking_presence"] = inside(kLegazpi);
        add(r);
    }
    {
        Json r = place(loaded(next(), "R-4102-LGZ", "stored", 5), kLegazpi);
        r["trip_reference"] = "PED-4102";
        r["assigned_member_id"] = "m-drv1";
        r["assigned_driver_name"] = nameOf("m-drv1");
        r["assigned"] = true;
        // Overrides the 1 set by loaded(). An assignment of this row must send expected_version 3
        // and leaves it at 4.
        r["assignment_version"] = 3;
        r["unloading_company"] = "Conservas Segura";
        r["reason"] = "Cambio de conductor.";
        add(r);
    }
    {
        // A pickup assigned without a named driver yet.
        Json r = place(loaded(next(), "R-4103-LGZ", "stored", 2), kLegazpi);
        // With no assigned_member_id, the inventory correction does not count this row as an
        // assigned pickup and does not ask for cancel_pickup.
        r["assigned"] = true;
        r["title"] = "Frigorífico 13,6 m";
        r["reason"] = "Espera de cita.";
        add(r);
    }
    {
        Json r = place(loaded(next(), "R-4104-LGZ", "stored", 8), kLegazpi);
        r["location_correction"] = {{"recorded_at", utcIn(0, 7)}};
        r["reason"] = "Registrado por tráfico tras revisión.";
        r["parking_presence"] = {{"status", "outside"}, {"stale", true}};
        add(r);
    }
    {
        Json r = place(empty(next(), "R-4111-VAC", "available", 2), kLegazpi);
        r["parking_presence"] = inside(kLegazpi);
        add(r);
    }
    {
        Json r = place(empty(next(), "R-4112-VAC", "available", 1), kLegazpi);
        // The estimate is only extra data: load_state stays "empty", so the empty-trailer routes
        // still accept this row.
        r["load_estimate"] = {{"percent", 72}, {"confirmed", false}};
        r["reason"] = "Visto cargando en el muelle.";
        add(r);
    }
    {
        // Linked to nobody: each demo driver pulls a trailer of his own.
        Json r = place(empty(next(), "R-4113-VAC", "available", 4), kLegazpi);
        r["parking_presence"] = {{"status", "ambiguous"}};
        r["title"] = "Lona 13,6 m";
        r["description"] = "Puerta trasera revisada.";
        add(r);
    }
    // The state "in_transit" makes the move preview refuse this trailer. It has no trip_id, so
    // that refusal names no trip.
    add(place(empty(next(), "R-4114-VAC", "in_transit", 0), kLegazpi));
    {
        // The listing hides rows by their "removed" flag and not by their state, so this collected
        // trailer is still listed.
        Json r = place(loaded(next(), "R-4105-LGZ", "collected", 9), kLegazpi);
        r["trip_reference"] = "PED-4105";
        add(r);
    }
    // The state alone does not hide the row. The remove route also sets "removed", which this row
    // lacks, so it stays in the listing.
    add(place(empty(next(), "R-4115-VAC", "inventory_out", 6), kLegazpi));

    // Parking Ventas.
    {
        // Not editable here: its trip runs, so its details are edited.
        Json r = place(loaded(next(), "R-4201-VTS", "stored", 1), kVentas);
        r["editable_inventory"] = false;
        // This is pickup_trip_id and not trip_id, so an incident opened on t-101 does not find
        // this trailer through it.
        r["pickup_trip_id"] = "t-101";
        r["trip_reference"] = "PED-4201";
        r["trip_origin"] = "Getafe";
        r["trip_destination"] = "Burgos";
        r["loading_company"] = "Aceites Sur";
        r["parking_presence"] = {{"status", "inside"}, {"parking_name", kVentas.name}, {"stale", true}};
        add(r);
    }
    {
        Json r = place(loaded(next(), "R-4202-VTS", "stored", 4), kVentas);
        // The member id is what marks a pickup as assigned for the inventory correction, so this
        // row needs cancel_pickup there although it has no "assigned" flag.
        r["assigned_member_id"] = "m-drv2";
        r["assigned_driver_name"] = nameOf("m-drv2");
        r["assignment_version"] = 2;
        r["trip_reference"] = "PED-4202";
        add(r);
    }
    add(place(loaded(next(), "R-4203-VTS", "en_route", 0), kVentas));
    {
        Json r = place(empty(next(), "R-4211-VAC", "available", 3), kVentas);
        r["parking_presence"] = {{"status", "pending"}, {"label", "Esperando confirmación GPS del parking"}};
        add(r);
    }
    add(place(empty(next(), "R-4212-VAC", "available", 5), kVentas));
    add(place(empty(next(), "R-4213-VAC", "inventory_empty", 2), kVentas));
    {
        Json r = place(empty(next(), "R-4214-VAC", "available", 7), kVentas);
        // The preview of a stock move refuses any row that has this field and returns the id to
        // the client.
        r["move_incident_id"] = "inc-1";
        add(r);
    }

    // Parking Camiones Vallecas, a place the company does not usually use.
    for (const char* plate : {"R-4301-VLC", "R-4302-VLC"}) {
        Json r = place(loaded(next(), plate, "stored", 6), kVallecas);
        r["reason"] = "Sin hueco en el almacén del cliente.";
        add(r);
    }
    for (const char* plate : {"R-4311-VAC", "R-4312-VAC", "R-4313-VAC"})
        add(place(empty(next(), plate, "available", 10), kVallecas));
    add(place(empty(next(), "R-4314-VAC", "in_transit", 0), kVallecas));

    // Parking Aluche.
    {
        Json r = place(loaded(next(), "R-4401-ALC", "stored", 2), kAluche);
        r["assigned_member_id"] = "m-ctr";
        r["assigned_driver_name"] = nameOf("m-ctr");
        r["assignment_version"] = 1;
        r["trip_reference"] = "PED-4401";
        r["trip_origin"] = "Reus";
        r["trip_destination"] = "Madrid";
        add(r);
    }
    {
        // On its way with a trip: a stock move needs an incident on that trip.
        Json r = place(loaded(next(), "R-4402-ALC", "in_transit", 0), kAluche);
        // The trip id is used twice: the move preview returns it with its refusal, and an incident
        // opened on t-206 finds plate R-4402-ALC through it.
        r["trip_id"] = "t-206";
        add(r);
    }
    for (const char* plate : {"R-4411-VAC", "R-4412-VAC", "R-4413-VAC", "R-4414-VAC"}) {
        Json r = place(empty(next(), plate, "available", 3), kAluche);
        r["parking_presence"] = inside(kAluche);
        add(r);
    }
    {
        Json r = place(empty(next(), "R-4415-VAC", "available", 1), kAluche);
        // Its GPS puts it elsewhere: an open incident moves it.
        r["move_incident_id"] = "inc-41";
        add(r);
    }

    // A customer's docks.
    const auto dock = [&](Json row, const char* number) {
        // A row with a storage_key is matched by that key alone, so these rows answer to
        // "dock:pin-8" and not to "pin-8", although the pin is set as well.
        row["storage_key"] = "dock:pin-8";
        row["storage_kind"] = "dock";
        row["dock_company_name"] = "Cliente Arganzuela";
        row["parking_name"] = "Cliente Arganzuela";
        row["parking_address"] = "Paseo de las Acacias 45, Madrid";
        row["parking_pin_id"] = "pin-8";
        row["dock"] = number;
        return row;
    };
    {
        // Not editable here: its trip is planned, so the planner edits it.
        Json r = dock(loaded(next(), "R-4501-MUE", "stored", 1), "3");
        r["trip_reference"] = "PED-2001";
        // The row carries a trip but its state is "stored", so the preview does not take it for a
        // trailer on its way.
        r["trip_id"] = "t-201";
        r["editable_inventory"] = false;
        add(r);
    }
    add(dock(empty(next(), "R-4511-MUE", "available", 0), "5"));
    add(dock(empty(next(), "R-4512-MUE", "available", 2), "7"));

    // A parking with no trailer: only its own row.
    {
        // The row has no plate, state or load_state. It exists so that a parking without trailers
        // still appears in the list, and the plate lookups pass over it.
        Json r = place(Json{{"id", next()}, {"source", "parking_site"}}, kFuencarral);
        add(r);
    }
    // A parking known only by name and address.
    {
        // Not editable and linked to no trip.
        Json r = loaded(next(), "R-4601-NAV", "stored", 12);
        r["editable_inventory"] = false;
        // Without the field, versionOf reads the row as version 0.
        r.erase("assignment_version");
        r["parking_name"] = "Nave Sur Coslada";
        r["parking_address"] = "Avenida de la Industria 4, Coslada";
        add(r);
    }
    // Same name and address as the row before and no pin either, so both are found under one key:
    // "nave sur coslada|avenida de la industria 4, coslada".
    add(Json{{"id", next()},
             {"source", "empty"},
             {"state", "available"},
             {"load_state", "empty"},
             {"trailer_plate", "R-4611-VAC"},
             {"parking_name", "Nave Sur Coslada"},
             {"parking_address", "Avenida de la Industria 4, Coslada"},
             {"created_at", utcIn(-2, 9)}});
    return rows;
}

bool keyMatches(const Json& row, const std::string& key) {
    // The storage_key decides alone when it has a value; a null one counts as absent. The contains
    // test must come first, because reading a missing key of a const object with [] is not
    // allowed.
    if (row.contains("storage_key") && !row["storage_key"].is_null()) return memberText(row, "storage_key") == key;
    if (memberText(row, "parking_pin_id") == key) return true;
    // Only the row's side is lowered and trimmed, so the wanted key must already come in lower
    // case. Lowering goes through QString so that letters such as Á are handled too. A row that
    // has a pin can also be found this way.
    const std::string joined = memberText(row, "parking_name") + "|" + memberText(row, "parking_address");
    return trimmed(QString::fromStdString(joined).toLower().toStdString()) == key;
}

// Where a stock trailer may be moved: the company's parkings (those visited
// are familiar) and two customer sites that want a dock.
Json stockDestinations() {
    Json choices = Json::array();
    // The choice_id adds a prefix, as in "parking:pin-7", but destinationOf looks a choice up by
    // its plain pin_id.
    const auto parking = [&choices](const Parking& p, bool familiar) {
        choices.push_back({{"choice_id", std::string("parking:") + p.pin},
                           {"pin_id", p.pin},
                           {"title", p.name},
                           {"address", p.address},
                           {"storage_kind", "parking"},
                           {"requires_dock", false},
                           {"familiar", familiar}});
    };
    parking(kLegazpi, true);
    parking(kVentas, true);
    parking(kAluche, true);
    parking(kVallecas, false);
    parking(kFuencarral, false);
    // Customer sites set requires_dock, which makes the routes that test it ask for a dock number.
    const auto site = [&choices](const char* pin, const char* name, const char* address) {
        choices.push_back({{"choice_id", std::string("dock:") + pin},
                           {"pin_id", pin},
                           {"title", name},
                           {"address", address},
                           {"storage_kind", "dock"},
                           {"requires_dock", true},
                           {"familiar", false}});
    };
    // Pin, name and address repeat what the dock rows of the inventory use, so a trailer moved
    // here joins them under the key "dock:pin-8".
    site("pin-8", "Cliente Arganzuela", "Paseo de las Acacias 45, Madrid");
    site("pin-14", "Muelle Vicálvaro", "Calle de San Cipriano 33, Madrid");
    return choices;
}

}  // namespace

void FakeKorvelanService::installDepositRoutes() {
    // The handlers outlive this function, so they hold the rows through a shared pointer; copying
    // a handler copies the pointer and not the rows. The names are looked up right here, so the
    // demo members must already have been added.
    auto inventory = std::make_shared<Json>(
        demoInventory([this](const char* id) { return memberText(member(QString::fromLatin1(id)), "full_name"); }));
    // The counter is shared for the same reason. A plain int captured by value would be constant
    // inside the handler and could not count up.
    auto nextDeposit = std::make_shared<int>(1);
    // The member refers to the same array, so code that reads it sees each change the routes make.
    _trailerInventory = inventory;

    const auto isTraffic = [this](const QString& memberId) {
        const std::string role = memberText(member(memberId), "role");
        return role == "owner" || role == "dispatcher";
    };
    // The result points into the trip list itself, so writing through it changes the stored trip.
    // It is null for an unknown id.
    const auto tripOf = [this](const QString& id) -> Json* {
        for (Json& t : trips()) {
            if (memberText(t, "id") == id.toStdString()) return &t;
        }
        return nullptr;
    };

    addSessionRoute(
        "GET", "/deposits", [=, this](const RecordedRequest& request, const RouteCaptures&, const QString&) {
            // The answer is built in a fresh array, so the fields added to deposits below do not
            // reach the stored data.
            Json rows = Json::array();
            for (const Json& row : *inventory) {
                if (!row.value("removed", false)) rows.push_back(row);
            }
            // A trip's deposit stands in the inventory while it is on its way or stored.
            for (const Json& t : trips()) {
                const auto found = t.find("deposit");
                // A trip may have no deposit, or one that is not an object, such as null; both are
                // skipped.
                if (found == t.end() || !found->is_object()) continue;
                const std::string state = memberText(*found, "state");
                // A collected or cancelled deposit drops out of the inventory but stays on its
                // trip.
                if (state != "en_route" && state != "stored") continue;
                // This copy takes the source and the trip's texts; the deposit inside the trip
                // keeps its own fields only.
                Json row = *found;
                row["source"] = "deposit";
                row["trip_reference"] = t.value("reference", Json());
                row["trip_origin"] = t.value("origin", Json());
                row["trip_destination"] = t.value("destination", Json());
                rows.push_back(row);
            }
            // The form decoding of the service: a plus is a space.
            const std::optional<QString> key = request.queryValue(QStringLiteral("parking_key"));
            // Without parking_key the whole list is returned. With it, inventory rows and deposits
            // go through the same match.
            if (!key) return FakeReply::json(rows);
            const std::string wanted = QString(*key).replace(QLatin1Char('+'), QLatin1Char(' ')).toStdString();
            Json kept = Json::array();
            for (const Json& row : rows) {
                if (keyMatches(row, wanted)) kept.push_back(row);
            }
            return FakeReply::json(kept);
        });

    // Finds the trip for a deposit step and returns either a refusal or an empty optional. Callers
    // may use the trip pointer only when the optional is empty.
    const auto driverTrip = [=](const RouteCaptures& captures, const QString& memberId, Json*& trip) {
        trip = tripOf(captures.value(QStringLiteral("id")));
        // A member outside traffic who asks for someone else's trip gets the same 404 as for an
        // unknown id, so the answer does not tell him that it exists.
        if (!trip || (!isTraffic(memberId) && memberText(*trip, "assigned_member_id") != memberId.toStdString()))
            return std::optional<FakeReply>(FakeReply::error(404, QStringLiteral("Viaje no encontrado.")));
        // Only traffic can still get here with a trip that is not its own. A dispatcher may know
        // of the trip, but the deposit steps belong to the assigned driver, hence 403 instead of
        // 404.
        if (memberText(*trip, "assigned_member_id") != memberId.toStdString())
            return std::optional<FakeReply>(
                FakeReply::error(403, QStringLiteral("No tienes permiso para esta acción.")));
        return std::optional<FakeReply>();
    };

    addSessionRoute("POST", "/trips/{id}/deposit/start",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
                        Json* t = nullptr;
                        if (auto refused = driverTrip(captures, memberId, t)) return *refused;
                        if (memberText(*t, "status") != "in_progress")
                            return refusal(409, "El viaje no está en curso.");
                        const auto current = t->find("deposit");
                        // Only a deposit on its way or stored blocks a new one. After a collected
                        // or cancelled deposit the driver may start again, and the new one
                        // replaces the old in the trip.
                        if (current != t->end() && current->is_object()) {
                            const std::string state = memberText(*current, "state");
                            if (state == "en_route" || state == "stored")
                                return refusal(409, "El remolque ya está en depósito.");
                        }
                        // A request without a body is read as an empty object, so it fails the
                        // field checks below with a 422.
                        const Json body = request.json.value_or(Json::object());
                        const std::string plate = trimmed(memberText(body, "trailer_plate"));
                        const std::string name = trimmed(memberText(body, "parking_name"));
                        const std::string address = trimmed(memberText(body, "parking_address"));
                        const std::string reason = trimmed(memberText(body, "reason"));
                        // The texts were trimmed, so one made only of spaces counts as missing.
                        // cargo_loaded must be the JSON value true; the text "true" or the number
                        // 1 is refused.
                        if (plate.empty() || name.empty() || address.empty() || reason.empty() ||
                            body.value("cargo_loaded", Json()) != Json(true))
                            return refusal(422,
                                           "Completa matrícula, parking, dirección y motivo, y confirma que la "
                                           "mercancía sigue cargada.");
                        // The counter is raised after use, so the first deposit is dep-new-1. The
                        // prefix keeps these ids apart from the inv- rows, which matters because
                        // rowOf searches both by id.
                        Json deposit{{"id", "dep-new-" + std::to_string((*nextDeposit)++)},
                                     {"trip_id", memberText(*t, "id")},
                                     {"state", "en_route"},
                                     {"load_state", "loaded"},
                                     {"trailer_plate", plate},
                                     {"parking_name", name},
                                     {"parking_address", address},
                                     {"parking_pin_id", body.value("parking_pin_id", Json())},
                                     {"reason", reason},
                                     {"started_at", nowText()}};
                        (*t)["deposit"] = deposit;
                        return FakeReply::json(deposit);
                    });

    // Makes the handler for one step of a deposit: the state it needs, the state it sets, the
    // field that takes the time, the flag the body must confirm and the text for a wrong state.
    // The handler keeps the bare char pointers, so the arguments must be string literals or live
    // as long as the route.
    const auto move = [=, this](const char* from, const char* to, const char* stamp, const char* flag,
                                const char* wrongState) {
        return [=, this](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
            Json* t = nullptr;
            if (auto refused = driverTrip(captures, memberId, t)) return *refused;
            const auto current = t->find("deposit");
            // A trip without a deposit and one in the wrong state get the same 409. With the
            // routes registered below, en_route leads to stored or cancelled, and stored leads to
            // collected; a stored deposit cannot be cancelled.
            if (current == t->end() || !current->is_object() || memberText(*current, "state") != from)
                return refusal(409, wrongState);
            const Json body = request.json.value_or(Json::object());
            // A null flag means the step needs no confirmation. Otherwise the body must hold the
            // named field as true, for example "parked" when storing.
            if (flag && body.value(flag, Json()) != Json(true)) return refusal(422, "Falta la confirmación.");
            // A reference into the trip, so the changes below are kept and the next listing shows
            // them.
            Json& deposit = *current;
            deposit["state"] = to;
            deposit[stamp] = nowText();
            // Only collecting records who took the trailer and with which truck, both read from
            // the member's record at that moment. The std::string makes this compare text.
            if (std::string(to) == "collected") {
                const Json& driver = member(memberId);
                deposit["collected_driver_name"] = driver.value("full_name", Json());
                deposit["collected_truck_plate"] = driver.value("plate", Json());
            }
            return FakeReply::json(deposit);
        };
    };
    // The row of the inventory, or of a trip's deposit, by id.
    const auto rowOf = [=, this](const std::string& id) -> Json* {
        // Rows marked as removed are found too, which lets the restore route bring them back.
        // Callers that must not touch them test "removed" themselves.
        for (Json& row : *inventory) {
            if (memberText(row, "id") == id) return &row;
        }
        for (Json& t : trips()) {
            const auto found = t.find("deposit");
            // Turns the iterator into a plain pointer to the deposit inside its trip, so a handler
            // that writes through it changes the trip.
            if (found != t.end() && found->is_object() && memberText(*found, "id") == id) return &*found;
        }
        return nullptr;
    };
    // A missing version, or one that is not an integer, reads as 0. Empty trailers and trip
    // deposits start without one.
    const auto versionOf = [](const Json& row) {
        const auto found = row.find("assignment_version");
        return found != row.end() && found->is_number_integer() ? found->get<int>() : 0;
    };
    const auto staleAssignment = [] {
        return refusal(409, "La asignación ha cambiado. Actualiza e inténtalo de nuevo.");
    };
    const auto notFound = [] { return refusal(404, "Remolque no encontrado."); };
    // An empty optional means that the member may go on. Callers return at once when it holds a
    // refusal.
    const auto trafficOnly = [=](const QString& me) {
        return isTraffic(me) ? std::optional<FakeReply>()
                             : std::optional<FakeReply>(refusal(403, "Solo para tráfico."));
    };

    // Works on inventory rows and trip deposits alike, since rowOf searches both. The version the
    // caller read must still be current, and the member must exist, before anything is written.
    addSessionRoute(
        "POST", "/deposits/{id}/assign",
        [=, this](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            if (auto refused = trafficOnly(me)) return *refused;
            Json* row = rowOf(captures.value(QStringLiteral("id")).toStdString());
            if (!row) return notFound();
            const Json body = request.json.value_or(Json::object());
            const auto expected = body.find("expected_version");
            // Guards against two people assigning from the same reading. If both send 3, the first
            // raises the row to 4 and the second gets a 409 and has to read again.
            if (expected == body.end() || !expected->is_number_integer() || expected->get<int>() != versionOf(*row))
                return staleAssignment();
            const QString memberId = QString::fromStdString(memberText(body, "member_id"));
            // The id is tested before the member lookup below, which then deals only with a known
            // member.
            if (!memberIds().contains(memberId)) return refusal(404, "Conductor no encontrado.");
            (*row)["assigned_member_id"] = memberId.toStdString();
            (*row)["assigned_driver_name"] = member(memberId).value("full_name", Json());
            (*row)["assigned"] = true;
            (*row)["assignment_version"] = versionOf(*row) + 1;
            return FakeReply::json(*row);
        });

    addSessionRoute(
        "POST", "/deposits/{id}/inventory-correction",
        [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            if (auto refused = trafficOnly(me)) return *refused;
            Json* row = rowOf(captures.value(QStringLiteral("id")).toStdString());
            if (!row) return notFound();
            const Json body = request.json.value_or(Json::object());
            // The field here is expected_assignment_version, while the assign route reads
            // expected_version. Both are compared with the same number on the row.
            const auto expected = body.find("expected_assignment_version");
            if (expected == body.end() || !expected->is_number_integer() || expected->get<int>() != versionOf(*row))
                return staleAssignment();
            // The size counts bytes after trimming, so an accented letter counts as two.
            if (trimmed(memberText(body, "reason")).size() < 3)
                return refusal(422, "Explica el motivo de la corrección.");
            // The contains test comes first because [] on a changeable object would add the key
            // with a null value.
            const bool assigned = row->contains("assigned_member_id") && !(*row)["assigned_member_id"].is_null();
            // An assigned pickup must be given up knowingly: without cancel_pickup set to true the
            // row keeps its driver and the caller gets a 409.
            if (assigned && body.value("cancel_pickup", Json()) != Json(true))
                return refusal(409, "Cancela antes la recogida asignada.");
            // Erasing a key that is not there does nothing, so unassigned rows pass through here
            // as well.
            row->erase("assigned_member_id");
            row->erase("assigned_driver_name");
            (*row)["assigned"] = false;
            (*row)["inventory_correction"] = {{"reason", trimmed(memberText(body, "reason"))}};
            // "empty_here" keeps the trailer in place and turns it into an available empty one
            // with a new created_at. Any other mode, or none, takes it out, and the "removed" flag
            // hides it from the listing.
            if (memberText(body, "mode") == "empty_here") {
                (*row)["source"] = "empty";
                (*row)["load_state"] = "empty";
                (*row)["state"] = "available";
                (*row)["created_at"] = nowText();
            } else {
                (*row)["state"] = "inventory_out";
                (*row)["removed"] = true;
            }
            return FakeReply::json(*row);
        });

    const auto emptyRow = [=](const RouteCaptures& captures) -> Json* {
        Json* row = rowOf(captures.value(QStringLiteral("id")).toStdString());
        // A trailer with a load is treated like an unknown id, so the empty-trailer routes answer
        // 404 for it.
        return row && memberText(*row, "load_state") == "empty" ? row : nullptr;
    };
    addSessionRoute("POST", "/empty-trailers/{id}/remove",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        if (auto refused = trafficOnly(me)) return *refused;
                        Json* row = emptyRow(captures);
                        if (!row) return notFound();
                        if (trimmed(memberText(request.json.value_or(Json::object()), "reason")).size() < 3)
                            return refusal(422, "Explica el motivo de la corrección.");
                        (*row)["state"] = "inventory_out";
                        (*row)["removed"] = true;
                        return FakeReply::json(*row);
                    });
    // Undoes a removal, which is possible because emptyRow also finds rows marked as removed.
    addSessionRoute("POST", "/empty-trailers/{id}/restore",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                        if (auto refused = trafficOnly(me)) return *refused;
                        Json* row = emptyRow(captures);
                        if (!row) return notFound();
                        (*row)["state"] = "available";
                        // Dropping the key is enough, as its readers take a missing flag as false.
                        row->erase("removed");
                        return FakeReply::json(*row);
                    });
    addSessionRoute(
        "POST", "/empty-trailers/{id}/couple",
        [=, this](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            if (auto refused = trafficOnly(me)) return *refused;
            Json* row = emptyRow(captures);
            if (!row) return notFound();
            const QString memberId =
                QString::fromStdString(memberText(request.json.value_or(Json::object()), "member_id"));
            if (!memberIds().contains(memberId)) return refusal(404, "Conductor no encontrado.");
            // A driver pulls one trailer: the one he pulls is left first.
            const std::string plate = memberText(*row, "trailer_plate");
            const std::string pulled = _coupledTrailer(memberId.toStdString()).first;
            // Coupling the same trailer to the same driver again is allowed; only a different
            // plate is refused. The answer names the trailer he already pulls, so the client can
            // say which one has to be left first.
            if (!pulled.empty() && pulled != plate) {
                const Json driver = member(memberId).value("full_name", Json());
                return codedRefusal(
                    409, "trailer_already_coupled",
                    QStringLiteral("%1 ya lleva enganchado el remolque %2.")
                        .arg(QString::fromStdString(memberText(member(memberId), "full_name")),
                             QString::fromStdString(pulled)),
                    {{"trailer_plate", pulled}, {"member_id", memberId.toStdString()}, {"driver_name", driver}});
            }
            (*row)["coupled_member_id"] = memberId.toStdString();
            // The row and the trailer ledger must change together, because registering a plate
            // later asks the ledger who pulls it. Parking and dock are empty while a driver has
            // the trailer.
            _moveTrailer(plate, memberId.toStdString(), "", "", "empty");
            return FakeReply::json(*row);
        });
    addSessionRoute("POST", "/empty-trailers/{id}/uncouple",
                    [=, this](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                        if (auto refused = trafficOnly(me)) return *refused;
                        Json* row = emptyRow(captures);
                        if (!row) return notFound();
                        row->erase("coupled_member_id");
                        // The ledger gets no driver and the parking and dock that the row still
                        // holds, since coupling did not change them.
                        _moveTrailer(memberText(*row, "trailer_plate"), "", memberText(*row, "parking_name"),
                                     memberText(*row, "dock"), "empty");
                        return FakeReply::json(*row);
                    });
    addSessionRoute(
        "PATCH", "/trailer-inventory/{source}/{id}/metadata",
        [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            if (auto refused = trafficOnly(me)) return *refused;
            Json* row = rowOf(captures.value(QStringLiteral("id")).toStdString());
            // The source in the path must agree with the row. If a correction has turned a loaded
            // row into an empty one, a path that still says "loaded" gets a 404.
            if (!row || memberText(*row, "source") != captures.value(QStringLiteral("source")).toStdString())
                return notFound();
            const Json body = request.json.value_or(Json::object());
            // The title needs two bytes after trimming. The description has no such check and may
            // be empty.
            if (trimmed(memberText(body, "title")).size() < 2)
                return refusal(422, "Escribe un título para el remolque.");
            (*row)["title"] = trimmed(memberText(body, "title"));
            (*row)["description"] = trimmed(memberText(body, "description"));
            return FakeReply::json(*row);
        });

    // Incidents that move a stock trailer: their options, and the move, which
    // puts the trailer's row where it now stands.
    auto moveIncidents = std::make_shared<Json>(
        Json{{"inc-41", {{"trailer_plate", "R-4415-VAC"}, {"reason", "El GPS lo sitúa fuera del parking Aluche."}}}});
    addSessionRoute("GET", "/incidents/{id}/trailer-move-options",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                        if (auto refused = trafficOnly(me)) return *refused;
                        const std::string id = captures.value(QStringLiteral("id")).toStdString();
                        if (!moveIncidents->contains(id)) return refusal(404, "Incidencia no encontrada.");
                        // A copy, so the destinations go into the answer and not into the stored
                        // incident.
                        Json options = moveIncidents->at(id);
                        options["destinations"] = stockDestinations();
                        return FakeReply::json(options);
                    });
    // Puts the stock trailer of `plate` at `target`, a destination choice.
    const auto placeAt = [=](const std::string& plate, const Json& target, const std::string& dock) {
        for (Json& row : *inventory) {
            if (memberText(row, "trailer_plate") != plate) continue;
            // The target must be a full choice from stockDestinations: these keys are read without
            // a check, and reading a missing key of a const object this way is not allowed.
            row["parking_pin_id"] = target["pin_id"];
            row["parking_name"] = target["title"];
            row["parking_address"] = target["address"];
            row["storage_kind"] = target["storage_kind"];
            if (target["requires_dock"] == true) {
                row["storage_key"] = "dock:" + memberText(target, "pin_id");
                row["dock"] = dock;
            } else {
                // Both must go when a trailer leaves a dock for a parking. An old storage_key
                // would win in keyMatches and keep listing the trailer at the dock.
                row.erase("storage_key");
                row.erase("dock");
            }
            // The move settles the incident, so the link is dropped; left in place, it would make
            // the preview refuse each later move of this trailer.
            row.erase("move_incident_id");
            row.erase("coupled_member_id");
        }
    };
    // Returns a copy of the choice, or null when no pin matches. A body without destination_pin_id
    // compares null with the pins and so finds nothing.
    const auto destinationOf = [](const Json& body) {
        for (const Json& choice : stockDestinations()) {
            if (choice["pin_id"] == body.value("destination_pin_id", Json())) return choice;
        }
        return Json();
    };
    // Searches by plate and skips removed rows, so a plate taken out of the inventory can be
    // registered again. Trip deposits are not searched here.
    const auto stockRow = [=](const std::string& plate) -> Json* {
        for (Json& row : *inventory) {
            if (memberText(row, "trailer_plate") == plate && !row.value("removed", false)) return &row;
        }
        return nullptr;
    };

    addSessionRoute("GET", "/trailer-stock-moves/destinations",
                    [=](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                        if (auto refused = trafficOnly(me)) return *refused;
                        return FakeReply::json(stockDestinations());
                    });
    // Changes nothing: it tells whether the trailer can be moved directly and returns the state
    // that the confirmation has to send back.
    addSessionRoute("POST", "/trailer-stock-moves/preview",
                    [=](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (auto refused = trafficOnly(me)) return *refused;
                        const Json body = request.json.value_or(Json::object());
                        Json* row = stockRow(memberText(body, "trailer_plate"));
                        if (!row) return notFound();
                        const Json target = destinationOf(body);
                        if (target.is_null()) return refusal(404, "Destino no encontrado.");
                        if (target["requires_dock"] == true && trimmed(memberText(body, "dock")).empty())
                            return refusal(422, "Indica el muelle para dejar el remolque en esta empresa.");
                        // A trailer that an incident follows, or one on its way, moves through an incident.
                        Json detail{{"code", "trailer_move_incident_required"},
                                    {"message", "Este remolque solo se puede mover con una incidencia."}};
                        // The incident is tested before the state, so a trailer that has both is
                        // answered with its incident. R-4415-VAC gives incident_id inc-41.
                        if (row->contains("move_incident_id")) {
                            detail["incident_id"] = (*row)["move_incident_id"];
                            return FakeReply::json({{"detail", detail}}, 409);
                        }
                        if (memberText(*row, "state") == "in_transit") {
                            // R-4402-ALC adds trip_id t-206, on which the client can open an
                            // incident. R-4314-VAC has no trip and gets only the code and the
                            // message.
                            if (row->contains("trip_id")) detail["trip_id"] = (*row)["trip_id"];
                            return FakeReply::json({{"detail", detail}}, 409);
                        }
                        return FakeReply::json({{"trailer_plate", (*row)["trailer_plate"]},
                                                {"parking_name", row->value("parking_name", Json())},
                                                {"expected_state", (*row)["state"]}});
                    });
    addSessionRoute("POST", "/trailer-stock-moves/confirm",
                    [=](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (auto refused = trafficOnly(me)) return *refused;
                        const Json body = request.json.value_or(Json::object());
                        Json* row = stockRow(memberText(body, "trailer_plate"));
                        if (!row) return notFound();
                        if (body.value("confirmed", Json()) != Json(true))
                            return refusal(422, "Falta la confirmación.");
                        // The state must still be the one the preview returned. If the trailer was
                        // removed, assigned a new state or corrected in between, the caller gets a
                        // 409 and has to start over.
                        if (body.value("expected_state", Json()) != (*row)["state"])
                            return refusal(409, "El remolque ha cambiado. Actualiza e inténtalo de nuevo.");
                        if (trimmed(memberText(body, "reason")).size() < 3)
                            return refusal(422, "Explica el motivo de la corrección.");
                        const Json target = destinationOf(body);
                        if (target.is_null()) return refusal(404, "Destino no encontrado.");
                        const std::string plate = memberText(*row, "trailer_plate");
                        placeAt(plate, target, trimmed(memberText(body, "dock")));
                        return FakeReply::json({{"trailer_plate", plate}, {"parking_name", target["title"]}});
                    });
    // An incident opened on a trip whose stock trailer must move.
    auto nextIncident = std::make_shared<int>(100);
    // There is no traffic gate here, so any signed-in member can open an incident, and the answer
    // records him in reported_by.
    addSessionRoute("POST", "/incidents", [=](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
        const Json body = request.json.value_or(Json::object());
        std::string plate;
        for (const Json& row : *inventory) {
            if (row.value("trip_id", Json()) == body.value("trip_id", Json())) plate = memberText(row, "trailer_plate");
        }
        // Counting starts at 100, so the first new incident is inc-100 and does not collide with
        // the seeded inc-41.
        const std::string id = "inc-" + std::to_string((*nextIncident)++);
        // Without a plate the incident is still answered with 201, but it is not entered in
        // moveIncidents, so its move options give a 404. For t-206 the plate is R-4402-ALC and the
        // move is offered.
        if (!plate.empty()) {
            (*moveIncidents)[id] = {{"trailer_plate", plate}, {"reason", trimmed(memberText(body, "details"))}};
        }
        return FakeReply::json({{"id", id},
                                {"trip_id", body.value("trip_id", Json())},
                                {"kind", body.value("kind", Json())},
                                {"details", body.value("details", Json())},
                                {"status", "open"},
                                {"reported_by", me.toStdString()}},
                               201);
    });
    addSessionRoute("POST", "/incidents/{id}/move-trailer",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        if (auto refused = trafficOnly(me)) return *refused;
                        const std::string id = captures.value(QStringLiteral("id")).toStdString();
                        if (!moveIncidents->contains(id)) return refusal(404, "Incidencia no encontrada.");
                        const Json body = request.json.value_or(Json::object());
                        const std::string plate = memberText(moveIncidents->at(id), "trailer_plate");
                        // The caller repeats the plate he saw, so a move is not applied to another
                        // trailer than the one he meant.
                        if (memberText(body, "expected_plate") != plate)
                            return refusal(409, "El remolque de la incidencia ha cambiado.");
                        if (body.value("physically_parked", Json()) != Json(true))
                            return refusal(422, "Falta la confirmación.");
                        if (trimmed(memberText(body, "reason")).size() < 3)
                            return refusal(422, "Explica el motivo de la corrección.");
                        const Json target = destinationOf(body);
                        if (target.is_null()) return refusal(404, "Destino no encontrado.");
                        if (target["requires_dock"] == true && trimmed(memberText(body, "dock")).empty())
                            return refusal(422, "Indica el muelle para dejar el remolque en esta empresa.");
                        placeAt(plate, target, trimmed(memberText(body, "dock")));
                        // An incident moves its trailer once; a second call finds no entry and
                        // gets a 404. All the checks come before this point, so a refused move
                        // leaves the incident open.
                        moveIncidents->erase(id);
                        return FakeReply::json({{"trailer_plate", plate},
                                                {"parking_name", target["title"]},
                                                {"declared_stored_at", body.value("declared_stored_at", Json())}});
                    });

    // Trailers registered by hand. A plate that stands in the inventory is
    // refused with where it stands, and one a driver pulls (the trailer
    // ledger's coupling) with whose it is: one trailer is never in two
    // places. A loaded save of a plate registered empty asks to replace it.
    auto nextTrailer = std::make_shared<int>(1);
    // Here "detail" is an object with a code and further fields, so that the client can act on the
    // cause and not just show a text.
    const auto conflict = [](Json detail) { return FakeReply::json({{"detail", std::move(detail)}}, 409); };
    const auto checkTrailer = [](const Json& body, bool withLoad) -> std::optional<FakeReply> {
        if (trimmed(memberText(body, "title")).size() < 2) return refusal(422, "Escribe un título para el remolque.");
        if (trimmed(memberText(body, "trailer_plate")).size() < 3)
            return refusal(422, "Escribe la matrícula del remolque.");
        if (!withLoad) return std::nullopt;
        for (const char* side : {"loading_company", "unloading_company"}) {
            // A missing company becomes an empty object and then fails on its name. The object
            // test comes before the texts are read. The tax id is not required.
            const Json company = body.value(side, Json::object());
            if (!company.is_object() || trimmed(memberText(company, "name")).size() < 2 ||
                trimmed(memberText(company, "address")).size() < 2)
                return refusal(422, "Completa las empresas y direcciones de carga y descarga.");
        }
        return std::nullopt;
    };
    // The refusal of a plate that stands in the inventory, or that a driver has coupled.
    const auto registered = [=, this](const std::string& plate, bool withLoad) -> std::optional<FakeReply> {
        // The coupling is tested before the inventory, because a coupled trailer usually still has
        // its row there. The caller then learns who pulls it and not where it last stood.
        const Json coupling = _couplingOf(plate);
        if (coupling.is_object()) {
            const std::string memberId = memberText(coupling, "member_id");
            // Starts from the whole coupling, so its coupling_id reaches the client, which sends
            // it back as expected_coupling_id to park the trailer loaded.
            Json detail = coupling;
            detail["code"] = "trailer_already_coupled";
            detail["message"] = "El remolque está enganchado a un conductor.";
            detail["trailer_plate"] = plate;
            // The coupling may name a member that is not registered; the name is then null.
            detail["driver_name"] = memberIds().contains(QString::fromStdString(memberId))
                                        ? member(QString::fromStdString(memberId)).value("full_name", Json())
                                        : Json();
            // The pointer is null when the driver has no trip under way, and the two trip fields
            // are then left out.
            if (const Json* running = trip_views::underWay(trips(), memberId)) {
                detail["trip_id"] = running->value("id", Json());
                detail["trip_reference"] = running->value("reference", Json());
            }
            return conflict(std::move(detail));
        }
        const Json* row = stockRow(plate);
        if (!row) return std::nullopt;
        // Only a loaded save gets this answer. Its empty_id is what the client sends back as
        // replace_empty_id when the user agrees to replace the empty trailer.
        if (withLoad && memberText(*row, "load_state") == "empty") {
            return conflict({{"code", "trailer_empty"},
                             {"message", "Este remolque figura vacío."},
                             {"trailer_plate", plate},
                             {"empty_id", (*row)["id"]},
                             {"parking_name", row->value("parking_name", Json())},
                             {"parking_address", row->value("parking_address", Json())},
                             {"dock", row->value("dock", Json())}});
        }
        const std::string state = memberText(*row, "state");
        // Both words for a moving trailer, in_transit and en_route, are reported as en_route, so
        // the client has one case to handle. Other states pass unchanged.
        return conflict({{"code", "trailer_already_parked"},
                         {"message", "El remolque ya está registrado en otro parking."},
                         {"trailer_plate", plate},
                         {"parking_name", row->value("parking_name", Json())},
                         {"parking_address", row->value("parking_address", Json())},
                         {"dock", row->value("dock", Json())},
                         {"load_state", (*row)["load_state"]},
                         {"state", state == "in_transit" || state == "en_route" ? "en_route" : state}});
    };
    // Writes what a save sends onto the row: its data and where it stands.
    const auto fill = [](Json& row, const Json& body) {
        row["trailer_plate"] = trimmed(memberText(body, "trailer_plate"));
        row["title"] = trimmed(memberText(body, "title"));
        row["description"] = trimmed(memberText(body, "description"));
        // Only the keys that were sent are written, so an edit that leaves out the parking keeps
        // the old one.
        for (const char* key : {"parking_name", "parking_address", "parking_pin_id"}) {
            if (body.contains(key)) row[key] = body[key];
        }
        // The dock data is cleared first and set again only if a dock was sent; otherwise a
        // trailer that now stands in a parking would still be listed under its former dock.
        row.erase("storage_key");
        row.erase("storage_kind");
        row.erase("dock");
        if (body.contains("dock")) {
            row["dock"] = trimmed(memberText(body, "dock"));
            row["storage_kind"] = "dock";
            // The key needs a pin, as in "dock:pin-8". Without one the row has no storage_key and
            // is matched by its name and address.
            if (!memberText(body, "parking_pin_id").empty())
                row["storage_key"] = "dock:" + memberText(body, "parking_pin_id");
        }
        // For a loaded save, checkTrailer has already made sure that both companies are objects
        // with a name and an address. Their parts are spread over the flat fields that the seeded
        // rows use: the loading address becomes trip_origin and the unloading address
        // trip_destination.
        if (body.contains("loading_company")) {
            const Json& loading = body["loading_company"];
            const Json& unloading = body["unloading_company"];
            row["loading_company"] = memberText(loading, "name");
            row["trip_origin"] = memberText(loading, "address");
            row["loading_tax_id"] = memberText(loading, "tax_id");
            row["unloading_company"] = memberText(unloading, "name");
            row["trip_destination"] = memberText(unloading, "address");
            row["unloading_tax_id"] = memberText(unloading, "tax_id");
            row["loading_at"] = body.value("loading_at", Json());
            row["unloading_at"] = body.value("unloading_at", Json());
        }
    };
    addSessionRoute("POST", "/empty-trailers",
                    [=](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (auto refused = trafficOnly(me)) return *refused;
                        const Json body = request.json.value_or(Json::object());
                        if (auto refused = checkTrailer(body, false)) return *refused;
                        if (auto refused = registered(trimmed(memberText(body, "trailer_plate")), false))
                            return *refused;
                        // The plate is left blank because fill() writes it. The counter is shared
                        // with the loaded trailers, so an inv-add- id is not used twice.
                        Json row = empty("inv-add-" + std::to_string((*nextTrailer)++), "", "available", 0);
                        row["created_at"] = nowText();
                        fill(row, body);
                        // Adding a row can move the whole array in memory, so a pointer from rowOf
                        // or stockRow must not be used after this.
                        inventory->push_back(row);
                        return FakeReply::json(row, 201);
                    });
    addSessionRoute(
        "POST", "/loaded-trailers", [=, this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            if (auto refused = trafficOnly(me)) return *refused;
            const Json body = request.json.value_or(Json::object());
            if (auto refused = checkTrailer(body, true)) return *refused;
            const std::string plate = trimmed(memberText(body, "trailer_plate"));
            // A loaded save has three ways in: replacing the empty row of the same trailer,
            // parking one that a driver pulls, or registering a plate that is free. The first two
            // skip registered(), which would refuse exactly the situation the user has just
            // confirmed.
            if (body.contains("replace_empty_id")) {
                Json* replaced = rowOf(memberText(body, "replace_empty_id"));
                // The row may have changed since the client got its id, so it must still be empty
                // and not removed. It is then hidden and not deleted, and a new loaded row takes
                // its place.
                if (!replaced || memberText(*replaced, "load_state") != "empty" || replaced->value("removed", false))
                    return refusal(409, "El remolque ha cambiado. Actualiza e inténtalo de nuevo.");
                (*replaced)["removed"] = true;
                (*replaced)["state"] = "inventory_out";
            } else if (body.value("confirm_coupled_parking", Json()) == Json(true)) {
                const Json coupling = _couplingOf(plate);
                // The coupling must be the one the client was shown. If the trailer has been
                // uncoupled or passed to another driver since, nothing is moved.
                if (!coupling.is_object() || body.value("expected_coupling_id", Json()) != coupling["coupling_id"])
                    return refusal(409, "El remolque ha cambiado. Actualiza e inténtalo de nuevo.");
                // Uncoupled, loaded, where traffic registers it; its trip is kept.
                _moveTrailer(plate, "", trimmed(memberText(body, "parking_name")), trimmed(memberText(body, "dock")),
                             "loaded");
            } else if (auto refused = registered(plate, true)) {
                return *refused;
            }
            // The times that loaded() works out are replaced by the current one below. The row
            // starts at assignment_version 1, so its first assignment must expect 1.
            Json row = loaded("inv-add-" + std::to_string((*nextTrailer)++), "", "stored", 0);
            row["started_at"] = nowText();
            row["stored_at"] = nowText();
            fill(row, body);
            inventory->push_back(row);
            return FakeReply::json(row, 201);
        });
    for (const char* source : {"loaded", "empty"}) {
        // Registers /loaded-trailers/{id} and /empty-trailers/{id} with one handler. The captured
        // source points to a string literal, so it stays valid after the loop ends.
        addSessionRoute("PATCH", QStringLiteral("/%1-trailers/{id}").arg(QLatin1String(source)),
                        [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                            if (auto refused = trafficOnly(me)) return *refused;
                            Json* row = rowOf(captures.value(QStringLiteral("id")).toStdString());
                            // The row must be of the kind in the path and not removed; an empty
                            // trailer asked for under the loaded path gets a 404.
                            if (!row || memberText(*row, "source") != source || row->value("removed", false))
                                return notFound();
                            const Json body = request.json.value_or(Json::object());
                            // Only the loaded path asks for the two companies. Nothing is written
                            // before this check passes.
                            if (auto refused = checkTrailer(body, std::string(source) == "loaded")) return *refused;
                            fill(*row, body);
                            return FakeReply::json(*row);
                        });
    }

    addSessionRoute("POST", "/trips/{id}/deposit/store",
                    move("en_route", "stored", "stored_at", "parked", "El remolque no está en traslado."));
    // The word appears twice with different roles: first as the new state, then as the field of
    // the body that must be true.
    addSessionRoute("POST", "/trips/{id}/deposit/collect",
                    move("stored", "collected", "collected_at", "collected", "El remolque no está en depósito."));
    // The null flag lets a driver cancel without confirming anything in the body.
    addSessionRoute("POST", "/trips/{id}/deposit/cancel",
                    move("en_route", "cancelled", "cancelled_at", nullptr, "El remolque no está en traslado."));
}

void addDepotMembers(FakeKorvelanService& service) {
    // Builds the record the four share: approved documents and assignments allowed. Each caller
    // then changes the one thing that makes its member special, so the other fields do not blur
    // the case.
    const auto person = [](const char* id, const char* role, const char* username, const char* name, const char* plate,
                           const char* state) {
        Json record{{"id", id},
                    {"role", role},
                    {"state", state},
                    {"full_name", name},
                    {"username", username},
                    {"plate", plate},
                    {"has_profile_photo", false},
                    {"photo_version", 0},
                    {"documents_approved", true},
                    {"can_edit_pins", false},
                    {"assignments_allowed", true}};
        return record;
    };
    Json absent = person("m-dpt1", "driver", "conductor21", "Lucas Ferrer Gil", "3456 DFG", "active");
    // The member stays active and allowed to take assignments; only this absence, which ends at
    // utcIn(3, 0), sets him apart.
    absent["absence"] = {{"kind", "vacation"}, {"until", utcIn(3, 0)}};
    service.addMember(absent, QStringLiteral("conductor21"), QString::fromLatin1(FakeKorvelanService::kDemoPassword));
    Json barred = person("m-dpt2", "driver", "conductor22", "Sara Ortiz Vega", "7890 HJK", "active");
    barred["assignments_allowed"] = false;
    service.addMember(barred, QStringLiteral("conductor22"), QString::fromLatin1(FakeKorvelanService::kDemoPassword));
    Json pending = person("m-dpt3", "contractor", "autonomo21", "Pau Roca Serra", "2468 LMN", "active");
    // An active contractor without approval is what contractorPending looks for, so this one is
    // refused by /me but can still read /contractors/session.
    pending["documents_approved"] = false;
    service.addMember(pending, QStringLiteral("autonomo21"), QString::fromLatin1(FakeKorvelanService::kDemoPassword));
    service.addMember(person("m-dpt4", "driver", "conductor23", "Hugo Lara Díaz", "1357 PRS", "inactive"),
                      QStringLiteral("conductor23"), QString::fromLatin1(FakeKorvelanService::kDemoPassword));
}

}  // namespace korvelan::testing
