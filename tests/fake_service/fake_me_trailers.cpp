// A driver's own trailers as the service tells them: where GPS places the
// driver (conductor1 at Parking Legazpi, conductor2 at the roadside with a
// recent position, the self-employed driver at a customer's site that wants
// a dock), the coupled trailer from the trailer store, and the inventory's
// trailers offered for pickup. A take and a drop change the trailer store,
// the inventory and the roadside list; a roadside drop is answered once per
// request id, so a resent one does not leave the trailer twice.
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <map>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"
#include "tests/fake_service/fake_trip_views.h"

namespace korvelan::testing {

namespace {

struct Spot {
    std::string pin;  // empty: at the roadside
    std::string name;
    std::string address;
    bool requiresDock = false;
};

struct MeTrailerState {
    std::map<std::string, Spot> spots;          // by member id
    std::map<std::string, Json> roadsideDrops;  // reply by request id
    int position = 1;
    int nextRow = 1;
};

// Where the loaded trailers of the demo inventory that name no trip go.
const std::map<std::string, std::pair<const char*, const char*>> kDestinations = {
    {"R-4101-LGZ", {"Distribuciones Turia", "Calle del Puerto 12, Valencia"}},
    {"R-4102-LGZ", {"Conservas Segura", "Avenida de la Libertad 8, Murcia"}},
    {"R-4103-LGZ", {"Frutas Levante", ""}},
    {"R-4104-LGZ", {"Logística Centro", "Calle de la Industria 40, Getafe"}},
};

// The parking whose trailers a driver sees without being there.
constexpr const char* kSeenPin = "pin-16";

Json route(bool available, const char* token, const char* from, const char* to, const char* address) {
    return Json{{"available", available},
                {"token", token},
                {"source", {{"name", from}}},
                {"destination", {{"name", to}, {"address", address}}}};
}

// Automatic trips that two loaded trailers of the demo inventory can start.
Json pickupRoute(const std::string& plate) {
    if (plate == "R-4101-LGZ")
        return route(true, "route-4101", "Harinas del Ebro", "Distribuciones Turia", "Calle del Puerto 12, Valencia");
    if (plate == "R-4103-LGZ") return route(false, "route-4103", "", "Frutas Levante", "");
    return nullptr;
}

Json item(const Json& row, bool canTake) {
    const std::string source = memberText(row, "source");
    Json entry{{"source", source},
               {"id", row.value("id", Json())},
               {"trailer_plate", row.value("trailer_plate", Json())},
               {"can_take", canTake},
               {"parking_name", row.value("parking_name", Json())},
               {"dock", row.value("dock", Json())}};
    if (source == "loaded") {
        const auto known = kDestinations.find(memberText(row, "trailer_plate"));
        if (known != kDestinations.end()) {
            entry["destination"] = known->second.first;
            entry["destination_address"] = known->second.second;
        } else {
            entry["destination"] =
                row.contains("unloading_company") ? row["unloading_company"] : row.value("trip_destination", Json());
            entry["destination_address"] = row.value("trip_destination", Json());
        }
    }
    entry["stored_at"] =
        row.contains("stored_at") && !row["stored_at"].is_null() ? row["stored_at"] : row.value("created_at", Json());
    if (row.contains("load_estimate")) entry["load_estimate"] = row["load_estimate"];
    entry["pickup_route"] = pickupRoute(memberText(row, "trailer_plate"));
    return entry;
}

bool offered(const Json& row) {
    if (row.value("removed", false) || row.contains("coupled_member_id")) return false;
    const std::string source = memberText(row, "source");
    const std::string state = memberText(row, "state");
    return (source == "loaded" && state == "stored") || (source == "empty" && state == "available");
}

}  // namespace

void FakeKorvelanService::installMeTrailerRoutes() {
    auto state = std::make_shared<MeTrailerState>();
    state->spots["m-drv1"] = {"pin-7", "Parking Legazpi", "Paseo de la Chopera 2, Madrid", false};
    state->spots["m-drv2"] = {};
    state->spots["m-ctr"] = {"pin-8", "Cliente Arganzuela", "Paseo de las Acacias 45, Madrid", true};

    const auto positionId = [state] { return "pos-" + std::to_string(state->position); };

    addSessionRoute("GET", "/me/trailers", [=, this](const RecordedRequest&, const RouteCaptures&, const QString& me) {
        const auto spot = state->spots.find(me.toStdString());
        const auto [plate, load] = _coupledTrailer(me.toStdString());
        Json record{{"shift_active", true}};
        const bool roadside = spot != state->spots.end() && spot->second.pin.empty();
        if (spot != state->spots.end() && !roadside) {
            record["parking"] = {{"parking_name", spot->second.name},
                                 {"parking_pin_id", spot->second.pin},
                                 {"location_type", spot->second.requiresDock ? "dock" : "parking"},
                                 {"requires_dock", spot->second.requiresDock}};
        } else {
            record["parking"] = nullptr;
        }
        record["roadside_drop"] =
            roadside ? Json{{"position_id", positionId()}, {"lat", 40.39874}, {"lng", -3.68712}, {"accuracy_m", 7.5}}
                     : Json(nullptr);
        record["current"] = plate.empty() ? Json(nullptr) : Json{{"trailer_plate", plate}};
        Json items = Json::array();
        const std::string here = spot == state->spots.end() ? std::string() : spot->second.pin;
        for (const Json& row : *_trailerInventory) {
            if (!offered(row)) continue;
            const std::string pin = memberText(row, "parking_pin_id");
            if (!here.empty() && pin == here) items.push_back(item(row, true));
        }
        for (const Json& row : *_trailerInventory) {
            if (offered(row) && memberText(row, "parking_pin_id") == kSeenPin && here != kSeenPin)
                items.push_back(item(row, false));
        }
        // What traffic assigned to the driver, wherever it stands: a trailer of
        // the inventory, or one a trip left in deposit. Taken by GPS where it is.
        const auto listed = [&items](const std::string& id) {
            return std::any_of(items.begin(), items.end(), [&](const Json& i) { return memberText(i, "id") == id; });
        };
        for (const Json& row : *_trailerInventory) {
            if (row.value("removed", false) || memberText(row, "assigned_member_id") != me.toStdString() ||
                listed(memberText(row, "id")))
                continue;
            const bool takeable = offered(row) && !here.empty() && memberText(row, "parking_pin_id") == here;
            items.push_back(item(row, takeable));
        }
        for (const Json& t : trips()) {
            const auto deposit = t.find("deposit");
            if (deposit == t.end() || !deposit->is_object() || memberText(*deposit, "state") != "stored" ||
                memberText(*deposit, "assigned_member_id") != me.toStdString() || listed(memberText(*deposit, "id")))
                continue;
            Json row = *deposit;
            row["source"] = "loaded";
            row["trip_destination"] = t.value("destination", Json());
            items.push_back(item(row, !here.empty() && memberText(row, "parking_pin_id") == here));
        }
        record["items"] = items;
        return FakeReply::json(record);
    });

    addSessionRoute(
        "POST", "/me/trailers/take",
        [=, this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            const Json body = request.json.value_or(Json::object());
            Json* row = nullptr;
            for (Json& r : *_trailerInventory) {
                if (memberText(r, "source") == memberText(body, "source") &&
                    memberText(r, "id") == memberText(body, "id"))
                    row = &r;
            }
            if (!row) {
                // A trip's trailer in deposit that traffic assigned to this driver.
                for (Json& t : trips()) {
                    const auto deposit = t.find("deposit");
                    if (deposit == t.end() || !deposit->is_object() ||
                        memberText(*deposit, "id") != memberText(body, "id") ||
                        memberText(*deposit, "state") != "stored" ||
                        memberText(*deposit, "assigned_member_id") != me.toStdString())
                        continue;
                    if (memberText(*deposit, "trailer_plate") != memberText(body, "expected_plate"))
                        return refusal(409, "El remolque ha cambiado. Actualiza e inténtalo de nuevo.");
                    const auto spot = state->spots.find(me.toStdString());
                    if (spot == state->spots.end() || spot->second.pin.empty() ||
                        memberText(*deposit, "parking_pin_id") != spot->second.pin)
                        return refusal(409, "Acércate al remolque para confirmar la recogida por GPS.");
                    if (const auto [coupled, load] = _coupledTrailer(me.toStdString()); !coupled.empty()) {
                        (void)load;
                        Json fields{{"trailer_plate", coupled},
                                    {"member_id", me.toStdString()},
                                    {"driver_name", member(me).value("full_name", Json())}};
                        if (const Json* running = trip_views::underWay(trips(), me.toStdString())) {
                            fields["trip_id"] = running->value("id", Json());
                            fields["trip_reference"] = running->value("reference", Json());
                        }
                        return codedRefusal(409, "trailer_already_coupled",
                                            QStringLiteral("Deja primero el remolque %1 que llevas enganchado.")
                                                .arg(QString::fromStdString(coupled)),
                                            std::move(fields));
                    }
                    (*deposit)["state"] = "collected";
                    (*deposit)["collected_at"] = nowText();
                    (*deposit)["collected_driver_name"] = member(me).value("full_name", Json());
                    (*deposit)["collected_truck_plate"] = member(me).value("plate", Json());
                    const std::string plate = memberText(*deposit, "trailer_plate");
                    _moveTrailer(plate, me.toStdString(), "", "", "loaded");
                    return FakeReply::json(Json{{"trailer_plate", plate}});
                }
            }
            if (!row || !offered(*row)) return refusal(404, "Remolque no encontrado.");
            if (memberText(*row, "trailer_plate") != memberText(body, "expected_plate"))
                return refusal(409, "El remolque ha cambiado. Actualiza e inténtalo de nuevo.");
            const auto spot = state->spots.find(me.toStdString());
            if (spot == state->spots.end() || spot->second.pin.empty() ||
                memberText(*row, "parking_pin_id") != spot->second.pin)
                return refusal(409, "Acércate al remolque para confirmar la recogida por GPS.");
            const std::string plate = memberText(*row, "trailer_plate");
            const Json pickup = pickupRoute(plate);
            if (pickup.is_object()) {
                if (!pickup.value("available", false))
                    return refusal(409, "Completa las empresas y direcciones de carga y descarga.");
                if (!body.contains("loaded_for_route") ||
                    memberText(body, "route_token") != memberText(pickup, "token"))
                    return refusal(422, "Revisa los datos del formulario.");
            }
            // A trailer still coupled stays where the new one stood.
            const auto [previous, previousLoad] = _coupledTrailer(me.toStdString());
            if (!previous.empty()) {
                Json left = *row;
                left["id"] = "me-" + std::to_string(state->nextRow++);
                left["trailer_plate"] = previous;
                left["source"] = previousLoad == "loaded" ? "loaded" : "empty";
                left["state"] = previousLoad == "loaded" ? "stored" : "available";
                left["load_state"] = left["source"];
                left["stored_at"] = nowText();
                left.erase("load_estimate");
                _trailerInventory->push_back(left);
                _moveTrailer(previous, "", spot->second.name, memberText(*row, "dock"), "");
            }
            for (Json& r : *_trailerInventory) {
                if (memberText(r, "trailer_plate") == plate && memberText(r, "id") == memberText(body, "id")) {
                    r["removed"] = true;
                }
            }
            _moveTrailer(plate, me.toStdString(), "", "", memberText(body, "source"));
            return FakeReply::json(Json{{"trailer_plate", plate}});
        });

    addSessionRoute("POST", "/me/trailers/drop",
                    [=, this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        const Json body = request.json.value_or(Json::object());
                        const bool roadside = body.value("roadside_confirmed", false) == true;
                        const std::string requestId = memberText(body, "request_id");
                        if (roadside) {
                            static const QRegularExpression kId(QStringLiteral("^[0-9a-f]{32}$"));
                            if (!kId.match(QString::fromStdString(requestId)).hasMatch())
                                return refusal(422, "Revisa los datos del formulario.");
                            const auto earlier = state->roadsideDrops.find(requestId);
                            if (earlier != state->roadsideDrops.end()) return FakeReply::json(earlier->second);
                        }
                        const auto [plate, load] = _coupledTrailer(me.toStdString());
                        if (plate.empty()) return refusal(409, "No tienes un remolque asignado para soltar.");
                        if (memberText(body, "expected_plate") != plate)
                            return refusal(409, "El remolque ha cambiado. Actualiza e inténtalo de nuevo.");
                        const auto spot = state->spots.find(me.toStdString());
                        const std::string driver = memberText(member(me), "full_name");
                        if (roadside) {
                            if (spot == state->spots.end() || !spot->second.pin.empty() ||
                                memberText(body, "position_id") != positionId())
                                return refusal(409, "La posición ha cambiado. Actualiza y confirma de nuevo.");
                            _roadsideTrailers->push_back({{"id", "rt-me-" + std::to_string(state->nextRow++)},
                                                          {"lat", 40.39874},
                                                          {"lng", -3.68712},
                                                          {"trailer_plate", plate},
                                                          {"source", load == "loaded" ? "loaded" : "empty"},
                                                          {"driver_name", driver},
                                                          {"dropped_at", nowText()},
                                                          {"accuracy_m", 7.5}});
                            _moveTrailer(plate, "", "", "", "");
                            ++state->position;
                            const Json reply{{"location_type", "roadside"}, {"trailer_plate", plate}};
                            state->roadsideDrops[requestId] = reply;
                            return FakeReply::json(reply);
                        }
                        if (spot == state->spots.end() || spot->second.pin.empty() ||
                            memberText(body, "location_pin_id") != spot->second.pin)
                            return refusal(409, "La posición ha cambiado. Actualiza y confirma de nuevo.");
                        const std::string dock = trimmed(memberText(body, "dock"));
                        if (spot->second.requiresDock && dock.empty())
                            return refusal(422, "Indica el muelle para dejar el remolque en esta empresa.");
                        const bool loaded = load == "loaded";
                        Json row{{"id", "me-" + std::to_string(state->nextRow++)},
                                 {"source", loaded ? "loaded" : "empty"},
                                 {"state", loaded ? "stored" : "available"},
                                 {"load_state", loaded ? "loaded" : "empty"},
                                 {"trailer_plate", plate},
                                 {"parking_pin_id", spot->second.pin},
                                 {"parking_name", spot->second.name},
                                 {"parking_address", spot->second.address},
                                 {"stored_at", nowText()},
                                 {"created_at", nowText()},
                                 {"reason", "Dejado por " + driver + "."}};
                        if (spot->second.requiresDock) {
                            row["storage_key"] = "dock:" + spot->second.pin;
                            row["storage_kind"] = "dock";
                            row["dock_company_name"] = spot->second.name;
                            row["dock"] = dock;
                        }
                        _trailerInventory->push_back(row);
                        _moveTrailer(plate, "", spot->second.name, dock, "");
                        return FakeReply::json(Json{{"location_type", spot->second.requiresDock ? "dock" : "parking"},
                                                    {"parking_name", spot->second.name},
                                                    {"trailer_plate", plate}});
                    });
}

}  // namespace korvelan::testing
