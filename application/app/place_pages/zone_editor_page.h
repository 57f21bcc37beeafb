#pragma once
// ZoneEditorPage ("Automatizar zona"): a zone drawn or corrected over the
// pale base map with the fleet's trucks live on it. In "Mover mapa" the map
// moves and a tap picks another zone; "Dibujar" traces the outline under the
// pointer, "Líneas" and "Marcar salida" add a corner per tap or per straight
// drag. The page writes nothing itself: it hands the closed outline back to
// its opener after a confirmation, or calls the opener's own save.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/app/place_pages/zone_geometry.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/mapview/map_camera.h"

class QLabel;
class QPushButton;

namespace korvelan {
class KorvelanApi;
class Lifecycle;
class MapLayer;
class MapView;
class MarkerLayer;
class Navigator;
class PolygonLayer;
class PolylineLayer;
class TextButton;
}  // namespace korvelan

namespace korvelan::places {

class PlaceMapBackdrop;
class ZoneFleetLayer;

enum class ZoneDrawingMode { Move, Freehand, Lines, Exit };

// Another zone drawn under the edited one; handed back whole when tapped.
struct ZoneOverlayEntry {
    ZonePoints points;
    // The automation role of the zone's place: "exit" draws it unfilled.
    QString role;
    // False: drawn greyed and never offered for selection.
    bool selectable = true;
    // The opener's own keys.
    Json data;
};

struct ZoneEditorOptions {
    LatLng pin;
    std::optional<LatLng> initialCenter;
    std::optional<double> initialZoom;
    std::function<void(const MapCamera&)> onCamera;
    // Shown above the hint; the page owns it from now on.
    QWidget* header = nullptr;
    // Adds the "Eliminar" action.
    std::function<void()> onDelete;
    // Replaces the confirmation and the return: called with a copy of the
    // outline as it was when "Guardar" was pressed, and awaited.
    std::function<QCoro::Task<>(ZonePoints points, bool exit)> onSave;
    QList<ZoneOverlayEntry> otherZones;
    std::function<void(const ZoneOverlayEntry&)> onZoneTap;
    ZonePoints initialPoints;
    bool requirePin = false;
    bool allowExitMarking = false;
    bool initiallyExit = false;
    // The page's result when there is no `onSave`: the confirmed outline;
    // never called when the page is left otherwise.
    std::function<void(const ZoneEditorResult&)> onResult;
    // Makes the map's base layer; none leaves the plain background.
    std::function<MapLayer*()> baseMap;
    Clock* clock = nullptr;
    TimerSource* timers = nullptr;
    Lifecycle* lifecycle = nullptr;
};

class ZoneEditorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxVertices = 512;
    static constexpr int kFreehandThinAt = 256;
    // Logical pixels under which two points on the screen are "near".
    static constexpr double kNear = 4;
    static constexpr double kDefaultZoom = 18;
    static constexpr double kMaxZoom = 20;
    static constexpr double kFitPadding = 35;
    static constexpr int kNarrowWidth = 600;

    ZoneEditorPage(KorvelanApi& api, Navigator* navigator, ZoneEditorOptions options, QWidget* parent = nullptr);
    ~ZoneEditorPage() override;

    const ZonePoints& points() const { return _points; }
    ZoneDrawingMode mode() const { return _mode; }
    bool closed() const { return _closed; }
    bool exitZone() const { return _exit; }
    const std::optional<QString>& error() const { return _error; }
    std::optional<QPointF> hover() const { return _hover; }
    QList<ZoneDrawingMode> modes() const;
    QString statusText() const;
    MapView* map() const { return _map; }
    ZoneFleetLayer* trucks() const { return _trucks; }
    QPushButton* saveButton() const;
    QPushButton* undoButton() const;
    QPushButton* clearButton() const;
    QPushButton* closeOutlineButton() const;
    QPushButton* modeChip(ZoneDrawingMode mode) const;

    // Input on the map, in view coordinates (the drawing layer's events).
    void tapAt(const QPointF& position);
    void dragStart(const QPointF& position);
    void dragUpdate(const QPointF& position);
    void dragEnd(const QPointF& position);
    void hoverAt(std::optional<QPointF> position);
    // A tap in the "Mover mapa" mode, at a coordinate.
    void selectAt(const LatLng& point);

    void setMode(ZoneDrawingMode mode);
    void undo();
    void clear();
    void closeOutline();
    // "Guardar": refused with an error text, confirmed in a dialog, or handed
    // to the opener's save.
    QCoro::Task<> save();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void addVertex(const QPointF& position);
    bool near(const QPointF& a, const LatLng& b) const;
    void setError(std::optional<QString> error);
    void finish(ZoneEditorResult result);
    void applyMode();
    void layOutChips();
    void elideTitle();
    void render();

    QPointer<Navigator> _navigator;
    ZoneEditorOptions _options;
    ZonePoints _points;
    ZoneDrawingMode _mode = ZoneDrawingMode::Move;
    bool _closed = false;
    bool _exit = false;
    bool _finished = false;
    std::optional<QString> _error;
    std::optional<QPointF> _hover;

    QLabel* _title = nullptr;
    TextButton* _save = nullptr;
    QLabel* _hint = nullptr;
    QWidget* _chips = nullptr;
    QList<QPushButton*> _chipButtons;
    MapView* _map = nullptr;
    PlaceMapBackdrop* _backdrop = nullptr;
    PolygonLayer* _otherLayer = nullptr;
    PolygonLayer* _zoneLayer = nullptr;
    PolylineLayer* _lineLayer = nullptr;
    ZoneFleetLayer* _trucks = nullptr;
    MarkerLayer* _markers = nullptr;
    QLabel* _errorLabel = nullptr;
    TextButton* _undo = nullptr;
    TextButton* _clear = nullptr;
    QPushButton* _closeOutline = nullptr;
    QLabel* _status = nullptr;
    PageScope _scope;
};

}  // namespace korvelan::places
