/*
 * Lets the user draw a polygon over a map, by freehand stroke or corner by corner, and hands the
 * finished outline to the opener. Map input arrives as taps, drags and hovers in screen positions;
 * these become geographic vertices in _points, with _closed, _exit, _hover and _error as the rest
 * of the shared state. The handlers change that state and then call render, which rewrites
 * buttons, labels and map layers from it. Saving needs a closed outline of at least three
 * vertices, and goes either to the opener's onSave or through a confirmation question to finish.
 */
#include "application/app/place_pages/zone_editor_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "application/app/fleet/satellite_view.h"
#include "application/app/place_pages/place_map_backdrop.h"
#include "application/app/place_pages/place_map_pins.h"
#include "application/app/place_pages/zone_fleet_layer.h"
#include "application/app/trips/board/sheet_dialogs.h"
#include "application/components/line_icons.h"
#include "application/components/map_colours.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/mapview/vector_layers.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/plain_text_default.h"

namespace korvelan::places {

namespace {

using namespace theme::map::zones;

constexpr double kPinSize = 35;
constexpr double kFirstVertexSize = 18;
// Used both between chips in a row and between rows.
constexpr int kChipGap = 6;

// Takes the colour by value, so the shared theme constant passed in keeps its own alpha. The alpha
// runs from 0 (clear) to 1 (opaque).
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The mode is captured by value because the drawing function can run after this call has returned.
// The shapes are drawn in coordinates between about 2 and 22 on both axes, so a new icon should
// fill the same range.
QIcon modeIcon(ZoneDrawingMode mode) {
    return lineIcon(
        [mode](QPainter& p) {
            switch (mode) {
            case ZoneDrawingMode::Move: {
                // An open hand.
                QPainterPath hand;
                hand.moveTo(7, 13);
                hand.lineTo(7, 6.5);
                // Starting at 180 degrees and sweeping -180 goes clockwise from the left side over
                // the top to the right, which rounds a fingertip. The box at (7, 5), 3 wide,
                // begins its arc at (7, 6.5), just where the line before it ends, and leaves it at
                // (10, 6.5).
                hand.arcTo(QRectF(7, 5, 3, 3), 180, -180);
                hand.lineTo(10, 12);
                hand.moveTo(10, 6);
                hand.lineTo(10, 4.5);
                hand.arcTo(QRectF(10, 3, 3, 3), 180, -180);
                hand.lineTo(13, 12);
                hand.moveTo(13, 5.5);
                hand.arcTo(QRectF(13, 4, 3, 3), 180, -180);
                hand.lineTo(16, 12.5);
                hand.moveTo(16, 8);
                hand.arcTo(QRectF(16, 6.5, 3, 3), 180, -180);
                hand.lineTo(19, 15);
                hand.cubicTo(19, 19, 16.5, 21, 13.5, 21);
                hand.cubicTo(10, 21, 8.5, 19.5, 6.5, 16.5);
                hand.lineTo(4.5, 13.5);
                hand.cubicTo(4, 12.5, 5.5, 11.5, 6.5, 12.5);
                hand.lineTo(7, 13);
                p.drawPath(hand);
                break;
            }
            case ZoneDrawingMode::Freehand:
                // A pen.
                p.drawPolygon(QPolygonF(
                    {QPointF(4, 20), QPointF(5, 15.5), QPointF(15.5, 5), QPointF(19, 8.5), QPointF(8.5, 19)}));
                p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
                break;
            case ZoneDrawingMode::Lines:
                // A polyline through three corners.
                p.drawPolyline(QPolygonF({QPointF(4, 18), QPointF(9, 7), QPointF(15, 15), QPointF(20, 5)}));
                for (const QPointF corner : {QPointF(4, 18), QPointF(9, 7), QPointF(15, 15), QPointF(20, 5)})
                    p.drawEllipse(corner, 1.5, 1.5);
                break;
            case ZoneDrawingMode::Exit:
                // A door with an arrow going out.
                p.drawPolyline(QPolygonF({QPointF(11, 4), QPointF(5, 4), QPointF(5, 20), QPointF(11, 20)}));
                p.drawLine(QPointF(10, 12), QPointF(20, 12));
                p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
                break;
            }
        },
        theme::kInk);
}

QString modeLabel(ZoneDrawingMode mode) {
    switch (mode) {
    case ZoneDrawingMode::Move:
        return korvelan::tr("Mover mapa");
    case ZoneDrawingMode::Freehand:
        return korvelan::tr("Dibujar");
    case ZoneDrawingMode::Lines:
        return korvelan::tr("Líneas");
    case ZoneDrawingMode::Exit:
        return korvelan::tr("Marcar salida");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new mode lacks a label.
    return {};
}

// The name is the object name, not the text, which the caller sets later. The label has no parent
// until it is added to a layout.
QLabel* mutedLabel(const QString& name, qreal size) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(theme::font(size));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme::kInkMuted);
    label->setPalette(palette);
    return label;
}

}  // namespace

// The later initialisers read the member _options, since the parameter has been moved from by
// then; _options must therefore stay declared before _points, _closed and _exit. An initial
// outline of three or more points opens as closed, one of two points as an open line.
ZoneEditorPage::ZoneEditorPage(KorvelanApi& api, Navigator* navigator, ZoneEditorOptions options, QWidget* parent)
    : QWidget(parent),
      _navigator(navigator),
      _options(std::move(options)),
      _points(_options.initialPoints),
      _closed(_options.initialPoints.size() > 2),
      _exit(_options.initiallyExit) {
    theme::setUpPage(this, QStringLiteral("zone-editor-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("zone-editor"));
    QHBoxLayout* titleRow = titleBar.row;
    _title = titleBar.title;
    // One line, cut with an ellipsis by the label's own width.
    _title->setMinimumWidth(40);
    // The layout ignores the title's text width and gives it what the row has left, so a long
    // translation cannot widen the page. elideTitle then cuts the text to that width.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(new SatelliteViewButton);
    // The button exists only when the opener can delete. The click just calls the opener, and
    // closing the page is left to that callback.
    if (_options.onDelete) {
        auto* remove = new QToolButton;
        remove->setObjectName(QStringLiteral("zone-editor-delete"));
        remove->setIcon(deleteIcon());
        remove->setIconSize(QSize(22, 22));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        connect(remove, &QToolButton::clicked, this, [this] {
            if (_options.onDelete) _options.onDelete();
        });
        titleRow->addWidget(remove);
        UiStrings::localized(remove, [remove] {
            remove->setToolTip(korvelan::tr("Eliminar"));
            remove->setAccessibleName(korvelan::tr("Eliminar"));
        });
    }
    _save = new TextButton;
    _save->setObjectName(QStringLiteral("zone-editor-save"));
    connect(_save, &QPushButton::clicked, this, [this] { launch(save()); });
    titleRow->addWidget(_save);
    outer->addWidget(titleBar.bar);

    // Adding the header to the layout makes this page its parent, so it is destroyed with the
    // page.
    if (_options.header) outer->addWidget(_options.header);

    auto* top = new QWidget;
    auto* topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(16, 4, 16, 8);
    topColumn->setSpacing(8);
    _hint = mutedLabel(QStringLiteral("zone-editor-hint"), 13);
    topColumn->addWidget(_hint);
    _chips = new QWidget;
    _chips->setObjectName(QStringLiteral("zone-editor-modes"));
    // Chips are created in the order of modes(), and modeChip, render and the translation callback
    // pair the two lists by index. A change to one order must be made in both.
    for (ZoneDrawingMode mode : modes()) {
        auto* chip = new QPushButton(_chips);
        chip->setObjectName(QStringLiteral("zone-mode-%1").arg(static_cast<int>(mode)));
        chip->setCheckable(true);
        chip->setIcon(modeIcon(mode));
        chip->setIconSize(QSize(18, 18));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(theme::font(13, QFont::DemiBold));
        chip->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { border: 1px solid {cardBorder}; border-radius: 8px; padding: 6px 12px;"
                           " background: {surface}; color: {ink}; text-align: left; }"
                           "QPushButton:checked { background: {chosenFill}; border-color: {primary}; }"
                           "QPushButton:focus { border: 2px solid {primary}; }")));
        // A checkable button flips its own state when clicked. setMode ends in render, which sets
        // the checks again from _mode, so a click on the active chip does not leave it unchecked.
        connect(chip, &QPushButton::clicked, this, [this, mode] { setMode(mode); });
        _chipButtons << chip;
    }
    topColumn->addWidget(_chips);
    outer->addWidget(top);

    // The map: bottom to top the base map, the imagery, the other zones, the
    // edited zone, the trucks and the markers.
    MapOptions mapOptions;
    mapOptions.initialCenter = _options.initialCenter.value_or(_options.pin);
    mapOptions.initialZoom = _options.initialZoom.value_or(kDefaultZoom);
    mapOptions.maxZoom = kMaxZoom;
    // An existing outline is fitted into view only when the opener gave no centre of its own; a
    // given centre, for example a camera kept from before, wins.
    if (!_options.initialCenter && _options.initialPoints.size() > 2) {
        if (const std::optional<LatLngBounds> bounds = LatLngBounds::around(_options.initialPoints)) {
            mapOptions.initialFit = CameraFit{*bounds, QMarginsF(kFitPadding, kFitPadding, kFitPadding, kFitPadding),
                                              kDefaultZoom, std::nullopt};
        }
    }
    // Built without a parent; adding it to the outer layout below gives it one. The opener's clock
    // and timers replace the system ones when supplied.
    _map = new MapView(mapOptions, nullptr, _options.clock ? *_options.clock : systemClock(),
                       _options.timers ? *_options.timers : systemTimers());
    _map->setObjectName(QStringLiteral("zone-editor-map"));
    _backdrop = new PlaceMapBackdrop(*_map, _options.baseMap);
    QList<Polygon> others;
    for (const ZoneOverlayEntry& entry : _options.otherZones) {
        Polygon polygon;
        polygon.points = QVector<LatLng>(entry.points.begin(), entry.points.end());
        polygon.borderWidth = 2;
        // Zones that can be tapped get the stronger colour and fill, the others a fainter one.
        // Exit zones have a border but no fill, as the edited zone does when it is marked as an
        // exit.
        const QColor colour = entry.selectable ? kBlue : kBlueGrey;
        polygon.borderColor = colour;
        if (entry.role != QLatin1String("exit")) polygon.fillColor = withAlpha(colour, entry.selectable ? 0.16 : 0.08);
        others << polygon;
    }
    _otherLayer = new PolygonLayer(others);
    _map->addLayer(_otherLayer);
    _zoneLayer = new PolygonLayer;
    _map->addLayer(_zoneLayer);
    _lineLayer = new PolylineLayer;
    _map->addLayer(_lineLayer);
    // The callbacks below are stored in other objects, so they hold a guarded pointer that turns
    // null when the page is destroyed.
    QPointer<ZoneEditorPage> self(this);
    ZoneFleetEnvironment fleetEnvironment{
        _options.clock, _options.timers, _options.lifecycle,
        [self] { return self && (!self->_navigator || self->_navigator->isOnTop(self.data())); }};
    _trucks = new ZoneFleetLayer(api, *_map, std::move(fleetEnvironment), this);
    _trucks->setOnTruckTapped([self](const Json& row) {
        if (self) ZoneFleetLayer::showDetails(self, row, self->_navigator);
    });
    _markers = new MarkerLayer;
    _map->addLayer(_markers);
    // Zones are selected only while moving the map. In the drawing modes a tap belongs to the
    // outline.
    connect(_map, &MapView::tapped, this, [this](LatLng point, QPointF) {
        if (_mode == ZoneDrawingMode::Move) selectAt(point);
    });
    connect(_map, &MapView::cameraChanged, this, [this](const MapCamera& camera, bool) {
        if (_options.onCamera) _options.onCamera(camera);
    });
    // The stretch of 1 gives the map the height left over by the rows above and below it.
    outer->addWidget(_map, 1);

    auto* bottom = new QWidget;
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(16, 8, 16, 12);
    bottomColumn->setSpacing(6);
    _errorLabel = new QLabel;
    _errorLabel->setObjectName(QStringLiteral("zone-editor-error"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setFont(theme::font(13, QFont::DemiBold));
    _errorLabel->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    bottomColumn->addWidget(_errorLabel);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    _undo = new TextButton;
    _undo->setObjectName(QStringLiteral("zone-editor-undo"));
    connect(_undo, &QPushButton::clicked, this, [this] { undo(); });
    _clear = new TextButton;
    _clear->setObjectName(QStringLiteral("zone-editor-clear"));
    connect(_clear, &QPushButton::clicked, this, [this] { clear(); });
    // The emphasised action: filled, and greyed while it cannot close.
    _closeOutline = new QPushButton;
    _closeOutline->setObjectName(QStringLiteral("zone-editor-close-outline"));
    _closeOutline->setFont(theme::font(14, QFont::Bold));
    _closeOutline->setCursor(Qt::PointingHandCursor);
    _closeOutline->setStyleSheet(theme::withColours(QStringLiteral(
        "QPushButton { background: {primary}; color: {surface}; border: 2px solid {primary};"
        " border-radius: 10px; padding: 7px 14px; }"
        "QPushButton:hover { background: {primaryHover}; }"
        "QPushButton:focus { border-color: {ink}; }"
        "QPushButton:disabled { background: {busyFill}; color: {inkDisabled}; border-color: {busyFill}; }")));
    connect(_closeOutline, &QPushButton::clicked, this, [this] { closeOutline(); });
    actions->addWidget(_undo);
    actions->addWidget(_clear);
    actions->addStretch(1);
    actions->addWidget(_closeOutline);
    bottomColumn->addLayout(actions);
    _status = mutedLabel(QStringLiteral("zone-editor-status"), 13);
    bottomColumn->addWidget(_status);
    outer->addWidget(bottom);

    // Texts that depend on the language are set together here so that they can be set again. The
    // chips are laid out anew because their natural width follows their label, and render
    // refreshes the hint and the status. It needs the widgets and layers above to exist, so it
    // stays after them.
    UiStrings::localized(this, [this] {
        const QString title = korvelan::tr("Automatizar zona");
        // The tooltip carries the full title, as the visible one may be cut.
        _title->setToolTip(title);
        _save->setLabel(korvelan::tr("Guardar"));
        _undo->setLabel(korvelan::tr("Deshacer"));
        _clear->setLabel(korvelan::tr("Borrar"));
        setShownText(_closeOutline, korvelan::tr("Cerrar contorno"));
        const QList<ZoneDrawingMode> all = modes();
        for (int i = 0; i < _chipButtons.size(); ++i) setShownText(_chipButtons[i], modeLabel(all[i]));
        layOutChips();
        elideTitle();
        render();
    });
    applyMode();
}

ZoneEditorPage::~ZoneEditorPage() = default;

QList<ZoneDrawingMode> ZoneEditorPage::modes() const {
    QList<ZoneDrawingMode> all{ZoneDrawingMode::Move, ZoneDrawingMode::Freehand, ZoneDrawingMode::Lines};
    // Exit comes last, so leaving it out does not shift the index of the other modes.
    if (_options.allowExitMarking) all << ZoneDrawingMode::Exit;
    return all;
}

QString ZoneEditorPage::statusText() const {
    return _closed
               ? korvelan::tr("Zona cerrada · lista para guardar")
               : UiStrings::format(korvelan::tr("{0} puntos · contorno abierto"), {static_cast<int>(_points.size())});
}

QPushButton* ZoneEditorPage::saveButton() const { return _save; }
QPushButton* ZoneEditorPage::undoButton() const { return _undo; }
QPushButton* ZoneEditorPage::clearButton() const { return _clear; }
QPushButton* ZoneEditorPage::closeOutlineButton() const { return _closeOutline; }
// Returns null for a mode that is not offered, such as Exit when exit marking is not allowed.
QPushButton* ZoneEditorPage::modeChip(ZoneDrawingMode mode) const {
    const qsizetype index = modes().indexOf(mode);
    return index < 0 ? nullptr : _chipButtons[index];
}

// Compares a screen position with a vertex projected to the screen, so the tolerance is the same
// on screen at any zoom. A distance of exactly kNear does not count as near.
bool ZoneEditorPage::near(const QPointF& a, const LatLng& b) const {
    const QPointF projected = _map->camera().project(b);
    return std::hypot(projected.x() - a.x(), projected.y() - a.y()) < kNear;
}

// Only stores the text; the caller must call render for it to show or disappear.
void ZoneEditorPage::setError(std::optional<QString> error) { _error = std::move(error); }

// With three or more vertices, a tap near the first one closes the outline without adding a
// vertex, so the first point is not repeated at the end. Other taps go to addVertex. A closed
// outline ignores taps until undo or clear opens it.
void ZoneEditorPage::tapAt(const QPointF& position) {
    if (_closed) return;
    if (_points.size() > 2 && near(position, _points.front())) {
        _closed = true;
        _hover.reset();
        render();
        return;
    }
    addVertex(position);
}

void ZoneEditorPage::addVertex(const QPointF& position) {
    if (_closed) return;
    // Drops a position too close to the last vertex. This keeps a slow stroke or a double tap from
    // piling up vertices on one spot.
    if (!_points.isEmpty() && near(position, _points.back())) return;
    const LatLng point = _map->camera().unproject(position);
    if (_mode == ZoneDrawingMode::Freehand && _points.size() >= kFreehandThinAt) {
        // A fast stroke keeps every other vertex and the last one.
        ZonePoints thinned;
        thinned.reserve(_points.size() / 2 + 1);
        // With 6 vertices the loop keeps 0, 2 and 4, and the line below adds 5, giving 4. With 5
        // it keeps 0, 2 and 4, and the last is already among them, so nothing is added twice.
        for (qsizetype i = 0; i < _points.size(); i += 2) thinned << _points[i];
        if ((_points.size() - 1) % 2 != 0) thinned << _points.back();
        _points = std::move(thinned);
    }
    // At the limit the new point is dropped and the user is told to close the outline. Only
    // freehand strokes are thinned beforehand; corners placed by hand are never removed to make
    // room.
    if (_points.size() >= kMaxVertices) {
        setError(korvelan::tr("Cierra el contorno para guardar la zona."));
    } else {
        _points << point;
        setError(std::nullopt);
    }
    render();
}

// Freehand adds a vertex where the stroke begins. In the line modes a drag adds one only on an
// empty outline; otherwise the new line starts from the last vertex, wherever the finger went
// down.
void ZoneEditorPage::dragStart(const QPointF& position) {
    if (_mode == ZoneDrawingMode::Freehand || _points.isEmpty()) addVertex(position);
}

// Freehand stores vertices as the pointer moves. The line modes only move the guide line, and
// nothing is stored until the drag ends.
void ZoneEditorPage::dragUpdate(const QPointF& position) {
    if (_mode == ZoneDrawingMode::Freehand) {
        addVertex(position);
    } else if (!_closed) {
        _hover = position;
        render();
    }
}

void ZoneEditorPage::dragEnd(const QPointF&) {
    if ((_mode == ZoneDrawingMode::Lines || _mode == ZoneDrawingMode::Exit) && _hover) {
        // Copied because tapAt takes a reference and may reset _hover while it runs.
        const QPointF at = *_hover;
        tapAt(at);
        // tapAt clears the guide only when it closes the outline, and can return without drawing,
        // so the guide is removed and the page drawn again here.
        _hover.reset();
        render();
        return;
    }
    // A stroke that ends near its start closes itself. The first vertex is projected because near
    // expects a screen position on one side; three vertices are needed, so a short stroke stays
    // open.
    if (!_closed && _points.size() >= 3) {
        const QPointF first = _map->camera().project(_points.front());
        if (near(first, _points.back())) {
            _closed = true;
            _hover.reset();
        }
    }
    render();
}

void ZoneEditorPage::hoverAt(std::optional<QPointF> position) {
    if (_mode != ZoneDrawingMode::Lines && _mode != ZoneDrawingMode::Exit) return;
    // A closed outline has no guide line, but an empty position still passes so that a remaining
    // one can be cleared.
    if (_closed && position) return;
    _hover = position;
    render();
}

void ZoneEditorPage::selectAt(const LatLng& point) {
    if (!_options.onZoneTap) return;
    // Walked from the end, so where zones overlap the later entry wins: if entries 0 and 2 both
    // contain the point, 2 is reported. Zones that are not selectable are skipped and do not block
    // one beneath them.
    for (qsizetype i = _options.otherZones.size() - 1; i >= 0; --i) {
        const ZoneOverlayEntry& entry = _options.otherZones[i];
        if (!entry.selectable) continue;
        if (zoneContains(point, entry.points)) {
            _options.onZoneTap(entry);
            return;
        }
    }
}

// Choosing Exit marks the zone as an exit, and Freehand or Lines puts the mark back to its initial
// value. Move leaves it alone, so Exit followed by Move still saves an exit zone. The vertices are
// kept in all cases.
void ZoneEditorPage::setMode(ZoneDrawingMode mode) {
    _mode = mode;
    if (mode == ZoneDrawingMode::Exit) {
        _exit = true;
    } else if (mode != ZoneDrawingMode::Move) {
        _exit = _options.initiallyExit;
    }
    _hover.reset();
    applyMode();
}

// Matches the map's input to _mode. Moving removes the overlay and restores the gestures; drawing
// switches the gestures off, so that a drag draws instead of panning, and sends pointer events to
// the handlers above.
void ZoneEditorPage::applyMode() {
    if (_mode == ZoneDrawingMode::Move) {
        _map->setInputOverlay(std::nullopt);
        _map->setGestures(allMapGestures());
    } else {
        QPointer<ZoneEditorPage> self(this);
        MapInputOverlay overlay;
        overlay.onTap = [self](QPointF position, LatLng) {
            if (self) self->tapAt(position);
        };
        overlay.onDragStart = [self](QPointF position, LatLng) {
            if (self) self->dragStart(position);
        };
        overlay.onDragUpdate = [self](QPointF position, LatLng) {
            if (self) self->dragUpdate(position);
        };
        overlay.onDragEnd = [self](QPointF position, LatLng) {
            if (self) self->dragEnd(position);
        };
        overlay.onHover = [self](std::optional<QPointF> position) {
            if (self) self->hoverAt(position);
        };
        overlay.cursor = Qt::CrossCursor;
        _map->setGestures(MapGestures());
        _map->setInputOverlay(std::move(overlay));
    }
    render();
}

// Reopens a closed outline and removes its last vertex in one step: a closed zone of 5 vertices
// becomes an open line of 4.
void ZoneEditorPage::undo() {
    _closed = false;
    if (!_points.isEmpty()) _points.removeLast();
    _hover.reset();
    setError(std::nullopt);
    render();
}

// Removes the outline only; the mode and the exit mark stay as they are.
void ZoneEditorPage::clear() {
    _points.clear();
    _closed = false;
    _hover.reset();
    setError(std::nullopt);
    render();
}

// Adds no vertex: the polygon itself joins the last point to the first.
void ZoneEditorPage::closeOutline() {
    if (_points.size() < 3) return;
    _closed = true;
    _hover.reset();
    render();
}

// Checks the outline, then takes one of two ways. With onSave the opener does the writing and this
// page neither asks nor closes itself. Without it the user is asked first, and a yes passes the
// outline to finish.
QCoro::Task<> ZoneEditorPage::save() {
    if (_finished) co_return;
    if (!_closed || _points.size() < 3) {
        setError(korvelan::tr("Une los extremos para cerrar el contorno."));
        render();
        co_return;
    }
    // Checked only when the opener demands it; the same option makes render show the pin.
    if (_options.requirePin && !zoneContains(_options.pin, _points)) {
        setError(korvelan::tr("La zona debe incluir el pin de la empresa."));
        render();
        co_return;
    }
    // What the opener writes is the outline as it stood when "Guardar" was pressed.
    const ZonePoints points = _points;
    const bool exit = _exit;
    if (_options.onSave) {
        // Nothing of the page is used after this wait, so the callback may close the page while it
        // runs.
        QCoro::Task<> saving = _options.onSave(points, exit);
        co_await std::move(saving);
        co_return;
    }
    auto* ask = new QMessageBox(this);
    ask->setObjectName(QStringLiteral("zone-editor-confirm"));
    // The question deletes itself on closing, so after the wait only the answer is read, not the
    // dialog.
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setIcon(QMessageBox::NoIcon);
    ask->setWindowTitle(korvelan::tr("¿Marcar esta zona?"));
    setBoldHeading(*ask, korvelan::tr("¿Marcar esta zona?"));
    ask->setInformativeText(
        korvelan::tr("Se registrarán automáticamente las llegadas y salidas GPS de esta zona durante la jornada. "
                     "La ubicación se guardará al pulsar Guardar en el formulario."));
    QPushButton* review = ask->addButton(QString(), QMessageBox::RejectRole);
    setShownText(review, korvelan::tr("Revisar"));
    QPushButton* yes = ask->addButton(QString(), QMessageBox::AcceptRole);
    setShownText(yes, korvelan::tr("Sí, marcar zona"));
    yes->setObjectName(QStringLiteral("zone-editor-confirm-yes"));
    review->setObjectName(QStringLiteral("zone-editor-confirm-review"));
    // Enter marks the zone and Escape goes back to the outline.
    ask->setDefaultButton(yes);
    ask->setEscapeButton(review);
    if (_navigator) _navigator->pushOverlay(ask);
    QPointer<ZoneEditorPage> self(this);
    ask->open();
    QCoro::Task<DialogAnswer<bool>> answering =
        dialogAnswer(QPointer<QDialog>(ask), [ask, yes] { return ask->clickedButton() == yes; });
    const bool answeredYes = (co_await std::move(answering)).chosen;
    // Only "Sí, marcar zona" answers yes; "Revisar", Escape or closing leave the page as it was.
    if (!self || self->_finished || !answeredYes) co_return;
    self->finish(exit ? ZoneEditorResult(MarkedExitZone(points)) : ZoneEditorResult(points));
}

void ZoneEditorPage::finish(ZoneEditorResult result) {
    // Set before the callback, so a save started from then on returns at once. The opener receives
    // its result before the route is popped, and a page that is not on the navigator is not popped
    // at all.
    _finished = true;
    if (_options.onResult) _options.onResult(result);
    if (_navigator && _navigator->routeOf(this)) _navigator->popTo(_navigator->routeOf(this));
}

void ZoneEditorPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutChips();
    elideTitle();
}

// Starts from the full translated title rather than the label's text, which may already be cut and
// could not grow back. The floor of 40 equals the label's minimum width.
void ZoneEditorPage::elideTitle() {
    _title->setText(_title->fontMetrics().elidedText(korvelan::tr("Automatizar zona"), Qt::ElideRight,
                                                     std::max(40, _title->width())));
}

// Places the chips by hand, left to right with wrapping. A narrow page gets two equal columns: at
// a width of 320 a chip is (320 - 6) / 2 = 157, the second starts at 163 and ends exactly at 320,
// and the third wraps.
void ZoneEditorPage::layOutChips() {
    if (!_chips) return;
    // Before the chip area has a width, it is worked out from the page: 32 is the left and right
    // margin of 16 around it.
    const int width = _chips->width() > 0 ? _chips->width() : std::max(0, this->width() - 32);
    const bool narrow = this->width() < kNarrowWidth;
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (QPushButton* chip : _chipButtons) {
        const QSize natural = chip->sizeHint();
        const int chipWidth = narrow ? (width - kChipGap) / 2 : natural.width();
        // The test for x > 0 keeps a chip wider than the whole row at the start of its row instead
        // of leaving an empty row above it.
        if (x > 0 && x + chipWidth > width) {
            x = 0;
            y += rowHeight + kChipGap;
            rowHeight = 0;
        }
        chip->setGeometry(x, y, chipWidth, natural.height());
        x += chipWidth + kChipGap;
        rowHeight = std::max(rowHeight, natural.height());
    }
    // The chips are in no layout, so their container has no height of its own and must be given
    // one.
    _chips->setFixedHeight(y + rowHeight);
}

// Derives everything shown from the state and changes none of that state, so it can be called
// repeatedly. A handler that changes the state must call it afterwards, or the buttons and the map
// keep the old picture.
void ZoneEditorPage::render() {
    _save->setEnabled(_closed);
    const bool lines = _mode == ZoneDrawingMode::Lines || _mode == ZoneDrawingMode::Exit;
    setShownText(_hint, lines ? korvelan::tr("Toca cada esquina o arrastra una línea recta. Toca el primer punto "
                                             "para cerrar.")
                              : korvelan::tr("Rodea el edificio o recinto. Une los extremos: la zona cerrada se "
                                             "rellena de azul."));
    const QList<ZoneDrawingMode> all = modes();
    for (int i = 0; i < _chipButtons.size(); ++i) _chipButtons[i]->setChecked(all[i] == _mode);
    _errorLabel->setVisible(_error.has_value());
    if (_error) setShownText(_errorLabel, *_error);
    _undo->setEnabled(!_points.isEmpty());
    _closeOutline->setEnabled(_points.size() >= 3 && !_closed);
    setShownText(_status, statusText());

    const QVector<LatLng> vertices(_points.begin(), _points.end());
    QList<Polygon> zone;
    QList<Polyline> lineParts;
    if (_closed) {
        Polygon polygon;
        polygon.points = vertices;
        polygon.borderWidth = 3;
        polygon.borderColor = kBlue;
        if (!_exit) polygon.fillColor = withAlpha(kBlue, 0.25);
        zone << polygon;
    } else {
        // A single vertex makes no line; it shows only as the first-vertex marker below.
        if (_points.size() >= 2) {
            Polyline line;
            line.points = vertices;
            line.color = kBlue;
            line.width = 3;
            lineParts << line;
        }
        // _hover is a screen position, so it is converted with the present camera at each drawing.
        // The guide runs from the last vertex to the pointer.
        if (_hover && !_points.isEmpty()) {
            Polyline guide;
            guide.points = {_points.back(), _map->camera().unproject(*_hover)};
            guide.color = withAlpha(kBlue, 0.6);
            guide.width = 2;
            lineParts << guide;
        }
    }
    // Both layers are set even when their list is empty, which removes the open line once the
    // outline closes and the filled zone once it is reopened.
    _zoneLayer->setPolygons(zone);
    _lineLayer->setPolylines(lineParts);

    QList<Marker> markers;
    if (_options.requirePin) {
        markers << locationPinMarker(_options.pin, kPinSize, kPinRed, QSizeF(kPinSize, kPinSize),
                                     QStringLiteral("zone-pin"));
    }
    // The dot marks the vertex to tap for closing the outline, and shows where a drawing began
    // when there is only one point.
    if (!_points.isEmpty()) {
        Marker first;
        first.point = _points.front();
        first.size = QSizeF(kFirstVertexSize, kFirstVertexSize);
        first.key = QStringLiteral("zone-first-vertex");
        first.content = paintedContent([](QPainter& p, const QRectF& box) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue);
            p.drawEllipse(box);
            p.restore();
        });
        markers << first;
    }
    _markers->setMarkers(markers);
}

}  // namespace korvelan::places
