// The staff directory of the demo company: the list with every key the
// directory reads, the member actions of its menu with the service's own
// rule of who manages whom, the creation of workers and coordinator
// accounts, and contractor invitations.
#include <QDateTime>
#include <QRegularExpression>
#include <memory>
#include <set>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Fills the demo staff and answers the routes that list, change and create members and invite
// contractors. Both halves work on the service's member records, reached through member(),
// memberIds() and addMember(). The route handlers also share one StaffData, which holds the
// removed ids and the counters for new ids and codes. A member action first passes the shared
// acting check, then checks its own body, and only then changes the record. Removal hides a member
// without deleting the record, so code that walks memberIds() has to decide whether removed ones
// count.
struct StaffData {
    // Ids taken out by the remove action. The listing skips them and the member actions answer 404
    // for them.
    std::set<QString> removed;
    // Shared by both creation routes, so the numbers run on across prefixes: a worker "m-new-1"
    // may be followed by a coordinator "m-staff-2".
    int nextMember = 1;
    // Added to 1000 for the code, so the first invitation gets INV-1001.
    int nextInvitation = 1;
};

// Takes a member's record, not an id. Drivers and contractors give false.
bool staffTraffic(const Json& record) {
    const std::string role = stringMember(record, "role");
    return role == "owner" || role == "dispatcher";
}

// The quoted Z is plain text in the format, not a conversion; it is true only because the time is
// already UTC.
std::string utcAfterMinutes(qint64 minutes) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(minutes * 60)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"))
        .toStdString();
}

// Builds a full record so that later code can overwrite single keys. Only plate may be null, which
// becomes a JSON null; the other texts must be real strings. The email is derived from the
// username, and documents_approved is false just for the state "pending_review". There is no
// muted_until key, which is how an unmuted member looks here.
Json staffRecord(const char* id, const char* role, const char* username, const char* name, const char* plate,
                 const char* state) {
    return Json{{"id", id},
                {"role", role},
                {"state", state},
                {"full_name", name},
                {"username", username},
                {"plate", plate ? Json(plate) : Json(nullptr)},
                {"telephone", "+34 600 100 300"},
                {"identity_number", ""},
                {"email", std::string(username) + "@demo.example"},
                {"preferred_language", "es"},
                {"has_profile_photo", false},
                {"photo_version", 0},
                {"documents_approved", std::string_view(state) != "pending_review"},
                {"initial_password_change_required", false},
                {"password_change_required", false},
                {"extras_allowed", true},
                {"assignments_allowed", true},
                {"extras_month_count", 0},
                {"absence", nullptr}};
}

}  // namespace

// The first lines write into the records of m-drv1 and m-ctr, which this method does not add
// itself, so the base roster should be in place first. With generatedDrivers at zero or below, the
// last loop adds nobody.
void FakeKorvelanService::addStaffDemo(int generatedDrivers) {
    // The demo roster's month: extras and the current absences.
    member(QStringLiteral("m-drv1"))["extras_month_count"] = 3;
    member(QStringLiteral("m-ctr"))["extras_month_count"] = 1;
    Json blocked = staffRecord("m-drv3", "driver", "conductor3", "Sergio Blanco Ortega", "3456 JKL", "blocked");
    Json paused = staffRecord("m-drv4", "driver", "conductor4", "Elena Marín Sáez", "7890 MNP", "paused");
    // Off sick: the paused driver, not one who drives demo trips today.
    paused["absence"] = {{"kind", "medical"}, {"days_remaining", 2.7}};
    Json muted = staffRecord("m-drv5", "driver", "conductor5", "Pavel Ivanov", nullptr, "active");
    // Eight hours, 480 minutes, from the moment of this call, so the muting runs out in a longer
    // session.
    muted["muted_until"] = utcAfterMinutes(8 * 60);
    // A whole number of days here and a fraction for the paused driver, so the directory meets
    // both forms.
    muted["absence"] = {{"kind", "vacation"}, {"days_remaining", 6}};
    muted["extras_month_count"] = 2;
    const QString password = QString::fromLatin1(kDemoPassword);
    // The braces copy the three records, so every change to them has to come before this loop.
    for (const Json& record : {blocked, paused, muted}) {
        addMember(record, QString::fromStdString(stringMember(record, "username")), password);
    }
    // A large company for measuring the directory.
    for (int i = 1; i <= generatedDrivers; ++i) {
        const std::string number = std::to_string(i);
        // Keeps the number at four digits: 1 gives 1001, 8999 gives 9999 and 9000 starts again at
        // 1000.
        const std::string plate = std::to_string(1000 + i % 9000) + " GEN";
        // The id, username and name passed here are placeholders that the next lines replace.
        Json record = staffRecord("m-gen", "driver", "gen", "Generated", nullptr, "active");
        record["id"] = "m-gen-" + number;
        record["username"] = "generado" + number;
        record["full_name"] = "Conductor generado " + number;
        record["plate"] = plate;
        // Runs through 1, 2, 3, 0, so the large list has drivers with and without extras.
        record["extras_month_count"] = i % 4;
        addMember(record, QString::fromStdString("generado" + number), password);
    }
}

void FakeKorvelanService::installStaffRoutes() {
    // Held by shared pointer because the handlers capture it by value and run long after this
    // method has returned. They also capture the service itself as a bare pointer, so it must
    // outlive its routes.
    auto data = std::make_shared<StaffData>();

    addSessionRoute("GET", "/staff", [this, data](const RecordedRequest&, const RouteCaptures&, const QString& me) {
        if (!staffTraffic(member(me))) return refusal(403, "Solo para tráfico.");
        Json list = Json::array();
        for (const QString& id : memberIds()) {
            // The record of a removed member still exists, so the listing has to leave it out
            // itself.
            if (!data->removed.contains(id)) list.push_back(listedMember(id));
        }
        return FakeReply::json(list);
    });

    // The actions on one member: the viewer must manage the member.
    const auto acting = [this, data](const QString& me, const QString& id) -> std::optional<FakeReply> {
        // Comes before the rule of who manages whom, because that one reads the member's record. A
        // removed member counts as unknown, so removing someone twice gives 404 the second time.
        if (!memberIds().contains(id) || data->removed.contains(id)) return refusal(404, "Conductor no encontrado");
        if (!managesMember(member(me), member(id))) return refusal(403, "No puedes gestionar esta cuenta.");
        // An empty result means the action may go on; a filled one is the reply to send back.
        return std::nullopt;
    };
    // A request without a body and a reason of blanks both end as an empty string, so callers need
    // a single check.
    const auto reasonOf = [](const RecordedRequest& request) {
        return request.json ? trimmed(stringMember(*request.json, "reason")) : std::string();
    };
    addSessionRoute(
        "POST", "/staff/members/{id}/block",
        [this, acting, reasonOf](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            const QString id = captures.value(QStringLiteral("id"));
            if (auto refused = acting(me, id)) return *refused;
            if (reasonOf(request).empty()) return refusal(422, "Escribe el motivo.");
            // The reason is required but not stored, and the earlier state is not remembered.
            member(id)["state"] = "blocked";
            return FakeReply::json(member(id));
        });
    addSessionRoute("POST", "/staff/members/{id}/unblock",
                    [this, acting](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                        const QString id = captures.value(QStringLiteral("id"));
                        if (auto refused = acting(me, id)) return *refused;
                        // Sets "active" whatever the state was, so a member who was paused before
                        // being blocked does not return to "paused".
                        member(id)["state"] = "active";
                        return FakeReply::json(member(id));
                    });
    addSessionRoute("POST", "/staff/members/{id}/silence",
                    [this, acting](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        const QString id = captures.value(QStringLiteral("id"));
                        if (auto refused = acting(me, id)) return *refused;
                        // The null default lets a missing value fail the same test as a wrong
                        // type.
                        const Json minutes =
                            request.json ? request.json->value("minutes", Json(nullptr)) : Json(nullptr);
                        // The type is tested first, so get<int>() runs only on an integer. A value
                        // such as 2.5 or "30" is refused, while 0 passes.
                        if (!minutes.is_number_integer() || minutes.get<int>() < 0)
                            return refusal(422, "Minutos no válidos.");
                        const int value = minutes.get<int>();
                        // Zero ends the muting by dropping the key. Any other value counts from
                        // now and replaces an earlier end: 30 sent during an eight-hour muting
                        // leaves 30 minutes.
                        if (value == 0) member(id).erase("muted_until");
                        else member(id)["muted_until"] = utcAfterMinutes(value);
                        return FakeReply::json(member(id));
                    });
    addSessionRoute(
        "POST", "/staff/members/{id}/remove",
        [data, acting, reasonOf](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            const QString id = captures.value(QStringLiteral("id"));
            if (auto refused = acting(me, id)) return *refused;
            if (reasonOf(request).empty()) return refusal(422, "Escribe el motivo.");
            // Only the id is noted; the record stays among the members.
            data->removed.insert(id);
            return FakeReply::json(Json::object());
        });
    addSessionRoute("PATCH", "/staff/members/{id}/profile",
                    [this, acting](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        const QString id = captures.value(QStringLiteral("id"));
                        if (auto refused = acting(me, id)) return *refused;
                        const Json body = request.json ? *request.json : Json::object();
                        // The name is needed in every request, even one meant to change just the
                        // telephone.
                        if (trimmed(stringMember(body, "full_name")).size() < 2)
                            return refusal(422, "Nombre y apellidos obligatorios");
                        // Only these keys are copied, so a role or state in the body has no
                        // effect. A key that is missing or not a string leaves the old value.
                        for (const char* key : {"full_name", "telephone", "identity_number"}) {
                            const auto found = body.find(key);
                            if (found != body.end() && found->is_string()) member(id)[key] = *found;
                        }
                        return FakeReply::json(member(id));
                    });

    addSessionRoute(
        "POST", "/members", [this, data](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            if (!staffTraffic(member(me))) return refusal(403, "Solo para tráfico.");
            const Json body = request.json ? *request.json : Json::object();
            const std::string username = stringMember(body, "username");
            const std::string email = stringMember(body, "email");
            const std::string role = stringMember(body, "role");
            // Coordinators are refused here; they have their own route, open to the owner alone.
            if (username.size() < 3 || email.empty() || (role != "driver" && role != "contractor"))
                return refusal(422, "Datos no válidos.");
            // Removed members are not skipped, so their emails and usernames stay taken.
            for (const QString& id : memberIds()) {
                const Json& other = member(id);
                // Emails are compared without regard to case, usernames exactly.
                if (QString::fromStdString(stringMember(other, "email"))
                        .compare(QString::fromStdString(email), Qt::CaseInsensitive) == 0) {
                    // Carries a code beside the message, so a client can tell this conflict from a
                    // taken username, which gives 409 as well.
                    return FakeReply::json(Json{{"detail",
                                                 {{"code", "email_already_registered"},
                                                  {"message", "Ese correo electrónico ya está registrado."}}}},
                                           409);
                }
                if (stringMember(other, "username") == username)
                    return refusal(409, "Ese nombre de usuario ya existe.");
            }
            // The counter moves only after all checks, so a refused request uses up no number.
            const std::string id = "m-new-" + std::to_string(data->nextMember++);
            Json record = staffRecord("m-new", role.c_str(), username.c_str(), stringMember(body, "full_name").c_str(),
                                      nullptr, "active");
            record["id"] = id;
            record["email"] = email;
            record["plate"] = body.contains("plate") ? body["plate"] : Json(nullptr);
            record["preferred_language"] = stringMember(body, "preferred_language");
            record["password_change_required"] = true;
            // The record must be complete by now; the extra keys below go into a copy and belong
            // to the reply alone.
            addMember(record, QString::fromStdString(username), QString::fromStdString(stringMember(body, "password")));
            Json reply = record;
            reply["temporary_password_set"] = true;
            reply["company"] = company();
            return FakeReply::json(reply, 201);
        });

    addSessionRoute("POST", "/staff/accounts",
                    [this, data](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (stringMember(member(me), "role") != "owner")
                            return refusal(403, "Solo el líder crea coordinadores.");
                        const Json body = request.json ? *request.json : Json::object();
                        const std::string username = stringMember(body, "username");
                        if (stringMember(body, "role") != "dispatcher" || username.size() < 3)
                            return refusal(422, "Datos no válidos.");
                        // Only the username can clash: this route reads no email, and the record
                        // gets one made from the username.
                        for (const QString& id : memberIds()) {
                            if (stringMember(member(id), "username") == username)
                                return refusal(409, "Ese nombre de usuario ya existe.");
                        }
                        const std::string id = "m-staff-" + std::to_string(data->nextMember++);
                        Json record = staffRecord("m-staff", "dispatcher", username.c_str(),
                                                  stringMember(body, "full_name").c_str(), nullptr, "active");
                        record["id"] = id;
                        record["telephone"] = stringMember(body, "telephone");
                        // A coordinator gets this flag, while a worker created above gets
                        // password_change_required instead.
                        record["initial_password_change_required"] = true;
                        record["extras_allowed"] = false;
                        record["assignments_allowed"] = false;
                        addMember(record, QString::fromStdString(username),
                                  QString::fromStdString(stringMember(body, "password")));
                        return FakeReply::json(record, 201);
                    });

    // The reply depends on the address: "queued" ones wait, "manual" ones
    // go out by hand, "bare" ones come without code or link.
    addSessionRoute("POST", "/contractors/invitations",
                    [this, data](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (!staffTraffic(member(me))) return refusal(403, "Solo para tráfico.");
                        const std::string email = request.json ? stringMember(*request.json, "email") : std::string();
                        const std::string language =
                            request.json ? stringMember(*request.json, "language") : std::string();
                        // An address with blanks around it is refused rather than trimmed. A
                        // missing body ends here too, since both texts are then empty.
                        if (email.empty() || email != trimmed(email) || language.empty())
                            return refusal(422, "Datos no válidos.");
                        const QString address = QString::fromStdString(email);
                        // Tested first, so it wins over the other words and takes no invitation
                        // number.
                        if (address.contains(QStringLiteral("bare")))
                            return FakeReply::json(Json{{"status", "created"}}, 201);
                        const std::string code = "INV-" + std::to_string(1000 + data->nextInvitation++);
                        // "manual" gives the same status as "bare", so only the code and link in
                        // the reply tell the two apart.
                        const std::string status = address.contains(QStringLiteral("queued"))   ? "queued"
                                                   : address.contains(QStringLiteral("manual")) ? "created"
                                                                                                : "sent";
                        // The invitation is not stored; the counter is all that changes.
                        return FakeReply::json(Json{{"status", status},
                                                    {"invitation_code", code},
                                                    {"invitation_url", "https://korvelan.app/invitacion/" + code}},
                                               201);
                    });
}

}  // namespace korvelan::testing
