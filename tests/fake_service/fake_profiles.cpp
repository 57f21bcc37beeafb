// The profile side of the demo company: one's own profile saved by the
// member, a coordinator's profile as another coordinator reads it, and a
// member's password reset by a superior. A new password, changed or reset,
// ends the member's earlier sessions.
#include <QRegularExpression>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Answers the profile requests of signed-in members: editing one's own record, reading another
// member's, and resetting another member's password. The handlers work on the record that member()
// gives by reference, so an edit shows in later reads. Reading and resetting need an owner or
// dispatcher, and a reset goes on to check rank, body, the caller's password and the new one's
// strength before it writes anything.
bool trafficRole(const Json& record) {
    const std::string role = memberText(record, "role");
    return role == "owner" || role == "dispatcher";
}

// An empty string counts as given and goes on to the password checks; a missing body, a missing
// key or a value of another type gives nothing.
std::optional<QString> bodyText(const RecordedRequest& request, const char* key) {
    if (!request.json || !request.json->is_object()) return std::nullopt;
    const auto found = request.json->find(key);
    if (found == request.json->end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// Length counts code points, so a character outside the basic plane counts once, not twice.
// Differing from its lower-case form proves an upper-case letter, and the reverse: "Demo1234"
// passes, "demo1234" does not.
bool strongPassword(const QString& password) {
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    const qsizetype length = password.toUcs4().size();
    return length >= 8 && length <= 256 && password != password.toLower() && password != password.toUpper() &&
           password.contains(digit);
}

}  // namespace

void FakeKorvelanService::revokeMember(const QString& memberId) {
    for (auto& [id, session] : _sessions) {
        if (session->memberId == memberId) session->revoked = true;
    }
}

// Looks up with find, so asking about an unknown member answers false and adds no entry.
bool FakeKorvelanService::passwordMatches(const QString& memberId, const QString& password) const {
    const auto found = _members.find(memberId);
    return found != _members.end() && found->second->password == password;
}

void FakeKorvelanService::installProfileRoutes() {
    addSessionRoute(
        "PATCH", "/me/profile", [this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            Json& record = member(me);
            const Json body = request.json ? *request.json : Json::object();
            // Runs before the first write, so a refused telephone leaves the other fields of the
            // record unchanged too.
            if (const auto refused = profileValueRefusal(body)) return refusal(422, *refused);
            for (const char* key : {"telephone", "identity_number", "full_name", "plate"}) {
                const auto found = body.find(key);
                // A key left out of the body keeps its stored value, which makes this a partial
                // update.
                if (found == body.end()) continue;
                const bool blank = found->is_null() || (found->is_string() && found->get<std::string>().empty());
                // A cleared telephone, name or plate is stored as null; a cleared identity number
                // is stored as it was sent, "" or null.
                record[key] = blank && std::string_view(key) != "identity_number" ? Json(nullptr) : *found;
            }
            return FakeReply::json(record);
        });

    addSessionRoute("GET", "/staff/members/{id}/profile",
                    [this](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                        if (!trafficRole(member(me)))
                            return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
                        const QString id = captures.value(QStringLiteral("id"));
                        // Checked before member(id) is asked for the record, so an unknown id ends
                        // here with a 404.
                        if (!memberIds().contains(id))
                            return FakeReply::error(404, QStringLiteral("Conductor no encontrado"));
                        return FakeReply::json(member(id));
                    });

    // A superior proves who they are with their own password.
    addSessionRoute("POST", "/members/{id}/reset-password",
                    [this](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        if (!trafficRole(member(me)))
                            return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
                        const QString id = captures.value(QStringLiteral("id"));
                        if (!memberIds().contains(id))
                            return FakeReply::error(404, QStringLiteral("Conductor no encontrado"));
                        // A dispatcher can reset a driver or contractor but no other dispatcher,
                        // and an owner's account is refused even to an owner.
                        if (!managesMember(member(me), member(id)))
                            return refusal(403, "No puedes gestionar esta cuenta.");
                        const std::optional<QString> proof = bodyText(request, "current_password");
                        const std::optional<QString> fresh = bodyText(request, "new_password");
                        if (!proof || !fresh)
                            return FakeReply::error(422, QStringLiteral("Faltan datos de la contraseña."));
                        // The proof is compared with the caller's password, not with that of the
                        // member being reset.
                        if (!passwordMatches(me, *proof))
                            return FakeReply::error(400, QStringLiteral("La contraseña actual no es correcta."));
                        if (!strongPassword(*fresh)) {
                            return FakeReply::error(
                                422,
                                QStringLiteral("Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número."));
                        }
                        setPassword(id, *fresh);
                        member(id)["password_change_required"] = true;
                        revokeMember(id);
                        return FakeReply::json(Json{{"reset", true}});
                    });
}

}  // namespace korvelan::testing
