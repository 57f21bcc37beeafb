#pragma once
// The content of one truck's map marker: a dark round truck badge with a
// pointer below it, the plate on a white tag above it and, for the selected
// truck, an information card above the tag with the driver, the truck's state
// and three actions. Every part is placed from the height of the marker's box,
// so it keeps its place whatever box the caller chooses; the pointer's tip
// lies 29 px below the box's centre.
#include "platform/mapview/marker_layer.h"

#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QScrollArea;

namespace korvelan::fleet {

struct LiveTruckMarker {
    QString driverName;
    QString plate;
    QString statusLine;
    QString signalLine;
    std::optional<QString> presenceLine;
    std::optional<QString> trailerPlate;
    bool selected = false;
    std::function<void()> onTap;
    std::function<void()> onClose;
    std::function<void()> onDriver;
    std::function<void()> onShiftLog;
    std::function<void()> onZoneEvents;

    static constexpr double kBadge = 42;
    static constexpr QSizeF kTip{20, 12};
    static constexpr double kCardMinHeight = 80;
    static constexpr double kCardMaxHeight = 260;

    // Where the parts lie in a box of this size, in the box's own coordinates.
    struct Layout {
        QRectF badge;
        QRectF tip;
        std::optional<QRectF> plateTag;  // none for a blank plate
        // The card's edges and bottom, with the most height it may take.
        double cardLeft = 0, cardRight = 0, cardBottom = 0, cardMaxHeight = 0;
    };
    static Layout layout(const QSizeF& box, const QString& plate);

    // The map marker: a painted image with a tap for a truck at rest; for the
    // selected truck a widget that holds the card and its buttons.
    Marker marker(const LatLng& point, const QSizeF& size, const QPointF& alignment, const QString& key = {}) const;

    // The badge, pointer and plate tag, drawn into `box`.
    static void paintTruck(QPainter& painter, const QRectF& box, const QString& plate);
    // True when the status line says the truck is held in traffic.
    bool inTraffic() const;
};

// The selected truck: the truck as painted, with the card and its controls.
// Presses outside the drawn parts go on to the map below.
class LiveTruckMarkerWidget : public QWidget {
    Q_OBJECT
public:
    // `margins`: how far the widget reaches beyond the marker's box.
    LiveTruckMarkerWidget(LiveTruckMarker marker, QSizeF box, QMarginsF margins, QWidget* parent = nullptr);
    void setMarker(LiveTruckMarker marker, QSizeF box, QMarginsF margins);
    const LiveTruckMarker& marker() const { return _marker; }
    // The card in the widget's coordinates (empty while none is shown).
    QRect cardGeometry() const;
    // How far the marker's parts reach outside a box of this size.
    static QMarginsF overflowOf(const QSizeF& box);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuildCard();
    void placeCard();
    QRectF boxRect() const;
    bool onTruck(const QPointF& position) const;

    LiveTruckMarker _marker;
    QSizeF _box;
    QMarginsF _margins;
    QWidget* _card = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _content = nullptr;
    bool _pressedOnTruck = false;
};

}  // namespace korvelan::fleet
