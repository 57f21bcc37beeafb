/*
 * Turns Qt mouse, wheel, touch and native gesture events into camera changes, taps, long presses
 * and calls to an input overlay. The mouse and a single finger share one path of press, move and
 * release, with _press carrying the state between them; two fingers and native gestures share a
 * second path through _pinch. While an overlay is set it receives hover, drag and tap, and no
 * drag, wheel zoom or new pinch moves the camera. Drags and pinches set the camera at once, while
 * flings, wheel zooms and double-click zooms hand an Animation to startAnimation().
 */
#include "platform/mapview/map_view.h"

#include "platform/mapview/map_view_motion.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QStyleHints>
#include <QToolTip>
#include <QTouchEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/ui/plain_text_default.h"

namespace korvelan {

namespace {

using map_motion::kFlingMinSpeed;
using map_motion::kVelocityWindow;
using map_motion::placed;

}  // namespace

// ---------------------------------------------------------------- input

bool MapView::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(e);
        const auto hit = _inputOverlay ? std::nullopt : hitTest(help->pos());
        // Markers carry plates and names from outside: plain text.
        if (hit && !hit->tooltip.isEmpty()) QToolTip::showText(help->globalPos(), plainToolTip(hit->tooltip), this);
        else QToolTip::hideText();
        return true;
    }
    case QEvent::NativeGesture: {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        const QPointF at = g->position();
        switch (g->gestureType()) {
        case Qt::BeginNativeGesture:
            _nativeScale = 1;
            _nativeRotation = 0;
            pinchBegin(at);
            break;
        case Qt::ZoomNativeGesture:
            if (!_pinch) pinchBegin(at);
            // Each zoom event carries only the change since the one before, so the factors
            // multiply: two events of 0.1 give 1.1 * 1.1 = 1.21. pinchUpdate() wants the total
            // since the pinch began, hence the running product here and the running sum for
            // rotation.
            _nativeScale *= 1 + g->value();
            pinchUpdate(_nativeScale, _nativeRotation, at);
            break;
        case Qt::RotateNativeGesture:
            if (!_pinch) pinchBegin(at);
            _nativeRotation += g->value();
            pinchUpdate(_nativeScale, _nativeRotation, at);
            break;
        case Qt::EndNativeGesture:
            pinchEnd();
            break;
        default:
            return QWidget::event(e);
        }
        e->accept();
        return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return handleTouch(static_cast<QTouchEvent*>(e));
    default:
        return QWidget::event(e);
    }
}

bool MapView::handleTouch(QTouchEvent* e) {
    const auto& points = e->points();
    // Points being lifted in this event are left out, so two fingers of which one is just released
    // count as one.
    QList<QPointF> down;
    for (const auto& p : points)
        if (p.state() != QEventPoint::Released) down.append(p.position());
    if (e->type() == QEvent::TouchCancel) {
        pinchEnd();
        _touchPinching = false;
        pointerCancel();
        e->accept();
        return true;
    }
    if (down.size() >= 2) {
        const QPointF v = down[1] - down[0];
        const QPointF centroid = (down[0] + down[1]) / 2;
        if (!_touchPinching) {
            // The first finger has usually begun a press already. Dropping it stops its long-press
            // timer and keeps its later release from counting as a tap.
            pointerCancel();
            _touchPinching = true;
            _touchStartVector = v;
            // Scale and angle are measured against this first vector for the whole pinch: fingers
            // 100 apart at the start and 150 now give a scale of 1.5. A start distance of zero
            // would divide by zero, so such a pinch gets no updates.
            _touchStartDistance = std::hypot(v.x(), v.y());
            pinchBegin(centroid);
        } else if (_touchStartDistance > 0) {
            const double scale = std::hypot(v.x(), v.y()) / _touchStartDistance;
            const double angle =
                (std::atan2(v.y(), v.x()) - std::atan2(_touchStartVector.y(), _touchStartVector.x())) * 180.0 / M_PI;
            pinchUpdate(scale, angle, centroid);
        }
    } else if (_touchPinching) {
        // After a pinch the remaining finger does nothing until all are lifted.
        if (down.isEmpty()) {
            pinchEnd();
            _touchPinching = false;
        }
    } else if (!points.isEmpty()) {
        // With no pinch under way the first point stands in for the mouse. Any state other than
        // pressed or released is passed on as a move with the button held, so touch never takes
        // the hover branch.
        const QPointF at = points.first().position();
        const auto state = points.first().state();
        if (state == QEventPoint::Pressed) pointerPress(at);
        else if (state == QEventPoint::Released) pointerRelease(at);
        else pointerMove(at, true);
    }
    e->accept();
    return true;
}

void MapView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    pointerPress(e->position());
}

void MapView::mouseMoveEvent(QMouseEvent* e) { pointerMove(e->position(), e->buttons() & Qt::LeftButton); }

void MapView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    pointerRelease(e->position());
}

void MapView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (_inputOverlay || !_options.gestures.testFlag(MapGesture::DoubleClickZoom)) {
        // Without double-click zoom the second click is an ordinary press.
        pointerPress(e->position());
        return;
    }
    doubleClick(e->position());
}

void MapView::wheelEvent(QWheelEvent* e) {
    if (_inputOverlay || !_options.gestures.testFlag(MapGesture::WheelZoom)) {
        // An ignored wheel event goes on to the parent widget, which may scroll with it.
        e->ignore();
        return;
    }
    // Qt reports 120 units for one notch of an ordinary wheel, so 240 is two notches and 60 is
    // half of one. The pixel delta is used only when the angle gives nothing.
    double notches = e->angleDelta().y() / 120.0;
    if (notches == 0 && !e->pixelDelta().isNull()) notches = e->pixelDelta().y() / 120.0;
    if (notches == 0) return;
    e->accept();
    const QPointF at = e->position();
    // Quick notches add up. If a wheel zoom is at 10.3 on its way to 11, the next notch counts
    // from 11, not from 10.3. The old target has to be read before stopAnimation().
    double target = _camera.zoom();
    if (_animation && _animation->type == Animation::Type::Zoom && _animation->kind == MapEventKind::WheelZoom)
        target = _animation->targetZoom;
    target = std::clamp(target + notches * kWheelZoomPerNotch, _options.minZoom, _options.maxZoom);
    stopAnimation();
    auto a = std::make_unique<Animation>();
    a->type = Animation::Type::Zoom;
    a->kind = MapEventKind::WheelZoom;
    a->source = MapEventSource::Gesture;
    a->duration = kWheelZoomDuration;
    a->from = _camera;
    a->targetZoom = target;
    a->anchorScreen = at;
    a->anchor = _camera.unproject(at);
    startAnimation(std::move(a));
}

void MapView::leaveEvent(QEvent*) {
    if (_inputOverlay && _inputOverlay->onHover) _inputOverlay->onHover(std::nullopt);
}

void MapView::pointerPress(const QPointF& position) {
    // A press catches a running fling or zoom. An animation from another source is stopped only if
    // dragging is allowed; otherwise the press could not take over the camera anyway.
    if (!_inputOverlay && _animation &&
        (_animation->source == MapEventSource::Gesture || _options.gestures.testFlag(MapGesture::Drag)))
        stopAnimation();
    _press = Press{position, position};
    _samples.clear();
    _samples.push_back({_clock.steadyNow(), position});
    // The timer callback captures this, so it tests *alive before it reads any member. It then
    // checks that the press still exists and has not become a drag.
    auto alive = _alive;
    _longPressTimer = _timers.singleShot(kLongPress, [this, alive, position] {
        if (!*alive || !_press || _press->dragging || _press->consumed || _inputOverlay) return;
        // Makes pointerRelease() end this press without a tap. A tap still waiting from an earlier
        // click is dropped as well, so it cannot arrive after the long press.
        _press->longPressed = true;
        _pendingTap.reset();
        _tapTimer.reset();
        emit longPressed(_camera.unproject(position), position);
    });
}

void MapView::pointerMove(const QPointF& position, bool pressed) {
    if (!pressed || !_press) {
        if (_inputOverlay) {
            if (_inputOverlay->onHover) _inputOverlay->onHover(position);
        } else {
            updateHoverCursor(position);
        }
        emit hovered(_camera.unproject(position), position);
        return;
    }
    Press& p = *_press;
    if (!p.dragging) {
        // Small jitter stays a tap until the pointer is a full drag distance from the start. A
        // consumed press, the second click of a double click, never becomes a drag.
        const QPointF d = position - p.start;
        if (std::hypot(d.x(), d.y()) < QApplication::startDragDistance() || p.consumed) return;
        p.dragging = true;
        _longPressTimer.reset();
        if (_inputOverlay && _inputOverlay->onDragStart)
            _inputOverlay->onDragStart(p.start, _camera.unproject(p.start));
    }
    // Until the drag begins, last is still the press position, so the first step also covers the
    // distance spent reaching the threshold and the map does not lag behind the pointer.
    const QPointF delta = position - p.last;
    p.last = position;
    if (_inputOverlay) {
        if (_inputOverlay->onDragUpdate) _inputOverlay->onDragUpdate(position, _camera.unproject(position));
        return;
    }
    const SteadyTime now = _clock.steadyNow();
    // Samples older than the velocity window are trimmed from the front, though at least two are
    // kept; pointerRelease() checks their age again.
    _samples.push_back({now, position});
    while (_samples.size() > 2 && now - _samples.front().time > kVelocityWindow) _samples.erase(_samples.begin());
    if (_options.gestures.testFlag(MapGesture::Drag))
        setCamera(_camera.panned(delta), MapEventKind::Move, MapEventSource::Gesture);
}

void MapView::pointerRelease(const QPointF& position) {
    _longPressTimer.reset();
    if (!_press) return;
    // The press is copied and cleared first, so callbacks and signals below run with no press
    // active.
    const Press p = *_press;
    _press.reset();
    if (p.consumed || p.longPressed) return;
    if (p.dragging) {
        if (_inputOverlay) {
            if (_inputOverlay->onDragEnd) _inputOverlay->onDragEnd(position, _camera.unproject(position));
            return;
        }
        if (!_options.gestures.testFlag(MapGesture::Drag) || !_options.gestures.testFlag(MapGesture::Fling)) return;
        const SteadyTime now = _clock.steadyNow();
        // Speed is taken from the oldest sample still inside the window. If the pointer rested
        // before release, only this new sample qualifies, the time difference is zero and no fling
        // starts. Moving 30 pixels in 0.1 s gives 300 a second, above kFlingMinSpeed; 10 pixels
        // give 100, below it.
        _samples.push_back({now, position});
        const Sample* first = nullptr;
        for (const auto& s : _samples)
            if (now - s.time <= kVelocityWindow) {
                first = &s;
                break;
            }
        if (!first) return;
        const double dt = std::chrono::duration<double>(now - first->time).count();
        if (dt <= 0) return;
        const QPointF velocity = (position - first->position) / dt;
        if (std::hypot(velocity.x(), velocity.y()) < kFlingMinSpeed) return;
        auto a = std::make_unique<Animation>();
        a->type = Animation::Type::Fling;
        a->kind = MapEventKind::FlingStep;
        a->source = MapEventSource::Gesture;
        a->from = _camera;
        a->velocity = velocity;
        startAnimation(std::move(a));
        return;
    }
    if (_inputOverlay) {
        if (_inputOverlay->onTap) _inputOverlay->onTap(position, _camera.unproject(position));
        return;
    }
    // A marker with its own tap handler answers at once, without the double-click wait, and tapped
    // is not emitted.
    if (auto hit = hitTest(position); hit && hit->onTap) {
        hit->onTap();
        return;
    }
    if (_options.gestures.testFlag(MapGesture::DoubleClickZoom)) {
        // A tap waits out the double-click time so that a double click is not
        // also a tap.
        _pendingTap = position;
        auto alive = _alive;
        const auto wait = Duration(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        _tapTimer = _timers.singleShot(wait, [this, alive] {
            if (!*alive || !_pendingTap) return;
            const QPointF at = *_pendingTap;
            _pendingTap.reset();
            deliverTap(at);
        });
        return;
    }
    deliverTap(position);
}

void MapView::pointerCancel() {
    _longPressTimer.reset();
    _press.reset();
}

void MapView::deliverTap(const QPointF& position) { emit tapped(_camera.unproject(position), position); }

void MapView::doubleClick(const QPointF& position) {
    _pendingTap.reset();
    _tapTimer.reset();
    _longPressTimer.reset();
    // The button is still down after the double click. A consumed press makes the moves and the
    // release that follow do nothing.
    _press = Press{position, position};
    _press->consumed = true;
    auto a = std::make_unique<Animation>();
    a->type = Animation::Type::Zoom;
    a->kind = MapEventKind::DoubleClickZoomStep;
    a->source = MapEventSource::Gesture;
    a->duration = kDoubleClickZoomDuration;
    a->from = _camera;
    // Rounding to six decimals removes the residue of earlier zoom arithmetic, so 11.9999999996
    // leads to exactly 13.
    a->targetZoom = std::clamp(std::round(_camera.zoom() * 1e6) / 1e6 + 1, _options.minZoom, _options.maxZoom);
    a->anchorScreen = position;
    a->anchor = _camera.unproject(position);
    stopAnimation();
    startAnimation(std::move(a));
}

void MapView::updateHoverCursor(const QPointF& position) {
    const auto hit = hitTest(position);
    if (hit && hit->cursor) setCursor(*hit->cursor);
    else unsetCursor();
}

void MapView::pinchBegin(const QPointF& centroid) {
    if (_inputOverlay) return;
    stopAnimation();
    // Keeps the starting camera and the place on the map under the fingers. Every update is
    // computed from these, not from the previous update, so rounding errors do not build up.
    _pinch = Pinch{_camera, centroid, _camera.unproject(centroid)};
}

void MapView::pinchUpdate(double scale, double rotationDegrees, const QPointF& centroid) {
    // There is no _pinch if an overlay was set at the start. A scale of zero or less has no usable
    // logarithm.
    if (!_pinch || scale <= 0 || !std::isfinite(scale)) return;
    const auto g = _options.gestures;
    // One zoom level doubles the map's size, so a scale of 2 adds 1 and 0.5 takes 1 away.
    const double zoom = g.testFlag(MapGesture::PinchZoom)
                            ? std::clamp(_pinch->start.zoom() + std::log2(scale), _options.minZoom, _options.maxZoom)
                            : _pinch->start.zoom();
    const double rotation =
        g.testFlag(MapGesture::Rotate) ? _pinch->start.rotation() + rotationDegrees : _pinch->start.rotation();
    // Without dragging, the anchor stays at the first centroid, so the map zooms and turns there
    // but does not follow the fingers.
    const QPointF at = g.testFlag(MapGesture::Drag) ? centroid : _pinch->startCentroid;
    // Nothing allowed changes: keep the start exactly, free of rounding.
    const bool still =
        zoom == _pinch->start.zoom() && rotation == _pinch->start.rotation() && at == _pinch->startCentroid;
    const MapCamera next = still ? _pinch->start : placed(_pinch->start, zoom, rotation, _pinch->anchor, at);
    // One event can change several things at once; zoom takes precedence over rotation, and
    // rotation over movement. The comparison is with the current camera, so it names what this
    // step changes.
    MapEventKind kind = MapEventKind::Move;
    if (next.zoom() != _camera.zoom()) kind = MapEventKind::PinchZoom;
    else if (next.rotation() != _camera.rotation()) kind = MapEventKind::Rotate;
    setCamera(next, kind, MapEventSource::Gesture);
}

// The camera stays where the last update left it. Calling this with no pinch active is harmless,
// as a cancelled touch does.
void MapView::pinchEnd() { _pinch.reset(); }

}  // namespace korvelan
