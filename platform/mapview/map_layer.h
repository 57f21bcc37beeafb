#pragma once
// A layer of the map view: the view hands it its camera, size and pixel ratio,
// asks it to paint with a QPainter in view coordinates (logical pixels), and
// tells it of every camera event. The map engine's layer is one of these.
#include "platform/mapview/map_event.h"

#include <QObject>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace korvelan {

class MapLayer;

// What the view offers its layers.
class MapLayerHost {
public:
    virtual ~MapLayerHost() = default;
    virtual MapCamera camera() const = 0;
    virtual QSizeF viewportSize() const = 0;
    virtual qreal devicePixelRatio() const = 0;
    virtual void requestRepaint(MapLayer* layer) = 0;
    // Only `area` (view coordinates) of the layer changed.
    virtual void requestRepaint(MapLayer* layer, const QRegion& area) {
        (void)area;
        requestRepaint(layer);
    }
    // The widget of the view, parent of layers' child widgets.
    virtual QWidget* hostWidget() const = 0;
    // A layer added, removed or restacked child widgets.
    virtual void layerWidgetsChanged() {}
};

struct MapFrame {
    MapCamera camera;
    qreal devicePixelRatio = 1;
    // True while the frame is drawn into a captured image.
    bool capturing = false;
    // Set while the view paints the frame in bands: the part of the view (in
    // view coordinates, on device pixel edges) that this paint call draws.
    // The painter is clipped to it; work outside it is wasted.
    std::optional<QRectF> band;
    // Set when the view paints only part of itself (view coordinates, whole
    // logical pixels): the painter is clipped to it; work outside it is wasted.
    std::optional<QRegion> area;
};

// What lies under a position: a tooltip, a cursor, a tap action.
struct MapHit {
    QString tooltip;
    std::optional<Qt::CursorShape> cursor;
    std::function<void()> onTap;
};

class MapLayer : public QObject {
    Q_OBJECT
public:
    explicit MapLayer(QObject* parent = nullptr);
    ~MapLayer() override;

    // Paints in view coordinates; the view has set any clip path already.
    virtual void paint(QPainter& painter, const MapFrame& frame) = 0;
    // Every camera event of the view (moves, zoom steps, resizes).
    virtual void mapEvent(const MapEvent& event);
    // The topmost hit of this layer at a view position, if any.
    virtual std::optional<MapHit> hitTest(const QPointF& position) const;
    // True when painting this frame fills the whole view with opaque pixels,
    // so that nothing under the layer shows (the view then skips its background).
    virtual bool coversView(const MapFrame& frame) const;
    // True when the layer may be painted once per band of the view for this
    // frame, drawing the same pixels in each band as a whole paint would.
    // Consecutive such layers are then painted band by band, so that the
    // band's pixels stay in the processor's cache from one layer to the next.
    virtual bool paintsInBands(const MapFrame& frame) const;
    // True when painting this layer again for the same camera and pixel ratio
    // draws the same pixels until it asks for a repaint (its visibility and
    // clip changes ask too). The view then keeps the picture of such layers
    // at the bottom of the stack while the camera stays, and draws only the
    // layers above them again. Such a layer must also draw the same pixels,
    // moved, for a camera panned by whole device pixels: the view moves the
    // picture with a pan and draws only the strip that the move uncovers.
    virtual bool drawsStill(const MapFrame& frame) const;
    // True when the layer draws still once the camera pans from this frame,
    // though it may not now (it holds what it places while the camera
    // pans): the view then keeps the picture of a still camera's frame, so
    // that the first frame of a pan moves it instead of drawing it whole.
    virtual bool drawsStillPanned(const MapFrame& frame) const { return drawsStill(frame); }
    // Child widgets that belong to this layer, drawn into a capture of it.
    virtual QList<QWidget*> layerWidgets() const { return {}; }

    // The view that holds the layer, or none.
    MapLayerHost* host() const { return _host; }
    std::optional<MapCamera> camera() const;
    void requestRepaint();
    // Only `area` (view coordinates) changed since the last paint.
    void requestRepaint(const QRegion& area);

    bool isVisible() const { return _visible; }
    void setVisible(bool visible);

    // An even-odd clip path in view coordinates, computed again only when the
    // camera changes.
    using Clipper = std::function<QPainterPath(const MapCamera&)>;
    void setClipper(Clipper clipper);
    bool hasClipper() const { return static_cast<bool>(_clipper); }
    QPainterPath clipPath(const MapCamera& camera);

signals:
    void repaintRequested();

protected:
    // Called when the layer enters or leaves a view.
    virtual void attached() {}
    virtual void detached() {}

private:
    friend class MapView;
    void setHost(MapLayerHost* host);

    MapLayerHost* _host = nullptr;
    bool _visible = true;
    Clipper _clipper;
    std::optional<MapCamera> _clipCamera;
    QPainterPath _clipPath;
};

}  // namespace korvelan
