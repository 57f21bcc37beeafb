// The autonomous-trips board of the demo company: published, scheduled and
// accepted trips, listed by section in the board's form (reference, origin
// and destination, loading time, price per kilometre), and the withdrawal,
// which refuses a version other than the record's own. Trips the planner
// publishes land in the same store; the carriers' offers are its published
// trips, and a carrier's acceptance moves one to the accepted section.
#include <QDateTime>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// The record is stored with its board lines already worked out (reference, origin,
// distance_source, eur_per_km), so boardForm returns a demo trip unchanged. The km value is either
// null, for a trip with no known distance, or a number other than zero, since the price per
// kilometre below divides by it.
Json demoTrip(const char* id, const char* status, const char* reference, const char* origin, const char* destination,
              int loadDay, std::int64_t cents, const Json& km, const char* source) {
    Json record{{"id", id},
                {"version", 3},
                {"status", status},
                {"reference", reference},
                {"origin", origin},
                {"destination", destination},
                {"scheduled_at", utcIn(loadDay, 8)}};
    // Only a scheduled trip has a publication time, set on the day before loading: loadDay 3 gives
    // utcIn(2, 18) against a loading time of utcIn(3, 8). The key is present in the other records
    // too, as null.
    record["publish_at"] = std::string(status) == "scheduled" ? Json(utcIn(loadDay - 1, 18)) : Json();
    record["price_cents"] = cents;
    record["distance_km"] = km;
    record["distance_source"] = source;
    // Dividing cents by kilometres and rounding before the division by 100 leaves euros with two
    // decimals: 65000 / 312.4 = 208.07, rounded to 208, gives 2.08.
    record["eur_per_km"] = km.is_number() ? Json(std::round(double(cents) / km.get<double>()) / 100.0) : Json();
    record["trip"] = Json{{"reference", reference},
                          {"stops", Json::array({Json{{"kind", "load"}, {"place", origin}},
                                                 Json{{"kind", "unload"}, {"place", destination}}})}};
    return record;
}

// A record the planner saved carries its plan: the board's lines come from it.
Json boardForm(Json record) {
    // The default covers a missing "trip" only; a stored null comes back as null, hence the
    // is_object() tests before each further read.
    const Json trip = record.value("trip", Json::object());
    const Json stops = trip.is_object() ? trip.value("stops", Json::array()) : Json::array();
    // These tests ask whether the key is present, not whether it has a value, so a field stored as
    // null stays null and is not worked out again.
    if (!record.contains("reference"))
        record["reference"] = trip.is_object() ? trip.value("reference", Json()) : Json();
    // The first stop is taken as the origin and the last as the destination; stops in between do
    // not show on the board. The loading time comes from the first stop and is null when that has
    // no appointment.
    if (!record.contains("origin") && stops.is_array() && !stops.empty()) {
        record["origin"] = stringMember(stops.front(), "place");
        record["destination"] = stringMember(stops.back(), "place");
        record["scheduled_at"] = stops.front().value("appointment_at", Json());
    }
    if (!record.contains("distance_source")) {
        record["distance_source"] = record.value("automatic_distance", false) ? "osrm_driving" : "manual";
    }
    if (!record.contains("eur_per_km")) {
        // Same rounding as in demoTrip, but here the distance comes from a saved plan, so a
        // missing, null or zero distance gives null instead of a division by zero.
        const Json km = record.value("distance_km", Json());
        const Json cents = record.value("price_cents", Json());
        record["eur_per_km"] = km.is_number() && km.get<double>() > 0 && cents.is_number()
                                   ? Json(std::round(cents.get<double>() / km.get<double>()) / 100.0)
                                   : Json();
    }
    return record;
}

}  // namespace

void FakeKorvelanService::installAutonomousRoutes() {
    for (const Json& record : {
             demoTrip("a-demo-1", "available", "AUT-2401", "Plataforma Logística PLAZA, Zaragoza",
                      "Mercamadrid, Madrid", 1, 65000, 312.4, "osrm_driving"),
             demoTrip("a-demo-2", "available", "AUT-2402", "Puerto de Valencia", "Zona Franca, Barcelona", 0, 48050,
                      Json(), "manual"),
             demoTrip("a-demo-3", "scheduled", "AUT-2403", "Polígono Guadalhorce, Málaga", "Polígono Store, Sevilla", 3,
                      32000, 210, "manual"),
             demoTrip("a-demo-4", "accepted", "AUT-2404", "Puerto de Bilbao, Santurtzi", "Landaben, Pamplona", 2, 41500,
                      158.6, "osrm_driving"),
         }) {
        // Records are keyed by their own id, which the withdrawal route looks up from the path.
        _autonomousTrips[record["id"].get<std::string>()] = record;
    }
    // The accepted one is the self-employed driver's.
    _autonomousTrips["a-demo-4"]["accepted_by"] = "m-ctr";
    // The name is copied at this moment, so the member "m-ctr" has to be in the service before
    // these routes are installed, and a later change of name does not reach the trip.
    _autonomousTrips["a-demo-4"]["accepted_driver_name"] = stringMember(member(QStringLiteral("m-ctr")), "full_name");

    // The role is read again at each call, so a role changed during a test counts from the next
    // request. Both routes below keep their own copy of this lambda.
    const auto isTraffic = [this](const QString& memberId) {
        const std::string role = stringMember(member(memberId), "role");
        return role == "owner" || role == "dispatcher";
    };

    addSessionRoute("GET", "/autonomous-trips",
                    [this, isTraffic](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (!isTraffic(me)) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
                        // A request without a scope becomes an empty string and gets the same 422
                        // as an unknown section.
                        const QString scope = request.queryValue(QStringLiteral("scope")).value_or(QString());
                        if (scope != QLatin1String("available") && scope != QLatin1String("scheduled") &&
                            scope != QLatin1String("accepted")) {
                            return FakeReply::error(422, QStringLiteral("Sección desconocida."));
                        }
                        Json list = Json::array();
                        for (const auto& [id, record] : _autonomousTrips.items()) {
                            // The section is simply the record's status. boardForm works on a
                            // copy, so listing does not add the derived fields to the store.
                            if (stringMember(record, "status") == scope.toStdString())
                                list.push_back(boardForm(record));
                        }
                        return FakeReply::json(list);
                    });

    addSessionRoute(
        "POST", "/autonomous-trips/{id}/withdraw",
        [this, isTraffic](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            // The checks run from the caller to the trip: role (403), existence (404), version
            // (409), then status (409).
            if (!isTraffic(me)) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
            const std::string id = captures.value(QStringLiteral("id")).toStdString();
            if (!_autonomousTrips.contains(id)) {
                return FakeReply::error(404, QStringLiteral("Viaje no encontrado."));
            }
            const Json& record = _autonomousTrips[id];
            const Json body = request.json.value_or(Json());
            // A missing body, or one that is not an object, leaves a null here and so ends in the
            // version conflict below.
            const Json expected = body.is_object() ? body.value("expected_version", Json()) : Json();
            // The version must be sent as an integer equal to the stored one: a demo trip has
            // version 3, so 2, "3" or nothing at all answers 409.
            if (!expected.is_number_integer() || expected != record.value("version", Json())) {
                return FakeReply::error(409, QStringLiteral("La oferta ha cambiado. Vuelve a abrirla."));
            }
            // Tested after the version, so a client with a stale copy of an accepted trip is told
            // that the offer changed, not that it was accepted.
            if (stringMember(record, "status") == "accepted") {
                return FakeReply::error(409, QStringLiteral("El viaje ya está aceptado."));
            }
            // The trip leaves the store altogether, so a second withdrawal answers 404. The
            // reference to the record is dead from here on; the reply uses only the separate id
            // string.
            _autonomousTrips.erase(id);
            return FakeReply::json(Json{{"id", id}, {"status", "withdrawn"}});
        });
}

}  // namespace korvelan::testing
