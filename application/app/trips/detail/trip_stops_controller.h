#pragma once
// The state of the trip detail page: the trip and its stops as last loaded,
// the control-document flag and the recorded GPS trace, with the full load,
// the 15 s refresh, the 30 s tick of the running durations and the stop
// progress steps. Every full load and every step bumps the generation, so
// replies of older requests apply nothing.
#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/fleet/route_map.h"
#include "application/app/trips/detail/trip_detail_rules.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"

namespace korvelan {

class KorvelanApi;

// An action of the opener that the page awaits.
using TripAction = std::function<QCoro::Task<>()>;
using TripRecordAction = std::function<QCoro::Task<>(Json)>;

// What the opener hands the page, in the order the shell passes it.
struct TripStopsArgs {
    QString tripId;
    bool traffic = false;
    bool contractor = false;
    TripAction onRefresh;
    TripAction closeTrip;
    TripAction openDeCA;
    TripAction openInvoice;
    // The trip's schedule report; the opener's page lies above this one.
    TripAction openSchedule;
    TripAction showAlbaran;
    TripAction reportIncident;  // drivers and contractors only
    TripAction showIncidents;   // traffic only
    TripRecordAction editTrip;  // traffic only
    // The trip's automatic arrivals and exits; not offered when none.
    std::function<void()> openZoneEvents;
    std::optional<Json> stops;  // fetched by the opener when its trip had none
};

// The answer to "Documentación antes de cargar".
enum class LoadDocumentChoice { Dismissed, CreateDocument, HaveDocument };

// Where the page's time and foreground come from; tests drive them.
struct TripStopsEnvironment {
    Clock* clock = nullptr;          // systemClock() when none
    TimerSource* timers = nullptr;   // systemTimers() when none
    Lifecycle* lifecycle = nullptr;  // Lifecycle::instance() when none
    // Whether the page's route is the current one.
    std::function<bool()> isCurrent;
    // Asks the driver before a load starts on a trip without a control document.
    std::function<QCoro::Task<LoadDocumentChoice>()> askLoadDocument;
    // The bottom layer of the route maps; none: the application's pale base map.
    fleet::RouteBaseMapFactory routeBaseMap;
};

class TripStopsController : public QObject {
    Q_OBJECT
public:
    static constexpr Duration kRefreshPeriod = std::chrono::seconds(15);
    static constexpr Duration kTickPeriod = std::chrono::seconds(30);

    TripStopsController(KorvelanApi& api, TripStopsArgs args, TripStopsEnvironment environment,
                        QObject* parent = nullptr);
    ~TripStopsController() override;

    // Observes the lifecycle, loads, and starts the refresh and the tick.
    void start();

    const TripStopsArgs& args() const { return _args; }
    const std::optional<Json>& trip() const { return _trip; }
    const std::vector<Json>& stops() const { return _stops; }
    const std::optional<QString>& errorText() const { return _errorText; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    bool refreshing() const { return _refreshing; }
    bool hasControlDocument() const { return _hasControlDocument; }
    const Json& routePoints() const { return _routePoints; }
    const Json& blackStops() const { return _blackStops; }
    const std::optional<QString>& traceHash() const { return _traceHash; }
    const std::optional<QString>& routeError() const { return _routeError; }
    const QString& driverName() const { return _driverName; }
    const QString& plate() const { return _plate; }
    int routeSamples() const { return _routeSamples; }
    // Counts the changes of the recorded points: an equal trace read again
    // is neither decoded nor handed to the map again.
    int traceRevision() const { return _traceRevision; }
    qint64 generation() const { return _generation; }
    bool emptyMovement() const { return _emptyMovement; }
    trip_detail::Viewer viewer() const;
    ServiceTime now() const;

    // Full load (also the GPS card's "Reintentar").
    QCoro::Task<> load();
    // The periodic refresh, when its guards allow it.
    void refreshIfDue();
    bool refreshAllowed() const;
    // Records the next step of the stop with this id.
    QCoro::Task<> progress(QString stopId);
    // The opener's operations followed by a full load, as the page's buttons run them.
    QCoro::Task<> runThenLoad(TripAction action, bool refreshShell = false);
    QCoro::Task<> editThenLoad();

    // Replaces what is shown, as a load does; for measuring the page's work.
    void applyLoaded(Json trip, Json stops, Json trace);

signals:
    void changed();
    // The running durations moved; only what shows them needs rebuilding.
    void ticked();

private:
    QCoro::Task<> refresh();
    QCoro::Task<> checkDocuments(qint64 generation);
    QCoro::Task<> readRoute(qint64 generation);
    void setStops(const Json& list);
    void applyTrace(Json trace);
    void tick();
    QString path(const QString& tail = {}) const;

    KorvelanApi& _api;
    TripStopsArgs _args;
    TripStopsEnvironment _env;
    Clock& _clock;
    TimerSource& _timers;
    Lifecycle& _lifecycle;

    std::optional<Json> _trip;
    std::vector<Json> _stops;
    std::optional<QString> _errorText;
    bool _loading = false;
    bool _busy = false;
    bool _refreshing = false;
    bool _hasControlDocument = false;
    Json _routePoints = Json::array();
    Json _blackStops = Json::array();
    std::optional<QString> _traceHash;
    std::optional<QString> _routeError;
    QString _driverName;
    QString _plate;
    int _routeSamples = 0;
    int _traceRevision = 0;
    bool _emptyMovement = false;
    qint64 _generation = 0;

    std::unique_ptr<Timer> _refreshTimer;
    std::unique_ptr<Timer> _tickTimer;
    int _observer = 0;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
