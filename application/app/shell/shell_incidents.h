#pragma once
// The shell's incident entries: the incident centre for all trips or one,
// one incident's detail, the driver's report, and the vehicle directory the
// fleet map chooses a truck in. Each page gets the shell's trip and
// document openers and, for traffic, the chat with and the call to the
// reporter; the shell's incident counts are read again once it closes.
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "application/app/people/incident_pages.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

namespace korvelan {

class AuthenticatedShellState;
class Navigator;
class ShellChat;
class TripActions;
struct ShellEnvironment;

class ShellIncidents : public QObject {
    Q_OBJECT
public:
    ShellIncidents(AuthenticatedShellState& state, QPointer<Navigator> navigator, TripActions& trips, ShellChat& chat,
                   const ShellEnvironment& environment, std::function<void(const QString&)> showError, QWidget* host);

    // The centre with every incident the viewer may see.
    QCoro::Task<> manageIncidents();
    // The centre of one trip; completes when it has closed.
    QCoro::Task<> showTripIncidents(Json trip);
    QCoro::Task<> openIncidentDetails(QString incidentId);
    // The report page; true when the report was sent.
    QCoro::Task<bool> reportIncident(Json trip);
    // The two pages as the trip actions open them: the report answers true
    // when sent, the centre nothing; the trip actions refresh the counts.
    QCoro::Task<Json> reportPage(Json trip);
    QCoro::Task<Json> tripIncidentsPage(Json trip);
    // The vehicle directory; the tapped truck, or none.
    QCoro::Task<std::optional<Json>> chooseVehicle();

    // What every incident page is handed.
    IncidentPageInputs inputs() const;

private:
    QCoro::Task<> pushThenRefresh(QWidget* page);

    AuthenticatedShellState& _state;
    QPointer<Navigator> _navigator;
    TripActions& _trips;
    ShellChat& _chat;
    const ShellEnvironment& _environment;
    std::function<void(const QString&)> _showError;
    QPointer<QWidget> _host;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
