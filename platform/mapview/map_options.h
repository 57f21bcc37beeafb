#pragma once
// How a map view starts and what it lets the user do.
#include "platform/mapview/map_camera.h"

#include <QColor>
#include <QFlags>
#include <QPointF>
#include <functional>
#include <optional>

namespace korvelan {

enum class MapGesture : unsigned {
    Drag = 1 << 0,
    Fling = 1 << 1,
    WheelZoom = 1 << 2,
    DoubleClickZoom = 1 << 3,
    PinchZoom = 1 << 4,
    Rotate = 1 << 5,
};
Q_DECLARE_FLAGS(MapGestures, MapGesture)
Q_DECLARE_OPERATORS_FOR_FLAGS(MapGestures)

inline MapGestures allMapGestures() {
    return MapGesture::Drag | MapGesture::Fling | MapGesture::WheelZoom | MapGesture::DoubleClickZoom |
           MapGesture::PinchZoom | MapGesture::Rotate;
}

struct MapOptions {
    LatLng initialCenter{0, 0};
    double initialZoom = 3;
    double initialRotation = 0;
    double minZoom = 0;
    double maxZoom = 22;
    QColor backgroundColor = QColor(0xE0, 0xE0, 0xE0);
    MapGestures gestures = allMapGestures();
    // Applied once, at the first layout, before the map reports ready.
    std::optional<CameraFit> initialFit;
};

// A layer over the whole map that takes the pointer for drawing tools: while
// it is set, the map takes no gesture and markers take no tap.
struct MapInputOverlay {
    std::function<void(QPointF position, LatLng point)> onTap;
    std::function<void(QPointF position, LatLng point)> onDragStart;
    std::function<void(QPointF position, LatLng point)> onDragUpdate;
    std::function<void(QPointF position, LatLng point)> onDragEnd;
    // The pointer's position over the map, or none when it leaves.
    std::function<void(std::optional<QPointF> position)> onHover;
    Qt::CursorShape cursor = Qt::CrossCursor;
};

}  // namespace korvelan
