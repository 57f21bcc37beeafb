/*
 * Loads a trip, its stops, its control-document flag and its GPS trace over the API, keeps them
 * current on a timer and records stop steps, telling the page through changed() and ticked().
 * start() sets off the first load and the timers. A load reads trip and stops together, then lets
 * documents and trace arrive on their own. Replies carry the generation they were asked under and
 * are dropped once a newer load or step has raised it. The _loading, _busy and _refreshing flags
 * keep the periodic refresh from overlapping other work.
 */
#include "application/app/trips/detail/trip_stops_controller.h"

#include <exception>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/trips/empty_movement.h"
#include "application/components/api_error_text.h"
#include "application/records/record_values.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

// The pointer form of dynamic_cast gives null for other exceptions, which then show their own
// what() text.
QString failureText(const std::exception& error) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*api);
    return QString::fromUtf8(error.what());
}

}  // namespace

// The references are bound from _env, not from the moved-from parameter, so _env has to stay
// declared before _clock, _timers and _lifecycle.
TripStopsController::TripStopsController(KorvelanApi& api, TripStopsArgs args, TripStopsEnvironment environment,
                                         QObject* parent)
    : QObject(parent),
      _api(api),
      _args(std::move(args)),
      _env(std::move(environment)),
      _clock(_env.clock ? *_env.clock : systemClock()),
      _timers(_env.timers ? *_env.timers : systemTimers()),
      _lifecycle(_env.lifecycle ? *_env.lifecycle : Lifecycle::instance()) {}

TripStopsController::~TripStopsController() {
    // Zero means start() never registered an observer.
    if (_observer) _lifecycle.removeObserver(_observer);
}

void TripStopsController::start() {
    // A second call returns here, so there is one observer and one pair of timers.
    if (_observer) return;
    _observer = _lifecycle.addObserver([this](LifecycleState state) {
        if (state == LifecycleState::Resumed) refreshIfDue();
    });
    launch(load());
    _refreshTimer = _timers.periodic(kRefreshPeriod, [this] { refreshIfDue(); });
    _tickTimer = _timers.periodic(kTickPeriod, [this] { tick(); });
}

trip_detail::Viewer TripStopsController::viewer() const {
    if (_args.traffic) return trip_detail::Viewer::Traffic;
    return _args.contractor ? trip_detail::Viewer::Contractor : trip_detail::Viewer::Driver;
}

ServiceTime TripStopsController::now() const {
    return std::chrono::time_point_cast<std::chrono::microseconds>(_clock.now());
}

QString TripStopsController::path(const QString& tail) const {
    return QStringLiteral("/trips/") + pathSegment(_args.tripId) + tail;
}

// Entries that are not objects are dropped, so code walking _stops can read fields without
// checking each entry. Anything but an array leaves no stops.
void TripStopsController::setStops(const Json& list) {
    _stops.clear();
    if (list.is_array()) {
        for (const Json& entry : list) {
            if (entry.is_object()) _stops.push_back(entry);
        }
    }
}

void TripStopsController::applyTrace(Json trace) {
    // The points are the bulk of the reply: moved, never copied, and decoded
    // only when they differ from the ones shown.
    Json points = Json::array();
    if (trace.is_object()) {
        const auto found = trace.find("points");
        if (found != trace.end() && found->is_array()) points = std::move(*found);
    }
    // An equal trace keeps its revision, and the page compares that number to decide whether its
    // map needs the points again.
    if (points != _routePoints) {
        _routePoints = std::move(points);
        _routeSamples = trip_detail::usableSampleCount(_routePoints);
        ++_traceRevision;
    }
    const Json& black = readList(trace, "black_stops");
    _blackStops = black.is_array() ? black : Json::array();
    const Json& vehicle = readMap(trace, "vehicle");
    _driverName = QString::fromStdString(readText(vehicle, "driver_name"));
    _plate = QString::fromStdString(readText(vehicle, "plate"));
    const Json* hash = jsonMember(trace, "trace_hash");
    // A missing or null hash becomes nullopt, which the page reads as having no hash to ask a
    // stored image by.
    _traceHash = hash && !hash->is_null() ? std::optional(QString::fromStdString(jsonText(*hash))) : std::nullopt;
    _routeError.reset();
}

void TripStopsController::applyLoaded(Json trip, Json stops, Json trace) {
    _trip = std::move(trip);
    setStops(stops);
    _emptyMovement = isEmptyTrailerMovement(*_trip, stops);
    applyTrace(std::move(trace));
    emit changed();
}

QCoro::Task<> TripStopsController::load() {
    if (!_scope.active()) co_return;
    // The generation is still 0 only before the first load, so stops handed over by the opener
    // serve once and later loads fetch them.
    const bool first = _generation == 0;
    const qint64 generation = ++_generation;
    _loading = true;
    _errorText.reset();
    emit changed();

    const bool handedStops = first && _args.stops.has_value();
    // Both requests run at once; each is awaited so neither failure is lost.
    QCoro::Task<Json> tripRead = _scope(_api.get(path()));
    std::optional<QCoro::Task<Json>> stopsRead;
    if (!handedStops) stopsRead.emplace(_scope(_api.getList(path(QStringLiteral("/stops")))));
    std::exception_ptr failure;
    Json trip;
    Json stops = handedStops ? *_args.stops : Json::array();
    try {
        Json value = co_await std::move(tripRead);
        trip = std::move(value);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (stopsRead) {
        try {
            Json value = co_await std::move(*stopsRead);
            stops = std::move(value);
        } catch (const std::exception&) {
            // The trip is awaited first, so when both requests fail its error is the one shown.
            if (!failure) failure = std::current_exception();
        }
    }
    // A newer load or step has taken over and now governs _loading, so this one leaves the flag
    // and the data alone.
    if (generation != _generation) co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            _errorText = failureText(error);
        }
    } else {
        _trip = std::move(trip);
        setStops(stops);
        _emptyMovement = isEmptyTrailerMovement(*_trip, stops);
        // Neither read is awaited: the trip and stops show at once, and each read emits changed()
        // when it ends, provided the generation still holds.
        launch(checkDocuments(generation));
        launch(readRoute(generation));
    }
    _loading = false;
    emit changed();
}

// On failure the flag keeps its last value and the error goes to the page's general error line.
QCoro::Task<> TripStopsController::checkDocuments(qint64 generation) {
    try {
        QCoro::Task<Json> read = _scope(_api.getList(path(QStringLiteral("/deca/current"))));
        const Json list = co_await std::move(read);
        if (generation != _generation) co_return;
        _hasControlDocument = list.is_array() && !list.empty();
    } catch (const std::exception& error) {
        if (generation != _generation) co_return;
        _errorText = failureText(error);
    }
    emit changed();
}

QCoro::Task<> TripStopsController::readRoute(qint64 generation) {
    try {
        QCoro::Task<Json> read = _scope(_api.get(path(QStringLiteral("/gps-trace"))));
        Json trace = co_await std::move(read);
        if (generation != _generation) co_return;
        applyTrace(std::move(trace));
    } catch (const std::exception& error) {
        if (generation != _generation) co_return;
        // Kept apart from _errorText, so a failed trace affects the route card while trip and
        // stops stay as they are. The last points are kept, and applyTrace() clears this error on
        // the next good read.
        _routeError = failureText(error);
    }
    emit changed();
}

// Gate for the timer and for the return to the foreground. It needs a trip already loaded, and a
// trip that is open, closed or transferred is not polled. An unset isCurrent counts as the page
// being current.
bool TripStopsController::refreshAllowed() const {
    if (_loading || _busy || _refreshing || !_scope.active() || !_trip) return false;
    if (!_lifecycle.isForeground()) return false;
    if (_env.isCurrent && !_env.isCurrent()) return false;
    const std::string status = records::trip::status(*_trip);
    return status != "open" && status != "closed" && status != "transferred";
}

void TripStopsController::refreshIfDue() {
    if (refreshAllowed()) launch(refresh());
}

// Reads quietly: it leaves _loading alone and does not raise the generation, so a load or step
// started meanwhile makes its replies stale. Each way out has to clear _refreshing, or
// refreshAllowed() would refuse from then on.
QCoro::Task<> TripStopsController::refresh() {
    _refreshing = true;
    const qint64 generation = _generation;
    QCoro::Task<Json> stopsRead = _scope(_api.getList(path(QStringLiteral("/stops"))));
    QCoro::Task<Json> tripRead = _scope(_api.get(path()));
    std::exception_ptr failure;
    Json stops;
    Json trip;
    try {
        Json value = co_await std::move(stopsRead);
        stops = std::move(value);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    try {
        Json value = co_await std::move(tripRead);
        trip = std::move(value);
    } catch (const std::exception&) {
        if (!failure) failure = std::current_exception();
    }
    if (generation != _generation) {
        _refreshing = false;
        co_return;
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            _errorText = failureText(error);
        }
        _refreshing = false;
        emit changed();
        co_return;
    }
    _trip = std::move(trip);
    setStops(stops);
    _emptyMovement = isEmptyTrailerMovement(*_trip, stops);
    // A good refresh also removes an error left by an earlier request.
    _errorText.reset();
    emit changed();
    QCoro::Task<> route = readRoute(generation);
    co_await std::move(route);
    _refreshing = false;
}

void TripStopsController::tick() {
    if (!_scope.active()) return;
    // With no running stop the durations stand still, so nothing is emitted.
    if (trip_detail::hasRunningStop(_stops)) emit ticked();
}

QCoro::Task<> TripStopsController::progress(QString stopId) {
    if (_busy || !_trip) co_return;
    const Json* stop = nullptr;
    for (const Json& s : _stops) {
        if (readId(s, "id") == stopId.toStdString()) stop = &s;
    }
    if (!stop) co_return;
    // The action and kind are read before the first co_await: a later setStops() empties the
    // vector and would leave this pointer dangling.
    const trip_detail::StopAction action = trip_detail::nextAction(*stop);
    if (action == trip_detail::StopAction::None) co_return;
    const bool isLoad = records::stop::kind(*stop) == "load";
    // A reload in flight is dropped and never clears its loading state; the
    // step reloads when it records, and on every other outcome there is
    // nothing left loading.
    ++_generation;
    _loading = false;
    _busy = true;
    emit changed();
    try {
        bool record = true;
        // Starting a load is the one step that first checks for a control document; the others go
        // straight to recording.
        if (action == trip_detail::StopAction::Start && isLoad) {
            QCoro::Task<Json> read = _scope(_api.getList(path(QStringLiteral("/deca"))));
            const Json documents = co_await std::move(read);
            if (!documents.is_array() || documents.empty()) {
                // Dismissed is the default, so without a way to ask, nothing is recorded.
                LoadDocumentChoice choice = LoadDocumentChoice::Dismissed;
                if (_env.askLoadDocument) {
                    QCoro::Task<LoadDocumentChoice> asking = _scope(_env.askLoadDocument());
                    choice = co_await std::move(asking);
                }
                // Creating the document does not start the load. The step stays unrecorded and has
                // to be pressed again afterwards.
                if (choice == LoadDocumentChoice::CreateDocument && _args.openDeCA) {
                    QCoro::Task<> opening = _scope(_args.openDeCA());
                    co_await std::move(opening);
                }
                record = choice == LoadDocumentChoice::HaveDocument;
            }
        }
        if (record) {
            QCoro::Task<Json> sending =
                _scope(_api.post(path(QStringLiteral("/stops/") + pathSegment(stopId) + QStringLiteral("/progress")),
                                 Json{{"action", trip_detail::actionName(action).toStdString()}}));
            co_await std::move(sending);
            // load() keeps its own failures in _errorText instead of throwing, so the shell's
            // refresh below runs even after a failed reload.
            QCoro::Task<> reloading = load();
            co_await std::move(reloading);
            if (_args.onRefresh) {
                QCoro::Task<> refreshing = _scope(_args.onRefresh());
                co_await std::move(refreshing);
            }
        }
    } catch (const std::exception& error) {
        // Also reached when onRefresh fails after the step was posted; the step is then recorded
        // although an error shows.
        _errorText = failureText(error);
    }
    _busy = false;
    emit changed();
}

// The reload runs even when the action throws, since the action may have changed the trip before
// failing. An empty action goes straight to the reload, which is how component changes use it.
QCoro::Task<> TripStopsController::runThenLoad(TripAction action, bool refreshShell) {
    if (action) {
        try {
            QCoro::Task<> running = _scope(action());
            co_await std::move(running);
        } catch (const std::exception& error) {
            _errorText = failureText(error);
            emit changed();
        }
    }
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
    if (refreshShell && _args.onRefresh) {
        try {
            QCoro::Task<> refreshing = _scope(_args.onRefresh());
            co_await std::move(refreshing);
        } catch (const std::exception& error) {
            _errorText = failureText(error);
            emit changed();
        }
    }
}

QCoro::Task<> TripStopsController::editThenLoad() {
    if (!_args.editTrip || !_trip) co_return;
    // The trip and the action are copied into the closure, so a refresh that replaces _trip during
    // the edit does not alter what the edit received.
    const Json trip = *_trip;
    TripRecordAction edit = _args.editTrip;
    QCoro::Task<> loading = runThenLoad([edit, trip]() { return edit(trip); });
    co_await std::move(loading);
}

}  // namespace korvelan
