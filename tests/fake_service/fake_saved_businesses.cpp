// The company's address book: creating and editing a business (checked as
// the editor checks it), and removing and restoring one, which the search
// of the planner's fake then leaves out or lists again.
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Creates, edits, archives and restores businesses in the service's shared list _savedBusinesses.
// These keys are the fields a client can set; the id and the archived mark are written by the
// handlers themselves. Creating and editing pass the same check before they touch the list, and
// the other routes find their record by id first.
const char* const kKeys[] = {"name", "legal_name", "fiscal_address", "address", "tax_id", "telephone", "lat", "lng"};

}  // namespace

void FakeKorvelanService::installSavedBusinessRoutes() {
    // Shared by pointer so that the count outlives this method and the handler can raise it; the
    // first business created is "b-100", the next "b-101".
    auto next = std::make_shared<int>(100);
    // Returns a pointer into the list, so the handlers edit the stored record itself; null when no
    // id matches.
    const auto find = [this](const QString& id) -> Json* {
        for (Json& business : _savedBusinesses) {
            if (stringMember(business, "id") == id.toStdString()) return &business;
        }
        return nullptr;
    };
    // Gives the reply to send when the body is refused and nothing when it passes. Lengths are
    // taken after trimming, so the name " A " counts one character and fails.
    const auto check = [](const Json& body) -> std::optional<FakeReply> {
        if (!body.is_object() || QString::fromStdString(stringMember(body, "name")).trimmed().size() < 2 ||
            QString::fromStdString(stringMember(body, "address")).trimmed().size() < 3) {
            return FakeReply::error(422, QStringLiteral("Completa el nombre y la dirección."));
        }
        return std::nullopt;
    };
    addSessionRoute("POST", "/businesses",
                    [this, next, check](const RecordedRequest& request, const RouteCaptures&, const QString&) {
                        // A request without JSON becomes null here, which the check refuses as not
                        // an object.
                        const Json body = request.json.value_or(Json());
                        if (auto refusal = check(body)) return *refusal;
                        Json business{{"id", "b-" + std::to_string((*next)++)}};
                        // A key the client left out is stored as null, so each record has the full
                        // set of keys.
                        for (const char* key : kKeys) business[key] = body.value(key, Json());
                        _savedBusinesses.push_back(business);
                        return FakeReply::json(business, 201);
                    });
    addSessionRoute("PATCH", "/businesses/{id}",
                    [find, check](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
                        Json* business = find(captures.value(QStringLiteral("id")));
                        if (!business) return FakeReply::error(404, QStringLiteral("Empresa no encontrada."));
                        const Json body = request.json.value_or(Json());
                        if (auto refusal = check(body)) return *refusal;
                        // Replaces all the listed fields: a telephone left out of the body becomes
                        // null. The id and the archived mark stay as they were.
                        for (const char* key : kKeys) (*business)[key] = body.value(key, Json());
                        return FakeReply::json(*business);
                    });
    for (const char* action : {"archive", "restore"}) {
        // Captured by value, so each of the two routes keeps its own answer after the loop has
        // moved on.
        const bool archived = std::string(action) == "archive";
        addSessionRoute("POST", QStringLiteral("/businesses/{id}/") + QLatin1String(action),
                        [find, archived](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
                            Json* business = find(captures.value(QStringLiteral("id")));
                            if (!business) return FakeReply::error(404, QStringLiteral("Empresa no encontrada."));
                            (*business)["archived"] = archived;
                            return FakeReply::json(Json{{"id", stringMember(*business, "id")}, {"archived", archived}});
                        });
    }
}

}  // namespace korvelan::testing
