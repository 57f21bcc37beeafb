// The account security calls as the service answers them: the recovery
// e-mail's status and set-up, the recovery keys, and account deletion with
// its receipt tokens. Only a request the service took makes a receipt: a
// status read with any other token is refused.
#include <QDateTime>
#include <QRegularExpression>

#include "tests/fake_service/fake_account_security.h"
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Answers the calls that guard an account, working on one AccountSecurityData object per service.
// That object hangs on the service as a named child, so the handlers and any test calling
// accountSecurityData() see and change the same state. Installing the routes fills it from the
// members present at that moment. Requests that change something go through missingFields first
// and then a password or recovery key check against the member table. Both deletion calls end in
// one shared step that files a receipt under its token, which the status call later reads.
const QString kHolderName = QStringLiteral("account-security-data");
constexpr const char* kWrongPassword = "La contraseña actual no es correcta.";
constexpr const char* kEmailTaken = "Ese correo ya está registrado.";
constexpr const char* kBadKeys =
    "Elige dos claves de recuperación distintas de al menos 8 caracteres y diferentes de tu contraseña.";
constexpr const char* kUnknownReceipt = "Justificante no encontrado.";
// The demo member whose new address waits for confirmation.
constexpr const char* kPendingMember = "m-drv1";
constexpr const char* kPendingAddress = "andres.molina@correo.example";

// Passing the service as parent gives it ownership, so the data lives exactly as long as the
// service does. The class has no Q_OBJECT macro, which is why it is looked up by object name and
// then cast.
class Holder : public QObject {
public:
    explicit Holder(QObject* parent) : QObject(parent) { setObjectName(kHolderName); }
    AccountSecurityData data;
};

// The validation refusal for a body without these texts (and flags).
std::optional<FakeReply> missingFields(const RecordedRequest& request, std::initializer_list<const char*> texts,
                                       std::initializer_list<const char*> flags = {}) {
    Json problems = Json::array();
    // A body that is absent or not an object does not return early. It makes every listed field a
    // problem, so an empty request for two texts yields two entries. Absent and mistyped fields
    // are reported alike.
    const bool object = request.json && request.json->is_object();
    for (const char* field : texts) {
        if (!object || !request.json->contains(field) || !request.json->at(field).is_string())
            problems.push_back({{"loc", Json::array({"body", field})}, {"type", "string_type"}, {"msg", field}});
    }
    for (const char* field : flags) {
        if (!object || !request.json->contains(field) || !request.json->at(field).is_boolean())
            problems.push_back({{"loc", Json::array({"body", field})}, {"type", "bool_type"}, {"msg", field}});
    }
    if (problems.empty()) return std::nullopt;
    return FakeReply::json(Json{{"detail", problems}}, 422);
}

// Call this only after missingFields has accepted the name as a text, since at() and get() throw
// otherwise.
QString field(const RecordedRequest& request, const char* name) {
    return QString::fromStdString(request.json->at(name).get<std::string>());
}

// Gives a UTC time counted from now, so isoIn(3600) is one hour ahead and ends in "Z".
std::string isoIn(qint64 seconds) {
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate).toStdString();
}

bool wellFormedToken(const QString& token) {
    // The form is 43 characters of letters, digits, "_" or "-"; a token of 42, or one containing
    // "=", does not match. Being static, the expression is built once.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return form.match(token).hasMatch();
}

}  // namespace

AccountSecurityData& accountSecurityData(FakeKorvelanService& service) {
    // The first call creates the holder and later calls find it, so the reference returned is the
    // same each time. The cast relies on no other direct child of the service using this name.
    auto* holder = service.findChild<QObject*>(kHolderName, Qt::FindDirectChildrenOnly);
    if (!holder) holder = new Holder(&service);
    return static_cast<Holder*>(holder)->data;
}

void FakeKorvelanService::installAccountSecurityRoutes() {
    // The handlers below capture this reference and use it long after the function returns. It
    // stays valid because the holder belongs to the service.
    AccountSecurityData& data = accountSecurityData(*this);
    // Covers only members already in the table, so they must be added before this runs. Someone
    // who joins later starts with no e-mail entry and no key count.
    for (const auto& [id, member] : _members) {
        RecoveryEmailRecord email;
        email.email = QString::fromStdString(member->record.value("email", ""));
        // An address already in the member's record counts as confirmed; without one there is
        // nothing to verify.
        email.verified = !email.email.isEmpty();
        data.emails[id] = email;
        data.remainingKeys[id] = 2;
    }
    // The check keeps operator[] from creating an e-mail entry for a member who does not exist in
    // this service.
    if (data.emails.count(QString::fromLatin1(kPendingMember)))
        data.emails[QString::fromLatin1(kPendingMember)].pendingEmail = QString::fromLatin1(kPendingAddress);

    // Looks the password up at each call instead of copying it at installation, so a reset takes
    // effect at once. An unknown member gives an empty string.
    const auto passwordOf = [this](const QString& memberId) {
        const auto found = _members.find(memberId);
        return found == _members.end() ? QString() : found->second->password;
    };

    addSessionRoute(
        "GET", "/auth/email/status", [&data](const RecordedRequest&, const RouteCaptures&, const QString& me) {
            // For a member without an entry, operator[] creates an empty one, and the reply then
            // has null addresses and verified false.
            const RecoveryEmailRecord& email = data.emails[me];
            Json reply = Json::object();
            reply["email"] = email.email.isEmpty() ? Json() : Json(email.email.toStdString());
            reply["pending_email"] = email.pendingEmail.isEmpty() ? Json() : Json(email.pendingEmail.toStdString());
            reply["verified"] = email.verified;
            reply["available"] = data.emailAvailable;
            return FakeReply::json(reply);
        });

    addSessionRoute("POST", "/auth/email/setup",
                    [&data, passwordOf](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (auto refused = missingFields(request, {"email", "current_password", "language"}))
                            return *refused;
                        // Availability comes before the password, so while e-mail is switched off
                        // even a wrong password gets 503.
                        if (!data.emailAvailable) return refusal(503, "El servicio de correo no está disponible.");
                        if (field(request, "current_password") != passwordOf(me)) return refusal(400, kWrongPassword);
                        const QString address = field(request, "email").trimmed();
                        for (const auto& [id, email] : data.emails) {
                            // Skipping the member's own entry lets them ask again for an address
                            // they already use or are waiting on. For everyone else both confirmed
                            // and pending addresses count as taken, whatever the case.
                            if (id == me) continue;
                            if (email.email.compare(address, Qt::CaseInsensitive) == 0 ||
                                email.pendingEmail.compare(address, Qt::CaseInsensitive) == 0) {
                                // Here the detail is an object with a message and a code, so a
                                // client can recognise this conflict without comparing the text.
                                return FakeReply::json(
                                    Json{{"detail", {{"message", kEmailTaken}, {"code", "email_already_registered"}}}},
                                    409);
                            }
                        }
                        // The address in force and its verified mark are left alone; the new one
                        // is stored as pending beside them.
                        RecoveryEmailRecord& email = data.emails[me];
                        email.pendingEmail = address;
                        email.language = field(request, "language");
                        return FakeReply::json(Json::object());
                    });

    addSessionRoute("GET", "/auth/recovery/status",
                    [&data](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                        const auto found = data.remainingKeys.find(me);
                        // A member without a count gets null, which differs from 0, the value left
                        // after both saved keys have been used.
                        return FakeReply::json(
                            Json{{"remaining", found == data.remainingKeys.end() ? Json() : Json(found->second)}});
                    });

    addSessionRoute("POST", "/auth/recovery/setup",
                    [&data, passwordOf](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (auto refused = missingFields(request, {"current_password", "recovery_one", "recovery_two"}))
                            return *refused;
                        const QString password = field(request, "current_password");
                        if (password != passwordOf(me)) return refusal(400, kWrongPassword);
                        const QString one = field(request, "recovery_one");
                        const QString two = field(request, "recovery_two");
                        // Both keys need at least 8 characters, so "abc1234" with 7 is refused.
                        // The comparisons respect case, so keys differing only in case count as
                        // distinct.
                        if (one.size() < 8 || two.size() < 8 || one == two || one == password || two == password)
                            return refusal(400, kBadKeys);
                        // The new pair replaces the old list, so earlier keys stop working even if
                        // unused, and the count returns to 2.
                        data.recoveryKeys[me] = QStringList{one, two};
                        data.remainingKeys[me] = 2;
                        return FakeReply::json(Json::object());
                    });

    // The recovery reset also takes the keys saved above, each once; the
    // demo key keeps working as before.
    addRoute("POST", "/auth/recovery/reset", [this, &data](const RecordedRequest& request, const RouteCaptures&) {
        if (auto refused = missingFields(request, {"company_code", "username", "recovery_password", "new_password"}))
            return *refused;
        const bool companyKnown = field(request, "company_code") == QString::fromStdString(_company.value("code", ""));
        const QString key = field(request, "recovery_password");
        for (const auto& [id, member] : _members) {
            if (!companyKnown || member->username != field(request, "username")) continue;
            QStringList& saved = data.recoveryKeys[id];
            // removeOne both tests the key and uses it up. With two saved keys, a reset with the
            // first leaves one and sets the count to 1; sending that key again finds nothing and
            // ends in the 400 below.
            const bool savedKey = saved.removeOne(key);
            // The demo key is never in need of removal, so it can be repeated and leaves the count
            // as it is. Any other unknown key leaves the loop for the common refusal.
            if (!savedKey && key != QLatin1String(kDemoRecoveryKey)) break;
            if (savedKey) data.remainingKeys[id] = static_cast<int>(saved.size());
            member->password = field(request, "new_password");
            return FakeReply::json(Json::object());
        }
        return refusal(400, "Datos de recuperación incorrectos.");
    });

    // A deletion request: the receipt is made once per token, so a request
    // sent again (the client's connection resends it) gives the same one.
    const auto takeDeletion = [&data](const QString& token, const QString& memberId) {
        // A token already on file keeps its record, including the due time set by the first
        // request, instead of starting a new period.
        auto found = data.deletions.find(token);
        if (found == data.deletions.end()) {
            // A new record is due in 30 days, which is 2,592,000 seconds, and its retention is
            // looked at again after 365 days. completed_at stays null while the status is
            // "processing".
            Json record{{"status", "processing"},
                        {"due_at", isoIn(30LL * 24 * 3600)},
                        {"completed_at", nullptr},
                        {"retained_categories", Json::array({"issued_transport_documents", "work_time_records"})},
                        {"retention_review_at", isoIn(365LL * 24 * 3600)},
                        {"member_ids", Json::array({memberId.toStdString()})}};
            found = data.deletions.emplace(token, std::move(record)).first;
        }
        // The reply is dropped only after the record is stored. A client that lost it can
        // therefore resend the request or read the status with the same token and find the
        // receipt.
        if (data.loseDeletionReplies) return FakeReply::drop();
        return FakeReply::json(found->second);
    };
    // Runs after missingFields, which has established that confirm is a boolean and receipt_token
    // a text. An unconfirmed request gets 400 and a badly formed token 422, in both cases before
    // any password is compared.
    const auto deletionChecks = [](const RecordedRequest& request) -> std::optional<FakeReply> {
        if (!request.json || !request.json->value("confirm", false))
            return refusal(400, "Revisa los datos del formulario.");
        if (!wellFormedToken(field(request, "receipt_token"))) return refusal(422, "Revisa los datos del formulario.");
        return std::nullopt;
    };

    addRoute("POST", "/account-deletion/request",
             [this, passwordOf, takeDeletion, deletionChecks](const RecordedRequest& request, const RouteCaptures&) {
                 if (auto refused = missingFields(
                         request, {"current_password", "receipt_token", "company_code", "username"}, {"confirm"}))
                     return *refused;
                 if (auto refused = deletionChecks(request)) return *refused;
                 const bool companyKnown =
                     field(request, "company_code") == QString::fromStdString(_company.value("code", ""));
                 for (const auto& [id, member] : _members) {
                     if (!companyKnown || member->username != field(request, "username")) continue;
                     // A wrong password leaves the loop for the refusal below, which an unknown
                     // company or username also reaches, so all three give one answer.
                     if (field(request, "current_password") != passwordOf(id)) break;
                     return takeDeletion(field(request, "receipt_token"), id);
                 }
                 return refusal(400, kWrongPassword);
             });

    // The session already names the member, so unlike the call above this one asks for no company
    // code or username.
    addSessionRoute("POST", "/auth/account-deletion/request",
                    [passwordOf, takeDeletion, deletionChecks](const RecordedRequest& request, const RouteCaptures&,
                                                               const QString& me) {
                        if (auto refused = missingFields(request, {"current_password", "receipt_token"}, {"confirm"}))
                            return *refused;
                        if (auto refused = deletionChecks(request)) return *refused;
                        if (field(request, "current_password") != passwordOf(me)) return refusal(400, kWrongPassword);
                        return takeDeletion(field(request, "receipt_token"), me);
                    });

    // The token alone selects the record, with no session or password. The setting that drops
    // deletion replies does not affect this call.
    addRoute("POST", "/account-deletion/status", [&data](const RecordedRequest& request, const RouteCaptures&) {
        if (auto refused = missingFields(request, {"receipt_token"})) return *refused;
        const auto found = data.deletions.find(field(request, "receipt_token"));
        if (found == data.deletions.end()) return refusal(404, kUnknownReceipt);
        return FakeReply::json(found->second);
    });
}

}  // namespace korvelan::testing
