#pragma once
// The work calendar's reading rules: day and month keys, the month grid, the
// worked time, the permission flags of a month reply, a day's trip summary and
// the absence requests' labels, day counts, order and actions.
#include <QDate>
#include <QString>
#include <vector>

#include "application/core/json_value.h"

namespace korvelan::work_calendar {

// "2026-03-07" and "2026-03" of a local date.
QString dayKey(QDate date);
QString monthKey(QDate date);

// Empty cells before the 1st, Monday first: none for a Monday, six for a Sunday.
int leadingBlanks(QDate month);
// The first day of the month `delta` months away from `date`'s.
QDate monthStep(QDate date, int delta);

// Worked minutes in words: "45 min", "2 h", "2 h 15 min". Only a JSON number
// counts, cut to whole minutes; anything else is 0.
QString workDuration(const Json& minutes);

struct Permissions {
    bool requestVacation = false;
    bool manageVacations = false;
    bool addNotes = true;
};
// A contractor's calendar (traffic mode) never offers absences.
Permissions permissions(const Json& reply, bool trafficMode);

// "08:05" of a timestamp in local time; "—" when it does not parse.
QString timeText(const Json& value);

// The lines under a trip card for the selected day.
QString tripSummary(const Json& trip, QDate selected);

// "vacation", "medical" or "day_off"; anything else is a vacation.
QString vacationKind(const Json& request);
// Both days included; 0 when a date does not parse.
int vacationDays(const Json& request);
// "Baja médica · Solicitud pendiente · 3 días".
QString requestTitle(const Json& request);
QString listStatusLabel(const Json& request);

enum class RequestAction { EditDates, Approve, Reject, Cancel };
// Only a pending request has actions: a manager edits and decides, a
// requester without that right may cancel.
std::vector<RequestAction> requestActions(const Json& request, bool canManage, bool canRequest);

// The map entries of `list` as copies, the one whose id is `focusId` first.
std::vector<Json> orderedRequests(const Json& list, const QString& focusId);

}  // namespace korvelan::work_calendar
