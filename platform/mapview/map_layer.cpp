/*
 * Holds the state shared by map layers: the host, the visibility and a cached clip path. Changes
 * to visibility or clipper end in requestRepaint, which emits the signal even without a host and
 * then asks the host, if there is one.
 */
#include "platform/mapview/map_layer.h"

namespace korvelan {

MapLayer::MapLayer(QObject* parent) : QObject(parent) {}

MapLayer::~MapLayer() = default;

void MapLayer::mapEvent(const MapEvent&) {}

// This and the next two defaults promise nothing, so a layer opts into the view's shortcuts by
// overriding them.
bool MapLayer::coversView(const MapFrame&) const { return false; }

bool MapLayer::paintsInBands(const MapFrame&) const { return false; }

bool MapLayer::drawsStill(const MapFrame&) const { return false; }

std::optional<MapHit> MapLayer::hitTest(const QPointF&) const { return std::nullopt; }

std::optional<MapCamera> MapLayer::camera() const {
    if (!_host) return std::nullopt;
    return _host->camera();
}

void MapLayer::requestRepaint() {
    emit repaintRequested();
    if (_host) _host->requestRepaint(this);
}

void MapLayer::requestRepaint(const QRegion& area) {
    if (area.isEmpty()) return;
    emit repaintRequested();
    if (_host) _host->requestRepaint(this, area);
}

void MapLayer::setVisible(bool visible) {
    if (_visible == visible) return;
    _visible = visible;
    requestRepaint();
}

void MapLayer::setClipper(Clipper clipper) {
    _clipper = std::move(clipper);
    // Forgets the cached path even though the camera is the same, or the old clipper's path would
    // stay in use.
    _clipCamera.reset();
    requestRepaint();
}

QPainterPath MapLayer::clipPath(const MapCamera& camera) {
    if (!_clipper) return {};
    if (!_clipCamera || !(*_clipCamera == camera)) {
        _clipPath = _clipper(camera);
        _clipPath.setFillRule(Qt::OddEvenFill);
        _clipCamera = camera;
    }
    return _clipPath;
}

void MapLayer::setHost(MapLayerHost* host) {
    if (_host == host) return;
    // detached runs while the old host is still set, and attached once the new one is, so both can
    // use host().
    if (_host) detached();
    _host = host;
    _clipCamera.reset();
    if (_host) attached();
}

}  // namespace korvelan
