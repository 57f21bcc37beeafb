#pragma once
// The body of a trip's schedule report: title and status, the trailer's last
// position, the drivers' segments with their stop times (or a transport's
// stages, or an empty-trailer movement), deposits, site visits, the automatic
// arrival and departure records and the recorded route. Everything is read
// from the report it is given; nothing is requested.
//
// The route map is kept across reports while the report's hash and its
// route's pending flag stay the same, so a reload leaves it (and its camera)
// as it was.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "application/app/fleet/route_map.h"
#include "application/core/json_value.h"

class QVBoxLayout;

namespace korvelan {

class Lifecycle;
class TimerSource;

namespace schedule {

// Local "dd/MM HH:mm"; "—" when missing or not a time.
QString scheduleTime(const Json& value);
// The status line under the title, translated.
QString statusLine(const Json& report);
// "<kind label> · <title>", translated; the title may be empty.
QString eventLabel(const Json& event);
// The stop's total time: running, missing or the time from arrival to end.
QString stopDuration(const Json& stop, const Json& segment);
// "{0} h {1} min" of a site visit's seconds; empty when it is not a number.
QString visitDuration(const Json& seconds);
// What the route map is made for: the report hash and the pending flag.
QString routeIdentity(const Json& report);

}  // namespace schedule

struct ScheduleBodyEnvironment {
    Lifecycle* lifecycle = nullptr;
    TimerSource* timers = nullptr;
    // The page is the top route; a covered map does not poll its base map.
    std::function<bool()> pageIsCurrent;
    // The bottom layer of the route map; none: the application's pale base map.
    fleet::RouteBaseMapFactory baseMap;
};

class ScheduleReportBody : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMapHeight = 360;

    explicit ScheduleReportBody(ScheduleBodyEnvironment environment, QWidget* parent = nullptr);

    // Shows `report` of the trip `tripId`; an equal report changes nothing.
    void setReport(const Json& report, const QString& tripId);
    // Builds the shown report again (a new UI language).
    void rebuild();

    // The recorded route map, none while the route has no points.
    fleet::RecordedRouteMap* routeMap() const { return _map; }
    int mapsMade() const { return _mapsMade; }
    // Every text shown, in order, for the tests of the sections.
    QStringList texts() const;

private:
    void placeMap();

    ScheduleBodyEnvironment _environment;
    QVBoxLayout* _column;
    Json _report;
    QString _tripId;
    QPointer<fleet::RecordedRouteMap> _map;
    QString _mapIdentity;
    int _mapsMade = 0;
};

}  // namespace korvelan
