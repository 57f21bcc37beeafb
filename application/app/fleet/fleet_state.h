#pragma once
// The one fleet state of the signed-in shell for the traffic roles: the four
// feeds (fleet rows with live positions merged in, the live cache, the
// truck catalogue and the selected truck's shift), the selection, the fleet
// map's camera and start, and the fleet search. The shell owns it for its
// whole life and answers its questions through FleetHost; the fleet page is a
// view over it and rebuilds on changed(). Everything runs on the interface
// thread; each feed keeps one request in flight.
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#ifndef Q_MOC_RUN
#include "application/app/fleet/fleet_live_positions.h"
#include "application/app/fleet/fleet_start_view.h"
#include "application/app/fleet/live_road_trail_cache.h"
#include "application/app/fleet/pin_feed.h"
#include "application/app/places/pin_photo_cache.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"
#endif
#include "application/core/json_value.h"
#include "platform/mapview/map_view.h"

namespace korvelan {
class KorvelanApi;
}

namespace korvelan::fleet {

// The point of a record's coordinate object, when it holds a valid one.
std::optional<LatLng> pointOf(const Json* object);

// What the fleet state asks of the shell that owns it.
struct FleetHost {
    std::function<bool()> shown;       // the shell is on screen
    std::function<bool()> foreground;  // the application is resumed
    std::function<bool()> onTop;       // nothing covers the shell
    std::function<bool()> home;        // the section is "home"
    std::function<bool()> traffic;     // the role is owner or dispatcher
    std::function<bool()> refreshing;  // the shell's refresh runs
    std::function<void()> rebuild;     // a field the screen shows changed
    std::function<void(const QString&)> showError;
    // The members list of the shell's last refresh, and opening one.
    std::function<Json()> members;
    std::function<void(const Json&)> showMember;
    // The company places of the visible area (the pin feed's list).
    std::function<Json()> pins;
    // The vehicle directory: the catalogue entry the user chose, or none.
    std::function<QCoro::Task<std::optional<Json>>()> chooseVehicle;
    // Shows a shift log sheet for a truck or parked vehicle.
    std::function<void(const Json& target, const Json& shift)> showShiftLog;
    // The company places: whether the user may create them, creating one at
    // a point of the map, and a tapped place's sheet.
    std::function<bool()> canCreatePins;
    std::function<void(LatLng point)> createPin;
    std::function<void(const Json& place)> showPin;
};

class FleetState : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kCatalogSpacing{5};
    static constexpr std::chrono::seconds kShiftSpacing{15};
    static constexpr Duration kLiveRetryAfterMissing = std::chrono::seconds(60);
    static constexpr Duration kLiveRetry = std::chrono::seconds(3);
    static constexpr Duration kSearchDelay = std::chrono::milliseconds(600);
    static constexpr int kRemoteSearchMinLength = 3;
    static constexpr double kFrameZoom = 12.5;
    static constexpr double kStartZoom = 13;
    static constexpr double kTruckZoom = 16;
    static constexpr double kPlaceZoom = 17;
    static constexpr double kResultZoom = 18;

    FleetState(KorvelanApi* api, FleetHost host, DispatcherMapView startView, DeviceLocation& location, Clock& clock,
               TimerSource& timers, QObject* parent = nullptr);
    ~FleetState() override;

    // Later results change nothing; the map start is claimed.
    void dispose();
    // The shell completes the hooks that need its screen after making it.
    FleetHost& host() { return _host; }

    // --- Fields ---------------------------------------------------------------
    const Json& fleetRows() const { return *_fleetRows; }
    const std::shared_ptr<const Json>& fleetRead() const { return _fleetRows; }
    const Json& fleetCatalog() const { return _fleetCatalog; }
    const std::optional<Json>& selectedTruck() const { return _selectedTruck; }
    const std::optional<Json>& selectedParkedVehicle() const { return _selectedParkedVehicle; }
    const Json& blackStops() const { return _blackStops; }
    const std::optional<QString>& fleetError() const { return _fleetError; }
    bool fleetFramed() const { return _fleetFramed; }
    bool fleetLoading() const { return _fleetLoading; }
    bool liveLoading() const { return _liveLoading; }
    bool catalogLoading() const { return _catalogLoading; }
    const std::optional<QString>& shiftLoadingId() const { return _shiftLoadingId; }
    std::optional<SteadyTime> shiftLoadedAt() const { return _shiftLoadedAt; }
    std::optional<SteadyTime> liveRetryAt() const { return _liveRetryAt; }
    bool placingLocation() const { return _placingLocation; }
    bool showCompanies() const { return _showCompanies; }
    bool mapReady() const { return _mapReady; }
    LatLng cameraCenter() const { return _cameraCenter; }
    double cameraZoom() const { return _cameraZoom; }
    MapController& mapController() const { return *_controller; }
    DispatcherMapStart& mapStart() const { return *_mapStart; }
    LiveFleetPositions& liveFleet() { return _liveFleet; }
    LiveRoadTrailCache& trailCache() { return _trails; }
    const LiveRoadTrailCache& trailCache() const { return _trails; }

    // The company places of the visible area: the shell's list when it keeps
    // one, else the last answer of the fleet map's own pin feed.
    Json pins() const { return _host.pins ? _host.pins() : _pins; }
    // The feed of the places of the map's box; none without a service client.
    ViewportPins* pinFeed() const { return _pinFeed.get(); }
    // Asks for the places of the map's area again now (a reload, a return
    // home or to the foreground), once the map has started the feed.
    void refreshPins();
    // The photos of the places' markers, fed with every new place list.
    places::MapPinPhotoCache& pinPhotos() { return _pinPhotos; }
    // A thumbnail read failed: the next result of the feed is taken even when
    // it equals the list, so that the markers ask again.
    void pinPhotoFailed() { _pinPhotoRetry = true; }
    // The decoded thumbnail of a place's photo for its marker. Without one
    // yet its read is started, and the markers are drawn again when it ends.
    std::optional<QImage> pinPhoto(const Json& place);
    bool pinPhotoRetry() const { return _pinPhotoRetry; }
    // A place the user saved: the feed's running answer is stale, the search
    // mark goes, the place comes first in the list and its photo is read
    // again.
    void placeSaved(const Json& place);
    // Moves the camera to a place at zoom 17.
    void showPlace(LatLng point);
    // Takes a result of the place feed: a changed list, or any list after a
    // failed photo read.
    void acceptPins(const Json& pins);

    // Search fields.
    bool searchBusy() const { return _searchBusy; }
    const Json& searchResults() const { return _searchResults; }
    const std::optional<QString>& searchMessage() const { return _searchMessage; }
    std::optional<LatLng> searchPoint() const { return _searchPoint; }
    const QString& searchText() const { return _searchText; }
    qint64 searchGeneration() const { return _searchGeneration; }
    bool searchPending() const;

    // --- Feeds ----------------------------------------------------------------
    QCoro::Task<> updateFleet();
    QCoro::Task<> updateLiveFleet();
    QCoro::Task<> updateFleetCatalog(bool force = false);
    QCoro::Task<> loadShift(QString shiftId);
    // The fleet part of the shell's refresh: the catalogue (forced), the rows
    // with the live cache applied, the trails and the framing.
    QCoro::Task<> refreshFleet();
    // Takes rows as the fleet rows (the refresh's way in); an equal list
    // changes and rebuilds nothing. True when the rows were replaced.
    bool acceptFleetRows(Json&& rows);
    bool acceptFleetRead(std::shared_ptr<const Json> read);

    // --- Camera ---------------------------------------------------------------
    void frameRoadFleet();
    void startFleetCamera();
    void retainFleetCamera();
    // Lets the next "Map" of the header frame the fleet again.
    void clearFleetFramed() { _fleetFramed = false; }
    // The page's map events.
    void mapTapped(LatLng point);
    void cameraMoved(LatLng center, double zoom, bool byGesture);
    // The map's visible area after a camera change, for the places feed.
    void viewBounds(const LatLngBounds& visible);
    void mapBecameReady();
    // The same with the map's visible area, handed to the places feed first.
    void mapBecameReady(const LatLngBounds& visible);

    // --- Selection and the page's own flags -------------------------------------
    QCoro::Task<> selectTruck(Json row);
    void selectParkedVehicle(const Json& entry);
    void deselect();
    void setShowCompanies(bool show);
    void setPlacingLocation(bool placing);

    // --- Search, directory, shift log and driver --------------------------------
    void searchFleet(const QString& text);
    // A result of the list picked: marked and shown at zoom 18.
    void chooseSearchResult(const Json& result);
    QCoro::Task<> openVehicleDirectory();
    QCoro::Task<> showFleetShiftLog();
    void openSelectedTruckDriver();

    // "HH:MM" today, "DD/MM HH:MM" on another day, "Sin señal" for no time.
    static QString signalTime(const Json& value, WallTime now);
    QString signalTime(const Json& value) const { return signalTime(value, _clock.now()); }

    // The reference time of the live window: the current UTC time.
    ServiceTime serviceNow() const;

signals:
    void changed();

private:
    void rebuild();
    bool moveCamera(LatLng center, double zoom);
    QCoro::Task<> awaitPinPhoto(SharedTask<QByteArray> photo);
    static QCoro::Task<> pinPhotoSettled(SharedTask<QByteArray> photo);
    bool pinsWanted() const;
    QCoro::Task<> remoteSearch(qint64 generation, QString text);
    bool current(qint64 generation) const { return _host.shown() && generation == _searchGeneration; }

    KorvelanApi* _api;  // none in benchmarks that feed rows directly
    FleetHost _host;
    Clock& _clock;
    TimerSource& _timers;
    bool _disposed = false;

    std::shared_ptr<const Json> _fleetRows = std::make_shared<const Json>(Json::array());
    // The rows when the state made them itself (a merge), which nobody else
    // keeps: a live tick writes into them instead of copying the fleet.
    std::shared_ptr<Json> _ownRows;
    Json _fleetCatalog = Json::array();
    std::optional<SteadyTime> _catalogLoadedAt;
    bool _catalogLoading = false;
    LiveFleetPositions _liveFleet;
    bool _liveLoading = false;
    std::optional<SteadyTime> _liveRetryAt;
    bool _fleetLoading = false;
    std::optional<QString> _fleetError;
    std::optional<Json> _selectedTruck;
    std::optional<Json> _selectedParkedVehicle;
    std::optional<QString> _shiftLoadingId;
    std::optional<SteadyTime> _shiftLoadedAt;
    Json _blackStops = Json::array();
    bool _fleetFramed = false;
    bool _placingLocation = false;
    bool _showCompanies = false;
    bool _mapReady = false;
    LatLng _cameraCenter;
    double _cameraZoom = 0;
    LiveRoadTrailCache _trails;
    std::unique_ptr<DispatcherMapStart> _mapStart;
    QPointer<MapController> _controller;

    QString _searchText;
    std::unique_ptr<Timer> _searchTimer;
    qint64 _searchGeneration = 0;
    bool _searchBusy = false;
    Json _searchResults = Json::array();
    std::optional<QString> _searchMessage;
    std::optional<LatLng> _searchPoint;

    Json _pins = Json::array();
    std::unique_ptr<ViewportPins> _pinFeed;
    places::MapPinPhotoCache _pinPhotos;
    bool _pinPhotoRetry = false;
    bool _pinPhotoRebuildQueued = false;

    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan::fleet
