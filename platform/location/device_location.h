#pragma once
// The device's own position, as the application may use it: the permission
// is only read, never requested, and one current position is asked for at a
// time. Over Qt Positioning (GeoClue on Linux, the location service on
// Windows); a machine without a provider says so instead of waiting.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QGeoPositionInfoSource;

namespace korvelan {

// `Unavailable`: the machine has no location provider at all.
enum class LocationPermission { Unknown, Denied, DeniedForever, WhileInUse, Always, Unavailable };

struct DevicePosition {
    double lat = 0;
    double lng = 0;
    double accuracyMetres = 0;
    WallTime at;
};

class DeviceLocation {
public:
    virtual ~DeviceLocation() = default;
    virtual LocationPermission permission() const = 0;
    // One current position at low accuracy within `limit`; none on failure.
    // `done` runs exactly once.
    virtual void currentPosition(Duration limit, std::function<void(std::optional<DevicePosition>)> done) = 0;
};

// A device without a location source.
DeviceLocation& noDeviceLocation();

// The location over a Qt Positioning source. The source is made once, on the
// first use; a factory that gives none means no provider on this machine.
class PositioningDeviceLocation final : public QObject, public DeviceLocation {
    Q_OBJECT
public:
    using SourceFactory = std::function<QGeoPositionInfoSource*(QObject* parent)>;
    // The system's default source.
    static QGeoPositionInfoSource* defaultSource(QObject* parent);

    explicit PositioningDeviceLocation(TimerSource& timers, SourceFactory factory = &defaultSource,
                                       QObject* parent = nullptr);
    ~PositioningDeviceLocation() override;

    LocationPermission permission() const override;
    void currentPosition(Duration limit, std::function<void(std::optional<DevicePosition>)> done) override;

private:
    struct Request;
    QGeoPositionInfoSource* source() const;
    void finish(std::optional<DevicePosition> position);

    TimerSource& _timers;
    SourceFactory _factory;
    mutable bool _made = false;
    mutable QPointer<QGeoPositionInfoSource> _source;
    std::shared_ptr<Request> _request;
};

}  // namespace korvelan
