#pragma once
// Moves and fits the camera of the map view it is attached to, and carries
// the view's stream of map events.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include "platform/mapview/map_event.h"

#include <QObject>
#include <QPointer>
#include <optional>

namespace korvelan {

class MapView;

class MapController : public QObject {
    Q_OBJECT
public:
    static constexpr Duration kAnimationDuration{350};

    explicit MapController(QObject* parent = nullptr);
    ~MapController() override;

    MapView* view() const { return _view; }
    // The view's camera; none until the view has been laid out.
    std::optional<MapCamera> camera() const;

    // Each answers false, changing nothing, while no laid-out view is attached.
    bool move(LatLng center, double zoom, bool animated = false);
    bool rotate(double degrees, bool animated = false);
    bool fitCamera(const CameraFit& fit, bool animated = false);

signals:
    void mapEvent(const korvelan::MapEvent& event);

private:
    friend class MapView;
    QPointer<MapView> _view;
};

}  // namespace korvelan
