// The people side of the signed-in shell for the demo company: a member's
// profile saved by a superior who manages the member (a new access state
// signs the member out) and the truck assignment a driver is told about and
// acknowledges.
#include <QDate>
#include <map>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

struct MembersData {
    // Assignments not yet acknowledged, by member id.
    std::map<QString, Json> pendingAssignments;
    int nextAssignment = 1;
};

bool traffic(const Json& record) {
    const std::string role = memberText(record, "role");
    return role == "owner" || role == "dispatcher";
}

}  // namespace

void FakeKorvelanService::installMembersRoutes() {
    auto data = std::make_shared<MembersData>();
    // A superior's save; a new plate of a driver or contractor is an
    // assignment the member is told about.
    addSessionRoute("PATCH", "/members/{id}",
                    [this, data](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        if (!traffic(member(me))) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
                        const QString id = captures.value(QStringLiteral("id"));
                        if (!memberIds().contains(id))
                            return FakeReply::error(404, QStringLiteral("Conductor no encontrado"));
                        Json& record = member(id);
                        if (!managesMember(member(me), record)) return refusal(403, "No puedes gestionar esta cuenta.");
                        const Json body = request.json ? *request.json : Json::object();
                        if (const auto refused = profileValueRefusal(body)) return refusal(422, *refused);
                        // A new access state ends the member's sessions.
                        const auto state = body.find("state");
                        if (state != body.end() && *state != record.value("state", Json())) revokeMember(id);
                        for (const char* key : {"telephone", "identity_number", "full_name", "plate", "extras_allowed",
                                                "assignments_allowed", "state"}) {
                            const auto found = body.find(key);
                            if (found == body.end()) continue;
                            if (std::string_view(key) == "plate") {
                                const std::string plate = found->is_string() ? found->get<std::string>() : "";
                                if (plate != memberText(record, "plate") && !plate.empty() && !traffic(record)) {
                                    data->pendingAssignments[id] = {
                                        {"id", "va-" + std::to_string(data->nextAssignment++)}, {"plate", plate}};
                                }
                                record["plate"] = plate.empty() ? Json(nullptr) : Json(plate);
                                continue;
                            }
                            record[key] = *found;
                        }
                        return FakeReply::json(record);
                    });
    addSessionRoute("GET", "/me/vehicle-assignment",
                    [this, data](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                        Json reply = {{"profile", member(me)}};
                        const auto pending = data->pendingAssignments.find(me);
                        if (pending != data->pendingAssignments.end()) reply["assignment"] = pending->second;
                        return FakeReply::json(reply);
                    });
    addSessionRoute("POST", "/me/vehicle-assignment/{id}/acknowledge",
                    [data](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                        const auto pending = data->pendingAssignments.find(me);
                        if (pending != data->pendingAssignments.end() &&
                            memberText(pending->second, "id") == captures.value(QStringLiteral("id")).toStdString())
                            data->pendingAssignments.erase(pending);
                        return FakeReply::json(Json::object());
                    });
}

}  // namespace korvelan::testing
