// The calls of the pages shown before signing in, as the service answers
// them: company registration (the new company's owners can then sign in),
// contractor invitations and joining, and password and e-mail recovery.
// None of them needs a session.
#include <map>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Installs the handlers for registering a company, signing in, reading the current company,
// joining as a contractor and recovering access. Handlers that need a complete body check it with
// requireFields first, and textField then reads values without checking again. Registration adds
// owners to the service's common member table and also notes their ids in a map of registered
// companies. The sign-in and current-company handlers consult that map to tell those owners from
// the demo company's members. Joining and password reset work on the member table directly.
constexpr const char* kInvitedEmail = "nuevo.autonomo@demo.example";

// The named fields of a JSON object body, or the validation refusal naming
// the missing or mistyped ones. Texts unless listed in `flags`.
std::optional<FakeReply> requireFields(const RecordedRequest& request, std::initializer_list<const char*> texts,
                                       std::initializer_list<const char*> flags = {}) {
    // Problems are collected rather than returned one by one, so a single 422 lists every bad
    // field. For example, {"code": 5} checked for "code" gives loc ["body", "code"] with type
    // "string_type", while an empty object gives "missing".
    Json problems = Json::array();
    const auto problem = [&](const char* field, const char* type) {
        problems.push_back({{"loc", Json::array({"body", field})}, {"type", type}, {"msg", type}});
    };
    // This has to return before the loops, which dereference request.json and look up keys in it.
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

// Requires that requireFields has accepted this name as a text: at() throws for an absent key and
// get() throws for another type.
QString textField(const RecordedRequest& request, const char* name) {
    return QString::fromStdString(request.json->at(name).get<std::string>());
}

}  // namespace

void FakeKorvelanService::installAccountRoutes() {
    // Companies registered here: each with its own code and owners, who sign
    // in under that code (the demo company's members do not).
    struct Registered {
        Json company;
        QStringList members;
    };
    // The handlers run after this function has returned, so they hold the map through a shared
    // pointer. All of them see the same map, and a company registered by one request is known to
    // the next.
    auto registered = std::make_shared<std::map<QString, Registered>>();
    // Returns null for a member of no registered company, which callers take to mean the demo
    // company. The pointer refers to an entry inside the map, and adding further companies does
    // not move it.
    const auto registeredMember = [registered](const QString& memberId) -> const Registered* {
        for (const auto& [code, entry] : *registered) {
            if (entry.members.contains(memberId)) return &entry;
        }
        return nullptr;
    };

    addRoute(
        "POST", "/auth/register-company", [this, registered](const RecordedRequest& request, const RouteCaptures&) {
            // Field checks come first because everything below reads these fields with at() and
            // get(), which would throw on a missing or mistyped one.
            if (auto refused = requireFields(
                    request,
                    {"company_name", "tax_id", "address", "owner_name", "username", "password", "legal_version",
                     "legal_language", "legal_bundle_hash", "owner_email", "language", "recovery_one", "recovery_two"},
                    {"terms_accepted", "privacy_acknowledged", "authority_confirmed"})) {
                return *refused;
            }
            // A client that accepted another version of the legal documents gets 409 before any
            // company or member is made.
            if (textField(request, "legal_version") != QLatin1String(FakeKorvelanService::kDemoLegalVersion)) {
                return refusal(409, "Los documentos legales han cambiado. Revísalos de nuevo.");
            }
            // requireFields only proved that the flags are booleans; here each of them must also
            // be true.
            for (const char* flag : {"terms_accepted", "privacy_acknowledged", "authority_confirmed"}) {
                if (!request.json->at(flag).get<bool>()) return refusal(400, "Debes aceptar las condiciones.");
            }
            // Numbers come from the count of companies so far: the first gets code NUEVA1 and id
            // c-reg-1, the second NUEVA2 and c-reg-2. They stay unique because no handler here
            // removes an entry.
            const int number = static_cast<int>(registered->size()) + 1;
            const QString code = QStringLiteral("NUEVA%1").arg(number);
            Registered entry{Json{{"id", QStringLiteral("c-reg-%1").arg(number).toStdString()},
                                  {"name", textField(request, "company_name").trimmed().toStdString()},
                                  {"code", code.toStdString()}},
                             {}};
            // Both owners lead the company; the second changes the password
            // chosen for them at the first sign-in.
            const auto addOwner = [&](const QString& fullName, const QString& username, const QString& password,
                                      bool initialPassword) {
                // The suffix is the owner's position, taken before the id is appended below. The
                // owners of company 1 therefore become m-reg-1-1 and m-reg-1-2.
                const QString id = QStringLiteral("m-reg-%1-%2").arg(number).arg(entry.members.size() + 1);
                addMember(Json{{"id", id.toStdString()},
                               {"role", "owner"},
                               {"state", "active"},
                               {"full_name", fullName.toStdString()},
                               {"username", username.toStdString()},
                               {"preferred_language", textField(request, "language").toStdString()},
                               {"has_profile_photo", false},
                               {"photo_version", 0},
                               {"documents_approved", true},
                               {"initial_password_change_required", initialPassword},
                               {"password_change_required", initialPassword}},
                          username, password);
                // Sign-in walks this list and registeredMember searches it, so an owner missing
                // from it would be treated as belonging to the demo company.
                entry.members.append(id);
            };
            addOwner(textField(request, "owner_name"), textField(request, "username"), textField(request, "password"),
                     false);
            // The second owner is optional and is not covered by requireFields. An absent or
            // non-object value is skipped, and inside the object a missing or non-text field reads
            // as empty text instead of throwing.
            if (const auto second = request.json->find("second_owner");
                second != request.json->end() && second->is_object()) {
                const auto text = [&](const char* key) {
                    const auto found = second->find(key);
                    return found != second->end() && found->is_string()
                               ? QString::fromStdString(found->get<std::string>())
                               : QString();
                };
                addOwner(text("full_name"), text("username"), text("password"), true);
            }
            (*registered)[code] = entry;
            // The address must be present as a text but may be blank: "  " trims to nothing and
            // reports email_queued as false.
            return FakeReply::json(Json{{"company", entry.company},
                                        {"email_queued", !textField(request, "owner_email").trimmed().isEmpty()}});
        });

    // Sign-in under a registered company's code; every other code goes to the
    // demo company's sign-in, which the registered owners cannot pass.
    addRoute("POST", "/auth/login",
             [this, registered, registeredMember](const RecordedRequest& request, const RouteCaptures&) {
                 // Unlike textField, this accepts any body. A missing body, key or text becomes an
                 // empty string, which matches no registered code, so the request goes on to
                 // login(), which gives the answer.
                 const auto text = [&](const char* key) {
                     if (!request.json || !request.json->is_object()) return QString();
                     const auto found = request.json->find(key);
                     return found != request.json->end() && found->is_string()
                                ? QString::fromStdString(found->get<std::string>())
                                : QString();
                 };
                 const auto entry = registered->find(text("company_code"));
                 // Once the code belongs to a registered company the answer is settled in this
                 // block: either an owner matches or the result is 401. The request never falls
                 // through to the demo sign-in.
                 if (entry != registered->end()) {
                     for (const QString& id : entry->second.members) {
                         const Member& owner = *_members.at(id);
                         // Username and password are compared exactly, including case, against the
                         // member's current values.
                         if (owner.username != text("username") || owner.password != text("password")) continue;
                         const TokenPair tokens = issueTokens(id);
                         return FakeReply::json(Json{{"access_token", tokens.accessToken.toStdString()},
                                                     {"refresh_token", tokens.refreshToken.toStdString()},
                                                     {"token_type", "bearer"},
                                                     {"membership", owner.record},
                                                     {"company", entry->second.company}});
                     }
                     return FakeReply::error(401,
                                             QStringLiteral("Código de empresa, usuario o contraseña incorrectos."));
                 }
                 // The demo company's sign-in looks at every member; one of a
                 // registered company does not belong to it.
                 FakeReply reply = login(request);
                 // A successful reply is opened to see whose membership it carries. Parsing is
                 // told not to throw, so a body that is not JSON gives an empty id, which no
                 // registered company contains, and the reply passes unchanged. A registered owner
                 // gets the same 401 text as a wrong password.
                 if (reply.status == 200) {
                     const Json signedIn = Json::parse(reply.body.toStdString(), nullptr, false);
                     const std::string id =
                         signedIn.is_object() ? signedIn.value("membership", Json::object()).value("id", "") : "";
                     if (registeredMember(QString::fromStdString(id))) {
                         return FakeReply::error(
                             401, QStringLiteral("Código de empresa, usuario o contraseña incorrectos."));
                     }
                 }
                 return reply;
             });
    addSessionRoute("GET", "/company/current",
                    [this, registeredMember](const RecordedRequest&, const RouteCaptures&, const QString& memberId) {
                        // Registered owners are answered with their own company before the demo
                        // company's rules are looked at.
                        if (const Registered* entry = registeredMember(memberId)) {
                            return FakeReply::json(entry->company);
                        }
                        const Json& record = member(memberId);
                        const auto approved = record.find("documents_approved");
                        // Only contractors can be pending. They need both state "active" and
                        // documents_approved equal to true; a missing approval counts as not
                        // approved. Someone who has just joined is "pending_review" and so gets
                        // 403, while other roles pass whatever their state.
                        const bool pending =
                            record.value("role", "") == "contractor" &&
                            (record.value("state", "") != "active" || approved == record.end() || *approved != true);
                        if (pending) return FakeReply::error(403, QStringLiteral("Cuenta pendiente de revisión."));
                        return FakeReply::json(_company);
                    });

    addRoute("POST", "/contractors/invitations/preview", [this](const RecordedRequest& request, const RouteCaptures&) {
        if (auto refused = requireFields(request, {"code"})) return *refused;
        // A preview changes nothing, so the same code can be previewed again and then used to
        // join.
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
        // The name must be free among all members of the service, registered owners included, and
        // case is ignored: "Ana" is refused with 409 when "ana" exists.
        for (const auto& [id, member] : _members) {
            if (member->username.compare(username, Qt::CaseInsensitive) == 0) {
                return refusal(409, "Ese nombre de usuario ya existe.");
            }
        }
        // The number follows the current length of the member order, so with 7 entries the new id
        // is m-ctr-8.
        const QString id = QStringLiteral("m-ctr-%1").arg(_memberOrder.size() + 1);
        // The pending state and the unapproved documents are what make /company/current refuse
        // this member. The e-mail comes from the invitation, not from the request, and so agrees
        // with what the preview showed.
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
        // No tokens are handed out here; the client gets the company code it needs for signing in
        // as a separate step.
        return FakeReply::json(Json{{"company_code", _company.value("code", "")}});
    });

    addRoute("POST", "/auth/recovery/reset", [this](const RecordedRequest& request, const RouteCaptures&) {
        if (auto refused = requireFields(request, {"company_code", "username", "recovery_password", "new_password"})) {
            return *refused;
        }
        const bool companyKnown =
            textField(request, "company_code") == QString::fromStdString(_company.value("code", ""));
        // Company and key are checked before the search for the username. A mismatch in any of the
        // three ends at the same 400 below, so the reply does not tell which one was wrong.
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
        // The address is checked for being a text and is not looked up, which makes the reply the
        // same for known and unknown ones.
        if (auto refused = requireFields(request, {"email", "language", "company_code"})) return *refused;
        return FakeReply::json(Json::object());
    });
}

}  // namespace korvelan::testing
