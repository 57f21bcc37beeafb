#pragma once
// ZoneFleetLayer: the company's trucks live on a zone map, so that whoever
// draws a zone sees where the trucks stand, park and drive around the place.
// It reads the fleet list when made and every 3 s while the application is in
// the foreground, its page is the top-most route (a dialog over the map pauses
// it) and no read runs; the trucks glide through the smooth truck layer. A
// failed read keeps the trucks last shown.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "application/app/fleet/smooth_truck_layer.h"
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

namespace korvelan {
class KorvelanApi;
class Lifecycle;
class MapView;
class Navigator;
}  // namespace korvelan

namespace korvelan::places {

struct ZoneFleetEnvironment {
    Clock* clock = nullptr;
    TimerSource* timers = nullptr;
    Lifecycle* lifecycle = nullptr;
    // Whether the layer's page is the top-most route; none: always.
    std::function<bool()> isCurrent;
};

// The second line of a truck's details: "Última señal 14:05" in local time,
// "—" for a missing or unreadable time.
QString zoneTruckSignal(const Json& row);

class ZoneFleetLayer : public QObject {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod{3'000};
    static inline const QString kPath = QStringLiteral("/fleet/vehicles");
    static constexpr QSizeF kMarkerBox{142, 96};
    // The truck's position 71 px from the box's left and 77 px from its top.
    static constexpr QPointF kMarkerAlignment{0, 1 - 2 * 77.0 / 96};

    // Adds its layers to `view` and reads once now.
    ZoneFleetLayer(KorvelanApi& api, MapView& view, ZoneFleetEnvironment environment = {}, QObject* parent = nullptr);
    ~ZoneFleetLayer() override;

    // One read, skipped while one runs.
    QCoro::Task<> load();
    const Json& rows() const { return _rows; }
    bool busy() const { return _busy; }
    fleet::SmoothTruckLayer* trucks() const { return _trucks.get(); }

    // What a truck's tap does; by default its details open over the map.
    void setOnTruckTapped(std::function<void(const Json& row)> onTapped);
    // The details dialog of a row, over `parent`; a route of `navigator`
    // when one is given, so that the polls under it pause.
    static QDialog* showDetails(QWidget* parent, const Json& row, Navigator* navigator = nullptr);

private:
    void rebuild();
    void tick();

    KorvelanApi& _api;
    QPointer<MapView> _view;
    Lifecycle* _lifecycle;
    std::function<bool()> _isCurrent;
    std::unique_ptr<fleet::SmoothTruckLayer> _trucks;
    std::unique_ptr<Timer> _timer;
    Json _rows = Json::array();
    bool _busy = false;
    std::function<void(const Json&)> _onTapped;
    PageScope _scope;
};

}  // namespace korvelan::places
