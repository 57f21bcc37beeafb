#pragma once
// The tiled map view: a widget that holds a camera, paints its layers in
// z-order (the first layer at the bottom), turns pointer input into gestures
// and events, lays free overlays out against its size and captures itself.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/mapview/frame_ticker.h"
#include "platform/time/clock.h"
#endif
#include "platform/mapview/map_controller.h"
#include "platform/mapview/map_image.h"
#include "platform/mapview/map_layer.h"
#include "platform/mapview/map_options.h"

#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

template <typename T>
class QPromise;
class QScreen;
class QTouchEvent;

namespace korvelan {

class DeviceGrid;

// Places an overlay widget: its rectangle from the map's size and the
// widget's preferred size.
using OverlayPlacement = std::function<QRect(const QSize& mapSize, const QSize& sizeHint)>;

class MapView : public QWidget, public MapLayerHost {
    Q_OBJECT
public:
    static constexpr Duration kLongPress{500};
    static constexpr Duration kDoubleClickZoomDuration{200};
    static constexpr Duration kWheelZoomDuration{120};
    // Zoom levels per wheel notch (120 units of angle).
    static constexpr double kWheelZoomPerNotch = 0.5;
    // Device pixels of the kept picture that changed (tiles that arrived)
    // painted into it per frame, about two tiles' squares at a pixel ratio
    // of 1: a frame never waits for many at once, and the rest come in the
    // next frames, the picture showing what it had meanwhile.
    static constexpr qint64 kStalePixelsPerFrame = qint64(1) << 17;
    // A layer above the bottom one that changes twice within this time is
    // kept out of the kept picture until it has not changed for as long.
    static constexpr Duration kSettleTime{2000};

    explicit MapView(MapOptions options = {}, QWidget* parent = nullptr, Clock& clock = systemClock(),
                     TimerSource& timers = systemTimers());
    ~MapView() override;

    // The largest size a view takes, whatever its page gives it (its
    // maximum size from the start): what the screens of `screen` (the
    // primary one when null) show together, and at least kLeastMostSide.
    static constexpr QSize kLeastMostSide{3840, 2160};
    static QSize mostShownSize(const QScreen* screen);

    const MapOptions& options() const { return _options; }
    double minZoom() const { return _options.minZoom; }
    double maxZoom() const { return _options.maxZoom; }
    void setZoomLimits(double minZoom, double maxZoom);
    void setBackgroundColor(const QColor& color);
    MapGestures gestures() const { return _options.gestures; }
    void setGestures(MapGestures gestures);
    // Drawing tools take the pointer while an input overlay is set.
    void setInputOverlay(std::optional<MapInputOverlay> overlay);
    bool hasInputOverlay() const { return _inputOverlay.has_value(); }

    // The controller: the view's own one unless another was handed in. A
    // controller handed in is not owned by the view.
    MapController* controller() const { return _controller; }
    void setController(MapController* controller);

    // Layers, bottom to top. The view takes ownership of added layers;
    // removeLayer hands it back (the layer's parent becomes none).
    void addLayer(MapLayer* layer);
    void insertLayer(int index, MapLayer* layer);
    void removeLayer(MapLayer* layer);
    QList<MapLayer*> layers() const;

    // Widgets over the map, laid out against its size whenever it changes.
    void addOverlay(QWidget* overlay, OverlayPlacement placement);
    void removeOverlay(QWidget* overlay);
    // A placement from distances to the map's edges (none: not anchored to that edge).
    static OverlayPlacement anchored(std::optional<int> left, std::optional<int> top, std::optional<int> right,
                                     std::optional<int> bottom, std::optional<int> maxWidth = std::nullopt);

    MapCamera camera() const override { return _camera; }
    bool isLaidOut() const { return _laidOut; }
    bool isReady() const { return _ready; }
    bool isAnimating() const;

    // Moves the camera (zoom kept within the limits). Animated moves run on
    // the frame ticker; any earlier animation stops.
    void moveCamera(const MapCamera& target, bool animated, MapEventKind kind);

    // Captures the map (background, layers and their widgets, overlays) or one
    // layer alone on a transparent background, after the current frame. The
    // pixel ratio must lie within 0.1 to 2.
    QFuture<MapImage> capture(qreal pixelRatio, MapLayer* layer = nullptr);
    static constexpr qreal kMinCaptureRatio = 0.1;
    static constexpr qreal kMaxCaptureRatio = 2.0;

    // Paints one frame: the background and every visible layer (or only `layer`).
    void renderFrame(QPainter& painter, const MapFrame& frame, MapLayer* layer = nullptr, bool background = true);

    // MapLayerHost
    QSizeF viewportSize() const override { return _camera.size(); }
    qreal devicePixelRatio() const override { return devicePixelRatioF(); }
    void requestRepaint(MapLayer* layer) override;
    void requestRepaint(MapLayer* layer, const QRegion& area) override;
    QWidget* hostWidget() const override { return const_cast<MapView*>(this); }
    void layerWidgetsChanged() override;

    // Topmost hit of the visible layers at a view position.
    std::optional<MapHit> hitTest(const QPointF& position) const;

signals:
    void tapped(korvelan::LatLng point, QPointF position);
    void longPressed(korvelan::LatLng point, QPointF position);
    void hovered(korvelan::LatLng point, QPointF position);
    void cameraChanged(const korvelan::MapCamera& camera, bool hasGesture);
    void mapEvent(const korvelan::MapEvent& event);
    void mapReady();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class MapController;
    struct Animation;
    struct Pending;
    struct Overlay {
        QPointer<QWidget> widget;
        OverlayPlacement placement;
    };

    void controllerDestroyed(MapController* controller);
    // Notes a change of a layer above the bottom one, `inStill` when it is
    // in the kept picture.
    void noteChange(const MapLayer* layer, bool inStill);
    // Whether the kept picture stops under `layer`, which it leaves once
    // it is quiet.
    bool isChanging(const MapLayer* layer);
    void setCamera(const MapCamera& camera, MapEventKind kind, MapEventSource source);
    // Whether the camera follows the pointer, fingers or an animation: each
    // of its frames repaints the whole view.
    bool cameraMoving() const;
    // Asks for a repaint of `area` of the view (none: all of it). While the
    // camera moves, what layers ask for is painted with its next frame, or
    // a frame's time later when no new camera comes: one picture, one paint.
    void repaintSoon(const std::optional<QRegion>& area);
    void dispatch(const MapEvent& event);
    MapCamera clamped(MapCamera camera) const;
    void layoutOverlays();

    // Pointer input shared by the mouse and single-finger touch.
    void pointerPress(const QPointF& position);
    void pointerMove(const QPointF& position, bool pressed);
    void pointerRelease(const QPointF& position);
    void pointerCancel();
    void doubleClick(const QPointF& position);
    void deliverTap(const QPointF& position);
    void updateHoverCursor(const QPointF& position);

    // Two-finger and touchpad pinch.
    void pinchBegin(const QPointF& centroid);
    void pinchUpdate(double scale, double rotationDegrees, const QPointF& centroid);
    void pinchEnd();
    bool handleTouch(QTouchEvent* event);

    void startAnimation(std::unique_ptr<Animation> animation);
    void stopAnimation();
    void tick();
    void runCaptures();
    MapImage renderCapture(qreal ratio, MapLayer* layer);
    // Draws the kept picture of the bottom layers that draw still, making it
    // first when the camera has stayed since the last frame; gives how many
    // of the layers it drew, 0 when it drew none.
    // With `copy` false the picture is kept but not drawn: the frame copies
    // it band by band with `copyStill`.
    std::size_t drawStillLayers(QPainter& painter, const MapFrame& frame, bool covered, bool copy = true);
    // Paints the bottom `count` layers whole into the kept picture for a
    // still camera whose layers would draw still only once it pans; false
    // when the frame should draw them itself.
    bool makeProvisional(const MapFrame& frame, const QTransform& toDevice, const QRect& device, std::size_t count,
                         bool covered);
    void copyStill(QPainter& painter, const DeviceGrid& grid, const QRegion& device);
    // A region of the view in the device pixels of the painter's grid.
    static QRegion deviceArea(const DeviceGrid& grid, const QRegion& area);
    // Paints the bottom `count` layers of `frame` into `image`, whose top left
    // is `device`'s; only inside `clip` (device pixels of the view, from the
    // top left of `device`) if given, wrapped around the image from `wrap`.
    void paintStill(QImage& image, const MapFrame& frame, const QTransform& toDevice, const QRect& device,
                    std::size_t count, bool covered, const QRegion* clip, QPoint wrap = {});
    // Takes this frame's share of the stale parts of the picture, leaving
    // the rest in `stale`.
    static QRegion takeStale(QRegion& stale);
    // Paints the picture's stale parts again, as many as one frame takes;
    // false when that cannot be done.
    bool repaintStale(const MapFrame& frame, const QTransform& toDevice, const QRect& device, std::size_t count,
                      bool covered);
    // Moves the kept picture to a camera panned by whole device pixels and
    // paints only what the move uncovered; false when that cannot be done.
    bool shiftStill(const MapFrame& frame, const QTransform& toDevice, const QRect& device, std::size_t count,
                    bool covered);

    MapOptions _options;
    Clock& _clock;
    TimerSource& _timers;
    MapCamera _camera;
    bool _laidOut = false;
    bool _ready = false;
    QPointer<MapController> _controller;
    MapController* _ownController = nullptr;
    std::vector<QPointer<MapLayer>> _layers;
    // The picture of the bottom layers that draw still, for one camera and
    // device mapping: a frame whose camera stays copies it instead of
    // blending those layers again.
    // The picture wraps around its image: a pan moves where the view starts
    // in it instead of moving every pixel.
    struct StillPicture {
        QImage image;
        // The image pixel that holds the view's top left device pixel.
        QPoint wrap;
        MapCamera camera;
        qreal ratio = 1;
        QTransform toDevice;
        QRect device;
        std::size_t layers = 0;
        // Parts of the view (device pixels from its top left) that a layer
        // in the picture changed: painted into it again before its next use.
        QRegion stale;
        // Made while its layers did not draw still, only so that a pan can
        // move it: a frame of the same camera draws them again.
        bool provisional = false;
    };
    std::optional<StillPicture> _still;
    // True while layers paint into the picture.
    bool _paintingStill = false;
    // Layers above the bottom one that keep changing, with their last
    // change: the kept picture stops under them.
    QHash<const MapLayer*, SteadyTime> _changing;
    // When layers above the bottom one last changed inside the picture.
    QHash<const MapLayer*, SteadyTime> _changedInStill;
    std::optional<std::pair<MapCamera, qreal>> _lastFrame;
    quint64 _repaintRequests = 0;
    // What layers asked for while the camera moved, not painted yet (none
    // held: nothing; an empty region never is held).
    std::optional<QRegion> _held;
    bool _heldWhole = false;
    std::unique_ptr<FrameClock::Subscription> _heldTimer;
    std::vector<Overlay> _overlays;
    std::optional<MapInputOverlay> _inputOverlay;

    // Pointer state.
    struct Press {
        QPointF start;
        QPointF last;
        bool dragging = false;
        bool longPressed = false;
        bool consumed = false;  // the press belonged to a double click
    };
    std::optional<Press> _press;
    struct Sample {
        SteadyTime time;
        QPointF position;
    };
    std::vector<Sample> _samples;
    std::unique_ptr<Timer> _longPressTimer;
    std::unique_ptr<Timer> _tapTimer;
    std::optional<QPointF> _pendingTap;

    struct Pinch {
        MapCamera start;
        QPointF startCentroid;
        LatLng anchor;
    };
    std::optional<Pinch> _pinch;
    double _nativeScale = 1;
    double _nativeRotation = 0;
    bool _touchPinching = false;
    QPointF _touchStartVector;
    double _touchStartDistance = 0;

    std::unique_ptr<Animation> _animation;
    FrameTicker _ticker;

    std::vector<std::shared_ptr<Pending>> _captures;
    std::unique_ptr<Timer> _captureFallback;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace korvelan
