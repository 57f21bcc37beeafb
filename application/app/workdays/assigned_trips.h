#pragma once
// What the dispatcher's assignment lists share: the trips a traffic member
// assigned (`AssignedTripRecord`), the day key they are asked by, how each
// list words a trip's state, and how a list opens a trip.
#include <QCoroTask>
#include <QDate>
#include <QString>
#include <functional>
#include <optional>

#include "application/core/json_value.h"
#include "platform/time/clock.h"

class QWidget;

namespace korvelan {

class Navigator;

// Opens a trip and resumes once it is closed.
using TripOpener = std::function<QCoro::Task<>(Json)>;
// Asks for a day within [first, last]; none when cancelled.
using DayPicker = std::function<QCoro::Task<std::optional<QDate>>(QDate initial, QDate first, QDate last)>;

// The first day the assignment lists offer.
inline const QDate kFirstAssignmentDay{2024, 1, 1};

// "2026-03-07": the service's key of a local day.
QString assignedDayKey(QDate day);
// The local day of the clock's present moment.
QDate localToday(const Clock& clock);
QDateTime localNow(const Clock& clock);

// The panel's second line: who has the trip, " · ", how far it got; translated.
QString assignmentTaker(const Json& item);
QString assignmentState(const Json& item);
QString assignmentLine(const Json& item);

// The archive's label of a trip status, untranslated.
QString archiveStatusSource(const std::string& status);

// The calendar picker of these lists, over `parent`, with their texts.
DayPicker assignmentDayPicker(QWidget* parent, Navigator* navigator);

}  // namespace korvelan
