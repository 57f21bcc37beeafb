// A trip's changes as the service answers them: handing the trip to another
// driver (refused when the driver the user saw is no longer the trip's), the
// cargo cancellation with its pause, and the refusal of a delivery, which
// opens an incident on the trip. Each write changes the demo trip store.
#include <QString>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Registers the routes that change who drives a trip, whether it goes on, and whether a stop's
// delivery is accepted. The handlers edit the stored trip in place through findTrip, and answer
// 409 when the trip has moved on since the user's screen was loaded. A cancellation can take two
// steps: the driver's request pauses the trip and keeps its former status, then traffic confirms
// it or resumes from that status. A delivery refusal works in a similar way on one unload stop,
// with an active flag that traffic clears.
FakeReply stale(const char* message) { return FakeReply::error(409, QString::fromUtf8(message)); }

}  // namespace

void FakeKorvelanService::installTripChangeRoutes() {
    const auto isTraffic = [this](const QString& memberId) {
        const std::string role = memberText(member(memberId), "role");
        return role == "owner" || role == "dispatcher";
    };
    // Returns a pointer into the stored trips, so the handlers' writes last beyond the request, or
    // nullptr when no trip has the id.
    const auto findTrip = [this](const QString& id) -> Json* {
        for (Json& t : trips()) {
            if (memberText(t, "id") == id.toStdString()) return &t;
        }
        return nullptr;
    };
    const auto notFound = [] { return FakeReply::error(404, QStringLiteral("Viaje no encontrado.")); };
    const auto forbidden = [] { return FakeReply::error(403, QStringLiteral("No tienes permiso para esta acción.")); };
    const auto noReason = [] { return FakeReply::error(422, QStringLiteral("Motivo obligatorio")); };

    addSessionRoute("POST", "/trips/{id}/reassign-driver",
                    [=, this](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        Json* t = findTrip(captures.value(QStringLiteral("id")));
                        if (!t) return notFound();
                        if (!isTraffic(me)) return forbidden();
                        // An empty object stands in for a missing body, so the lookups below find
                        // no keys and the request ends as a 422.
                        const Json body = request.json.value_or(Json::object());
                        const auto expected = body.find("expected_member_id");
                        // The key has to be present, because without it the server could not tell
                        // whether the user's screen was out of date.
                        if (expected == body.end())
                            return FakeReply::error(422, QStringLiteral("Falta el conductor esperado."));
                        // Guards against two people reassigning at once. If both saw m-1 and the
                        // first moves the trip to m-2, the second still sends m-1, which no longer
                        // matches, and gets 409 in place of undoing the first change.
                        if (memberText(body, "expected_member_id") != memberText(*t, "assigned_member_id"))
                            return stale("El conductor del viaje ha cambiado. Vuelve a abrir el viaje.");
                        const std::string status = memberText(*t, "status");
                        // "paused" and "open" are not in this list, so a trip in either status can
                        // still change hands.
                        if (status == "closed" || status == "cancelled" || status == "transferred")
                            return stale("El viaje ya no admite esta acción.");
                        const QString target = QString::fromStdString(memberText(body, "member_id"));
                        // Tested before member() is called, so that the lookup below is made with
                        // a known id.
                        if (!memberIds().contains(target))
                            return FakeReply::error(404, QStringLiteral("Conductor no encontrado."));
                        const Json& chosen = member(target);
                        const std::string role = memberText(chosen, "role");
                        // Approval counts only as a real boolean true. A missing key or a value of
                        // another type means not approved, and testing the type first keeps
                        // get<bool>() from throwing.
                        const auto approved = chosen.find("documents_approved");
                        const bool documents =
                            approved != chosen.end() && approved->is_boolean() && approved->get<bool>();
                        // An active driver passes whatever the approval flag says, while an active
                        // contractor also needs it to be true. Other roles, such as a dispatcher,
                        // are refused even when active.
                        if ((role != "driver" && role != "contractor") || memberText(chosen, "state") != "active" ||
                            (role == "contractor" && !documents)) {
                            return FakeReply::error(422, QStringLiteral("Conductor no disponible"));
                        }
                        (*t)["assigned_member_id"] = target.toStdString();
                        (*t)["assigned_member_role"] = role;
                        // Tells the client that a control document was already issued, presumably
                        // with the earlier driver, and needs a revision. A trip without the key
                        // answers false, and the flag itself is not changed here.
                        const bool revision = t->value("deca_issued", false);
                        return FakeReply::json(Json{{"id", memberText(*t, "id")},
                                                    {"assigned_member_id", target.toStdString()},
                                                    {"document_revision_required", revision}});
                    });

    addSessionRoute("POST", "/trips/{id}/cancellation/{action}",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        Json* t = findTrip(captures.value(QStringLiteral("id")));
                        if (!t) return notFound();
                        const std::string action = captures.value(QStringLiteral("action")).toStdString();
                        const std::string status = memberText(*t, "status");
                        const Json body = request.json.value_or(Json::object());
                        // Read for every action, but only request and cancel use it; confirm and
                        // resume work without a note.
                        const std::string note = trimmed(memberText(body, "note"));
                        const bool traffic = isTraffic(me);
                        const bool hidden = status == "cancelled" || status == "closed" || status == "transferred" ||
                                            status == "in_depot";
                        if (action == "request") {
                            // Only the assigned member can ask for the pause. Others get a 404,
                            // traffic included, which has the cancel action for this.
                            if (memberText(*t, "assigned_member_id") != me.toStdString()) return notFound();
                            if (note.size() < 3) return noReason();
                            // "paused" must be refused as well: a second request would store
                            // "paused" as the status before the pause, and resume would then have
                            // nothing to go back to.
                            if (hidden || status == "paused") return stale("El viaje ya no admite esta acción.");
                            (*t)["status_before_pause"] = status;
                            (*t)["status"] = "paused";
                            (*t)["cancellation_reason"] = note;
                        } else if (action == "cancel") {
                            if (!traffic) return forbidden();
                            if (note.size() < 3) return noReason();
                            // Cancelling at once works only before the trip reaches "open" and
                            // while no request is waiting; a paused trip goes through confirm.
                            if (status != "scheduled" && status != "in_progress")
                                return stale("El viaje ya no admite esta acción.");
                            (*t)["status"] = "cancelled";
                            (*t)["cancellation_reason"] = note;
                        } else if (action == "confirm" || action == "resume") {
                            if (!traffic) return forbidden();
                            if (status != "paused") return stale("El viaje ya no admite esta acción.");
                            // Confirming leaves cancellation_reason alone, so the cancelled trip
                            // shows the reason the driver gave with the request.
                            if (action == "confirm") {
                                (*t)["status"] = "cancelled";
                            } else {
                                // A trip paused while "scheduled" returns to "scheduled". If no
                                // earlier status was stored, it resumes as "in_progress".
                                const std::string before = memberText(*t, "status_before_pause");
                                (*t)["status"] = before.empty() ? std::string("in_progress") : before;
                                (*t)["cancellation_reason"] = "";
                            }
                            // Has to follow the read above. It runs for both confirm and resume,
                            // so no old status is left behind for a later pause.
                            t->erase("status_before_pause");
                        } else {
                            return FakeReply::error(404, QStringLiteral("Acción no válida."));
                        }
                        return FakeReply::json(Json{{"id", memberText(*t, "id")}, {"status", (*t)["status"]}});
                    });

    // Builds the handler for both refusal routes; resume is copied into it and picks the branch.
    // Sharing the body keeps the checks on trip, stop and reason the same for both.
    const auto refusalRoute = [=](bool resume) {
        return [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            Json* t = findTrip(captures.value(QStringLiteral("id")));
            if (!t || (!isTraffic(me) && memberText(*t, "assigned_member_id") != me.toStdString())) return notFound();
            // The assigned driver can refuse a delivery but not lift the refusal. An outsider has
            // already received a 404 above.
            if (resume && !isTraffic(me)) return forbidden();
            const std::string stopId = captures.value(QStringLiteral("stop")).toStdString();
            // Every key of the trip is in place before a stop is held: adding
            // one may move the trip's members.
            Json& incidents = (*t)["incidents"];
            if (!incidents.is_array()) incidents = Json::array();
            Json* stop = nullptr;
            // Tests contains() first because indexing a missing "stops" would insert it, and the
            // incidents reference taken above might then no longer be valid.
            if (t->contains("stops") && (*t)["stops"].is_array()) {
                for (Json& s : (*t)["stops"]) {
                    if (memberText(s, "id") == stopId) stop = &s;
                }
            }
            if (!stop || memberText(*stop, "kind") != "unload")
                return FakeReply::error(404, QStringLiteral("Parada no encontrada."));
            const std::string reason = trimmed(memberText(request.json.value_or(Json::object()), "reason"));
            if (reason.size() < 3) return noReason();
            // Reads a copy with a default, so a stop that was never refused does not gain the key
            // just by being checked.
            const Json refusal = stop->value("delivery_refusal", Json());
            const bool active = refusal.is_object() && refusal.value("active", false);
            if (resume) {
                // Resuming keeps the record and its first reason, turns active off and adds the
                // resume reason. The incident opened by the refusal holds its own copy and does
                // not change.
                if (!active) return stale("La entrega no está rechazada.");
                (*stop)["delivery_refusal"]["active"] = false;
                (*stop)["delivery_refusal"]["resume_reason"] = reason;
            } else {
                const std::string status = memberText(*t, "status");
                // Only an active refusal blocks a new one. After a resume the stop can be refused
                // again, which replaces its record and adds another incident: with one already on
                // t-101, the next id is i-t-101-2.
                if (active) return stale("La entrega ya está rechazada.");
                if (status != "scheduled" && status != "in_progress")
                    return stale("El viaje ya no admite esta acción.");
                (*stop)["delivery_refusal"] = Json{{"active", true}, {"reason", reason}, {"stop_id", stopId}};
                // The refusal opens an incident on the trip.
                incidents.push_back(
                    Json{{"id", "i-" + memberText(*t, "id") + "-" + std::to_string(incidents.size() + 1)},
                         {"kind", "delivery_refusal"},
                         {"stop_id", stopId},
                         {"reason", reason},
                         {"reported_by", me.toStdString()},
                         {"delivery_refusal", (*stop)["delivery_refusal"]}});
            }
            return FakeReply::json(Json{{"stop_id", stopId}, {"delivery_refusal", (*stop)["delivery_refusal"]}});
        };
    };
    addSessionRoute("POST", "/trips/{id}/stops/{stop}/delivery-refusal", refusalRoute(false));
    addSessionRoute("POST", "/trips/{id}/stops/{stop}/delivery-refusal/resume", refusalRoute(true));
}

}  // namespace korvelan::testing
