#pragma once
// Service times as the trip pages show them: converted to the device's local
// time before their calendar day or clock time is taken.
#include <QDate>
#include <QDateTime>

#include "application/core/service_time.h"

namespace korvelan {

// The calendar day of `time` in local time.
QDate localDate(ServiceTime time);
QDateTime localDateTime(ServiceTime time);

}  // namespace korvelan
