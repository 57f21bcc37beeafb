/*
 * Turns a trip's JSON and its stops into what a detail page shows: the next action of a stop,
 * wording for times and durations, the GPS timeline, the route card and the actions offered to a
 * viewer. The functions keep no state between calls; the current time comes in as `now`, so the
 * caller decides how fresh a running duration is. Stop progress is read through records::stop, and
 * the timeline builds on the same time and duration helpers that format single fields. Clock times
 * are shown in the device's local zone.
 */
#include "application/app/trips/detail/trip_detail_rules.h"

#include <cmath>
#include <ctime>

#include "application/app/trailers/deposit_records.h"
#include "application/app/trips/stop_labels.h"
#include "application/app/trips/trip_edit_policy.h"
#include "application/i18n/tr.h"
#include "application/records/trip.h"

namespace korvelan::trip_detail {

namespace {

namespace stop = records::stop;

// Present and not null.
const Json* present(const Json& object, const char* key) {
    const Json* value = jsonMember(object, key);
    return value && !value->is_null() ? value : nullptr;
}

// A missing value, a non-string and a text that does not parse all end as nullopt, so callers test
// one result.
std::optional<ServiceTime> timeOf(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return parseServiceTime(QString::fromStdString(value->get_ref<const std::string&>()));
}

// Local fields of a time; localtime_r is far cheaper than a local QDateTime.
bool localFields(ServiceTime time, std::tm& fields) {
    // floor goes to the earlier second before 1970 too: -0.5 s becomes -1, where a plain cast
    // would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    const auto whole = static_cast<std::time_t>(seconds);
    return localtime_r(&whole, &fields) != nullptr;
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The pointer leads into `s`, so it is valid only while that stop lives unchanged. Anything but an
// object counts as no detection, which lets callers read its fields without checking the type
// again.
const Json* detectionOf(const Json& s, const char* key) {
    const Json* automation = jsonMember(s, "gps_automation");
    if (!automation || !automation->is_object()) return nullptr;
    const Json* entry = jsonMember(*automation, key);
    return entry && entry->is_object() ? entry : nullptr;
}

QString detectionTitle(const Json& detection) { return QString::fromStdString(readText(detection, "title")); }

}  // namespace

// Tested from the last stage backwards, so a finished stop has no next action even when its
// arrival was never recorded. A stop started without an arrival still asks for the arrival first.
StopAction nextAction(const Json& s) {
    if (stop::recorded(s, stop::Progress::Finished)) return StopAction::None;
    if (stop::recorded(s, stop::Progress::Arrived)) {
        return stop::recorded(s, stop::Progress::Started) ? StopAction::Finish : StopAction::Start;
    }
    return StopAction::Arrived;
}

QString actionName(StopAction action) {
    switch (action) {
    case StopAction::Arrived:
        return QStringLiteral("arrived");
    case StopAction::Start:
        return QStringLiteral("start");
    case StopAction::Finish:
        return QStringLiteral("finish");
    case StopAction::None:
        break;
    }
    return {};
}

std::string tripStatus(const Json& trip) { return records::trip::status(trip, "scheduled"); }

bool noMoreRecords(const std::string& status) { return status == "closed" || status == "cancelled"; }

bool isTrailerPickup(const Json& s) { return stop::reference(s) == "RECOGIDA_REMOLQUE"; }

// The pickup reference is tested before the kind, so a trailer pickup is plain even when its kind
// says "load"; kindLabel uses the same order, which keeps the two in agreement.
bool isPlainStop(const Json& s) {
    const std::string kind = stop::kind(s);
    return isTrailerPickup(s) || (kind != "load" && kind != "unload");
}

QString kindLabel(const Json& s) {
    if (isTrailerPickup(s)) return tr("Recogida de remolque");
    const std::string kind = stop::kind(s);
    if (kind == "load") return tr("Carga");
    if (kind == "unload") return tr("Descarga");
    return tr("Parada");
}

QString stopTime(const Json* value, bool noRecords) {
    if (!value || value->is_null()) return noRecords ? tr("Sin registro") : tr("Pendiente");
    const std::optional<ServiceTime> time = timeOf(value);
    std::tm fields{};
    // A value that cannot be read as a time is shown as it came rather than passed off as pending.
    if (!time || !localFields(*time, fields)) return QString::fromStdString(jsonText(*value, value->dump()));
    // tm_mon counts from 0, hence the + 1: 5 March at 8:07 has tm_mon 2 and reads "05/03 08:07".
    return twoDigits(fields.tm_mday) + u'/' + twoDigits(fields.tm_mon + 1) + u' ' + twoDigits(fields.tm_hour) + u':' +
           twoDigits(fields.tm_min);
}

QString stopTimeOf(const Json& object, const char* key, bool noRecords) {
    return stopTime(jsonMember(object, key), noRecords);
}

// Unlike stopTime, absent and unreadable values share one placeholder, as wide in characters as a
// real hour.
QString timelineHour(const Json* value) {
    const std::optional<ServiceTime> time = timeOf(value);
    std::tm fields{};
    if (!time || !localFields(*time, fields)) return QStringLiteral("--:--");
    return twoDigits(fields.tm_hour) + u':' + twoDigits(fields.tm_min);
}

// Without an end the time runs up to `now`, unless no more records can come. Seconds are dropped
// and an end before the start counts as 0. 59 minutes read "59 min"; 125 give 125 / 60 = 2 and 125
// % 60 = 5, so "2 h 05 min".
QString duration(ServiceTime start, std::optional<ServiceTime> end, bool noRecords, ServiceTime now) {
    if (!end && noRecords) return tr("Sin registro");
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(end.value_or(now) - start).count();
    const auto whole = minutes < 0 ? 0 : minutes;
    if (whole < 60) return tr("{0} min", {QString::number(whole)});
    return tr("{0} h {1} min", {QString::number(whole / 60), twoDigits(static_cast<int>(whole % 60))});
}

// True for at most one stop of a trip: it must be unfinished itself while the ones before it are
// finished. Order here is the position in `stops`, not stop::order as in timeline, so the caller
// has to pass the stops already in driving order.
bool stopActionShown(const Json& trip, const std::vector<Json>& stops, std::size_t index, bool traffic) {
    if (traffic || index >= stops.size() || tripInDeposit(&trip)) return false;
    for (std::size_t i = 0; i < index; ++i) {
        if (!stop::recorded(stops[i], stop::Progress::Finished)) return false;
    }
    const std::string status = tripStatus(trip);
    // A list of statuses that block: one that is not named here lets the action through, whereas
    // refusalAllowed names the two it accepts.
    for (const char* stopped : {"closed", "cancelled", "open", "paused", "transferred"}) {
        if (status == stopped) return false;
    }
    const Json& s = stops[index];
    return nextAction(s) != StopAction::None && !stop::deliveryRefused(s);
}

// For a plain stop, Finish and None both end in the "Salida" text, so ask stopActionShown before
// showing it.
QString stopActionText(const Json& s, StopAction action) {
    if (isPlainStop(s)) {
        const QString kind = kindLabel(s).toLower();
        if (action == StopAction::Arrived) return tr("Llegada {0}", {kind});
        if (action == StopAction::Start) return tr("Entrada {0}", {kind});
        return tr("Salida {0}", {kind});
    }
    return stopStageLabel(actionName(action), stop::kind(s) == "load");
}

bool refusalAllowed(const Json& trip, const Json& s) {
    const std::string status = tripStatus(trip);
    return stop::recorded(s, stop::Progress::Arrived) && !stop::recorded(s, stop::Progress::Finished) &&
           (status == "scheduled" || status == "in_progress") && !tripInDeposit(&trip);
}

// The four time lines are there even when nothing is recorded, with stopTime's wording in place of
// the time; name, place and detections appear only when the stop has them.
QStringList copyLines(const Json& s, bool noRecords) {
    QStringList lines;
    const QString business = QString::fromStdString(stop::businessName(s));
    const QString place = QString::fromStdString(stop::place(s));
    if (!business.isEmpty()) lines << business;
    if (!place.isEmpty()) lines << place;
    lines << tr("Cita: {0}", {stopTimeOf(s, "appointment_at", noRecords)});
    lines << tr("Llegada: {0}", {stopTimeOf(s, "arrived_at", noRecords)});
    lines << tr("Inicio: {0}", {stopTimeOf(s, "started_at", noRecords)});
    lines << tr("Fin: {0}", {stopTimeOf(s, "finished_at", noRecords)});
    // std::pair turns the literals into const char*, so both pairs have one type and fit a single
    // braced list. The labels are translated inside the loop.
    for (const auto& [key, label] :
         {std::pair{"site_enter", "Entrada recinto"}, std::pair{"site_exit", "Salida recinto"}}) {
        if (const Json* detection = detectionOf(s, key)) {
            lines << labelledText(tr(label) + QStringLiteral(" · ") + detectionTitle(*detection),
                                  stopTime(jsonMember(*detection, "at"), noRecords));
        }
    }
    return lines;
}

// nullopt means there is no load or unload stop at all; an empty list means there are some but
// nothing to show for them yet. `kept` points into `stops`, which saves copying the JSON.
std::optional<std::vector<TimelineLine>> timeline(const std::vector<Json>& stops, bool noRecords, ServiceTime now) {
    std::vector<const Json*> kept;
    for (const Json& s : stops) {
        const std::string kind = stop::kind(s);
        if (kind == "load" || kind == "unload") kept.push_back(&s);
    }
    if (kept.empty()) return std::nullopt;
    // Stable, so stops with the same order number stay as the caller gave them.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Json* a, const Json* b) { return stop::order(*a) < stop::order(*b); });

    std::vector<TimelineLine> lines;
    // Skips on a missing value, not on an unreadable one: the latter keeps its row, with "--:--"
    // for the hour.
    const auto row = [&](const Json* at, const QString& label, const QString& elapsed = {}, bool emphasised = false) {
        if (!at) return;
        QString text = timelineHour(at) + QStringLiteral("  ") + label;
        if (!elapsed.isEmpty()) text += QStringLiteral(" · ") + elapsed;
        lines.push_back({text, emphasised});
    };
    std::optional<ServiceTime> previousExit;
    for (const Json* s : kept) {
        const bool load = stop::kind(*s) == "load";
        const Json* siteEnter = detectionOf(*s, "site_enter");
        const Json* siteExit = detectionOf(*s, "site_exit");
        const Json* dockEnter = detectionOf(*s, "dock_enter");
        const Json* dockExit = detectionOf(*s, "dock_exit");

        const Json* arrivalValue = present(*s, "arrived_at");
        // A GPS dock entry takes precedence over the recorded start, and a GPS site exit over the
        // recorded finish. The durations below use the chosen values, so they agree with the hours
        // in the rows.
        const Json* dockEnterAt = dockEnter ? present(*dockEnter, "at") : nullptr;
        const Json* entryValue = dockEnterAt ? dockEnterAt : present(*s, "started_at");
        const Json* siteExitAt = siteExit ? present(*siteExit, "at") : nullptr;
        const Json* exitValue = siteExitAt ? siteExitAt : present(*s, "finished_at");
        const std::optional<ServiceTime> arrival = timeOf(arrivalValue);
        const std::optional<ServiceTime> entry = timeOf(entryValue);
        const std::optional<ServiceTime> exit = timeOf(exitValue);

        // Needs both ends: leaving one stop at 10:00 and reaching the next at 11:30 gives "1 h 30
        // min". The first stop never has this line.
        if (arrival && previousExit) {
            lines.push_back({tr("Duración trayecto: {0}", {duration(*previousExit, arrival, noRecords, now)}), false});
        }
        row(arrivalValue, stopStageLabel(QStringLiteral("arrived"), load), {}, true);
        // With no entry yet the wait is counted up to `now`, so this line grows between calls
        // until the entry is recorded.
        if (arrival) lines.push_back({stopTimingLabel(duration(*arrival, entry, noRecords, now), load, true), false});
        if (siteEnter) {
            row(present(*siteEnter, "at"), tr("Entrada recinto") + QStringLiteral(" · ") + detectionTitle(*siteEnter));
        }
        const QString entryLabel =
            dockEnter ? tr("Entrada muelle · GPS") : stopStageLabel(QStringLiteral("start"), load);
        row(entryValue, entryLabel, entry ? tr("Operación: {0}", {duration(*entry, exit, noRecords, now)}) : QString());
        if (dockExit) row(present(*dockExit, "at"), tr("Salida muelle · GPS"));
        const QString exitLabel = siteExit ? tr("Salida recinto") + QStringLiteral(" · ") + detectionTitle(*siteExit)
                                           : stopStageLabel(QStringLiteral("finish"), load);
        row(exitValue, exitLabel);
        // A stop without a readable exit leaves the earlier one in place, and the next journey is
        // then measured from there.
        if (exit) previousExit = exit;
    }
    return lines;
}

bool hasRunningStop(const std::vector<Json>& stops) {
    for (const Json& s : stops) {
        if (stop::recorded(s, stop::Progress::Arrived) && !stop::recorded(s, stop::Progress::Finished)) return true;
    }
    return false;
}

QString statusLine(const Json& trip, bool emptyMovement) {
    const std::string status = records::trip::status(trip);
    // Comes first because an empty movement has no delivery note to wait for; a cancelled one
    // still falls through to "Cancelado".
    if (emptyMovement && (status == "closed" || status == "open" || status == "transferred")) {
        return tr("Registrado en la jornada");
    }
    if (status == "open") return tr("Viaje abierto · Pendiente de albarán");
    if (status == "closed") return tr("Cerrado");
    if (status == "cancelled") return tr("Cancelado");
    if (status == "transferred") return tr("Tramo archivado · El transporte continúa con otro viaje");
    // Takes whatever is left, a paused or unknown status included.
    return tr("Programado / En curso");
}

int usableSampleCount(const Json& points) {
    if (!points.is_array()) return 0;
    int count = 0;
    for (const Json& point : points) {
        if (!point.is_object()) continue;
        const Json* lat = jsonMember(point, "lat");
        const Json* lng = jsonMember(point, "lng");
        if (!lat || !lng || !lat->is_number() || !lng->is_number()) continue;
        const double y = lat->get<double>();
        const double x = lng->get<double>();
        // NaN compares false with everything, so the range tests alone would let it pass; isfinite
        // stops it.
        if (!std::isfinite(y) || !std::isfinite(x) || std::abs(y) > 85.0511 || std::abs(x) > 180) continue;
        const Json* at = jsonMember(point, "at");
        const std::string when = at ? jsonText(*at) : std::string();
        if (!parseServiceTime(QString::fromStdString(when))) continue;
        ++count;
    }
    return count;
}

// A failed route wins over any samples. For a closed trip, 0 samples give NoData, 1 gives
// MapOnePoint even with a hash, and 2 give Snapshot with a hash or Map without. In progress, 0
// give None and 1 or more give Map. A cancelled trip is not counted as finished here.
RouteCard routeCard(bool routeFailed, const std::string& status, int samples, bool hasTraceHash) {
    if (routeFailed) return RouteCard::Failed;
    const bool finished = status == "open" || status == "closed" || status == "transferred";
    if (samples <= 0) return finished ? RouteCard::NoData : RouteCard::None;
    if (finished && samples >= 2 && hasTraceHash) return RouteCard::Snapshot;
    return finished && samples == 1 ? RouteCard::MapOnePoint : RouteCard::Map;
}

PageActions pageActions(const Json* trip, bool emptyMovement, Viewer viewer, bool givenShowIncidents,
                        bool givenReportIncident, bool givenEditTrip) {
    // A null trip leaves the status empty, so changeDriver, reportIncident and closeTrip stay off,
    // while the documents depend on `freight` alone and can be offered before the trip is there.
    const std::string status = trip ? records::trip::status(*trip) : std::string();
    const bool traffic = viewer == Viewer::Traffic;
    const bool freight = !emptyMovement;
    PageActions actions;
    actions.changeDriver = traffic && status == "scheduled";
    actions.tripIncidents = traffic && givenShowIncidents;
    actions.depositCard = trip != nullptr;
    actions.timeline = trip != nullptr && freight;
    actions.cargoAndCompletion = trip != nullptr && freight;
    actions.reportIncident = !traffic && givenReportIncident && status == "in_progress";
    actions.editTrip = traffic && freight && canEditTrafficTrip(QString::fromStdString(status)) && givenEditTrip;
    actions.controlDocument = freight;
    actions.deliveryNotes = freight;
    // Traffic may open the invoice at any status, other viewers only once the trip is closed.
    actions.invoice = freight && (status == "closed" || traffic);
    actions.closeTrip = viewer == Viewer::Contractor && status == "open";
    return actions;
}

}  // namespace korvelan::trip_detail
