#pragma once
// What the trip detail page shows, decided from the trip and its stops
// without any widget: the times and durations of the stop cards and the
// timeline, the next step of a stop and who may record it, the lines copied
// from a stop, the status line, the GPS route card and the page's actions.
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "application/core/json_value.h"
#include "application/core/service_time.h"

namespace korvelan::trip_detail {

// The step a stop records next; None once it is finished.
enum class StopAction { None, Arrived, Start, Finish };

StopAction nextAction(const Json& stop);
// "arrived", "start" or "finish" as the service takes them; empty for None.
QString actionName(StopAction action);

// The trip's status; "scheduled" when the trip has none.
std::string tripStatus(const Json& trip);
// Closed and cancelled trips read a missing time as "Sin registro".
bool noMoreRecords(const std::string& status);

// A trailer pickup or a stop that is neither a load nor an unload.
bool isPlainStop(const Json& stop);
bool isTrailerPickup(const Json& stop);
// "Recogida de remolque", "Carga", "Descarga" or "Parada", translated.
QString kindLabel(const Json& stop);

// A stop time: "Sin registro" or "Pendiente" when missing, the text as sent
// when it is no time, else local "dd/MM HH:mm".
QString stopTime(const Json* value, bool noRecords);
QString stopTimeOf(const Json& object, const char* key, bool noRecords);
// Local "HH:mm" of a time text; "--:--" when it is no time.
QString timelineHour(const Json* value);
// Whole minutes from `start` to `end` (cut toward zero, never below 0):
// "{0} min" under an hour, else "{0} h {1} min" with two-digit minutes. A
// missing end is `now`, or "Sin registro" once no more records come.
QString duration(ServiceTime start, std::optional<ServiceTime> end, bool noRecords, ServiceTime now);

// The action button of the stop at `index` of `stops`: shown to whoever
// drives the trip, on the first unfinished stop only, while the trip runs.
bool stopActionShown(const Json& trip, const std::vector<Json>& stops, std::size_t index, bool traffic);
// "Llegada carga" … for loads and unloads, "Llegada {0}" … with the kind in
// lower case for plain stops.
QString stopActionText(const Json& stop, StopAction action);
// A delivery may be refused while the unload stop is reached and not done.
bool refusalAllowed(const Json& trip, const Json& stop);

// The lines "Copiar horario" puts on the clipboard.
QStringList copyLines(const Json& stop, bool noRecords);

// One line of the timeline; rows with a time start with the hour.
struct TimelineLine {
    QString text;
    bool emphasised = false;
    friend bool operator==(const TimelineLine&, const TimelineLine&) = default;
};
// None when the trip has no load or unload stop; else the lines, which may
// be none yet (the heading alone).
std::optional<std::vector<TimelineLine>> timeline(const std::vector<Json>& stops, bool noRecords, ServiceTime now);
// Whether some stop has been reached and not finished, so the running
// durations move.
bool hasRunningStop(const std::vector<Json>& stops);

// The header's status line, translated.
QString statusLine(const Json& trip, bool emptyMovement);

// The recorded points that can be drawn: objects with numeric, finite lat
// and lng inside the map's range and a readable `at`.
int usableSampleCount(const Json& points);

enum class RouteCard { None, Failed, NoData, Snapshot, Map, MapOnePoint };
// The GPS route card for a trip in `status` (as sent; empty when missing).
RouteCard routeCard(bool routeFailed, const std::string& status, int samples, bool hasTraceHash);

// Who looks at the page.
enum class Viewer { Traffic, Driver, Contractor };

// The actions and parts the page offers, by viewer and trip.
struct PageActions {
    bool changeDriver = false;
    bool tripIncidents = false;
    bool depositCard = false;
    bool timeline = false;
    bool cargoAndCompletion = false;
    bool reportIncident = false;
    bool editTrip = false;
    bool controlDocument = false;
    bool deliveryNotes = false;
    bool invoice = false;
    bool closeTrip = false;
    friend bool operator==(const PageActions&, const PageActions&) = default;
};
// `trip` is none before the first load; `given*` tell which optional
// callbacks the opener passed.
PageActions pageActions(const Json* trip, bool emptyMovement, Viewer viewer, bool givenShowIncidents,
                        bool givenReportIncident, bool givenEditTrip);

}  // namespace korvelan::trip_detail
