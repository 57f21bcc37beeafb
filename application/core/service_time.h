#pragma once
// Times as the service writes them: ISO 8601 read leniently (date alone, "T"
// or a space between date and time, seconds optional, up to microseconds,
// "Z" or an offset, local time when no zone is given), and the UTC form the
// client sends back.
#include <QString>
#include <QStringView>
#include <chrono>
#include <optional>

namespace korvelan {

using ServiceTime = std::chrono::sys_time<std::chrono::microseconds>;

// None when the text is not a date and time of that form, or names a day or
// an hour that does not exist. Fractions beyond microseconds are cut.
std::optional<ServiceTime> parseServiceTime(QStringView text);

// UTC, "T" between date and time, three fractional digits (six when the time
// has microseconds) and a final "Z": "2024-03-01T08:15:00.000Z".
QString formatUtcTime(ServiceTime time);

}  // namespace korvelan
