#pragma once
// Where the dispatcher's fleet map opens before any truck has been seen: the
// country guessed from the time zone and the locale, or the device's own
// position when location access is already granted. The application never
// asks for that access; it makes one attempt of at most 7 s, and the first
// handling of the map by the user claims the start for good.
#ifndef Q_MOC_RUN
#include "platform/location/device_location.h"
#include "platform/time/clock.h"
#endif
#include "platform/mapview/geo.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace korvelan::fleet {

struct DispatcherMapView {
    LatLng center;
    double zoom = 0;
    // A country view; the fallback city view is not regional.
    bool regional = false;
};

// The view for an upper- or lower-case region code and a time-zone name; the
// time zone decides when the table knows it.
DispatcherMapView dispatcherMapView(const QString& countryCode, const QString& timeZone);
// The same for this device: its locale's country and its time zone.
DispatcherMapView systemDispatcherMapView();

// The device's location as the fleet map may use it: the permission is only
// read, never requested.
using korvelan::DeviceLocation;
using korvelan::DevicePosition;
using korvelan::LocationPermission;
using korvelan::noDeviceLocation;

class DispatcherMapStart {
public:
    static constexpr Duration kAttemptLimit = std::chrono::seconds(7);
    static constexpr Duration kFixLimit = std::chrono::seconds(6);
    static constexpr double kMaxAccuracyMetres = 5000;
    static constexpr std::chrono::seconds kMaxFixAge{120};

    DispatcherMapStart(DispatcherMapView view, DeviceLocation& location, Clock& clock, TimerSource& timers);
    ~DispatcherMapStart();

    const DispatcherMapView& startView() const { return _view; }
    bool claimed() const { return _claimed; }
    bool resolving() const { return _resolving; }
    bool resolvedByPosition() const { return _resolvedByPosition; }

    void claim() { _claimed = true; }
    // The one attempt at the device's position; `onPosition` runs only when a
    // usable position came back in time and the start is still unclaimed.
    void resolve(std::function<void(LatLng)> onPosition);

    // A usable fix: a valid coordinate, accuracy at most 5 km, and taken
    // within 120 s of the device's clock either way.
    static bool usable(const DevicePosition& position, WallTime now);

private:
    struct Attempt;
    DispatcherMapView _view;
    DeviceLocation& _location;
    Clock& _clock;
    TimerSource& _timers;
    bool _claimed = false;
    bool _resolving = false;
    bool _resolvedByPosition = false;
    std::shared_ptr<Attempt> _attempt;
};

}  // namespace korvelan::fleet
