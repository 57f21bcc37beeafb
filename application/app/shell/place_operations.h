#pragma once
// The shell's company places: who may create and edit them, a new place at a
// point of the map, the place sheet with its actions (zone events, facility
// areas, trailers, editing, distribution to a driver, archive with undo,
// directions and a share link), the saved place taken into the fleet map's
// list, the map of every company place and the places a member received. Everything runs on the interface thread and
// stops quietly once the shell has gone.
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "application/app/fleet/fleet_state.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QDialog;
class QLabel;
class QWidget;

namespace korvelan {

class KorvelanApi;
class MapLayer;
class Navigator;

// The rights of the current profile over places.
bool canEditPins(const Json& profile);
// A boolean `can_create_pins` decides; without one a traffic role may, any
// other one as far as it may edit places.
bool canCreatePins(const Json& profile);
// The place's data: `can_edit_details`, or `can_edit` with either the right
// to edit places or the place's `can_automate`.
bool mayEditPin(const Json& profile, const Json& place);

// "pin_" and 32 lowercase hex digits from the secure random source.
QString newPinShareId();

// Driving directions to the place and the share link of its name and place
// link; none unless `lat` and `lng` are both numbers.
std::optional<QUrl> pinDirectionsLink(const Json& place);
std::optional<QUrl> pinShareLink(const Json& place);

struct PlaceOperationsHost {
    KorvelanApi* api = nullptr;
    QPointer<Navigator> navigator;
    // Dialogs and sheets open over it; the undo notice stands in it.
    QPointer<QWidget> window;
    fleet::FleetState* fleet = nullptr;
    std::function<bool()> mounted;
    std::function<Json()> profile;
    std::function<bool()> traffic;
    std::function<bool()> home;
    std::function<Json()> members;
    std::function<void(const QString&)> showError;
    std::function<QCoro::Task<>()> refresh;
    // The deposits page filtered on a place.
    std::function<void(const Json& place)> openDeposits;
    // The zone events page of a place: its path and title.
    std::function<void(const QString& path, const QString& title)> openZoneEvents;
    std::function<MapLayer*()> baseMap;
    TimerSource* timers = nullptr;
    // Opens a link outside; false when it could not.
    std::function<bool(const QUrl&)> openUrl;
};

class PlaceOperations : public QObject {
    Q_OBJECT
public:
    PlaceOperations(PlaceOperationsHost host, QObject* parent = nullptr);
    ~PlaceOperations() override;

    bool canCreatePins() const;
    bool canEditPins() const;
    bool mayEditPin(const Json& place) const;

    QCoro::Task<> createWarehousePin(LatLng position);
    void savedWarehousePin(const Json& place);
    QCoro::Task<> showWarehousePin(Json place);
    QCoro::Task<> editWarehousePin(Json place);
    QCoro::Task<> editWarehousePinDetails(Json place);
    QCoro::Task<> shareWarehousePin(Json place);
    QCoro::Task<> removeWarehousePin(Json place);
    // "Deshacer" of the archive notice.
    QCoro::Task<> restoreWarehousePin(Json place);
    // The map of every company place ("Mapa de ubicaciones").
    QCoro::Task<> openSharedLocations();
    // The sheet of the places traffic sent to this member.
    QCoro::Task<> showReceivedPins();
    void openDirections(const Json& place);
    void openShare(const Json& place);

    // Asks "¿Eliminar ubicación y zona?"; replaceable for tests.
    std::function<QCoro::Task<bool>(Json place)> confirmRemoval;

    // The open sheets and the archive notice, for tests.
    QDialog* placeSheet() const { return _sheet; }
    QDialog* shareSheet() const { return _shareSheet; }
    QDialog* receivedSheet() const { return _receivedSheet; }
    QWidget* undoNotice() const { return _notice; }

private:
    bool mounted() const;
    QCoro::Task<bool> askRemoval(Json place);
    QCoro::Task<> openFacilityAreas(Json place);
    // The areas opened from the place sheet: the shell reads again once they close.
    QCoro::Task<> openFacilityAreasThenRefresh(Json place);
    static QCoro::Task<> areasOf(QPointer<PlaceOperations> self, Json place);
    static QCoro::Task<> createOf(QPointer<PlaceOperations> self, LatLng position);
    static QCoro::Task<> zoneSaveOf(QPointer<PlaceOperations> self, Json place, std::vector<LatLng> points,
                                    std::shared_ptr<bool> saving, QPointer<QWidget> editor);
    QCoro::Task<> saveParkingZone(Json place, std::vector<LatLng> points, QPointer<QWidget> editor);
    QCoro::Task<> distribute(Json place, Json member, std::shared_ptr<std::map<QString, QString>> ids,
                             std::shared_ptr<std::set<QString>> inFlight, QPointer<QDialog> sheet);
    void showUndo(const Json& place);
    void closeSheet(QDialog* sheet);

    PlaceOperationsHost _host;
    QPointer<QDialog> _sheet;
    QPointer<QDialog> _shareSheet;
    QPointer<QDialog> _receivedSheet;
    QPointer<QWidget> _notice;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
