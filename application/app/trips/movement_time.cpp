/*
 * Formats JSON timestamps as a local moment or as a length of time. Both go through timeOf, so a
 * null, a non-string and a text that parseServiceTime rejects all end as the same dash.
 */
#include "application/app/trips/movement_time.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "application/app/trips/trip_time.h"
#include "application/i18n/tr.h"

namespace korvelan {

namespace {

const QString kNoTime = QStringLiteral("—");

std::optional<ServiceTime> timeOf(const Json& value) {
    if (value.is_null()) return std::nullopt;
    // The text form of the value: a number is not a timestamp either way.
    if (!value.is_string()) return std::nullopt;
    return parseServiceTime(QString::fromStdString(value.get<std::string>()));
}

}  // namespace

QString movementTime(const Json& value) {
    const std::optional<ServiceTime> time = timeOf(value);
    if (!time) return kNoTime;
    return localDateTime(*time).toString(QStringLiteral("dd/MM HH:mm"));
}

QString between(const Json& start, const Json& end) {
    const std::optional<ServiceTime> from = timeOf(start);
    const std::optional<ServiceTime> to = timeOf(end);
    if (!from || !to) return kNoTime;
    // The cast drops the seconds: 125 min 59 s counts as 125 and shows "2 h 5 min".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*to - *from).count();
    // An end before the start shows "0 h 0 min", and the upper bound shows "16666 h 40 min".
    const auto clamped = std::clamp<std::int64_t>(minutes, 0, 1'000'000);
    return tr("{0} h {1} min", {QString::number(clamped / 60), QString::number(clamped % 60)});
}

}  // namespace korvelan
