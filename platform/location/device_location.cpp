/*
 * Answers position requests from a Qt Positioning source, or with none where there is no source.
 * At most one request is under way: the first caller starts it, later ones join its waiting list,
 * and all get the same answer. A fix, a source error and the time limit all end in finish(), and
 * whichever comes first settles the request. Reading the permission looks at the source's state
 * and starts no request.
 */
#include "platform/location/device_location.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace korvelan {

namespace {

class NoDeviceLocation final : public DeviceLocation {
public:
    LocationPermission permission() const override { return LocationPermission::Unavailable; }
    void currentPosition(Duration, std::function<void(std::optional<DevicePosition>)> done) override {
        // Runs before currentPosition returns, so a caller must have its own state ready before it
        // asks.
        if (done) done(std::nullopt);
    }
};

std::optional<DevicePosition> positionOf(const QGeoPositionInfo& info) {
    // Valid here means that both the coordinate and the timestamp are valid, so the time converted
    // below is a real one. An invalid fix ends the request with no position, just as an error
    // does.
    if (!info.isValid()) return std::nullopt;
    DevicePosition position;
    position.lat = info.coordinate().latitude();
    position.lng = info.coordinate().longitude();
    // A fix that does not say how accurate it is counts as too coarse.
    position.accuracyMetres = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                                  ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                                  : std::numeric_limits<double>::infinity();
    position.at = WallTime(std::chrono::milliseconds(info.timestamp().toMSecsSinceEpoch()));
    return position;
}

}  // namespace

DeviceLocation& noDeviceLocation() {
    static NoDeviceLocation none;
    return none;
}

struct PositioningDeviceLocation::Request {
    std::vector<std::function<void(std::optional<DevicePosition>)>> waiting;
    std::unique_ptr<Timer> limit;
    QMetaObject::Connection updated;
    QMetaObject::Connection failed;
};

QGeoPositionInfoSource* PositioningDeviceLocation::defaultSource(QObject* parent) {
    return QGeoPositionInfoSource::createDefaultSource(parent);
}

PositioningDeviceLocation::PositioningDeviceLocation(TimerSource& timers, SourceFactory factory, QObject* parent)
    : QObject(parent), _timers(timers), _factory(std::move(factory)) {}

PositioningDeviceLocation::~PositioningDeviceLocation() {
    // Cut while the members still exist: a source that is a child of this object is deleted later,
    // in QObject's destructor, and must not reach the handlers by then.
    if (_request) {
        disconnect(_request->updated);
        disconnect(_request->failed);
    }
}

QGeoPositionInfoSource* PositioningDeviceLocation::source() const {
    // Made once: looking the providers up again on every read costs a plugin scan.
    if (!_made) {
        // Set whatever the factory returns, so a machine without a provider is asked once and not
        // on every read. If the source is deleted elsewhere, the QPointer turns null and no second
        // one is made.
        _made = true;
        if (_factory) _source = _factory(const_cast<PositioningDeviceLocation*>(this));
    }
    return _source.data();
}

LocationPermission PositioningDeviceLocation::permission() const {
    // Only what the source reports without a request: nothing here makes the
    // desktop ask the user.
    QGeoPositionInfoSource* const positions = source();
    if (!positions) return LocationPermission::Unavailable;
    if (positions->error() == QGeoPositionInfoSource::AccessError) return LocationPermission::Denied;
    // The desktop's location switch turned off leaves the provider no method.
    if (positions->supportedPositioningMethods() == QGeoPositionInfoSource::NoPositioningMethods)
        return LocationPermission::Denied;
    // No promise of a fix: it says only that a source exists, has a positioning method and does
    // not report an access error.
    return LocationPermission::WhileInUse;
}

void PositioningDeviceLocation::currentPosition(Duration limit,
                                                std::function<void(std::optional<DevicePosition>)> done) {
    QGeoPositionInfoSource* const positions = source();
    if (!positions) {
        if (done) done(std::nullopt);
        return;
    }
    if (_request) {
        // The fix already asked for answers this caller too.
        _request->waiting.push_back(std::move(done));
        return;
    }
    auto request = std::make_shared<Request>();
    request->waiting.push_back(std::move(done));
    // Stored before the handlers and the timer are set up, because finish() finds the request only
    // through this member.
    _request = request;
    request->updated = connect(positions, &QGeoPositionInfoSource::positionUpdated, this,
                               [this](const QGeoPositionInfo& info) { finish(positionOf(info)); });
    request->failed = connect(positions, &QGeoPositionInfoSource::errorOccurred, this,
                              [this](QGeoPositionInfoSource::Error) { finish(std::nullopt); });
    // The answer is due at the limit even from a provider that never replies.
    request->limit = _timers.singleShot(limit, [this] { finish(std::nullopt); });
    positions->setPreferredPositioningMethods(QGeoPositionInfoSource::NonSatellitePositioningMethods);
    // Comes last, so that an error or a fix reported during this very call already finds its
    // handlers connected.
    positions->requestUpdate(int(limit.count()));
}

void PositioningDeviceLocation::finish(std::optional<DevicePosition> position) {
    // Taken out of the member before any callback runs. A late signal or timer then finds nothing
    // to finish, and a callback that asks for a position again starts a new request instead of
    // growing the list being walked. The local pointer keeps that list alive through the loop.
    const std::shared_ptr<Request> request = std::exchange(_request, nullptr);
    if (!request) return;
    disconnect(request->updated);
    disconnect(request->failed);
    if (request->limit) request->limit->cancel();
    for (auto& done : request->waiting) {
        if (done) done(position);
    }
}

}  // namespace korvelan
