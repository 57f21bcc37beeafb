#pragma once
// What happened to a map's camera, and why.
#include "platform/mapview/map_camera.h"

namespace korvelan {

enum class MapEventKind {
    Move,       // a drag or a move by the controller
    Rotate,     // a rotation gesture or the controller
    FlingStep,  // one frame of the movement after a drag
    DoubleClickZoomStep,
    WheelZoom,
    PinchZoom,      // a two-finger or touchpad pinch (may also pan and rotate)
    AnimationStep,  // one frame of an animated move or fit of the controller
    Fit,            // an immediate fit of the controller
    Resize,         // the view changed size; the camera did not move
};

enum class MapEventSource { Gesture, Controller, Layout };

struct MapEvent {
    MapEventKind kind = MapEventKind::Move;
    MapEventSource source = MapEventSource::Controller;
    MapCamera oldCamera;
    MapCamera camera;

    bool movesCamera() const { return kind != MapEventKind::Resize; }
    bool fromGesture() const { return source == MapEventSource::Gesture; }
};

}  // namespace korvelan
