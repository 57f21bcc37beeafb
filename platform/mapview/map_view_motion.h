#pragma once

// What the view's animation (map_view.cpp) and its pointer and touch input
// (map_view_input.cpp) share: the running animation, the fling's constants and
// the camera that keeps a point under the finger.

#include <cmath>

#include "platform/mapview/map_view.h"

namespace korvelan {

namespace map_motion {

inline constexpr double kFlingTimeConstant = 0.325;  // seconds
inline constexpr double kFlingMinSpeed = 120;        // logical pixels a second to start a fling
inline constexpr double kFlingStopSpeed = 20;        // ... below which it ends
inline constexpr Duration kVelocityWindow{100};

inline QPointF rotated(const QPointF& p, double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {p.x() * c - p.y() * s, p.x() * s + p.y() * c};
}

// The camera that shows `anchor` at `screen` with the given zoom and rotation.
inline MapCamera placed(const MapCamera& base, double zoom, double rotation, const LatLng& anchor,
                        const QPointF& screen) {
    MapCamera c = base.withZoom(zoom).withRotation(rotation);
    const QPointF half(c.size().width() / 2, c.size().height() / 2);
    const QPointF world = mercator::project(anchor, zoom) - rotated(screen - half, -c.rotationRadians());
    return c.withCenter(mercator::unproject(world, zoom));
}

}  // namespace map_motion

struct MapView::Animation {
    enum class Type { Camera, Fling, Zoom };
    Type type = Type::Camera;
    MapEventKind kind = MapEventKind::AnimationStep;
    MapEventSource source = MapEventSource::Controller;
    SteadyTime started;
    Duration duration{0};
    MapCamera from;
    // Camera: the target camera.
    MapCamera to;
    // Fling: start velocity in logical pixels a second.
    QPointF velocity;
    // Zoom about a screen point.
    double targetZoom = 0;
    QPointF anchorScreen;
    LatLng anchor;
};

}  // namespace korvelan
