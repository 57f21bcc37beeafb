#pragma once
// The dispatcher's fleet map: the live trucks with their trails and traffic
// waits, the parked vehicles of the catalogue, the company places when asked
// for and a searched point, under a stack of overlays: the notices, the mode
// bar, the search results and the dock with the search field and the display
// controls. The page keeps no data of its own: it is drawn from the fleet
// state, anew on every change of it.
//
// Other layers of the map come in through narrow slots: the base map goes
// under everything (addBaseLayer), further layers over the trucks (addLayer),
// and further display switches into the controls (addControl).
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#ifndef Q_MOC_RUN
#include "application/app/fleet/fleet_state.h"
#include "application/app/fleet/pin_layer.h"
#include "application/app/fleet/smooth_truck_layer.h"
#include "platform/mapview/map_view.h"
#include "platform/time/clock.h"
#endif

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QToolButton;

namespace korvelan {
class ActivityBadge;
class IncidentPulseIcon;
class GradientButton;
class Lifecycle;
class MapLayer;
class MapView;
class MarkerLayer;
class Navigator;
}  // namespace korvelan

namespace korvelan::fleet {

class FleetDisplayControls;
class RecordedTrafficWaits;

// Where the page leads, wired by the shell.
struct FleetPageActions {
    std::function<void()> openDeposits;
    std::function<void()> openOffers;
    std::function<void()> openIncidents;
    // The zone events of a shift: its path and its title.
    std::function<void(const QString& path, const QString& title)> openZoneEvents;
    // The page of the trailers left at the roadside; no button without it.
    std::function<void()> openRoadsideTrailers;
};

// What the page shows of the shell beyond the fleet.
struct FleetPageCounts {
    bool offersWaiting = false;
    int unseenIncidents = 0;
};

class FleetPage : public QWidget {
    Q_OBJECT
public:
    // Marker boxes of a truck or parked vehicle, with and without its card.
    static constexpr QSizeF kSelectedBox{270, 500};
    static constexpr QSizeF kMarkerBox{142, 96};
    // The pointer's tip lies this far below the box's centre.
    static constexpr double kTipBelowCentre = 29;

    FleetPage(FleetState& state, FleetPageActions actions, Clock& clock, TimerSource& timers, Lifecycle& lifecycle,
              QWidget* parent = nullptr);
    ~FleetPage() override;

    void setCounts(FleetPageCounts counts);
    // Follows whether the page's route is the top one, for the animation.
    void followRoute(Navigator& navigator);

    // Slots for the layers and controls of other parts of the map.
    void addBaseLayer(MapLayer* layer);
    void addLayer(MapLayer* layer);
    void addControl(QWidget* control);
    // The shell's header, laid over the map's top edge (none: taken back);
    // the page's own overlays stand below it.
    void setHeader(QWidget* header);
    QWidget* header() const { return _header; }

    // The pieces of the page, for tests and the shell.
    MapView* map() const { return _map; }
    SmoothTruckLayer* trucks() const { return _trucks; }
    MarkerLayer* parkedLayer() const { return _parked; }
    MarkerLayer* placesLayer() const { return _places; }
    MarkerLayer* blackStopLayer() const { return _blackStops; }
    MarkerLayer* searchLayer() const { return _searchMarker; }
    QLabel* pendingNotice() const { return _pendingNotice; }
    QLabel* errorCard() const { return _errorCard; }
    QWidget* modeBar() const { return _modeBar; }
    QWidget* resultsCard() const { return _results; }
    QListWidget* resultList() const { return _resultList; }
    QLabel* resultMessage() const { return _resultMessage; }
    QWidget* dock() const { return _dock; }
    QLineEdit* searchField() const { return _search; }
    FleetDisplayControls* displayControls() const { return _controls; }
    QToolButton* roadsideButton() const { return _roadside; }
    // "+ Añadir ubicación", shown while the user may create places.
    GradientButton* addPlaceButton() const { return _addPlace; }

    // The marker sample of a live truck, or none when the row gives no fix.
    std::optional<TruckMarkerSample> liveTruckSample(const Json& row) const;
    // The status line of a live truck.
    static QString liveTruckLabel(const Json& row);
    // The line for a `facility_presence` object, or none.
    static std::optional<QString> facilityLabel(const Json* presence);
    // The marker of a catalogue entry at its last position, or none without one.
    std::optional<Marker> parkedVehicleMarker(const Json& entry) const;

    // The path of a shift's zone events, its id one encoded segment.
    static QString zoneEventsPath(const QString& shiftId);

    // Draws the page from the state again.
    void refresh();

private:
    void buildOverlays();
    void refreshMarkers();
    void refreshOverlays();
    void placeCard(QWidget* card, const OverlayPlacement& placement, bool shown);
    void zoneEvents(const QString& shiftId);
    // `top` measured from the header's lower edge.
    int belowHeader(int top) const;

    FleetState& _state;
    FleetPageActions _actions;
    FleetPageCounts _counts;
    MapView* _map = nullptr;
    QPointer<QWidget> _header;
    SmoothTruckLayer* _trucks = nullptr;
    RecordedTrafficWaits* _waits = nullptr;
    MarkerLayer* _blackStops = nullptr;
    MarkerLayer* _places = nullptr;
    MarkerLayer* _parked = nullptr;
    MarkerLayer* _searchMarker = nullptr;
    int _baseLayers = 0;

    QLabel* _pendingNotice = nullptr;
    QLabel* _errorCard = nullptr;
    QWidget* _modeBar = nullptr;
    QToolButton* _extras = nullptr;
    ActivityBadge* _incidents = nullptr;
    IncidentPulseIcon* _incidentPulse = nullptr;
    QWidget* _results = nullptr;
    QProgressBar* _resultBusy = nullptr;
    QLabel* _resultMessage = nullptr;
    QListWidget* _resultList = nullptr;
    QLabel* _resultCredit = nullptr;
    QWidget* _dock = nullptr;
    QLineEdit* _search = nullptr;
    FleetDisplayControls* _controls = nullptr;
    QToolButton* _roadside = nullptr;
    GradientButton* _addPlace = nullptr;
    PlacePhotoContents _photoContents;
    OverlayPlacement _resultsPlacement;
    OverlayPlacement _errorPlacement;
    OverlayPlacement _modeBarPlacement;
    bool _refreshing = false;
};

}  // namespace korvelan::fleet
