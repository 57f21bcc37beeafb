// The trailer inventory by parking as the service keeps it, one store with
// the trips: four parkings tied to the demo parking places, a customer's
// docks and a parking with no trailer, with rows in every state; and the
// trip deposits, which its driver starts, stores, collects or cancels, and
// which the inventory lists while they are on their way or stored.
#include <QString>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

struct Parking {
    const char* pin;
    const char* name;
    const char* address;
};

const Parking kLegazpi{"pin-7", "Parking Legazpi", "Paseo de la Chopera 2, Madrid"};
const Parking kVentas{"pin-16", "Parking Ventas", "Calle de Alcalá 237, Madrid"};
const Parking kVallecas{"pin-3", "Parking Camiones Vallecas", "Calle del Puerto de Canfranc 4, Madrid"};
const Parking kAluche{"pin-25", "Parking Aluche", "Calle de Illescas 120, Madrid"};
const Parking kFuencarral{"pin-19", "Parking Fuencarral", "Calle de Isla de Java 33, Madrid"};

Json place(Json row, const Parking& parking) {
    row["parking_pin_id"] = parking.pin;
    row["parking_name"] = parking.name;
    row["parking_address"] = parking.address;
    return row;
}

Json inside(const Parking& parking) { return Json{{"status", "inside"}, {"parking_name", parking.name}}; }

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
    const auto next = [&n] { return "inv-" + std::to_string(++n); };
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
        r["assignment_version"] = 3;
        r["unloading_company"] = "Conservas Segura";
        r["reason"] = "Cambio de conductor.";
        add(r);
    }
    {
        // A pickup assigned without a named driver yet.
        Json r = place(loaded(next(), "R-4103-LGZ", "stored", 2), kLegazpi);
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
        r["load_estimate"] = {{"percent", 72}, {"confirmed", false}};
        r["reason"] = "Visto cargando en el muelle.";
        add(r);
    }
    {
        Json r = place(empty(next(), "R-4113-VAC", "available", 4), kLegazpi);
        r["coupled_member_id"] = "m-drv2";
        r["parking_presence"] = {{"status", "ambiguous"}};
        r["title"] = "Lona 13,6 m";
        r["description"] = "Puerta trasera revisada.";
        add(r);
    }
    add(place(empty(next(), "R-4114-VAC", "in_transit", 0), kLegazpi));
    {
        Json r = place(loaded(next(), "R-4105-LGZ", "collected", 9), kLegazpi);
        r["trip_reference"] = "PED-4105";
        add(r);
    }
    add(place(empty(next(), "R-4115-VAC", "inventory_out", 6), kLegazpi));

    // Parking Ventas.
    {
        Json r = place(loaded(next(), "R-4201-VTS", "stored", 1), kVentas);
        r["trip_reference"] = "PED-4201";
        r["trip_origin"] = "Getafe";
        r["trip_destination"] = "Burgos";
        r["loading_company"] = "Aceites Sur";
        r["parking_presence"] = {{"status", "inside"}, {"parking_name", kVentas.name}, {"stale", true}};
        add(r);
    }
    {
        Json r = place(loaded(next(), "R-4202-VTS", "stored", 4), kVentas);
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
    add(place(loaded(next(), "R-4402-ALC", "in_transit", 0), kAluche));
    for (const char* plate : {"R-4411-VAC", "R-4412-VAC", "R-4413-VAC", "R-4414-VAC"}) {
        Json r = place(empty(next(), plate, "available", 3), kAluche);
        r["parking_presence"] = inside(kAluche);
        add(r);
    }
    {
        Json r = place(empty(next(), "R-4415-VAC", "available", 1), kAluche);
        r["coupled_member_id"] = "m-drv1";
        add(r);
    }

    // A customer's docks.
    const auto dock = [&](Json row, const char* number) {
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
        Json r = dock(loaded(next(), "R-4501-MUE", "stored", 1), "3");
        r["trip_reference"] = "PED-4501";
        r["editable_inventory"] = false;
        add(r);
    }
    add(dock(empty(next(), "R-4511-MUE", "available", 0), "5"));
    add(dock(empty(next(), "R-4512-MUE", "available", 2), "7"));

    // A parking with no trailer: only its own row.
    {
        Json r = place(Json{{"id", next()}, {"source", "parking_site"}}, kFuencarral);
        add(r);
    }
    // A parking known only by name and address.
    {
        Json r = loaded(next(), "R-4601-NAV", "stored", 12);
        r["parking_name"] = "Nave Sur Coslada";
        r["parking_address"] = "Avenida de la Industria 4, Coslada";
        add(r);
    }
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
    if (row.contains("storage_key") && !row["storage_key"].is_null()) return memberText(row, "storage_key") == key;
    if (memberText(row, "parking_pin_id") == key) return true;
    const std::string joined = memberText(row, "parking_name") + "|" + memberText(row, "parking_address");
    return trimmed(QString::fromStdString(joined).toLower().toStdString()) == key;
}

}  // namespace

void FakeKorvelanService::installDepositRoutes() {
    auto inventory = std::make_shared<Json>(
        demoInventory([this](const char* id) { return memberText(member(QString::fromLatin1(id)), "full_name"); }));
    auto nextDeposit = std::make_shared<int>(1);

    const auto isTraffic = [this](const QString& memberId) {
        const std::string role = memberText(member(memberId), "role");
        return role == "owner" || role == "dispatcher";
    };
    const auto tripOf = [this](const QString& id) -> Json* {
        for (Json& t : trips()) {
            if (memberText(t, "id") == id.toStdString()) return &t;
        }
        return nullptr;
    };

    addSessionRoute(
        "GET", "/deposits", [=, this](const RecordedRequest& request, const RouteCaptures&, const QString&) {
            Json rows = Json::array();
            for (const Json& row : *inventory) rows.push_back(row);
            // A trip's deposit stands in the inventory while it is on its way or stored.
            for (const Json& t : trips()) {
                const auto found = t.find("deposit");
                if (found == t.end() || !found->is_object()) continue;
                const std::string state = memberText(*found, "state");
                if (state != "en_route" && state != "stored") continue;
                Json row = *found;
                row["source"] = "deposit";
                row["trip_reference"] = t.value("reference", Json());
                row["trip_origin"] = t.value("origin", Json());
                row["trip_destination"] = t.value("destination", Json());
                rows.push_back(row);
            }
            // The form decoding of the service: a plus is a space.
            const std::optional<QString> key = request.queryValue(QStringLiteral("parking_key"));
            if (!key) return FakeReply::json(rows);
            const std::string wanted = QString(*key).replace(QLatin1Char('+'), QLatin1Char(' ')).toStdString();
            Json kept = Json::array();
            for (const Json& row : rows) {
                if (keyMatches(row, wanted)) kept.push_back(row);
            }
            return FakeReply::json(kept);
        });

    const auto driverTrip = [=](const RouteCaptures& captures, const QString& memberId, Json*& trip) {
        trip = tripOf(captures.value(QStringLiteral("id")));
        if (!trip || (!isTraffic(memberId) && memberText(*trip, "assigned_member_id") != memberId.toStdString()))
            return std::optional<FakeReply>(FakeReply::error(404, QStringLiteral("Viaje no encontrado.")));
        if (memberText(*trip, "assigned_member_id") != memberId.toStdString())
            return std::optional<FakeReply>(
                FakeReply::error(403, QStringLiteral("Solo el conductor del viaje gestiona el depósito.")));
        return std::optional<FakeReply>();
    };

    addSessionRoute("POST", "/trips/{id}/deposit/start",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
                        Json* t = nullptr;
                        if (auto refused = driverTrip(captures, memberId, t)) return *refused;
                        if (memberText(*t, "status") != "in_progress")
                            return refusal(409, "El viaje no está en curso.");
                        const auto current = t->find("deposit");
                        if (current != t->end() && current->is_object()) {
                            const std::string state = memberText(*current, "state");
                            if (state == "en_route" || state == "stored")
                                return refusal(409, "El remolque ya está en depósito.");
                        }
                        const Json body = request.json.value_or(Json::object());
                        const std::string plate = trimmed(memberText(body, "trailer_plate"));
                        const std::string name = trimmed(memberText(body, "parking_name"));
                        const std::string address = trimmed(memberText(body, "parking_address"));
                        const std::string reason = trimmed(memberText(body, "reason"));
                        if (plate.empty() || name.empty() || address.empty() || reason.empty() ||
                            body.value("cargo_loaded", Json()) != Json(true))
                            return refusal(422,
                                           "Completa matrícula, parking, dirección y motivo, y confirma que la "
                                           "mercancía sigue cargada.");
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

    const auto move = [=, this](const char* from, const char* to, const char* stamp, const char* flag,
                                const char* wrongState) {
        return [=, this](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
            Json* t = nullptr;
            if (auto refused = driverTrip(captures, memberId, t)) return *refused;
            const auto current = t->find("deposit");
            if (current == t->end() || !current->is_object() || memberText(*current, "state") != from)
                return refusal(409, wrongState);
            const Json body = request.json.value_or(Json::object());
            if (flag && body.value(flag, Json()) != Json(true)) return refusal(422, "Falta la confirmación.");
            Json& deposit = *current;
            deposit["state"] = to;
            deposit[stamp] = nowText();
            if (std::string(to) == "collected") {
                const Json& driver = member(memberId);
                deposit["collected_driver_name"] = driver.value("full_name", Json());
                deposit["collected_truck_plate"] = driver.value("plate", Json());
            }
            return FakeReply::json(deposit);
        };
    };
    addSessionRoute("POST", "/trips/{id}/deposit/store",
                    move("en_route", "stored", "stored_at", "parked", "El remolque no está en traslado."));
    addSessionRoute("POST", "/trips/{id}/deposit/collect",
                    move("stored", "collected", "collected_at", "collected", "El remolque no está en depósito."));
    addSessionRoute("POST", "/trips/{id}/deposit/cancel",
                    move("en_route", "cancelled", "cancelled_at", nullptr, "El remolque no está en traslado."));
}

}  // namespace korvelan::testing
