/*
 * Turns the service's JSON replies and plain dates into the texts, counts and choices the work
 * calendar shows. Each function works only from its arguments and keeps no state, so they can be
 * called in whatever order a page needs. Missing or unreadable input ends in a fallback such as an
 * empty text, a dash or 0. The absence functions build on each other: the title takes its kind and
 * day count from the same helpers other callers use, so a change to either shows up in both
 * places. Day matching for trips is done in local time.
 */
#include "application/app/workdays/work_calendar_rules.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "application/app/trips/empty_movement.h"
#include "application/app/trips/stop_labels.h"
#include "application/app/trips/trip_time.h"
#include "application/i18n/tr.h"
#include "application/records/record_values.h"

namespace korvelan::work_calendar {

namespace {

QString calendarText(const Json& object, std::string_view key) { return qText(readText(object, key)); }

// A timestamp that parses and falls on `day` in local time.
bool onLocalDay(const Json& object, std::string_view key, QDate day) {
    const std::optional<ServiceTime> time = records::readTime(object, key);
    return time && localDate(*time) == day;
}

// A day key as a date; service dates may carry a time after the day.
QDate calendarKeyDate(const Json& object, std::string_view key) {
    // The first ten characters are the day: "2026-03-07T00:00:00" is read as 2026-03-07. Text that
    // is not an ISO date gives an invalid QDate, which callers must test with isValid().
    return QDate::fromString(calendarText(object, key).left(10), Qt::ISODate);
}

}  // namespace

QString dayKey(QDate date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString monthKey(QDate date) {
    return QStringLiteral("%1-%2").arg(date.year()).arg(date.month(), 2, 10, QLatin1Char('0'));
}

// QDate numbers the days from Monday 1 to Sunday 7. March 2026 starts on a Sunday, so 7 - 1 = 6
// blanks.
int leadingBlanks(QDate month) { return QDate(month.year(), month.month(), 1).dayOfWeek() - 1; }

// Counting from the 1st keeps addMonths from shortening the day: January 31 plus one month would
// otherwise become the last day of February.
QDate monthStep(QDate date, int delta) { return QDate(date.year(), date.month(), 1).addMonths(delta); }

QString workDuration(const Json& minutes) {
    const qint64 whole = boundedWhole(minutes, -kCountBound, kCountBound).value_or(0);
    const QString h = QString::number(whole / 60);
    const QString m = QString::number(whole % 60);
    // This test comes before the one for full hours because 0 also divides by 60; zero minutes
    // therefore read "0 min" and not "0 h". For 135 both tests fail: 135 / 60 = 2 and 135 % 60 =
    // 15 give "2 h 15 min".
    if (whole / 60 == 0) return tr("{0} min", {m});
    if (whole % 60 == 0) return tr("{0} h", {h});
    return tr("{0} h {1} min", {h, m});
}

Permissions permissions(const Json& reply, bool trafficMode) {
    Permissions result;
    result.requestVacation = !trafficMode && records::isTrue(reply, "can_request_vacation");
    result.manageVacations = !trafficMode && records::isTrue(reply, "can_manage_vacations");
    // Notes are withheld only when the flag reads as false, while the two absence rights need a
    // flag that reads as true. Traffic mode has no effect on notes.
    result.addNotes = !records::isFalse(reply, "can_add_notes");
    return result;
}

QString timeText(const Json& value) {
    const std::optional<ServiceTime> time =
        value.is_string() ? parseServiceTime(qText(value.get<std::string>())) : std::optional<ServiceTime>();
    if (!time) return QStringLiteral("—");
    return localDateTime(*time).toString(QStringLiteral("HH:mm"));
}

// Collects one line for each pick-up, empty arrival or deposit that happened on the selected day,
// in that order of checks. The route stands in when there is none, and the activity state is
// always the last line.
QString tripSummary(const Json& trip, QDate selected) {
    QStringList lines;
    for (const Json* stop : records::readObjects(trip, "stops")) {
        QString place = calendarText(*stop, "business_name");
        if (place.isEmpty()) place = calendarText(*stop, "place");
        const QString reference = calendarText(*stop, "reference");
        // The day is tested per stop, so a trip of several days shows each event only under the
        // day it was finished.
        if (reference == QLatin1String("RECOGIDA_REMOLQUE") && onLocalDay(*stop, "finished_at", selected)) {
            lines << QStringList{tr("Recogida"), calendarText(trip, "trailer_plate"), place}.join(
                QStringLiteral(" · "));
        } else if (reference == QLatin1String("EMPTY_AT_LOAD") && onLocalDay(*stop, "finished_at", selected)) {
            lines << QStringList{stopStageLabel(QStringLiteral("arrived"), true), place}.join(QStringLiteral(" · "));
        }
    }
    const Json* deposit = records::readObject(trip, "deposit");
    const std::string depositTrip = deposit ? readId(*deposit, "trip_id") : std::string();
    // The deposit must belong to this very trip. Testing for an empty id first keeps two missing
    // ids from counting as a match.
    if (!depositTrip.empty() && depositTrip == readId(trip, "id") && onLocalDay(*deposit, "stored_at", selected)) {
        lines << QStringList{tr("Remolque en depósito"), calendarText(trip, "trailer_plate"),
                             calendarText(*deposit, "parking_name")}
                     .join(QStringLiteral(" · "));
    }
    if (lines.isEmpty())
        lines << calendarText(trip, "origin") + QStringLiteral(" → ") + calendarText(trip, "destination");
    lines << (records::isTrue(trip, "activity_recorded") ? tr("Actividad registrada") : tr("Programado"));
    return lines.join(QLatin1Char('\n'));
}

QString vacationKind(const Json& request) {
    const QString kind = calendarText(request, "kind");
    if (kind == QLatin1String("medical") || kind == QLatin1String("day_off")) return kind;
    return QStringLiteral("vacation");
}

int vacationDays(const Json& request) {
    const QDate from = calendarKeyDate(request, "from_date");
    const QDate to = calendarKeyDate(request, "to_date");
    if (!from.isValid() || !to.isValid()) return 0;
    // daysTo leaves out the first day, hence the 1: from 2026-03-07 to 2026-03-09 is 2 + 1 = 3
    // days.
    return static_cast<int>(from.daysTo(to)) + 1;
}

namespace {

QString cardStatusLabel(const QString& status, bool vacation) {
    if (status == QLatin1String("pending")) return tr("Solicitud pendiente");
    if (status == QLatin1String("approved")) return vacation ? tr("Vacaciones aceptadas") : tr("Aceptada");
    if (status == QLatin1String("rejected")) return vacation ? tr("Vacaciones no aceptadas") : tr("No aceptada");
    if (status == QLatin1String("cancelled")) return tr("Solicitud cancelada");
    return {};
}

}  // namespace

QString requestTitle(const Json& request) {
    const QString kind = vacationKind(request);
    QString kindLabel;
    // Only medical leave and days off get a prefix; for a vacation the label stays empty and the
    // title starts with the status.
    if (kind == QLatin1String("medical")) kindLabel = tr("Baja médica") + QStringLiteral(" · ");
    else if (kind == QLatin1String("day_off")) kindLabel = tr("Día libre") + QStringLiteral(" · ");
    return tr("{0}{1} · {2} días",
              {kindLabel, cardStatusLabel(calendarText(request, "status"), kind == QLatin1String("vacation")),
               QString::number(vacationDays(request))});
}

QString listStatusLabel(const Json& request) {
    const QString status = calendarText(request, "status");
    if (status == QLatin1String("pending")) return tr("Pendiente");
    if (status == QLatin1String("approved")) return tr("Aceptada");
    if (status == QLatin1String("rejected")) return tr("No aceptada");
    if (status == QLatin1String("cancelled")) return tr("Cancelada");
    return {};
}

std::vector<RequestAction> requestActions(const Json& request, bool canManage, bool canRequest) {
    if (calendarText(request, "status") != QLatin1String("pending")) return {};
    // The order here is the order of the buttons on the card. Managing is tested first, so someone
    // with both rights gets the manager's actions and no cancel button.
    if (canManage) return {RequestAction::EditDates, RequestAction::Approve, RequestAction::Reject};
    if (canRequest) return {RequestAction::Cancel};
    return {};
}

std::vector<Json> orderedRequests(const Json& list, const QString& focusId) {
    std::vector<Json> requests;
    if (list.is_array()) {
        for (const Json& entry : list) {
            if (entry.is_object()) requests.push_back(entry);
        }
    }
    if (!focusId.isEmpty()) {
        // A stable partition leaves the other requests in the order they arrived; an id that
        // matches nothing changes nothing.
        std::stable_partition(requests.begin(), requests.end(),
                              [&](const Json& r) { return qText(readId(r, "id")) == focusId; });
    }
    return requests;
}

}  // namespace korvelan::work_calendar
