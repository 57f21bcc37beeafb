/*
 * Opens the schedule, archive and calendar pages over the shell, each from a coroutine that ends
 * when pushAndWait() does. An opener does nothing unless _state.shown() holds; otherwise it builds
 * its page on the shell's api and passes it to the navigator. The archive and the calendar also
 * get callbacks that lead back to TripActions when a trip is to be opened.
 */
#include "application/app/shell/workday_entries.h"

#include "application/app/shell/shell_support.h"
#include "application/app/trips/board/trip_actions.h"
#include "application/app/workdays/journey_schedule_page.h"
#include "application/app/workdays/traffic_archive.h"
#include "platform/async/bind_coroutine.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// The lambda captures nothing: the pointer and the trip are parameters, which a coroutine keeps in
// its own frame while suspended. The pointer is tested at each call, so a page that outlives
// TripActions opens nothing.
TripOpener tripOpener(QPointer<TripActions> trips) {
    return bindCoroutine(
        [](QPointer<TripActions> actions, Json trip) -> QCoro::Task<> {
            if (!actions) co_return;
            QCoro::Task<> opening = actions->openTrip(std::move(trip));
            co_await std::move(opening);
        },
        std::move(trips));
}

}  // namespace

// state and trips are kept by reference, so both must outlive the calls made on this object.
ShellWorkdays::ShellWorkdays(AuthenticatedShellState& state, Navigator* navigator, TripActions& trips,
                             ShellEnvironment environment, QObject* parent)
    : QObject(parent), _state(state), _navigator(navigator), _trips(trips), _environment(environment) {}

QCoro::Task<> ShellWorkdays::pushAndWait(QWidget* page) {
    QCoro::Task<> closing = _scope(pushUntilClosed(_navigator, page));
    co_await std::move(closing);
}

QCoro::Task<> ShellWorkdays::openSchedule(QString tripId) {
    if (!_state.shown() || tripId.isEmpty()) co_return;
    JourneyScheduleEnvironment environment;
    environment.lifecycle = _environment.lifecycle;
    environment.timers = _environment.timers;
    QCoro::Task<> showing =
        pushAndWait(new JourneySchedulePage(_state.api(), std::move(tripId), _navigator, environment));
    co_await std::move(showing);
}

// Unlike the trip id in openSchedule(), memberId is not checked: an empty one is passed on and the
// page still opens.
QCoro::Task<> ShellWorkdays::openArchive(QString memberId) {
    if (!_state.shown()) co_return;
    QPointer<TripActions> trips(&_trips);
    // The traffic roles read a trip's delivery notes there.
    const TripOpener openDocuments = bindCoroutine(
        [](QPointer<TripActions> actions, Json trip) -> QCoro::Task<> {
            if (!actions) co_return;
            QCoro::Task<> opening = actions->showTripAlbaran(std::move(trip));
            co_await std::move(opening);
        },
        trips);
    QCoro::Task<> showing = pushAndWait(
        new TrafficArchivePage(_state.api(), tripOpener(trips), openDocuments, true, std::move(memberId), _navigator));
    co_await std::move(showing);
}

QCoro::Task<> ShellWorkdays::openCalendar(WorkCalendarOptions options) {
    if (!_state.shown()) co_return;
    // Replaces any onOpenTrip the caller put in options.
    options.onOpenTrip = tripOpener(&_trips);
    WorkCalendarEnvironment environment;
    environment.lifecycle = _environment.lifecycle;
    environment.timers = _environment.timers;
    environment.clock = _environment.clock;
    environment.textScale = _environment.textScale;
    QCoro::Task<> showing =
        pushAndWait(new WorkCalendarPage(_state.api(), std::move(options), _navigator, environment));
    co_await std::move(showing);
}

}  // namespace korvelan
