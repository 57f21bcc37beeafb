#pragma once
// Markers: a box of a given size placed against a point, holding painted
// content (kept as an image per pixel ratio while the content object stays the
// same) or a widget (kept while the marker's key stays the same). Markers do
// not turn with the map; later markers lie above earlier ones, and the topmost
// one under the pointer gives the tooltip, the cursor and the tap.
#include "platform/mapview/map_layer.h"
#include "platform/mapview/marker_spans.h"

#include <QHash>
#include <QImage>
#include <QMarginsF>
#include <QPointer>
#include <QSizeF>
#include <functional>
#include <memory>

class QWidget;

namespace korvelan {

class MarkerContent {
public:
    virtual ~MarkerContent() = default;
    // Paints into the marker's box; it may draw up to overflow() outside it.
    virtual void paint(QPainter& painter, const QRectF& box) const = 0;
    virtual QMarginsF overflow() const { return {}; }
};

// Content drawn by a function; keep the object to keep its cached image.
std::shared_ptr<const MarkerContent> paintedContent(std::function<void(QPainter&, const QRectF&)> paint,
                                                    QMarginsF overflow = {});

struct Marker {
    LatLng point;
    QSizeF size{30, 30};
    // Where the box lies against the point, each from -1 to 1: (0, 0) centres
    // it; y = -1 puts it above the point (its bottom edge on it), x = -1 to its
    // left. Box left = x - w·(1 - ax)/2, top = y - h·(1 - ay)/2.
    QPointF alignment{0, 0};
    // Identity across updates (widgets are kept by it).
    QString key;
    QString tooltip;
    std::optional<Qt::CursorShape> cursor;
    std::function<void()> onTap;

    std::shared_ptr<const MarkerContent> content;
    // A widget for interactive content, made once per key and kept while the
    // key stays; `updateWidget` hands a kept widget the new marker's data.
    std::function<QWidget*()> makeWidget;
    std::function<void(QWidget*)> updateWidget;
    // Extra room around the box for a widget that draws outside it.
    QMarginsF widgetOverflow;

    // The box in view coordinates for a position of the point.
    QRectF boxAt(const QPointF& position) const;
};

class MarkerLayer : public MapLayer {
    Q_OBJECT
public:
    explicit MarkerLayer(QList<Marker> markers = {}, QObject* parent = nullptr);
    ~MarkerLayer() override;

    const QList<Marker>& markers() const { return _markers; }
    void setMarkers(QList<Marker> markers);
    // Moves the markers, the same ones in the same order, to new points:
    // their drawings and widgets are kept and only the parts of the view
    // where a marker moved by a device pixel are repainted. A list of
    // another length is ignored.
    void setPoints(const QList<LatLng>& points);

    // The device pixel at which a marker with its point at `point` has its
    // image's corner, before rounding to the nearest one.
    static QPointF deviceCorner(const Marker& marker, const LatLng& point, const MapCamera& camera, qreal ratio);

    void paint(QPainter& painter, const MapFrame& frame) override;
    bool paintsInBands(const MapFrame&) const override { return true; }
    void mapEvent(const MapEvent& event) override;
    std::optional<MapHit> hitTest(const QPointF& position) const override;
    QList<QWidget*> layerWidgets() const override;

    // The widget of a keyed marker, if it has one.
    QWidget* widgetFor(const QString& key) const;
    // Times painted content was drawn into its cached image (for tests).
    int contentRenders() const { return _renders; }
    // Bytes taken by the kept images: one per content object in use.
    qsizetype cachedBytes() const;
    // Bytes taken by the painted runs kept beside those images for drawing.
    qsizetype spanBytes() const;

protected:
    void attached() override;
    void detached() override;

private:
    struct Cached {
        std::shared_ptr<const MarkerContent> content;
        qreal ratio = 0;
        QSizeF size;
        QImage image;
        QRect painted;  // the image's part that is not fully transparent
        MarkerSpans spans;
    };
    // The marker's content drawn at a pixel ratio, made again when its
    // content, size or ratio changed.
    const Cached& imageOf(const Marker& marker, qreal ratio);
    QString identityOf(int index) const;
    void syncWidgets();
    void placeWidgets();
    QPointF positionOf(int index, const MapCamera& camera) const;
    // True when the marker's kept image has paint at a view position within its box.
    bool drawnAt(const Marker& marker, const QRectF& box, const QPointF& position) const;

    // Every marker's box for a camera (painted in bands, a frame asks for
    // them once per band).
    const QList<QRectF>& boxesFor(const MapCamera& camera);

    // Where each painted marker lies on the device, to repaint only the
    // markers that moved by a device pixel or changed.
    struct Placed {
        QString identity;
        const MarkerContent* content = nullptr;
        QRect device;
    };
    QList<Placed> placedFor(const MapCamera& camera, qreal ratio) const;
    QRect deviceRect(int index, const MapCamera& camera, qreal ratio) const;
    static QPointF deviceCornerAt(const Marker& marker, const QPointF& position, qreal ratio);
    // Device parts outward to whole logical pixels, with a pixel to spare.
    static QRegion toLogical(const QRegion& device, qreal ratio);
    // The part of the view that changed since the markers were last placed,
    // or none when the whole layer must be painted again; `moved` when the
    // markers are those last placed, only at other points.
    std::optional<QRegion> changedArea(bool moved = false);

    QList<Marker> _markers;
    QList<QPointF> _world0;
    std::optional<MapCamera> _boxesCamera;
    QList<QRectF> _boxes;
    QList<Placed> _placed;
    std::optional<std::pair<MapCamera, qreal>> _placedFor;
    QHash<QString, QPointer<QWidget>> _widgets;
    QHash<const MarkerContent*, Cached> _cache;
    int _renders = 0;
};

}  // namespace korvelan
