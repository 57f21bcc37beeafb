#include "application/app/trips/trip_time.h"

#include <ctime>

namespace korvelan {

QDate localDate(ServiceTime time) {
    // The boards take this for every time of every trip: localtime_r is much
    // cheaper than a QDateTime in local time and gives the same calendar day.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (!localtime_r(&whole, &fields)) return localDateTime(time).date();
    return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday};
}

QDateTime localDateTime(ServiceTime time) {
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
}

}  // namespace korvelan
