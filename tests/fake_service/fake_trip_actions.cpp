// What the trip action sheet writes, as the service answers it: finishing
// the unloading, cancelling, a contractor's delivery notes and the close, and
// traffic completing a driver's trip. Each write changes the demo trip store,
// so a reload shows the new status.
#include <QCryptographicHash>
#include <QDateTime>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

// Registers the POST handlers that move a demo trip from one status to the next. A handler finds
// the trip and checks who is asking, then validates the input and the status where it needs them,
// and writes last, so a refused request leaves the trip as it was. On the contractor's path,
// finish_unload sets "open", the delivery notes are added, and the close is accepted from "open"
// alone. Traffic can cancel a trip, or complete one whose assigned member is a driver. The small
// lambdas at the top are copied into the handlers, which run after this function has returned.
void FakeKorvelanService::installTripActionRoutes() {
    const auto roleOf = [this](const QString& memberId) { return memberText(member(memberId), "role"); };
    const auto isTraffic = [roleOf](const QString& memberId) {
        const std::string role = roleOf(memberId);
        return role == "owner" || role == "dispatcher";
    };
    // The pointer leads into the list that trips() returns, so a write through it changes the
    // stored trip and not a copy. An unknown id gives nullptr, which each handler tests before it
    // goes on.
    const auto findTrip = [this](const QString& id) -> Json* {
        for (Json& t : trips()) {
            if (memberText(t, "id") == id.toStdString()) return &t;
        }
        return nullptr;
    };
    const auto own = [](const Json& t, const QString& memberId) {
        return memberText(t, "assigned_member_id") == memberId.toStdString();
    };
    const auto notFound = [] { return FakeReply::error(404, QStringLiteral("Viaje no encontrado.")); };
    const auto forbidden = [] { return FakeReply::error(403, QStringLiteral("No tienes permiso para esta acción.")); };

    addSessionRoute("POST", "/trips/{id}/events",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
                        Json* t = findTrip(captures.value(QStringLiteral("id")));
                        // A member who is neither the assigned one nor traffic gets the same 404
                        // as for an unknown id, so the answer does not reveal that the trip
                        // exists.
                        if (!t || (!own(*t, memberId) && !isTraffic(memberId))) return notFound();
                        // A request without JSON becomes a null value here, fails the is_object
                        // test below and ends as 422.
                        const Json body = request.json.value_or(Json());
                        if (!body.is_object() || memberText(body, "event") != "finish_unload") {
                            return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
                        }
                        const std::string status = memberText(*t, "status");
                        // Names the statuses that are refused, so another one, such as "scheduled"
                        // or "in_progress", goes straight to "open". Because "open" is in the
                        // list, sending the same event twice gets 200 and then 409.
                        if (status == "closed" || status == "cancelled" || status == "paused" || status == "open") {
                            return FakeReply::error(409, QStringLiteral("El viaje ya no admite esta acción."));
                        }
                        // Unloaded: the trip waits for its delivery notes.
                        (*t)["status"] = "open";
                        return FakeReply::json(Json{{"id", memberText(*t, "id")}, {"status", "open"}});
                    });

    addSessionRoute("POST", "/trips/{id}/cancel",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
                        Json* t = findTrip(captures.value(QStringLiteral("id")));
                        if (!t) return notFound();
                        // Unlike the events route, this one tells a member without the right role
                        // that the action is forbidden, even on a trip of their own.
                        if (!isTraffic(memberId)) return forbidden();
                        const Json body = request.json.value_or(Json());
                        // The note is trimmed before it is tested, so one made of spaces counts as
                        // missing, as does a body that is not an object.
                        const std::string note = body.is_object() ? trimmed(memberText(body, "note")) : std::string();
                        if (note.empty()) return FakeReply::error(422, QStringLiteral("Motivo obligatorio"));
                        const std::string status = memberText(*t, "status");
                        // An "open" trip can still be cancelled here. A paused one cannot: it
                        // already has a cancellation request waiting, which the cancellation route
                        // settles with confirm or resume.
                        if (status == "closed" || status == "cancelled" || status == "paused") {
                            return FakeReply::error(409, QStringLiteral("El viaje ya no admite esta acción."));
                        }
                        (*t)["status"] = "cancelled";
                        (*t)["cancellation_reason"] = note;
                        return FakeReply::json(Json{{"id", memberText(*t, "id")}, {"status", "cancelled"}});
                    });

    addSessionRoute(
        "POST", "/trips/{id}/documents",
        [=, this](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
            Json* t = findTrip(captures.value(QStringLiteral("id")));
            if (!t || (!own(*t, memberId) && !isTraffic(memberId))) return notFound();
            const MultipartPart* file = request.part("file");
            // The part must have come as a file: a plain form field called "file" has no filename
            // and is refused, and so is an empty upload.
            if (!file || !file->hasFilename || file->body.isEmpty()) {
                return FakeReply::error(422, QStringLiteral("No se pudo leer el documento."));
            }
            // Indexing a missing key inserts a null, which the next line turns into an array. This
            // comes after the checks so that a refused upload adds nothing to the trip.
            Json& documents = (*t)["documents"];
            if (!documents.is_array()) documents = Json::array();
            // Numbers the document from the current length: with two documents on t-101 the next
            // id is d-t-101-3. The ids stay distinct as long as entries are only appended.
            const std::string id = "d-" + memberText(*t, "id") + "-" + std::to_string(documents.size() + 1);
            Json document{
                {"id", id},
                {"file_name", QString::fromUtf8(file->filename).toStdString()},
                {"content_type", file->contentType.toStdString()},
                {"size", file->body.size()},
                {"sha256", QCryptographicHash::hash(file->body, QCryptographicHash::Sha256).toHex().toStdString()},
            };
            documents.push_back(document);
            // The trip keeps only the description and the hash. The bytes go to this callback when
            // one is set, under the same document id that the reply carries.
            if (_tripDocumentStore) {
                _tripDocumentStore(memberText(*t, "id"), id, QString::fromUtf8(file->filename).toStdString(),
                                   file->body);
            }
            return FakeReply::json(document, 201);
        });

    addSessionRoute("POST", "/trips/{id}/close",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        Json* t = findTrip(captures.value(QStringLiteral("id")));
                        // Only the assigned member gets past this test. Traffic gets a 404 here
                        // too, having its own route for closing a trip below.
                        if (!t || !own(*t, memberId)) return notFound();
                        if (roleOf(memberId) != "contractor") return forbidden();
                        // "open" is the one status accepted, so a second close finds "closed" and
                        // gets 409, and closed_at keeps its first value.
                        if (memberText(*t, "status") != "open") {
                            return FakeReply::error(409, QStringLiteral("El viaje ya no admite esta acción."));
                        }
                        (*t)["status"] = "closed";
                        (*t)["closed_at"] = nowText();
                        return FakeReply::json(Json{{"id", memberText(*t, "id")}, {"status", "closed"}});
                    });

    addSessionRoute("POST", "/trips/{id}/complete-by-traffic",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
                        Json* t = findTrip(captures.value(QStringLiteral("id")));
                        if (!t) return notFound();
                        if (!isTraffic(memberId)) return forbidden();
                        const Json body = request.json.value_or(Json());
                        const std::string note = body.is_object() ? trimmed(memberText(body, "note")) : std::string();
                        // Converted to QString so that the length counts characters and not UTF-8
                        // bytes: "ño" takes three bytes but has a length of 2, and is refused.
                        if (QString::fromStdString(note).size() < 3) {
                            return FakeReply::error(422, QStringLiteral("Indica un motivo"));
                        }
                        const std::string status = memberText(*t, "status");
                        // A list of what is allowed, so an unlisted status is refused. It includes
                        // "paused" and "cancelled", which means traffic can still close a trip
                        // that was stopped or called off.
                        const bool completable = status == "scheduled" || status == "in_progress" ||
                                                 status == "paused" || status == "open" || status == "cancelled";
                        // The role is the one stored on the trip when it was assigned, not the
                        // member's present role. A contractor's trip is refused here and ends
                        // through the close route.
                        if (memberText(*t, "assigned_member_role") != "driver" || !completable) {
                            return FakeReply::error(409, QStringLiteral("El viaje ya no admite esta acción."));
                        }
                        (*t)["status"] = "closed";
                        (*t)["closed_at"] = nowText();
                        (*t)["closing_note"] = note;
                        return FakeReply::json(Json{{"id", memberText(*t, "id")}, {"status", "closed"}});
                    });
}

}  // namespace korvelan::testing
