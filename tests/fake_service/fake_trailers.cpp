// The trailers as the service keeps them: the company's saved plates, which
// trailer each driver has coupled and which stand in a parking, the two-step
// trailer assignment (a preview whose expected state the confirmation sends
// back), and a trip's trailer change, which asks for that assignment when
// the trailer is another driver's or parked.
#include <QCryptographicHash>
#include <QString>
#include <map>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"
#include "tests/fake_service/fake_trip_views.h"

namespace korvelan::testing {

namespace {

// Keeps each trailer's driver, parking, load and goods in one shared state and answers the routes
// that read or change them. The setup method fills that state from the demo trips, so the trips
// must exist before it runs. It then hands the state to the route handlers and to a few callable
// members, through which the rest of the service reads and moves trailers. A driver gets a trailer
// only through couple(), which also updates his open trips. Changes to a trailer raise its
// version, and the preview's expected state includes that version, so a confirmation based on
// older data is refused.
struct Trailer {
    std::string coupledTo;  // member id; empty: nobody's
    std::string parking;    // parking name; empty: not parked
    // Goes with parking: both are set when the trailer is left and cleared when it is coupled.
    std::string dock;
    std::string loadState;  // "loaded" or "empty"
    Json cargo;             // what it carries while loaded, when known
    // Renewed when the trailer goes to a driver who did not have it. It stays in place after
    // uncoupling, so it means something only while coupledTo is filled.
    std::string couplingId;
    // Counts changes, not couplings; one move may raise it twice, so compare it only for equality.
    int version = 0;
};

struct TrailerState {
    // Changing code uses operator[], which adds an entry for an unknown plate, while lookups use
    // find() so that asking creates nothing.
    std::map<std::string, Trailer> trailers;  // by plate
    // Separate from the trailers above: saving a plate here creates no trailer, and coupling a new
    // plate does not save it here.
    std::map<std::string, Json> plates;       // kind → list of saved-plate rows
    // Used with the prefix "cpl-n", which keeps new ids apart from the demo ones such as
    // "cpl-1001".
    int nextCoupling = 1;
};

// Paused trips count as open. Closed, cancelled and transferred ones do not, so they keep the
// plate they ended with.
bool activeTrip(const std::string& status) {
    return status == "scheduled" || status == "in_progress" || status == "paused";
}

}  // namespace

void FakeKorvelanService::installTrailerRoutes() {
    auto state = std::make_shared<TrailerState>();
    // The values follow the field order of Trailer: driver, parking, dock, load state, cargo,
    // coupling id, version. A new field in the middle of the struct would shift them.
    state->trailers["R-1001-BBC"] = {"m-drv1", "", "", "loaded", nullptr, "cpl-1001", 0};
    state->trailers["R-3003-FGH"] = {"m-drv2", "", "", "loaded", nullptr, "cpl-3003", 0};
    state->trailers["R-9012-FGH"] = {"m-ctr", "", "", "empty", nullptr, "cpl-9012", 0};
    state->trailers["R-7002-PRK"] = {"", "Parking Norte", "4", "loaded", nullptr, "", 0};
    // Neither coupled nor parked, so a trip can take it without the assignment steps.
    state->trailers["R-7003-LBR"] = {"", "", "", "empty", nullptr, "", 0};
    // A coupled trailer carries the goods of its driver's trip under way.
    for (auto& [plate, trailer] : state->trailers) {
        const Json* running = trip_views::underWay(trips(), trailer.coupledTo);
        // The cargo stays null unless the trailer is loaded and its driver's trip under way names
        // this very plate.
        if (trailer.loadState != "loaded" || !running || memberText(*running, "trailer_plate") != plate) continue;
        trailer.cargo = trip_views::cargoOf(*running);
        // Without goods on the trip, a minimal cargo is built. Its trip_id matters most, because
        // goodsElsewhere uses it to tell whose goods the trailer carries.
        if (trailer.cargo.is_null())
            trailer.cargo = {{"unloading_company", ""},
                             {"trip_destination", running->value("destination", Json())},
                             {"trip_id", running->value("id", Json())},
                             {"trip_reference", running->value("reference", Json())}};
    }
    state->plates["trailer"] = Json::array();
    for (const char* plate : {"R-1001-BBC", "R-3003-FGH", "R-7002-PRK", "R-7003-LBR", "R-9012-FGH"})
        state->plates["trailer"].push_back(Json{{"kind", "trailer"}, {"plate", plate}});
    state->plates["truck"] = Json::array();
    for (const char* plate : {"1234 KLM", "5678 BCD", "9012 FGH"})
        state->plates["truck"].push_back(Json{{"kind", "truck"}, {"plate", plate}});

    const auto isTraffic = [this](const QString& memberId) {
        const std::string role = memberText(member(memberId), "role");
        return role == "owner" || role == "dispatcher";
    };
    const auto forbidden = [] { return FakeReply::error(403, QStringLiteral("Solo para tráfico.")); };
    // An unknown or empty id gives an empty name, without asking member() for a record.
    const auto nameOf = [this](const std::string& memberId) {
        return memberIds().contains(QString::fromStdString(memberId))
                   ? memberText(member(QString::fromStdString(memberId)), "full_name")
                   : std::string();
    };
    // couple() leaves a driver with one trailer at most, so the first match is the only one. Empty
    // means he has none.
    const auto plateOf = [state](const std::string& memberId) {
        for (const auto& [plate, trailer] : state->trailers) {
            if (trailer.coupledTo == memberId) return plate;
        }
        return std::string();
    };
    // Whether another trailer than `plate` carries the goods of trip `tripId`.
    const auto goodsElsewhere = [state](const std::string& tripId, const std::string& plate) {
        for (const auto& [other, trailer] : state->trailers) {
            // Cargo may be null even on a loaded trailer, when the goods are not known; such a
            // trailer is tied to no trip.
            if (other != plate && trailer.loadState == "loaded" && trailer.cargo.is_object() &&
                memberText(trailer.cargo, "trip_id") == tripId)
                return true;
        }
        return false;
    };
    // Couples `plate` to a member, who leaves the trailer he pulled before;
    // his open trips go on with it, but for those whose goods another
    // trailer carries. True when one of them had its consignment note
    // issued already.
    const auto couple = [this, state, goodsElsewhere](const std::string& plate, const std::string& memberId) {
        // The trailer left behind ends up without driver or parking. Its version goes up too, so a
        // preview made for it no longer holds.
        for (auto& [other, trailer] : state->trailers) {
            if (trailer.coupledTo == memberId && other != plate) {
                trailer.coupledTo.clear();
                ++trailer.version;
            }
        }
        Trailer& trailer = state->trailers[plate];
        // Must run before coupledTo is overwritten, because it compares the old driver with the
        // new one. Coupling the same driver again keeps the id.
        if (trailer.coupledTo != memberId) trailer.couplingId = "cpl-n" + std::to_string(state->nextCoupling++);
        trailer.coupledTo = memberId;
        // Coupling takes the trailer out of its parking, so a trailer is never coupled and parked
        // at once.
        trailer.parking.clear();
        trailer.dock.clear();
        ++trailer.version;
        bool revision = false;
        for (Json& t : trips()) {
            // Only the new driver's trips change. Open trips of the driver who loses the trailer
            // go on naming the plate, which the preview reports as remaining_delivery.
            if (memberText(t, "assigned_member_id") != memberId || !activeTrip(memberText(t, "status"))) continue;
            // A trip that already names the plate is skipped before the revision test, so it
            // cannot ask for a new document.
            if (memberText(t, "trailer_plate") == plate || goodsElsewhere(memberText(t, "id"), plate)) continue;
            t["trailer_plate"] = plate;
            revision = revision || t.value("deca_issued", false);
        }
        return revision;
    };
    // Gives the plate and load state, or two empty strings when the member has no trailer.
    _coupledTrailer = [state, plateOf](const std::string& memberId) {
        const std::string plate = plateOf(memberId);
        return std::make_pair(plate, plate.empty() ? std::string() : state->trailers[plate].loadState);
    };
    // Null both for an unknown plate and for a trailer without a driver.
    _couplingOf = [state](const std::string& plate) -> Json {
        const auto found = state->trailers.find(plate);
        if (found == state->trailers.end() || found->second.coupledTo.empty()) return nullptr;
        return Json{{"coupling_id", found->second.couplingId}, {"member_id", found->second.coupledTo}};
    };
    // Callers can tell three cases apart: null for an unknown or unloaded trailer, an empty object
    // for a load whose goods are not known, and the goods themselves.
    _cargoOf = [state](const std::string& plate) -> Json {
        const auto found = state->trailers.find(plate);
        if (found == state->trailers.end() || found->second.loadState != "loaded") return nullptr;
        return found->second.cargo.is_object() ? found->second.cargo : Json::object();
    };
    _loadTrailer = [state](const std::string& plate, const Json& cargo) {
        if (plate.empty()) return;
        Trailer& trailer = state->trailers[plate];
        // The cargo decides the state: null unloads the trailer, and anything else, even an empty
        // object, loads it.
        trailer.loadState = cargo.is_null() ? "empty" : "loaded";
        trailer.cargo = cargo;
        ++trailer.version;
    };
    // With a member id the trailer is coupled and parking and dock are ignored; without one it is
    // left at that parking and dock. An empty loadState keeps the load as it is.
    _moveTrailer = [this, state, couple](const std::string& plate, const std::string& memberId,
                                         const std::string& parking, const std::string& dock,
                                         const std::string& loadState) {
        if (!memberId.empty()) couple(plate, memberId);
        // Taken after couple() so that it sees the result.
        Trailer& trailer = state->trailers[plate];
        if (memberId.empty()) {
            // The open trips of the driver who leaves it no longer name it:
            // a loaded one takes its trip to whoever picks it up.
            for (Json& t : trips()) {
                // Has to run before coupledTo is cleared, since that field tells whose trips to
                // look at.
                if (memberText(t, "assigned_member_id") == trailer.coupledTo && activeTrip(memberText(t, "status")) &&
                    memberText(t, "trailer_plate") == plate)
                    t["trailer_plate"] = nullptr;
            }
            trailer.coupledTo.clear();
            trailer.parking = parking;
            trailer.dock = dock;
        }
        // A changed load state makes the known goods wrong, so they are dropped. With the same
        // state they stay with the trailer.
        if (!loadState.empty() && loadState != trailer.loadState) {
            trailer.loadState = loadState;
            trailer.cargo = nullptr;
        }
        // Comes on top of the step couple() has already made, so a coupling move raises the
        // version by two.
        ++trailer.version;
    };
    // The opaque value the confirmation must send back unchanged.
    const auto expectedState = [state, plateOf](const std::string& memberId, const std::string& plate) {
        const auto found = state->trailers.find(plate);
        // An unknown plate counts as a blank trailer with version 0, so a new plate can be
        // previewed and confirmed as well.
        const Trailer trailer = found == state->trailers.end() ? Trailer{} : found->second;
        // For m-drv1 and the parked R-7002-PRK at the start this is "m-drv1|R-7002-PRK||Parking
        // Norte|0|R-1001-BBC". The last part is the driver's present trailer, so a change there
        // also makes the preview stale.
        const std::string seen = memberId + "|" + plate + "|" + trailer.coupledTo + "|" + trailer.parking + "|" +
                                 std::to_string(trailer.version) + "|" + plateOf(memberId);
        return QCryptographicHash::hash(QByteArray::fromStdString(seen), QCryptographicHash::Sha1)
            .toHex()
            .toStdString();
    };

    addSessionRoute(
        "GET", "/vehicle-plates", [state](const RecordedRequest& request, const RouteCaptures&, const QString&) {
            const std::string kind = request.queryValue(QStringLiteral("kind")).value_or(QString()).toStdString();
            const QString query = request.queryValue(QStringLiteral("q")).value_or(QString()).trimmed();
            Json list = Json::array();
            // Any kind but "truck", or none, means trailers, so a request cannot add a new key to
            // the map.
            for (const Json& row : state->plates[kind == "truck" ? "truck" : "trailer"]) {
                // An empty search text is contained in every plate, so the whole list comes back.
                if (QString::fromStdString(memberText(row, "plate")).contains(query, Qt::CaseInsensitive))
                    list.push_back(row);
            }
            return FakeReply::json(list);
        });

    addSessionRoute("POST", "/vehicle-plates",
                    [state](const RecordedRequest& request, const RouteCaptures&, const QString&) {
                        const Json body = request.json.value_or(Json::object());
                        const std::string kind = memberText(body, "kind") == "truck" ? "truck" : "trailer";
                        // Trimmed and put in capitals before the comparison, so " r-7003-lbr " is
                        // recognised as already saved.
                        const std::string plate =
                            QString::fromStdString(memberText(body, "plate")).trimmed().toUpper().toStdString();
                        if (plate.empty()) return FakeReply::error(422, QStringLiteral("Indica una matrícula."));
                        // Looks only within the kind, so the same plate may be saved once as a
                        // truck and once as a trailer.
                        for (const Json& row : state->plates[kind]) {
                            if (memberText(row, "plate") == plate)
                                return FakeReply::error(409, QStringLiteral("Esa matrícula ya está guardada."));
                        }
                        Json row{{"kind", kind}, {"plate", plate}};
                        state->plates[kind].push_back(row);
                        return FakeReply::json(row, 201);
                    });

    addSessionRoute("GET", "/members/{id}/trailer-assignment",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                        const std::string id = captures.value(QStringLiteral("id")).toStdString();
                        // A driver may ask about himself; anyone else's trailer is for traffic
                        // only.
                        if (!isTraffic(me) && id != me.toStdString()) return forbidden();
                        const std::string plate = plateOf(id);
                        return FakeReply::json(
                            Json{{"member_id", id}, {"trailer_plate", plate.empty() ? Json(nullptr) : Json(plate)}});
                    });

    addSessionRoute("POST", "/trailer-assignments/preview",
                    [=, this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (!isTraffic(me)) return forbidden();
                        const Json body = request.json.value_or(Json::object());
                        const std::string memberId = memberText(body, "member_id");
                        const std::string plate = memberText(body, "trailer_plate");
                        if (!memberIds().contains(QString::fromStdString(memberId)))
                            return FakeReply::error(404, QStringLiteral("Conductor no encontrado."));
                        // Nothing is changed here: the reply only describes what the confirmation
                        // would do. For m-drv1 and R-3003-FGH at the start, source_name is the
                        // name of m-drv2 and previous_plate is R-1001-BBC.
                        Json preview{{"expected_state", expectedState(memberId, plate)},
                                     {"trailer_plate", plate},
                                     {"target_name", nameOf(memberId)}};
                        const auto found = state->trailers.find(plate);
                        bool remaining = false;
                        if (found != state->trailers.end()) {
                            const Trailer& trailer = found->second;
                            // A trailer the driver already has gives no source name, as nobody
                            // loses it.
                            if (!trailer.coupledTo.empty() && trailer.coupledTo != memberId) {
                                preview["source_name"] = nameOf(trailer.coupledTo);
                                for (const Json& t : trips()) {
                                    if (memberText(t, "assigned_member_id") == trailer.coupledTo &&
                                        memberText(t, "trailer_plate") == plate && activeTrip(memberText(t, "status")))
                                        remaining = true;
                                }
                            }
                            if (!trailer.parking.empty()) preview["parking"] = trailer.parking;
                        }
                        const std::string previous = plateOf(memberId);
                        // Equals the requested plate when the driver already pulls that trailer.
                        if (!previous.empty()) preview["previous_plate"] = previous;
                        preview["remaining_delivery"] = remaining;
                        return FakeReply::json(preview);
                    });

    addSessionRoute(
        "POST", "/trailer-assignments/confirm",
        [=, this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            if (!isTraffic(me)) return forbidden();
            const Json body = request.json.value_or(Json::object());
            const std::string memberId = memberText(body, "member_id");
            const std::string plate = memberText(body, "trailer_plate");
            if (!body.value("confirmed", false)) return FakeReply::error(422, QStringLiteral("Falta la confirmación."));
            // Computed afresh from the present state, so a change since the preview gives 409. A
            // successful coupling raises the version, so sending the same confirmation twice fails
            // the second time.
            if (memberText(body, "expected_state") != expectedState(memberId, plate))
                return FakeReply::error(409, QStringLiteral("El remolque ha cambiado. Revisa el cambio de nuevo."));
            // The driver's open trips go on with the new trailer.
            const bool revision = couple(plate, memberId);
            return FakeReply::json(
                Json{{"member_id", memberId}, {"trailer_plate", plate}, {"document_revision_required", revision}});
        });

    addSessionRoute(
        "PATCH", "/trips/{id}/trailer",
        [=, this](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            if (!isTraffic(me)) return forbidden();
            // Points into the trip list itself, so the plate written at the end lands in the
            // stored trip.
            Json* trip = nullptr;
            for (Json& t : trips()) {
                if (memberText(t, "id") == captures.value(QStringLiteral("id")).toStdString()) trip = &t;
            }
            if (!trip) return FakeReply::error(404, QStringLiteral("Viaje no encontrado."));
            const Json body = request.json.value_or(Json::object());
            // The key must be present, but it may be null, which is how a trip without a trailer
            // is matched.
            if (!body.contains("expected_plate"))
                return FakeReply::error(422, QStringLiteral("Falta el remolque esperado."));
            if (memberText(body, "expected_plate") != memberText(*trip, "trailer_plate"))
                return FakeReply::error(409,
                                        QStringLiteral("El remolque del viaje ha cambiado. Vuelve a abrir el viaje."));
            const std::string status = memberText(*trip, "status");
            if (status == "closed" || status == "cancelled" || status == "transferred")
                return FakeReply::error(409, QStringLiteral("El viaje ya no admite esta acción."));
            const std::string plate = memberText(body, "trailer_plate");
            const auto found = state->trailers.find(plate);
            // An empty plate takes the trailer off the trip. That, and a plate not known as a
            // trailer, needs no further check.
            if (!plate.empty() && found != state->trailers.end()) {
                const Trailer& trailer = found->second;
                const std::string driver = memberText(*trip, "assigned_member_id");
                // The reply names the place and load so the client can show where the trailer
                // stands. Parked trailers have no driver, so the check below never applies to
                // them.
                if (!trailer.parking.empty()) {
                    return FakeReply::json(Json{{"detail",
                                                 {{"code", "trailer_already_parked"},
                                                  {"message", "El remolque ya está en un parking."},
                                                  {"trailer_plate", plate},
                                                  {"parking_name", trailer.parking},
                                                  {"dock", trailer.dock},
                                                  {"load_state", trailer.loadState}}}},
                                           409);
                }
                // Nothing is changed yet: the code tells the client to go through the preview and
                // confirmation first.
                if (!trailer.coupledTo.empty() && trailer.coupledTo != driver) {
                    return FakeReply::json(
                        Json{{"detail",
                              {{"code", "trailer_transfer_confirmation"},
                               {"message", "El remolque está asignado a otro conductor. Confirma el cambio."},
                               {"trailer_plate", plate}}}},
                        409);
                }
            }
            (*trip)["trailer_plate"] = plate.empty() ? Json(nullptr) : Json(plate);
            // Only the trip's plate was written; the trailer's driver and version stay as they
            // were. The last value depends only on whether this trip's note was already issued.
            return FakeReply::json(Json{{"id", memberText(*trip, "id")},
                                        {"trailer_plate", (*trip)["trailer_plate"]},
                                        {"document_revision_required", trip->value("deca_issued", false)}});
        });
}

}  // namespace korvelan::testing
