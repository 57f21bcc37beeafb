#pragma once
// Small readers and makers the fake's handlers share.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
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

}  // namespace korvelan::testing
