// The demo company of the fake service and its session endpoints: sign-in,
// renewal, sign-out and the first reads of a session.
#include "tests/fake_service/fake_chat.h"
#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Sets up one company with five members in the fake service, registers the routes and answers the
// session calls. installDemo turns each table row into a JSON record, hands it to addMember with
// its username and the shared password, and then connects paths to handlers. login matches company
// code, username and password and returns a token pair, refresh swaps that pair for a new one, and
// logout ends the session. The three share two stores: _refreshTokens leads from a refresh token
// to a session number, and _sessions holds the entry whose revoked flag marks it as ended.
struct DemoMember {
    const char* id;
    const char* role;
    const char* username;
    const char* fullName;
    const char* plate;  // nullptr: none
    const char* telephone;
    const char* identityNumber;
    const char* email;
    const char* language;
};

// The ids are referred to by text in the trailer inventory, which assigns rows to m-drv1, m-drv2
// and m-ctr and looks up their names. Renaming one here means renaming it there.
constexpr DemoMember kDemoMembers[] = {
    {"m-owner", "owner", "lider", "Lucía Prado Ferrer", nullptr, "+34 600 100 200", "11111111H", "lider@demo.example",
     "es"},
    {"m-disp", "dispatcher", "trafico", "Tomás Herrero Gil", nullptr, "+34 600 100 201", "22222222J",
     "trafico@demo.example", "es"},
    {"m-drv1", "driver", "conductor1", "Andrés Molina Ruiz", "1234 KLM", "+34 600 100 202", "33333333P",
     "conductor1@demo.example", "es"},
    {"m-drv2", "driver", "conductor2", "Irina Popescu", "5678 BCD", "+40 700 100 203", "X4444444T",
     "conductor2@demo.example", "ro"},
    {"m-ctr", "contractor", "autonomo", "Marc Vidal Soler", "9012 FGH", "+34 600 100 204", "55555555K",
     "autonomo@demo.example", "es"},
};

// The role splits the permissions in two. Owner and dispatcher may create and edit pins; the other
// roles get extras and assignments instead. So m-disp has can_create_pins true and extras_allowed
// false, and m-drv1 the reverse. A missing plate is written as an explicit JSON null.
Json demoRecord(const DemoMember& member) {
    // The string_view makes this compare text; two plain char pointers would compare addresses.
    const bool traffic = std::string_view(member.role) == "owner" || std::string_view(member.role) == "dispatcher";
    return Json{
        {"id", member.id},
        {"role", member.role},
        {"state", "active"},
        {"full_name", member.fullName},
        {"username", member.username},
        {"plate", member.plate ? Json(member.plate) : Json(nullptr)},
        {"telephone", member.telephone},
        {"identity_number", member.identityNumber},
        {"email", member.email},
        {"preferred_language", member.language},
        {"has_profile_photo", false},
        {"photo_version", 0},
        {"documents_approved", true},
        {"initial_password_change_required", false},
        {"password_change_required", false},
        {"can_create_pins", traffic},
        {"can_edit_pins", traffic},
        {"extras_allowed", !traffic},
        {"assignments_allowed", !traffic},
    };
}

// A validation refusal in the service's shape: "detail" is a list of items.
FakeReply invalidFields(const std::vector<std::pair<std::string, std::string>>& problems) {
    Json detail = Json::array();
    // A problem is a pair of field name and error type. A missing username becomes loc ["body",
    // "username"], type "missing" and msg "Field required"; any other type gets the message about
    // a valid string.
    for (const auto& [field, type] : problems) {
        detail.push_back({
            {"loc", Json::array({"body", field})},
            {"type", type},
            {"msg", type == "missing" ? "Field required" : "Input should be a valid string"},
        });
    }
    return FakeReply::json(Json{{"detail", detail}}, 422);
}

// The text fields `names` of a JSON object body, or the refusal naming the
// missing and mistyped ones.
std::optional<FakeReply> requireTexts(const RecordedRequest& request, std::initializer_list<const char*> names,
                                      std::map<std::string, QString>& values) {
    // An absent body and a JSON value that is not an object, such as a list, both stop here, so
    // the lookups below can rely on having an object.
    if (!request.json || !request.json->is_object()) {
        Json detail = Json::array({{{"loc", Json::array({"body"})},
                                    {"type", "model_attributes_type"},
                                    {"msg", "Input should be a valid dictionary"}}});
        return FakeReply::json(Json{{"detail", detail}}, 422);
    }
    // Problems are collected instead of returning at the first one, so a single 422 names each bad
    // field.
    std::vector<std::pair<std::string, std::string>> problems;
    for (const char* name : names) {
        const auto found = request.json->find(name);
        // The end check must come first, because the iterator may only be dereferenced when the
        // field exists. A field sent as null is present, so it counts as mistyped, not missing. An
        // empty string passes.
        if (found == request.json->end()) problems.emplace_back(name, "missing");
        else if (!found->is_string()) problems.emplace_back(name, "string_type");
        else values[name] = QString::fromStdString(found->get<std::string>());
    }
    if (!problems.empty()) return invalidFields(problems);
    return std::nullopt;
}

// A contractor works through the self-service session until the company
// approved the documents; the member reads are refused meanwhile.
bool contractorPending(const Json& record) {
    const auto approved = record.find("documents_approved");
    // Approval has to be an explicit true. An absent field or a value of another type counts as
    // not approved.
    const bool isApproved = approved != record.end() && approved->is_boolean() && approved->get<bool>();
    return stringMember(record, "role") == "contractor" && (stringMember(record, "state") != "active" || !isApproved);
}

}  // namespace

void FakeKorvelanService::installDemo() {
    _company = Json{{"id", "c-1"}, {"name", "Transportes Demo"}, {"code", kDemoCompanyCode}};
    // The members have to exist before the routes are installed: installDepositRoutes reads the
    // full names of some of them at once, while it builds its rows.
    for (const DemoMember& member : kDemoMembers) {
        addMember(demoRecord(member), QString::fromUtf8(member.username), QString::fromUtf8(kDemoPassword));
    }

    // These three handlers receive no member id, because the caller proves who he is in the body,
    // by password or refresh token. The session routes below are handed the member id.
    addRoute("POST", "/auth/login",
             [this](const RecordedRequest& request, const RouteCaptures&) { return login(request); });
    addRoute("POST", "/auth/refresh",
             [this](const RecordedRequest& request, const RouteCaptures&) { return refresh(request); });
    addRoute("POST", "/auth/logout",
             [this](const RecordedRequest& request, const RouteCaptures&) { return logout(request); });

    addSessionRoute("GET", "/me", [this](const RecordedRequest&, const RouteCaptures&, const QString& memberId) {
        const Json& record = member(memberId);
        if (contractorPending(record)) return FakeReply::error(403, QStringLiteral("Cuenta pendiente de revisión."));
        return FakeReply::json(record);
    });
    addSessionRoute("GET", "/company/current",
                    [this](const RecordedRequest&, const RouteCaptures&, const QString& memberId) {
                        if (contractorPending(member(memberId)))
                            return FakeReply::error(403, QStringLiteral("Cuenta pendiente de revisión."));
                        return FakeReply::json(_company);
                    });
    addSessionRoute(
        "GET", "/contractors/session", [this](const RecordedRequest&, const RouteCaptures&, const QString& memberId) {
            const Json& record = member(memberId);
            // Only the role is tested here, so a contractor still waiting for approval gets his
            // record from this route while /me and /company/current answer 403. The company is cut
            // down to id and name, without its code.
            if (stringMember(record, "role") != "contractor")
                return FakeReply::error(403, QStringLiteral("Solo disponible para autónomos."));
            return FakeReply::json(Json{
                {"membership", record},
                {"company", {{"id", stringMember(_company, "id")}, {"name", stringMember(_company, "name")}}},
            });
        });
    installAccountRoutes();
    installLegalGuideRoutes();
    installTripRoutes();
    installTripActionRoutes();
    installShellRoutes();
    installInboxRoutes();
    installChatDemo(*this);
    installAccountSecurityRoutes();
    installTripDetailRoutes();
    installPlannerRoutes();
    installPinRoutes();
    installZoneRoutes();
    installRoadsideRoutes();
    installMapDataRoutes();
    installAutomaticRoutes();
    installAutonomousRoutes();
    installSavedBusinessRoutes();
    installFleetRoutes();
    installMembersRoutes();
    installProfileRoutes();
    installStaffRoutes();
    installTripChangeRoutes();
    installTrailerRoutes();
    installDepositRoutes();
    installMeTrailerRoutes();
    installRouteRoutes();
    installWorkdayRoutes();
    installExtrasRoutes();
    installDocumentRoutes();
    installDecaRoutes();
    installChatAttachmentRoutes(*this);
    installWorkCalendarRoutes();
}

FakeReply FakeKorvelanService::login(const RecordedRequest& request) {
    std::map<std::string, QString> fields;
    if (auto refusal = requireTexts(request, {"company_code", "username", "password"}, fields)) return *refusal;

    // The service ends the session the device held before, if it names one.
    if (const auto previous = request.json->find("previous_refresh_token");
        previous != request.json->end() && previous->is_string()) {
        const auto found = _refreshTokens.find(QString::fromStdString(previous->get<std::string>()));
        // Only the flag changes; the token's entry stays in the map. This step comes before the
        // credentials are compared, so it does not depend on their being right.
        if (found != _refreshTokens.end()) _sessions.at(found->second)->revoked = true;
    }

    const QString companyCode = QString::fromStdString(stringMember(_company, "code"));
    if (fields["company_code"] == companyCode) {
        for (const QString& id : _memberOrder) {
            const Member& candidate = *_members.at(id);
            // Both values must match exactly, including upper and lower case, and the first match
            // in _memberOrder wins.
            if (candidate.username != fields["username"] || candidate.password != fields["password"]) continue;
            const TokenPair tokens = issueTokens(id);
            return FakeReply::json(Json{
                {"access_token", tokens.accessToken.toStdString()},
                {"refresh_token", tokens.refreshToken.toStdString()},
                {"token_type", "bearer"},
                {"membership", candidate.record},
                {"company", _company},
            });
        }
    }
    // A wrong company code and a wrong username or password end in this same answer, so the caller
    // cannot tell which one failed.
    return FakeReply::error(401, QStringLiteral("Código de empresa, usuario o contraseña incorrectos."));
}

FakeReply FakeKorvelanService::refresh(const RecordedRequest& request) {
    std::map<std::string, QString> fields;
    if (auto refusal = requireTexts(request, {"refresh_token"}, fields)) return *refusal;
    const QString token = fields["refresh_token"];
    if (!isRefreshTokenValid(token)) return FakeReply::error(401, QStringLiteral("Sesión caducada."));
    // Rotation: the used refresh token is spent; the session goes on with a new pair.
    const int session = _refreshTokens.at(token);
    // The session number was read above, before this erase drops the entry that holds it. From
    // here on the old token leads to no session.
    _refreshTokens.erase(token);
    const TokenPair tokens = mintTokens(session);
    // Unlike the login answer, this one carries no membership or company.
    return FakeReply::json(Json{
        {"access_token", tokens.accessToken.toStdString()},
        {"refresh_token", tokens.refreshToken.toStdString()},
        {"token_type", "bearer"},
    });
}

FakeReply FakeKorvelanService::logout(const RecordedRequest& request) {
    // Sign-out always answers {}; a known refresh token ends its session.
    if (request.json && request.json->is_object()) {
        if (const auto token = request.json->find("refresh_token");
            token != request.json->end() && token->is_string()) {
            const auto found = _refreshTokens.find(QString::fromStdString(token->get<std::string>()));
            if (found != _refreshTokens.end()) {
                // The session number is read through the iterator, so the flag must be set before
                // the erase below makes that iterator invalid.
                _sessions.at(found->second)->revoked = true;
                _refreshTokens.erase(found);
            }
        }
    }
    return FakeReply::json(Json::object());
}

}  // namespace korvelan::testing
