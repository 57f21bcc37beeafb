/*
 * Opens the incident pages and the vehicle directory over the shell and brings their answers back.
 * inputs() builds what the incident centre and detail pages receive, binding guarded pointers
 * instead of this, so a callback that runs late finds null and ends. The public coroutines push a
 * page, wait inside _scope until it closes, and pass a result through a shared value that the
 * page's callback fills. The ones that go through pushThenRefresh then read the incident counts
 * again; the others leave that to their caller.
 */
#include "application/app/shell/shell_incidents.h"

#include <memory>

#include "application/app/people/incident_center_page.h"
#include "application/app/people/incident_detail_page.h"
#include "application/app/people/incident_report_page.h"
#include "application/app/people/vehicle_directory_page.h"
#include "application/app/shell/chat_entries.h"
#include "application/app/shell/shell_state.h"
#include "application/app/trips/board/trip_actions.h"
#include "application/components/page_waits.h"
#include "application/components/profile_phone_dialog.h"
#include "platform/async/bind_coroutine.h"
#include "platform/ui/navigator.h"

namespace korvelan {

ShellIncidents::ShellIncidents(AuthenticatedShellState& state, QPointer<Navigator> navigator, TripActions& trips,
                               ShellChat& chat, const ShellEnvironment& environment,
                               std::function<void(const QString&)> showError, QWidget* host)
    : QObject(host),
      _state(state),
      _navigator(std::move(navigator)),
      _trips(trips),
      _chat(chat),
      _environment(environment),
      _showError(std::move(showError)),
      _host(host) {}

// The role is read once while the inputs are built, so an open page keeps the openers of the role
// it was opened under.
IncidentPageInputs ShellIncidents::inputs() const {
    IncidentPageInputs in;
    in.api = _state.inputs().api;
    in.navigator = _navigator;
    in.traffic = _state.traffic();
    in.lifecycle = _environment.lifecycle;
    in.timers = _environment.timers;
    in.clock = _environment.clock;
    // The reference becomes a guarded pointer because a page may call back after the trip actions
    // have gone.
    QPointer<TripActions> trips(&_trips);
    in.openTrip = bindCoroutine(
        [](QPointer<TripActions> actions, Json trip) -> QCoro::Task<> {
            if (!actions) co_return;
            QCoro::Task<> opening = actions->openTrip(std::move(trip));
            co_await std::move(opening);
        },
        trips);
    // Copied into a local so that it can be bound by value beside the guarded pointer.
    const bool traffic = in.traffic;
    in.openTripDocuments = bindCoroutine(
        [](QPointer<TripActions> actions, bool traffic, Json trip) -> QCoro::Task<> {
            if (!actions) co_return;
            QCoro::Task<> opening =
                traffic ? actions->showTripAlbaran(std::move(trip)) : actions->openDeCA(std::move(trip));
            co_await std::move(opening);
        },
        trips, traffic);
    // Other roles get neither openChat nor call; both fields stay as IncidentPageInputs sets them
    // by default.
    if (traffic) {
        QPointer<ShellChat> chat(&_chat);
        in.openChat = bindCoroutine(
            [](QPointer<ShellChat> shellChat, Json incident) -> QCoro::Task<> {
                if (!shellChat) co_return;
                const QString id = qText(readId(incident, "reporter_id"));
                QCoro::Task<> opening = shellChat->openConversation(id, qText(readText(incident, "driver_name")));
                co_await std::move(opening);
            },
            chat);
        // Local copies of the members are bound, so the call handler does not reach back into this
        // object.
        QPointer<QWidget> host = _host;
        QPointer<Navigator> navigator = _navigator;
        in.call = bindCoroutine(
            [](QPointer<QWidget> page, QPointer<Navigator> pages, std::function<void(const QString&)> snack,
               Json incident) -> QCoro::Task<> {
                // The desktop places no call: the number is shown to be copied.
                if (page) openProfilePhone(page, qText(readText(incident, "telephone")), snack, pages);
                co_return;
            },
            host, navigator, _showError);
    }
    return in;
}

// The self pointer is tested before _state, because this object may be destroyed while the page is
// open. A shell that is no longer shown skips the count request.
QCoro::Task<> ShellIncidents::pushThenRefresh(QWidget* page) {
    QPointer<ShellIncidents> self(this);
    QCoro::Task<> closing = _scope(pushUntilClosed(_navigator, page));
    co_await std::move(closing);
    if (!self || !_state.shown()) co_return;
    QCoro::Task<> refreshing = _scope(_state.refreshIncidentBadge());
    co_await std::move(refreshing);
}

QCoro::Task<> ShellIncidents::manageIncidents() {
    if (!_navigator) co_return;
    // std::nullopt opens the centre without narrowing it to one trip.
    QCoro::Task<> showing = pushThenRefresh(new IncidentCenterPage(inputs(), std::nullopt));
    co_await std::move(showing);
}

QCoro::Task<> ShellIncidents::showTripIncidents(Json trip) {
    if (!_navigator) co_return;
    QCoro::Task<> showing = pushThenRefresh(new IncidentCenterPage(inputs(), qText(readId(trip, "id"))));
    co_await std::move(showing);
}

QCoro::Task<> ShellIncidents::openIncidentDetails(QString incidentId) {
    if (!_navigator) co_return;
    QCoro::Task<> showing = pushThenRefresh(new IncidentDetailPage(inputs(), std::move(incidentId)));
    co_await std::move(showing);
}

QCoro::Task<bool> ShellIncidents::reportIncident(Json trip) {
    // The api pointer is tested here because the page takes it by reference.
    if (!_navigator || !_state.inputs().api) co_return false;
    // Shared between this coroutine and the page's callback, so the flag stays valid whichever of
    // them ends first. It stays false when the page closes without sending.
    auto sent = std::make_shared<bool>(false);
    auto* page = new IncidentReportPage(*_state.inputs().api, _navigator, std::move(trip), [sent] { *sent = true; });
    QCoro::Task<> closing = _scope(pushUntilClosed(_navigator, page));
    co_await std::move(closing);
    co_return *sent;
}

QCoro::Task<Json> ShellIncidents::reportPage(Json trip) {
    QCoro::Task<bool> reporting = reportIncident(std::move(trip));
    // A sent report becomes Json(true) and one that was not sent becomes a null Json.
    const bool sent = co_await std::move(reporting);
    co_return sent ? Json(true) : Json();
}

// Opens the same page as showTripIncidents but skips the count refresh, which is why it does not
// use pushThenRefresh.
QCoro::Task<Json> ShellIncidents::tripIncidentsPage(Json trip) {
    if (!_navigator) co_return Json();
    QCoro::Task<> closing =
        _scope(pushUntilClosed(_navigator, new IncidentCenterPage(inputs(), qText(readId(trip, "id")))));
    co_await std::move(closing);
    co_return Json();
}

QCoro::Task<std::optional<Json>> ShellIncidents::chooseVehicle() {
    if (!_navigator || !_state.inputs().api) co_return std::nullopt;
    // Empty until onChosen writes to it, so closing the directory without a choice returns
    // std::nullopt.
    auto chosen = std::make_shared<std::optional<Json>>();
    VehicleDirectoryInputs in;
    in.api = _state.inputs().api;
    in.navigator = _navigator;
    in.lifecycle = _environment.lifecycle;
    in.timers = _environment.timers;
    in.onChosen = [chosen](const Json& entry) { *chosen = entry; };
    QCoro::Task<> closing = _scope(pushUntilClosed(_navigator, new VehicleDirectoryPage(std::move(in))));
    co_await std::move(closing);
    co_return *chosen;
}

}  // namespace korvelan
