/*
 * Builds the fleet map screen: a map with layers for trucks, stops, places and the searched point,
 * and cards and controls laid over it. The constructor creates them once; after that, a change
 * signal from the state runs refresh, which makes the marker lists and texts anew. Input goes the
 * other way: taps, searches and camera moves are passed to the state, the host's callbacks or the
 * page's actions, and the screen follows when the state reports a change. The header and the
 * counts are held by the page itself, and setting them refreshes only the overlays.
 */
#include "application/app/fleet/fleet_page.h"
#include "application/components/incident_pulse_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <unordered_set>

#include "application/api/api_path.h"
#include "application/app/fleet/fleet_display_controls.h"
#include "application/app/fleet/geodesic_distance.h"
#include "application/app/fleet/live_truck_marker.h"
#include "application/app/fleet/pin_layer.h"
#include "application/app/fleet/recorded_traffic_waits.h"
#include "application/app/fleet/roadside_labels.h"
#include "application/app/fleet/roadside_trailer_layer.h"
#include "application/app/fleet/route_map.h"
#include "application/app/fleet/truck_map_fix.h"
#include "application/app/places/place_record.h"
#include "application/components/activity_badge.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/map_colours.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/fleet_vehicle.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan::fleet {

namespace fleet = records::fleet;

namespace {

// A location drop with a plus beside it.
QIcon addPlaceIcon() {
    return lineIcon(
        [](QPainter& p) {
            QPainterPath drop;
            drop.moveTo(9, 21);
            drop.cubicTo(4, 15, 3, 12, 3, 9);
            // The arc starts where the curve ended, at (3, 9), and runs clockwise over the top of
            // the circle round (9, 9) to (15, 9), so the outline stays in one piece.
            drop.arcTo(QRectF(3, 3, 12, 12), 180, -180);
            drop.cubicTo(15, 12, 14, 15, 9, 21);
            p.drawPath(drop);
            p.drawEllipse(QPointF(9, 9), 2, 2);
            p.drawLine(QPointF(19, 3), QPointF(19, 9));
            p.drawLine(QPointF(16, 6), QPointF(22, 6));
        },
        theme::kOnAccent);
}

// The tops are counted from the lower edge of the header, which belowHeader adds; the bottoms are
// counted from the lower edge of the map.
constexpr int kModeBarTop = 12;
constexpr int kNoticeTop = 78;
constexpr int kErrorTop = 73;
constexpr int kResultsBottom = 153;
constexpr int kResultsMaxHeight = 210;
constexpr int kDockBottom = 10;
constexpr int kSideMargin = 12;
constexpr int kPanelMaxWidth = 560;
// A company place nearer than this to the searched point replaces the point's own marker.
constexpr double kHiddenPointMetres = 10;

// A dark rounded panel over the map.
class Panel : public QWidget {
public:
    explicit Panel(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 16, 16);
        painter.fillPath(path, theme::fleet::kPanel);
    }
};

// The vertical part reduces to -2k / h, with k for kTipBelowCentre and h for the box height. If k
// were 30 and h 120, it would be 1 - 180 / 120 = -0.5. Counted in half heights of the box that is
// k again, so a plain and a selected box give the same distance. The height must not be zero.
QPointF alignmentFor(const QSizeF& box) {
    return {0, 1 - (box.height() + 2 * FleetPage::kTipBelowCentre) / box.height()};
}

// A text the record does not give comes back as an empty string, so callers can compare or show it
// without a check.
QString text(const Json& record, const char* key) {
    return QString::fromStdString(records::readOptionalText(record, key).value_or(""));
}

// The blue location pin of a searched point.
void paintSearchPoint(QPainter& painter, const QRectF& box) {
    painter.setRenderHint(QPainter::Antialiasing);
    const double size = 42;
    const QRectF icon(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    QPainterPath pin;
    // With a size of 42 the head gets a radius of 12.6, and the dot drawn in it a radius of about
    // 5.
    const double r = size * 0.3;
    const QPointF head(icon.center().x(), icon.top() + r + 3);
    pin.addEllipse(head, r, r);
    QPainterPath tip;
    tip.moveTo(head.x() - r * 0.8, head.y() + r * 0.6);
    tip.lineTo(head.x(), icon.bottom() - 3);
    tip.lineTo(head.x() + r * 0.8, head.y() + r * 0.6);
    tip.closeSubpath();
    // United instead of added to one path: under the default odd-even rule the overlap of circle
    // and triangle would stay unfilled.
    painter.fillPath(pin.united(tip), theme::fleet::kSearchPoint);
    painter.setBrush(theme::kSurface);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(head, r * 0.4, r * 0.4);
}

}  // namespace

FleetPage::FleetPage(FleetState& state, FleetPageActions actions, Clock& clock, TimerSource& timers,
                     Lifecycle& lifecycle, QWidget* parent)
    : QWidget(parent), _state(state), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("fleet-page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    MapOptions options;
    // The map opens at the centre and zoom the state holds; the cameraChanged handler below
    // reports the moves back to the state.
    options.initialCenter = state.cameraCenter();
    options.initialZoom = state.cameraZoom();
    options.minZoom = 3;
    options.maxZoom = 19;
    _map = new MapView(options, this, clock, timers);
    _map->setObjectName(QStringLiteral("fleet-map"));
    _map->setController(&state.mapController());
    layout->addWidget(_map);

    _trucks = new SmoothTruckLayer(*_map, clock, timers, lifecycle, this);
    _trucks->setShowRoadLayer(true);
    _waits = new RecordedTrafficWaits();
    _blackStops = new MarkerLayer();
    _places = new MarkerLayer();
    // These three are handed to the truck layer and not added to the map here, unlike the parked
    // vehicles and the searched point that follow.
    _trucks->setChildren({_waits, _blackStops, _places});
    _parked = new MarkerLayer();
    _map->addLayer(_parked);
    _searchMarker = new MarkerLayer();
    _map->addLayer(_searchMarker);

    connect(_map, &MapView::tapped, this, [this](LatLng point, QPointF) { _state.mapTapped(point); });
    // A long press creates a company place there, for those who may.
    connect(_map, &MapView::longPressed, this, [this](LatLng point, QPointF) {
        // An unset canCreatePins counts as a no, and without createPin the press does nothing. The
        // right is asked at each press, not once when the page is built.
        FleetHost& host = _state.host();
        if (host.canCreatePins && host.canCreatePins() && host.createPin) host.createPin(point);
    });
    connect(_map, &MapView::cameraChanged, this, [this](const MapCamera& camera, bool hasGesture) {
        _state.cameraMoved(camera.center(), camera.zoom(), hasGesture);
        _state.viewBounds(camera.visibleBounds());
    });
    connect(_map, &MapView::mapReady, this, [this] { _state.mapBecameReady(_map->camera().visibleBounds()); });
    connect(&_state, &FleetState::changed, this, &FleetPage::refresh);

    // Must come before the first refresh, which writes into these widgets without checking that
    // they exist.
    buildOverlays();
    refresh();
}

FleetPage::~FleetPage() = default;

void FleetPage::followRoute(Navigator& navigator) { _trucks->followRoute(navigator, this); }

void FleetPage::addBaseLayer(MapLayer* layer) {
    if (!layer) return;
    // _baseLayers is the number of base layers added so far. The first goes in at index 0 and the
    // second at 1, so each lies over the earlier ones and still under the markers.
    _map->insertLayer(_baseLayers++, layer);
}

void FleetPage::addLayer(MapLayer* layer) {
    if (layer) _map->addLayer(layer);
}

// The control goes into the slot above the places button, in the panel that buildOverlays made.
void FleetPage::addControl(QWidget* control) { _controls->setSatelliteSwitch(control); }

// Swaps the header, or takes it away when given null. The height of the header shifts the cards
// under it, so the mode bar is added again to be laid out anew, and refreshOverlays does the same
// for an error card that is showing.
void FleetPage::setHeader(QWidget* header) {
    if (header == _header) return;
    if (_header) _map->removeOverlay(_header);
    _header = header;
    if (header) {
        // Pinned at the left, top and right with the bottom left open, so the header spans the map
        // at its own height.
        _map->addOverlay(header, MapView::anchored(0, 0, 0, std::nullopt));
        header->show();
    }
    // The cards below it move with it.
    _map->addOverlay(_modeBar, _modeBarPlacement);
    refreshOverlays();
}

// Adds the height of the header to a distance from the top. A header with a hint of 56 and a
// minimum height of 64 moves a top of 12 to 76; without a header it stays 12. A widget without a
// valid hint reports -1, so the minimum height wins.
int FleetPage::belowHeader(int top) const {
    // A header of fixed height may give no size hint.
    return top + (_header ? std::max(_header->sizeHint().height(), _header->minimumHeight()) : 0);
}

// No marker depends on the counts, so the layers are left alone.
void FleetPage::setCounts(FleetPageCounts counts) {
    _counts = counts;
    refreshOverlays();
}

// Creates each card and control once and hands it to the map. The error card, the mode bar and the
// results keep their placement in a member because they are laid out again later; the notice and
// the dock are placed only here.
void FleetPage::buildOverlays() {
    const QString panelText = QStringLiteral("color: %1;").arg(theme::fleet::kOnPanel.name());

    _pendingNotice = new QLabel(korvelan::tr("Posiciones pendientes de confirmar en carretera"));
    _pendingNotice->setObjectName(QStringLiteral("fleet-pending-notice"));
    // A tap or drag that starts on the notice goes to what lies under it.
    _pendingNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
    _pendingNotice->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; "
                                                 "padding: 4px 10px; font-size: 11px; }")
                                      .arg(theme::kSurface.name(), theme::kInk.name()));
    _map->addOverlay(_pendingNotice, [this](const QSize& size, const QSize& hint) {
        // Centred at the width it asks for: on a map 800 wide, a notice 300 wide starts at 250.
        // Its top lies 78 + 40 = 118 below the header.
        return QRect((size.width() - hint.width()) / 2, belowHeader(kNoticeTop + 40), hint.width(), hint.height());
    });

    _errorCard = new QLabel();
    _errorCard->setObjectName(QStringLiteral("fleet-error-card"));
    _errorCard->setWordWrap(true);
    _errorCard->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; "
                                             "padding: 8px 12px; }")
                                  .arg(theme::kSurface.name(), theme::kError.name()));
    // The anchor is made anew at each layout, since belowHeader depends on the header of that
    // moment. One made here once would keep the height of the header the page had at the start,
    // which is none.
    _errorPlacement = [this](const QSize& size, const QSize& hint) {
        return MapView::anchored(kSideMargin, belowHeader(kErrorTop), kSideMargin, std::nullopt, kPanelMaxWidth)(size,
                                                                                                                 hint);
    };
    _map->addOverlay(_errorCard, _errorPlacement);

    // The mode bar: five equal parts, the map itself the current one.
    auto* bar = new Panel();
    bar->setObjectName(QStringLiteral("fleet-mode-bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(4);
    // Adds one button to the bar and returns it, so that a caller can restyle or keep it. An empty
    // onTap gives a button that does nothing when clicked.
    auto mode = [&](const QString& label, const QString& name, std::function<void()> onTap) {
        auto* button = new QToolButton(bar);
        button->setObjectName(name);
        button->setText(label);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        button->setMinimumHeight(40);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setStyleSheet(QStringLiteral("QToolButton { %1 border: none; border-radius: 10px; padding: 4px 8px; "
                                             "font-weight: 600; } QToolButton:focus { border: 2px solid %2; }")
                                  .arg(panelText, theme::kAccentFocusRing.name(QColor::HexArgb)));
        connect(button, &QToolButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap) onTap();
        });
        row->addWidget(button, 1);
        return button;
    };
    QToolButton* routes = mode(korvelan::tr("Rutas"), QStringLiteral("fleet-mode-routes"), {});
    // A new style sheet replaces the one set by mode completely, so the shared rules and the focus
    // ring are repeated here next to the gradient.
    routes->setStyleSheet(
        QStringLiteral("QToolButton { %1 border: none; border-radius: 10px; padding: 4px 8px; font-weight: 600; "
                       "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %2, stop:1 %3); }"
                       " QToolButton:focus { border: 2px solid %4; }")
            .arg(panelText, theme::fleet::kModeStart.name(), theme::fleet::kModeEnd.name(),
                 theme::kAccentFocusRing.name(QColor::HexArgb)));
    mode(korvelan::tr("Camión"), QStringLiteral("fleet-mode-trucks"),
         [this] { launch(_state.openVehicleDirectory()); });
    mode(korvelan::tr("Depósitos"), QStringLiteral("fleet-mode-deposits"), [this] {
        if (_actions.openDeposits) _actions.openDeposits();
    });
    // Kept in a member because refreshOverlays recolours it while offers are waiting.
    _extras = mode(korvelan::tr("Extras"), QStringLiteral("fleet-mode-extras"), [this] {
        if (_actions.openOffers) _actions.openOffers();
    });
    // Not made with mode: this part has a badge, an icon and a caption under it, so it gets a cell
    // of its own, with the same stretch of 1 as the buttons.
    auto* incidents = new QToolButton(bar);
    incidents->setObjectName(QStringLiteral("fleet-mode-incidents"));
    // The triangle breathes while the company has incidents nobody opened.
    incidents->setFixedSize(32, 32);
    auto* incidentLayout = new QHBoxLayout(incidents);
    incidentLayout->setContentsMargins(4, 4, 4, 4);
    _incidentPulse = new IncidentPulseIcon(false, 24, incidents);
    // Presses on the icon go to the button under it. The button is 32 wide, and margins of 4 on
    // both sides leave just the 24 of the icon.
    _incidentPulse->setAttribute(Qt::WA_TransparentForMouseEvents);
    incidentLayout->addWidget(_incidentPulse);
    incidents->setAutoRaise(true);
    incidents->setFocusPolicy(Qt::StrongFocus);
    incidents->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; }"
                                            " QToolButton:focus { border: 2px solid %1; }")
                                 .arg(theme::kAccentFocusRing.name(QColor::HexArgb)));
    connect(incidents, &QToolButton::clicked, this, [this] {
        if (_actions.openIncidents) _actions.openIncidents();
    });
    auto* incidentCell = new QWidget(bar);
    auto* incidentColumn = new QVBoxLayout(incidentCell);
    incidentColumn->setContentsMargins(0, 0, 0, 0);
    incidentColumn->setSpacing(0);
    _incidents = new ActivityBadge(0, incidents, QStringLiteral("incidencias sin ver"), incidentCell);
    incidentColumn->addWidget(_incidents, 0, Qt::AlignHCenter);
    auto* caption = new QLabel(korvelan::tr("Incidencias"), incidentCell);
    caption->setAlignment(Qt::AlignHCenter);
    caption->setStyleSheet(panelText + QStringLiteral(" font-size: 11px;"));
    incidentColumn->addWidget(caption);
    incidentCell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(incidentCell, 1);
    _modeBar = bar;
    _modeBarPlacement = [this](const QSize& size, const QSize& hint) {
        return MapView::anchored(kSideMargin, belowHeader(kModeBarTop), kSideMargin, std::nullopt, kPanelMaxWidth)(
            size, hint);
    };
    _map->addOverlay(bar, _modeBarPlacement);

    // The search results.
    _results = new QWidget();
    _results->setObjectName(QStringLiteral("fleet-search-results"));
    _results->setAutoFillBackground(true);
    _results->setStyleSheet(
        QStringLiteral("#fleet-search-results { background: %1; border-radius: 12px; }").arg(theme::kSurface.name()));
    // A longer list scrolls inside the card instead of covering more of the map.
    _results->setMaximumHeight(kResultsMaxHeight);
    auto* column = new QVBoxLayout(_results);
    column->setContentsMargins(10, 8, 10, 8);
    _resultBusy = new QProgressBar(_results);
    // An empty range turns the bar into a busy indicator that shows no progress value.
    _resultBusy->setRange(0, 0);
    _resultBusy->setTextVisible(false);
    _resultBusy->setMaximumHeight(4);
    column->addWidget(_resultBusy);
    _resultMessage = new QLabel(_results);
    _resultMessage->setWordWrap(true);
    column->addWidget(_resultMessage);
    _resultList = new QListWidget(_results);
    _resultList->setObjectName(QStringLiteral("fleet-search-result-list"));
    _resultList->setFrameShape(QFrame::NoFrame);
    column->addWidget(_resultList, 1);
    connect(_resultList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // Rows and search results share their index because refreshOverlays adds one item for each
        // result, in order.
        const int index = _resultList->row(item);
        const Json& results = _state.searchResults();
        if (index < 0 || index >= int(results.size())) return;
        // Copied, because the calls below may replace the search results, and a reference into
        // them would then dangle.
        const Json chosen = results[std::size_t(index)];
        _search->clearFocus();
        _state.chooseSearchResult(chosen);
    });
    // A single click chooses a result too, through the same handler.
    connect(_resultList, &QListWidget::itemClicked, _resultList, &QListWidget::itemActivated);
    _resultCredit = new QLabel(_results);
    _resultCredit->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(theme::kInkMuted.name()));
    column->addWidget(_resultCredit);
    _resultsPlacement = MapView::anchored(kSideMargin, std::nullopt, kSideMargin, kResultsBottom, kPanelMaxWidth);
    _map->addOverlay(_results, _resultsPlacement);

    // The dock: the search field and the display controls.
    auto* dock = new Panel();
    dock->setObjectName(QStringLiteral("fleet-search-dock"));
    auto* dockRow = new QHBoxLayout(dock);
    dockRow->setContentsMargins(12, 10, 10, 10);
    dockRow->setSpacing(10);
    _search = new QLineEdit(dock);
    _search->setObjectName(QStringLiteral("fleet-search-field"));
    _search->setPlaceholderText(korvelan::tr("Calle, número, localidad o matrícula"));
    _search->setMaxLength(200);
    _search->setClearButtonEnabled(true);
    _search->setMinimumHeight(40);
    _search->addAction(lineIcon(
                           [](QPainter& p) {
                               p.drawEllipse(QPointF(10, 10), 6, 6);
                               p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
                           },
                           theme::kInkMuted),
                       QLineEdit::LeadingPosition);
    // Set before textChanged is connected, so that restoring the text does not start a search.
    _search->setText(_state.searchText());
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& value) { _state.searchFleet(value); });
    auto* dockColumn = new QVBoxLayout;
    dockColumn->setSpacing(8);
    // The click only flips the state's placing flag, so a second click ends the placing. The label
    // is left empty here, since refreshOverlays sets it from that flag.
    _addPlace = new GradientButton(
        QString(), [this] { _state.setPlacingLocation(!_state.placingLocation()); }, addPlaceIcon(), true, dock);
    _addPlace->setObjectName(QStringLiteral("fleet-add-place"));
    dockColumn->addWidget(_addPlace);
    dockColumn->addWidget(_search);
    dockRow->addLayout(dockColumn, 1);
    // The panel gets the flag as it is now and a callback that flips it in the state;
    // refreshOverlays later hands the new value back to the panel.
    _controls =
        new FleetDisplayControls(_state.showCompanies(), [this] { _state.setShowCompanies(!_state.showCompanies()); });
    dockRow->addWidget(_controls, 0, Qt::AlignVCenter);
    // The map of the trailers left at the roadside, a page of its own.
    _roadside = new QToolButton(dock);
    _roadside->setObjectName(QStringLiteral("fleet-roadside-trailers"));
    _roadside->setIcon(
        lineIcon([](QPainter& p) { paintRoadsideTrailerIcon(p, QRectF(1, 1, 22, 22), theme::fleet::kOnPanel); },
                 theme::fleet::kOnPanel));
    _roadside->setIconSize(QSize(24, 24));
    _roadside->setMinimumSize(40, 40);
    _roadside->setFocusPolicy(Qt::StrongFocus);
    _roadside->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border: none; border-radius: 10px; }"
                       " QToolButton:focus { border: 2px solid %2; }")
            .arg(theme::fleet::kPanelRaised.name(), theme::kAccentFocusRing.name(QColor::HexArgb)));
    connect(_roadside, &QToolButton::clicked, this, [this] {
        if (_actions.openRoadsideTrailers) _actions.openRoadsideTrailers();
    });
    // Decided once, from the actions given to the constructor: with no page to open, the button
    // stays hidden.
    _roadside->setVisible(static_cast<bool>(_actions.openRoadsideTrailers));
    dockRow->addWidget(_roadside, 0, Qt::AlignVCenter);
    _dock = dock;
    _map->addOverlay(dock, MapView::anchored(kSideMargin, std::nullopt, kSideMargin, kDockBottom, kPanelMaxWidth));
}

// A role other than dock or waiting, an unknown one too, reads as being on the premises. None
// means no presence was given, and lets liveTruckSample look for a parking presence instead.
std::optional<QString> FleetPage::facilityLabel(const Json* presence) {
    if (!presence) return std::nullopt;
    const std::string role = records::presence::role(*presence);
    const QString company = QString::fromStdString(records::presence::companyName(*presence));
    if (role == "dock") return korvelan::tr("En muelle · {0}", {company});
    if (role == "waiting") return korvelan::tr("En parking · {0}", {company});
    return korvelan::tr("En recinto · {0}", {company});
}

// A stale signal is answered first, so that neither an old speed nor an old traffic state is shown
// as current. For a truck in traffic with a speed of 12, the Spanish text is "En atasco · ≈ 12
// km/h".
QString FleetPage::liveTruckLabel(const Json& row) {
    const Json& motion = fleet::motion(row);
    if (records::motion::stale(motion)) return korvelan::tr("Señal sin actualizar");
    const QString prefix = records::motion::inTraffic(motion) ? korvelan::tr("En atasco · ") : QString();
    // Missing and null count as no speed. A text is taken as it stands, because dump would put
    // quotes round it; a number is printed as JSON writes it.
    const auto speed = motion.find("speed_kmh");
    if (speed == motion.end() || speed->is_null()) return prefix + korvelan::tr("Velocidad no disponible");
    // The speed as the service sends it.
    const QString value =
        speed->is_string() ? QString::fromStdString(speed->get<std::string>()) : QString::fromStdString(speed->dump());
    return prefix + korvelan::tr("≈ {0} km/h", {value});
}

// Turns one fleet row into what the truck layer needs: the fix, the marker with its texts and
// callbacks, and the trail already in the cache. A row without a fix gives none, and
// refreshMarkers leaves it out.
std::optional<TruckMarkerSample> FleetPage::liveTruckSample(const Json& row) const {
    const std::optional<TruckMapFix> fix = TruckMapFix::fromRow(row);
    if (!fix) return std::nullopt;
    const QString shift = QString::fromStdString(fleet::shiftId(row));
    // Compared by shift id and not by the whole row, so the truck stays selected when a newer row
    // with other values replaces the old one.
    const bool selected =
        _state.selectedTruck() && QString::fromStdString(fleet::shiftId(*_state.selectedTruck())) == shift;

    LiveTruckMarker marker;
    marker.driverName = QString::fromStdString(fleet::driverName(row));
    marker.plate = QString::fromStdString(fleet::plate(row));
    if (const std::optional<std::string> trailer = fleet::trailerPlate(row))
        marker.trailerPlate = QString::fromStdString(*trailer);
    marker.statusLine = liveTruckLabel(row);
    const Json& motion = fleet::motion(row);
    const Json* road = records::readObject(motion, "road_position");
    // The road position's time is used only if it can be read as a time. Otherwise the time of the
    // last recorded position takes its place, and an empty value if that is missing too.
    // signalTime gets the raw value in each case.
    Json at = road && road->contains("at") ? (*road)["at"] : Json();
    if (!records::readTime(road ? *road : Json::object(), "at")) {
        const Json* last = records::readObject(row, "last_position");
        at = last && last->contains("recorded_at") ? (*last)["recorded_at"] : Json();
    }
    marker.signalLine = korvelan::tr("Última señal {0}", {_state.signalTime(at)});
    // A facility goes before a parking: the marker has a single presence line, and the parking is
    // looked up only when there is no facility.
    if (const std::optional<QString> facility = facilityLabel(fleet::facilityPresence(row))) {
        marker.presenceLine = facility;
    } else {
        const Json* parking = fleet::parkingPresence(row);
        marker.presenceLine = parking ? UiStrings::parkingPresence(*parking) : QString();
    }
    marker.selected = selected;
    // The callbacks travel with the marker and may be called after the page is gone; the pointer
    // is then null and they do nothing. The cast is needed because this method is const while the
    // callbacks change the selection.
    QPointer<FleetPage> self(const_cast<FleetPage*>(this));
    // The marker is copied with every frame of its glide: the row is shared,
    // not copied with it.
    marker.onTap = [self, row = std::make_shared<const Json>(row), selected] {
        if (!self) return;
        // A tap on the truck that is already selected closes it again. The flag is the one from
        // when the marker was built; a refresh after a change of selection builds a new marker.
        if (selected) self->_state.deselect();
        else launch(self->_state.selectTruck(*row));
    };
    marker.onClose = [self] {
        if (self) self->_state.deselect();
    };
    marker.onDriver = [self] {
        if (self) self->_state.openSelectedTruckDriver();
    };
    marker.onShiftLog = [self] {
        if (self) launch(self->_state.showFleetShiftLog());
    };
    marker.onZoneEvents = [self, shift] {
        if (self) self->zoneEvents(shift);
    };
    // The alignment is worked out from the same box the marker gets, so both must change together.
    const QSizeF box = selected ? kSelectedBox : kMarkerBox;
    TruckMarkerSample sample{*fix, marker.marker(fix->position, box, alignmentFor(box), shift),
                             _state.trailCache().cachedFor(row)};
    return sample;
}

// Makes the marker of a catalogue vehicle at its last recorded position, with the same marker type
// as the live trucks but without a fix or a trail. None when that position gives no point.
std::optional<Marker> FleetPage::parkedVehicleMarker(const Json& entry) const {
    const std::optional<LatLng> point = pointOf(records::readObject(entry, "last_position"));
    if (!point) return std::nullopt;
    // Matched by plate key, as a vehicle out of service may have no shift. samePlate is false
    // without a plate, so such a vehicle is not drawn as selected.
    const bool selected = _state.selectedParkedVehicle() && samePlate(*_state.selectedParkedVehicle(), entry);
    LiveTruckMarker marker;
    marker.driverName = QString::fromStdString(fleet::driverName(entry, korvelan::tr("Sin conductor").toStdString()));
    marker.plate = QString::fromStdString(fleet::plate(entry));
    if (const std::optional<std::string> trailer = fleet::trailerPlate(entry))
        marker.trailerPlate = QString::fromStdString(*trailer);
    marker.statusLine = fleet::running(entry) ? korvelan::tr("En jornada") : korvelan::tr("Jornada finalizada");
    // Used below without a check for null: refreshMarkers passes only entries whose last_position
    // is an object.
    const Json* last = records::readObject(entry, "last_position");
    marker.signalLine =
        korvelan::tr("Última posición registrada · {0}",
                     {_state.signalTime(last->contains("recorded_at") ? (*last)["recorded_at"] : Json())});
    marker.presenceLine = facilityLabel(fleet::facilityPresence(entry));
    marker.selected = selected;
    QPointer<FleetPage> self(const_cast<FleetPage*>(this));
    // Holds its own copy of the entry, since the catalogue may be replaced while the marker is
    // still on the map.
    marker.onTap = [self, entry] {
        if (self) self->_state.selectParkedVehicle(entry);
    };
    marker.onClose = [self] {
        if (self) self->_state.deselect();
    };
    marker.onDriver = [self] {
        if (self) self->_state.openSelectedTruckDriver();
    };
    marker.onShiftLog = [self] {
        if (self) launch(self->_state.showFleetShiftLog());
    };
    // The entry's own shift comes first, and the one recorded with its last position stands in
    // when that is empty.
    QString shift = QString::fromStdString(fleet::shiftId(entry));
    if (shift.isEmpty()) shift = QString::fromStdString(fleet::lastPositionShiftId(entry));
    marker.onZoneEvents = [self, shift] {
        // Without any shift there are no zone events to open.
        if (self && !shift.isEmpty()) self->zoneEvents(shift);
    };
    const QSizeF box = selected ? kSelectedBox : kMarkerBox;
    // The key is made from the plate, because there may be no shift; the prefix keeps it apart
    // from the keys of live trucks, which are bare shift ids.
    return marker.marker(*point, box, alignmentFor(box),
                         QStringLiteral("parked:") + QString::fromStdString(fleet::plateKeyOf(entry)));
}

// For a plain id such as 42 this gives /fleet/shifts/42/zone-events. The id goes through
// pathSegment because it comes from the data and must fill just one part of the path.
QString FleetPage::zoneEventsPath(const QString& shiftId) {
    return QStringLiteral("/fleet/shifts/") + pathSegment(shiftId) + QStringLiteral("/zone-events");
}

void FleetPage::zoneEvents(const QString& shiftId) {
    if (_actions.openZoneEvents) _actions.openZoneEvents(zoneEventsPath(shiftId), korvelan::tr("Llegadas y salidas"));
}

// The flag stops a refresh from running inside another one. If a call made while the markers are
// built leads the state to emit changed, the signal comes straight back here and would otherwise
// recurse. Such a nested call is dropped, not queued.
void FleetPage::refresh() {
    if (_refreshing) return;
    _refreshing = true;
    refreshMarkers();
    refreshOverlays();
    _refreshing = false;
}

// Builds the marker lists from the state and gives each layer its whole new list, so a marker
// whose record is gone disappears without being removed one by one. The order matters in one
// place: the plates of the trucks on the road are gathered before the parked vehicles are chosen.
void FleetPage::refreshMarkers() {
    const Json& rows = _state.fleetRows();
    QList<TruckMarkerSample> samples;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        if (std::optional<TruckMarkerSample> sample = liveTruckSample(row)) samples.append(std::move(*sample));
    }
    _trucks->setSamples(std::move(samples));
    _waits->setRows(rows);

    QList<Marker> stops;
    // The stops belong to the selected truck. With none selected the list stays empty, which
    // clears the layer.
    if (_state.selectedTruck()) {
        for (const Json& stop : _state.blackStops()) {
            if (!stop.is_object()) continue;
            const std::optional<double> minutes = records::readNumber(stop, "minutes");
            const std::optional<LatLng> point = pointOf(&stop);
            // The raw member is checked as well, so that only minutes sent as a JSON number count;
            // a stop with its minutes as text is left out.
            const auto raw = stop.find("minutes");
            if (!minutes || !point || raw == stop.end() || !raw->is_number()) continue;
            // The same stop marker as on the trip's recorded route.
            Marker marker = routeStopMarker(*point, *minutes);
            stops.append(std::move(marker));
        }
    }
    _blackStops->setMarkers(std::move(stops));

    // Company places of the visible area, areas of a facility and places
    // without a usable position left out.
    QList<Marker> places;
    // While the places are hidden an empty list stands in for them, and so clears their layer.
    const Json pins = _state.showCompanies() ? _state.pins() : Json::array();
    // Until the map is ready its camera is not read, and fleetPlaceMarker is given none.
    const std::optional<MapCamera> camera = _state.mapReady() ? std::optional<MapCamera>(_map->camera()) : std::nullopt;
    for (const Json& pin : pins) {
        if (!pin.is_object() || places::pin::isArea(pin) || !places::pin::position(pin)) continue;
        const std::optional<QImage> photo = places::pin::hasPhoto(pin) ? _state.pinPhoto(pin) : std::optional<QImage>();
        std::optional<Marker> marker = fleetPlaceMarker(pin, camera, &_photoContents, photo);
        if (!marker) continue;
        marker->onTap = [this, pin] {
            if (_state.host().showPin) _state.host().showPin(pin);
        };
        places.append(std::move(*marker));
    }
    _photoContents.prune();
    _places->setMarkers(std::move(places));

    QList<Marker> parked;
    // Each plate's key once, not once for every pair of vehicle and truck.
    std::unordered_set<std::string> onTheRoad;
    for (const Json& row : rows) {
        if (!records::motion::hasRoadPosition(fleet::motion(row))) continue;
        // Rows without a plate give an empty key and are left out. If it were stored, one such
        // truck would hide every parked vehicle without a plate.
        if (std::string key = plateMatchKey(row); !key.empty()) onTheRoad.insert(std::move(key));
    }
    for (const Json& entry : _state.fleetCatalog()) {
        if (!entry.is_object() || !records::readObject(entry, "last_position")) continue;
        // A vehicle already drawn as a live truck must not appear a second time at its old
        // position. A live row without a road position does not hide its vehicle.
        if (onTheRoad.contains(plateMatchKey(entry))) continue;
        if (std::optional<Marker> marker = parkedVehicleMarker(entry)) parked.append(std::move(*marker));
    }
    _parked->setMarkers(std::move(parked));

    QList<Marker> searched;
    std::optional<LatLng> point = _state.searchPoint();
    if (point && _state.showCompanies()) {
        // A company place right there already marks the point.
        for (const Json& pin : pins) {
            const std::optional<LatLng> place = pin.is_object() ? pointOf(&pin) : std::nullopt;
            // At 9 metres the point gives way to the place; at exactly 10 both are drawn. The
            // first place near enough settles it.
            if (place && geodesicMeters(*place, *point) < kHiddenPointMetres) {
                point.reset();
                break;
            }
        }
    }
    if (point) {
        Marker marker;
        marker.point = *point;
        marker.size = QSizeF(42, 48);
        marker.key = QStringLiteral("search-point");
        // Made on the first use and shared from then on, as the drawing does not depend on the
        // point.
        static const std::shared_ptr<const MarkerContent> content = paintedContent(paintSearchPoint);
        marker.content = content;
        searched.append(std::move(marker));
    }
    _searchMarker->setMarkers(std::move(searched));
}

// Shows a card by adding it to the map again, or just hides it. Call it after the content is set,
// so that the card is measured with its new content and not with the old.
void FleetPage::placeCard(QWidget* card, const OverlayPlacement& placement, bool shown) {
    // Adding lays the card out again and shows it.
    if (shown) _map->addOverlay(card, placement);
    else card->setVisible(false);
}

// Writes the state, the host's rights and the counts into the widgets built by buildOverlays.
// Texts and list items are set first, and the cards that depend on their size are placed after
// them. It runs at each refresh, so work that repaints is skipped where nothing changed.
void FleetPage::refreshOverlays() {
    const FleetHost& host = _state.host();
    // The same question the long press asks, so the button is offered only to those who may create
    // places.
    _addPlace->setVisible(host.canCreatePins && host.canCreatePins());
    _addPlace->setLabel(_state.placingLocation() ? korvelan::tr("Toca el mapa") : korvelan::tr("+ Añadir ubicación"));
    bool pending = false;
    for (const Json& row : _state.fleetRows()) {
        // One truck that has a last position but no road position is enough to show the notice, so
        // the search stops there.
        if (row.is_object() && records::readObject(row, "last_position") &&
            !records::motion::hasRoadPosition(fleet::motion(row))) {
            pending = true;
            break;
        }
    }
    _pendingNotice->setVisible(pending);
    // Without an error the old text stays in the label, which is hidden further down.
    if (_state.fleetError()) _errorCard->setText(*_state.fleetError());

    // Restyled with its colour, the button keeps its focus ring; a style set
    // again repaints it, so only a new one is.
    const QString extrasStyle =
        QStringLiteral(
            "QToolButton { color: %1; border: none; border-radius: 10px; "
            "padding: 4px 8px; font-weight: 600; } QToolButton:focus { border: 2px solid %2; }")
            .arg((_counts.offersWaiting ? theme::fleet::kOffersWaiting : theme::fleet::kOnPanel).name(),
                 theme::kAccentFocusRing.name(QColor::HexArgb));
    if (_extras->styleSheet() != extrasStyle) _extras->setStyleSheet(extrasStyle);
    _incidents->setCount(_counts.unseenIncidents);
    _incidentPulse->setUnseen(_counts.unseenIncidents > 0);

    const Json& results = _state.searchResults();
    // A running search, a result or a message each keeps the card open; with none of them it is
    // hidden.
    const bool showResults = _state.searchBusy() || !results.empty() || _state.searchMessage().has_value();
    _resultBusy->setVisible(_state.searchBusy());
    _resultMessage->setVisible(_state.searchMessage().has_value());
    if (_state.searchMessage()) _resultMessage->setText(*_state.searchMessage());
    // Emptied and filled again from the results, which keeps the row numbers equal to the result
    // indexes the click handler relies on.
    _resultList->clear();
    bool official = false;
    for (const Json& result : results) {
        // An address of any length asks for no more than the card gives:
        // cut to its widest, whole in the tooltip.
        const QString address = text(result, "address");
        auto* item = new QListWidgetItem(lineIcon(
                                             [](QPainter& p) {
                                                 p.drawEllipse(QPointF(12, 9), 4, 4);
                                                 QPainterPath pin;
                                                 // The outline runs from (5, 10) over the top at (12,
                                                 // 2) to (19, 10), down to the tip at (12, 22) and
                                                 // back to its start.
                                                 pin.moveTo(5, 10);
                                                 pin.quadTo(5, 2, 12, 2);
                                                 pin.quadTo(19, 2, 19, 10);
                                                 pin.quadTo(19, 15, 12, 22);
                                                 pin.quadTo(5, 15, 5, 10);
                                                 p.drawPath(pin);
                                             },
                                             theme::kPrimary),
                                         elidedToLines(_resultList->font(), address, kPanelMaxWidth, 1));
        // Only an address that was cut gets a tooltip; one that fits is already readable in full.
        if (item->text() != address) item->setToolTip(address);
        // The list owns the item from here on. It has to be in the list before its height can be
        // asked for, since the index below comes from its row.
        _resultList->addItem(item);
        // Its row is as wide as the list, which elides the rest.
        item->setSizeHint(QSize(1, _resultList->sizeHintForIndex(_resultList->indexFromItem(item)).height()));
        // A single result from this source is enough to name it in the credit line.
        if (text(result, "source") == QStringLiteral("CartoCiudad · IGN")) official = true;
    }
    _resultList->setVisible(!results.empty());
    _resultCredit->setVisible(!results.empty());
    _resultCredit->setText(official ? QStringLiteral("© OpenStreetMap · Photon · CartoCiudad / IGN")
                                    : korvelan::tr("© OpenStreetMap contributors · Photon"));
    // Laid out for their content once it is set. A card shown and hidden
    // again would repaint the map under it and its shadow on every refresh.
    placeCard(_results, _resultsPlacement, showResults);
    placeCard(_errorCard, _errorPlacement, _state.fleetError().has_value());
    // Passed on each time; the panel itself ignores a value it already has.
    _controls->setShowCompanies(_state.showCompanies());
    // The roadside texts are a table of their own, read in the current language.
    _roadside->setToolTip(roadsideLabel(Roadside::PageTitle));
    _roadside->setAccessibleName(roadsideLabel(Roadside::PageTitle));
}

}  // namespace korvelan::fleet
