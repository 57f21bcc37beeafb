// The calls of the pages shown before signing in, as the service answers
// them: company registration, contractor invitations and joining, and
// password and e-mail recovery. None of them needs a session.
#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

namespace {

constexpr const char* kInvitedEmail = "nuevo.autonomo@demo.example";

FakeReply refusal(int status, const char* detail) { return FakeReply::error(status, QString::fromUtf8(detail)); }

// The named fields of a JSON object body, or the validation refusal naming
// the missing or mistyped ones. Texts unless listed in `flags`.
std::optional<FakeReply> requireFields(const RecordedRequest& request, std::initializer_list<const char*> texts,
                                       std::initializer_list<const char*> flags = {}) {
    Json problems = Json::array();
    const auto problem = [&](const char* field, const char* type) {
        problems.push_back({{"loc", Json::array({"body", field})}, {"type", type}, {"msg", type}});
    };
    if (!request.json || !request.json->is_object()) {
        problems.push_back({{"loc", Json::array({"body"})},
                            {"type", "model_attributes_type"},
                            {"msg", "Input should be a valid dictionary"}});
        return FakeReply::json(Json{{"detail", problems}}, 422);
    }
    for (const char* field : texts) {
        const auto found = request.json->find(field);
        if (found == request.json->end()) problem(field, "missing");
        else if (!found->is_string()) problem(field, "string_type");
    }
    for (const char* field : flags) {
        const auto found = request.json->find(field);
        if (found == request.json->end()) problem(field, "missing");
        else if (!found->is_boolean()) problem(field, "bool_type");
    }
    if (!problems.empty()) return FakeReply::json(Json{{"detail", problems}}, 422);
    return std::nullopt;
}

QString textField(const RecordedRequest& request, const char* name) {
    return QString::fromStdString(request.json->at(name).get<std::string>());
}

}  // namespace

void FakeKorvelanService::installAccountRoutes() {
    addRoute("POST", "/auth/register-company", [](const RecordedRequest& request, const RouteCaptures&) {
        if (auto refused = requireFields(
                request,
                {"company_name", "tax_id", "address", "owner_name", "username", "password", "legal_version",
                 "legal_language", "legal_bundle_hash", "owner_email", "language", "recovery_one", "recovery_two"},
                {"terms_accepted", "privacy_acknowledged", "authority_confirmed"})) {
            return *refused;
        }
        if (textField(request, "legal_version") != QLatin1String(FakeKorvelanService::kDemoLegalVersion)) {
            return refusal(409, "Los documentos legales han cambiado. Revísalos de nuevo.");
        }
        for (const char* flag : {"terms_accepted", "privacy_acknowledged", "authority_confirmed"}) {
            if (!request.json->at(flag).get<bool>()) return refusal(400, "Debes aceptar las condiciones.");
        }
        return FakeReply::json(Json{{"company", {{"code", "NUEVA1"}}},
                                    {"email_queued", !textField(request, "owner_email").trimmed().isEmpty()}});
    });

    addRoute("POST", "/contractors/invitations/preview", [this](const RecordedRequest& request, const RouteCaptures&) {
        if (auto refused = requireFields(request, {"code"})) return *refused;
        if (textField(request, "code") != QLatin1String(kDemoInvitationCode)) {
            return refusal(404, "Invitación no válida o caducada.");
        }
        return FakeReply::json(Json{{"company_name", _company.value("name", "")}, {"email", kInvitedEmail}});
    });

    addRoute("POST", "/contractors/join", [this](const RecordedRequest& request, const RouteCaptures&) {
        if (auto refused = requireFields(
                request, {"code", "full_name", "username", "password", "preferred_language", "telephone", "plate"})) {
            return *refused;
        }
        if (textField(request, "code") != QLatin1String(kDemoInvitationCode)) {
            return refusal(404, "Invitación no válida o caducada.");
        }
        const QString username = textField(request, "username");
        for (const auto& [id, member] : _members) {
            if (member->username.compare(username, Qt::CaseInsensitive) == 0) {
                return refusal(409, "Ese nombre de usuario ya existe.");
            }
        }
        const QString id = QStringLiteral("m-ctr-%1").arg(_memberOrder.size() + 1);
        addMember(Json{{"id", id.toStdString()},
                       {"role", "contractor"},
                       {"state", "pending_review"},
                       {"full_name", textField(request, "full_name").toStdString()},
                       {"username", username.toStdString()},
                       {"plate", textField(request, "plate").toStdString()},
                       {"telephone", textField(request, "telephone").toStdString()},
                       {"email", kInvitedEmail},
                       {"preferred_language", textField(request, "preferred_language").toStdString()},
                       {"has_profile_photo", false},
                       {"photo_version", 0},
                       {"documents_approved", false},
                       {"initial_password_change_required", false},
                       {"password_change_required", false}},
                  username, textField(request, "password"));
        return FakeReply::json(Json{{"company_code", _company.value("code", "")}});
    });

    addRoute("POST", "/auth/recovery/reset", [this](const RecordedRequest& request, const RouteCaptures&) {
        if (auto refused = requireFields(request, {"company_code", "username", "recovery_password", "new_password"})) {
            return *refused;
        }
        const bool companyKnown =
            textField(request, "company_code") == QString::fromStdString(_company.value("code", ""));
        if (companyKnown && textField(request, "recovery_password") == QLatin1String(kDemoRecoveryKey)) {
            for (const auto& [id, member] : _members) {
                if (member->username != textField(request, "username")) continue;
                member->password = textField(request, "new_password");
                return FakeReply::json(Json::object());
            }
        }
        return refusal(400, "Datos de recuperación incorrectos.");
    });

    // Never tells whether the address belongs to anyone.
    addRoute("POST", "/auth/email/recover", [](const RecordedRequest& request, const RouteCaptures&) {
        if (auto refused = requireFields(request, {"email", "language", "company_code"})) return *refused;
        return FakeReply::json(Json::object());
    });
}

}  // namespace korvelan::testing
