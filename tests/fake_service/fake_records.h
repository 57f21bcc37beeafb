#pragma once
// Small readers and makers the fake's handlers share.
#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QTime>
#include <optional>
#include <string>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

// A string member; empty when missing or of another type.
inline std::string stringMember(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A member as text: a string as it is, any other value as JSON; empty when
// missing or null.
inline std::string memberText(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// The UTC time, in ISO form, of `hour` o'clock local time `days` from today.
inline std::string utcIn(int days, int hour) {
    const QDateTime at(QDate::currentDate().addDays(days), QTime(hour, 0));
    return at.toUTC().toString(Qt::ISODate).toStdString();
}

inline std::string nowText() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

inline std::string trimmed(const std::string& value) { return QString::fromStdString(value).trimmed().toStdString(); }

inline FakeReply refusal(int status, const char* detail) { return FakeReply::error(status, QString::fromUtf8(detail)); }

// A refusal the client can resolve: its detail names the `code` and holds the
// `message` with the fields that go with the code.
inline FakeReply codedRefusal(int status, const char* code, const QString& message, Json fields = Json::object()) {
    fields["code"] = code;
    fields["message"] = message.toStdString();
    return FakeReply::json(Json{{"detail", std::move(fields)}}, status);
}

// Owners manage everyone but owners, dispatchers drivers and contractors.
inline bool managesMember(const Json& viewer, const Json& subject) {
    const std::string role = stringMember(subject, "role");
    if (role == "owner") return false;
    const std::string viewerRole = stringMember(viewer, "role");
    if (viewerRole == "owner") return true;
    return viewerRole == "dispatcher" && (role == "driver" || role == "contractor");
}

// The profile values the service refuses, with the text it answers; none
// when `body` is acceptable. An identity number is empty or 5 to 24 letters,
// digits and dashes; a telephone is empty or digits with the usual signs.
inline std::optional<const char*> profileValueRefusal(const Json& body) {
    static const QRegularExpression identity(QStringLiteral("^[A-Za-z0-9-]{5,24}$"));
    static const QRegularExpression telephone(QStringLiteral("^\\+?[0-9][0-9 ()./-]{2,39}$"));
    const std::string number = stringMember(body, "identity_number");
    if (!number.empty() && !identity.match(QString::fromStdString(number).trimmed()).hasMatch())
        return "DNI/NIE no válido.";
    const std::string phone = stringMember(body, "telephone");
    if (!phone.empty() && !telephone.match(QString::fromStdString(phone).trimmed()).hasMatch())
        return "Teléfono no válido.";
    return std::nullopt;
}

}  // namespace korvelan::testing
