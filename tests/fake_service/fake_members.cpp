// The people side of the signed-in shell for the demo company: a member's
// profile saved by a superior, the truck assignment a driver is told about
// and acknowledges, the work calendar behind the coordinator's summary and
// the vacation requests that notifications open.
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
    std::map<std::string, Json> vacations;
};

bool traffic(const Json& record) {
    const std::string role = memberText(record, "role");
    return role == "owner" || role == "dispatcher";
}

// This month's worked days of the demo calendar: every weekday up to today,
// eight and a half hours each.
Json demoCalendar(const QString& month) {
    Json days = Json::array();
    const QDate first = QDate::fromString(month + QStringLiteral("-01"), Qt::ISODate);
    if (!first.isValid()) return {{"days", days}};
    const QDate today = QDate::currentDate();
    for (QDate day = first; day.month() == first.month() && day <= today; day = day.addDays(1)) {
        const bool worked = day.dayOfWeek() <= 5;
        days.push_back(
            {{"day", day.toString(Qt::ISODate).toStdString()}, {"worked", worked}, {"work_minutes", worked ? 510 : 0}});
    }
    return {{"days", days}, {"vacations", Json::array()}, {"can_add_notes", true}};
}

}  // namespace

void FakeKorvelanService::installMembersRoutes() {
    auto data = std::make_shared<MembersData>();
    data->vacations["vac-1"] = {{"id", "vac-1"},
                                {"member_id", "m-drv2"},
                                {"driver_name", "Irina Popescu"},
                                {"from_date", QDate::currentDate().addDays(14).toString(Qt::ISODate).toStdString()}};

    // A superior's save; a new plate of a driver or contractor is an
    // assignment the member is told about.
    addSessionRoute("PATCH", "/members/{id}",
                    [this, data](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        if (!traffic(member(me))) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
                        const QString id = captures.value(QStringLiteral("id"));
                        if (!memberIds().contains(id))
                            return FakeReply::error(404, QStringLiteral("Conductor no encontrado"));
                        Json& record = member(id);
                        const Json body = request.json ? *request.json : Json::object();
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
    addSessionRoute("GET", "/work-calendar", [](const RecordedRequest& request, const RouteCaptures&, const QString&) {
        const std::optional<QString> month = request.queryValue(QStringLiteral("month"));
        if (!month) return FakeReply::error(400, QStringLiteral("Mes no válido."));
        return FakeReply::json(demoCalendar(*month));
    });
    addSessionRoute("GET", "/vacations/{id}",
                    [data](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
                        const auto found = data->vacations.find(captures.value(QStringLiteral("id")).toStdString());
                        if (found == data->vacations.end())
                            return FakeReply::error(404, QStringLiteral("Solicitud no encontrada."));
                        return FakeReply::json(found->second);
                    });
}

}  // namespace korvelan::testing
