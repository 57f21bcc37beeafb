#pragma once
// Polylines, polygons and circles drawn over the map. Points are projected
// once when the shapes are set; the screen geometry (thinned to the device
// pixel and clipped to the view) is kept for the camera it was made for, so a
// repaint without a camera change costs only the drawing.
#include "platform/mapview/map_layer.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QTimer>
#include <QVector>
#include <limits>
#include <optional>

namespace korvelan {

struct Polyline {
    QVector<LatLng> points;
    QColor color = QColor(0x24, 0x79, 0xFF);
    double width = 3;
    // Drawn under the line, this much wider on each side; none when 0.
    double borderWidth = 0;
    QColor borderColor = Qt::white;
};

struct Polygon {
    QVector<LatLng> points;  // closed implicitly
    QColor fillColor = Qt::transparent;
    double borderWidth = 0;
    QColor borderColor = QColor(0x21, 0x96, 0xF3);
};

struct CircleMarker {
    LatLng point;
    double radius = 4;  // logical pixels
    QColor color = QColor(0xE5, 0x39, 0x35);
    double borderWidth = 0;
    QColor borderColor = Qt::white;

    friend bool operator==(const CircleMarker&, const CircleMarker&) = default;
};

// Shared per-camera bookkeeping of the three layers.
class VectorLayerBase : public MapLayer {
    Q_OBJECT
public:
    using MapLayer::MapLayer;
    // Times the screen geometry was made (for tests of the cache).
    int geometryBuilds() const { return _builds; }

protected:
    // True when the geometry must be made again for this frame.
    bool needsGeometry(const MapFrame& frame);
    void invalidate();
    // The view rectangle grown by `margin` logical pixels.
    static QRectF clipRect(const MapCamera& camera, double margin);
    // Zoom-0 world pixels of a coordinate to view positions.
    static QPointF toScreen(const QPointF& world0, double scale, const QPointF& origin, double cosA, double sinA,
                            const QPointF& half);

private:
    std::optional<MapCamera> _camera;
    qreal _ratio = 0;
    int _builds = 0;
};

// Many long lines cost far more to stroke than a frame allows, so the layer
// draws them into an image on a worker thread and shows the latest image
// (moved, turned and scaled to the current camera) until the image for the
// current camera is ready. A change of some lines draws only where those
// lines were or are now, over the image shown; a pan moves the image shown
// and the lines are drawn again once the camera rests, or sooner when the
// image would no longer cover the view. Captures draw directly.
class PolylineLayer : public VectorLayerBase {
    Q_OBJECT
public:
    explicit PolylineLayer(QList<Polyline> lines = {}, QObject* parent = nullptr);
    ~PolylineLayer() override;
    const QList<Polyline>& polylines() const;
    void setPolylines(QList<Polyline> lines);
    void paint(QPainter& painter, const MapFrame& frame) override;
    // Once an image is there: the first frame strokes the lines themselves.
    bool paintsInBands(const MapFrame& frame) const override;
    // Its image changes only with a new camera or when a new one arrives.
    bool drawsStill(const MapFrame&) const override { return true; }

    // How far beyond the view the worker's image reaches, in logical pixels.
    static constexpr double kRasterMargin = 128;
    // How long the camera stays before a panned image is drawn again.
    static constexpr int kRestMs = 150;
    // Times an image was made on a worker thread, times only the changed
    // lines' area of one was drawn, and times a new image was allocated for
    // it (for tests).
    int rasterRenders() const { return _rasterRenders; }
    int rasterPartialRenders() const { return _rasterPartialRenders; }
    int rasterAllocations() const { return _rasterAllocations; }
    // True while the shown image is the one for the current camera and lines.
    bool isRasterCurrent(const MapCamera& camera, qreal ratio) const;
    // The image shown and the parts of it that hold lines, in its pixels
    // (for tests and measurements); none before the first image.
    QImage rasterImage() const { return _raster ? _raster->image : QImage(); }
    QList<QRect> rasterParts() const { return _raster ? _raster->parts : QList<QRect>(); }

    struct Data;
    // Strokes every line for a camera into `painter` (view coordinates).
    static void draw(QPainter& painter, const Data& data, const MapCamera& camera, qreal ratio);

private:
    struct Raster {
        QImage image;
        // Where the image holds lines: a frame blends only these, and the
        // image is transparent everywhere else.
        QList<QRect> parts;
        MapCamera camera;
        qreal ratio = 1;
        quint64 version = 0;
        bool allocated = false;  // a new image, not the spare one
        bool partial = false;    // only the changed area was drawn
    };
    // An image to draw into again, with where it may hold lines; anywhere
    // when not known.
    struct Spare {
        QImage image;
        std::optional<QList<QRect>> parts;
    };
    // Makes the image for a camera when the one shown does not do.
    void refresh(const MapCamera& camera, qreal ratio);
    // True when the image shown, only moved, covers a camera's view with
    // room to spare: it may stand for it while the camera moves.
    bool coversPanned(const MapCamera& camera, qreal ratio) const;
    using ScreenLines = QList<QList<QPolygonF>>;
    // Each line's runs on a camera's view, thinned to the device pixel and
    // clipped; empty for a line off the view.
    static ScreenLines screenLines(const Data& data, const MapCamera& camera, qreal ratio);
    // Every border first, then every line over them.
    static void stroke(QPainter& painter, const Data& data, const ScreenLines& screen);
    void schedule(const MapCamera& camera, qreal ratio);
    void rasterReady(Raster raster);
    void rested();
    // A box, in world pixels at zoom 0, where a line came or went, with its
    // reach in logical pixels. The ends of a line that moved on along its
    // way stand for it only where its points lie a device pixel or more
    // apart (`step`, in world pixels at zoom 0): elsewhere `whole` does.
    struct Change {
        QRectF box;
        double margin = 0;
        double step = std::numeric_limits<double>::infinity();
        QRectF whole;
    };
    // The lines that came or went since the image shown was made; none when
    // too many changed or when nothing is known.
    void accumulateChanges(const Data& before, const Data& after);
    // Where those lines reach on a camera's view (view coordinates).
    std::optional<QList<QRectF>> changedReach(const MapCamera& camera, qreal ratio) const;

    std::shared_ptr<const Data> _data;
    quint64 _version = 0;
    std::optional<Raster> _raster;
    Spare _spare;
    bool _rendering = false;
    std::optional<std::pair<MapCamera, qreal>> _wanted;
    std::optional<QList<Change>> _changed;
    // The camera and pixel ratio of the last move the image shown stood
    // for, and the wait for the camera to rest after it.
    std::optional<std::pair<MapCamera, qreal>> _panned;
    QTimer _rest;
    int _rasterRenders = 0;
    int _rasterPartialRenders = 0;
    int _rasterAllocations = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class PolygonLayer : public VectorLayerBase {
    Q_OBJECT
public:
    explicit PolygonLayer(QList<Polygon> polygons = {}, QObject* parent = nullptr);
    const QList<Polygon>& polygons() const { return _polygons; }
    void setPolygons(QList<Polygon> polygons);
    void paint(QPainter& painter, const MapFrame& frame) override;

private:
    QList<Polygon> _polygons;
    QList<QPolygonF> _world0;
    QList<QPolygonF> _screen;
};

class CircleLayer : public VectorLayerBase {
    Q_OBJECT
public:
    explicit CircleLayer(QList<CircleMarker> circles = {}, QObject* parent = nullptr);
    const QList<CircleMarker>& circles() const { return _circles; }
    void setCircles(QList<CircleMarker> circles);
    void paint(QPainter& painter, const MapFrame& frame) override;

private:
    // Where circles were or are that differ between the two lists.
    static QRegion changedArea(const QList<CircleMarker>& was, const QList<CircleMarker>& now, const MapCamera& camera);

    QList<CircleMarker> _circles;
    QList<QPointF> _world0;
};

}  // namespace korvelan
