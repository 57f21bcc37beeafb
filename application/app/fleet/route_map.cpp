/*
 * Draws a recorded route as layers on a map: the base, the imagery when switched on, the coloured
 * road segments and the markers. The constructor turns the recorded points into samples sorted by
 * time; if there are none it shows a notice and leaves the map and its layers null, which the
 * setters check. Afterwards setRoadPoints() replaces only the lines and setRecordedPoints() only
 * the samples and markers. The paint functions at the top rely on fixed offsets inside a marker's
 * box, so they must change together with the sizes given in routeStopMarker() and buildMarkers().
 */
#include "application/app/fleet/route_map.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "application/app/fleet/parking_pin.h"
#include "application/app/fleet/satellite_view.h"
#include "application/components/line_icons.h"
#include "application/components/map_colours.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/mapview/vector_layers.h"

namespace korvelan::fleet {

namespace {

using namespace theme::map::route;
const QColor& kInk = kLabelInk;

// The ring is a pen centred on the circle's edge, so half of it lies outside: a diameter of 13
// with a ring of 2 covers 15 pixels.
void paintDot(QPainter& p, const QPointF& centre, double diameter, double ring) {
    p.setPen(QPen(kOnDark, ring));
    p.setBrush(kDot);
    p.drawEllipse(centre, diameter / 2, diameter / 2);
}

QFont smallFont(QFont::Weight weight) {
    QFont font = theme::font(11, weight);
    return font;
}

// The start: a black dot standing on the point with "Inicio" below it.
void paintStart(QPainter& p, const QRectF& box) {
    p.setRenderHint(QPainter::Antialiasing);
    paintDot(p, QPointF(box.center().x(), box.top() + 8.5), 13, 2);
    const QRectF label(box.left() + 2, box.top() + 19, box.width() - 4, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRoundedRect(label, 6, 6);
    p.setFont(smallFont(QFont::Normal));
    p.setPen(kOnDark);
    // In the 65 pixel box of the start marker the label is 61 wide and leaves 53 for the text; a
    // longer translation ends in an ellipsis.
    const QString text = p.fontMetrics().elidedText(korvelan::tr("Inicio"), Qt::ElideRight, int(label.width() - 8));
    p.drawText(label, Qt::AlignCenter, text);
}

// A recorded stop: a dot at the centre and its minutes on a white label below.
void paintStop(QPainter& p, const QRectF& box, const QString& text) {
    p.setRenderHint(QPainter::Antialiasing);
    paintDot(p, box.center(), 16, 2);
    p.setFont(smallFont(QFont::Bold));
    // The font must be set before this line, which measures with it. The label gets 7 pixels on
    // either side of the text but never outgrows the box: a text of 90 makes it 104 wide, one of
    // 160 stops at the box's 170.
    const int width = std::min(int(box.width()), p.fontMetrics().horizontalAdvance(text) + 14);
    const QRectF label(box.center().x() - width / 2.0, box.top() + 48, width, 20);
    p.setPen(QPen(kStopLabelEdge, 1));
    p.setBrush(kStopLabel);
    p.drawRoundedRect(label, 8, 8);
    p.setPen(kStopText);
    p.drawText(label, Qt::AlignCenter, text);
}

// The truck: a dot on the point, the plate on a dark label above it and a
// pointer between them.
void paintTruck(QPainter& p, const QRectF& box, const QString& plate) {
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = box.center();
    paintDot(p, centre, 14, 2);
    // This puts the label's lower edge 8 pixels above the centre. In a box 80 high the centre is
    // at 40 and the label runs from 10 to 32, just above the dot.
    const double labelBottom = box.bottom() - (8 + box.height() / 2);
    const QRectF label(box.left() + 4, labelBottom - 22, box.width() - 8, 22);
    p.setPen(QPen(kOnDark, 2));
    p.setBrush(kInk);
    p.drawRoundedRect(label, 11, 11);
    // A small white truck at the label's start, the plate in the rest.
    const QRectF icon(label.left() + 8, label.center().y() - 7, 14, 14);
    truckIcon(kOnDark).paint(&p, icon.toAlignedRect());
    // The icon with its margins takes 26 pixels on the left and the padding 8 on the right, so a
    // label 100 wide leaves 66 for the plate.
    const QRectF text = label.adjusted(8 + 14 + 4, 0, -8, 0);
    QFont font = smallFont(QFont::DemiBold);
    p.setFont(font);
    p.setPen(kOnDark);
    p.drawText(text, Qt::AlignCenter, p.fontMetrics().elidedText(plate, Qt::ElideRight, int(text.width())));
    // The pointer starts 10 pixels above the centre, 2 inside the label, so that the two join; its
    // tip ends on the recorded point.
    const QRectF pointer(centre.x() - 8, centre.y() - 10, 16, 10);
    QPainterPath triangle;
    triangle.moveTo(pointer.topLeft());
    triangle.lineTo(pointer.center().x(), pointer.bottom());
    triangle.lineTo(pointer.topRight());
    triangle.closeSubpath();
    // The stroke comes first: the fill then hides its inner half and leaves a light edge of 1.5
    // pixels.
    p.strokePath(triangle, QPen(kOnDark, 3));
    p.fillPath(triangle, kInk);
}

// Blank parts are left out, so no separator stands alone: an empty driver with plates A and B
// gives "A · B", and three blanks give an empty tooltip.
QString truckTooltip(const RecordedRouteMapOptions& options) {
    QStringList parts;
    for (const QString& part : {options.driverName, options.plate, options.trailerPlate}) {
        if (!part.trimmed().isEmpty()) parts << part.trimmed();
    }
    return parts.join(QStringLiteral(" · "));
}

}  // namespace

// 12.0 is shown as "12" and 12.5 as "12.5". The limit of 1e15 keeps the cast within the range of
// qint64; larger or infinite values take the other branch.
Marker routeStopMarker(LatLng point, double minutes) {
    // Shown as received: whole minutes without a decimal point.
    const QString shown = minutes == std::floor(minutes) && std::abs(minutes) < 1e15
                              ? QString::number(static_cast<qint64>(minutes))
                              : QString::number(minutes);
    const QString text = UiStrings::format(korvelan::tr("Parada · {0} min"), {shown});
    Marker marker;
    marker.point = point;
    marker.size = QSizeF(170, 80);
    // The text is captured by value, because painting happens after this function has returned.
    marker.content = paintedContent([text](QPainter& p, const QRectF& box) { paintStop(p, box, text); });
    return marker;
}

// _samples is read from _options, not from the parameter, which has been moved from by then. This
// needs _options to stay declared before _samples.
RecordedRouteMap::RecordedRouteMap(RecordedRouteMapOptions options, RouteBaseMapFactory baseMap, QWidget* parent)
    : QWidget(parent), _options(std::move(options)), _samples(routeSamples(_options.recordedPoints)) {
    setObjectName(QStringLiteral("recorded-route-map"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (_samples.empty()) {
        // Without a sample there is nothing to show: no base map is made and
        // onReady never comes.
        _notice = new QLabel;
        _notice->setObjectName(QStringLiteral("route-map-notice"));
        _notice->setAlignment(Qt::AlignCenter);
        _notice->setWordWrap(true);
        layout->addWidget(_notice);
        UiStrings::localized(this, [this] { _notice->setText(korvelan::tr("No hay puntos GPS registrados.")); });
        return;
    }

    std::vector<LatLng> positions;
    positions.reserve(_samples.size());
    for (const RouteSample& sample : _samples) positions.push_back(sample.position);
    MapOptions mapOptions;
    mapOptions.initialCenter = _samples.front().position;
    mapOptions.initialZoom = kOpenZoom;
    mapOptions.backgroundColor = theme::map::route::kBackground;
    mapOptions.gestures = _options.isStatic ? MapGestures() : allMapGestures();
    // The fit shows the whole route. Its zoom limit matters for a truck that hardly moved, whose
    // bounds are almost a single point.
    if (const std::optional<LatLngBounds> bounds = LatLngBounds::around(positions)) {
        mapOptions.initialFit = CameraFit{*bounds, QMarginsF(60, 60, 60, 38), kFitMaxZoom, std::nullopt};
    }
    _map = new MapView(mapOptions);
    _map->setObjectName(QStringLiteral("route-map-view"));

    PaleMapLayer::Callbacks callbacks{_options.onReady, _options.onError};
    MapLayer* base = baseMap ? baseMap(std::move(callbacks)) : new PaleMapLayer(std::move(callbacks), _options.baseMap);
    if (base) _map->addLayer(base);
    // The imagery is put in at this index: 1 places it above the base and below the segments and
    // markers, and 0 makes it the lowest layer when the factory returned no base.
    _imageryIndex = base ? 1 : 0;
    _segments = new PolylineLayer(QList<Polyline>());
    _map->addLayer(_segments);
    // _segments must exist by now, as setRoadPoints() draws nothing without it.
    setRoadPoints(_options.roadPoints);
    _markers = new MarkerLayer;
    _map->addLayer(_markers);

    _credit = new MapImageryAttribution(false, _options.isStatic, MapImageryAttribution::kBottomOffset);
    _credit->attachTo(_map);
    // A still map is being made into an image of the pale map: it never
    // follows the switch.
    if (!_options.isStatic) {
        _satellite = std::make_unique<SatelliteViewState>();
        _satellite->setUpSatelliteView([this] { showSatellite(); });
    }
    // Sets the imagery and the credit for the switch's present state; the callback above serves
    // its later changes.
    showSatellite();
    layout->addWidget(_map);
    // The stop, start and plate texts are translated as markers are built or painted, so this
    // callback makes the whole set anew.
    UiStrings::localized(this, [this] { buildMarkers(); });
}

RecordedRouteMap::~RecordedRouteMap() = default;

// Can be called repeatedly: imagery that is already there is kept, and switching off destroys it.
// A still map counts as off whatever the switch says.
void RecordedRouteMap::showSatellite() {
    const bool on = !_options.isStatic && satelliteViewEnabled().value();
    if (_credit) _credit->setSatellite(on);
    if (!on) {
        _imagery.reset();
        return;
    }
    if (!_imagery && _map) _imagery = std::make_unique<SatelliteMapLayer>(_map, _imageryIndex);
}

// Null takes the present banner away. A banner passed in must not be the present one, which is
// scheduled for deletion here. Without a map the call returns before taking the widget, so it
// stays with the caller.
void RecordedRouteMap::setBanner(QWidget* banner, int rightClear) {
    if (!_map) return;
    if (_banner) {
        _map->removeOverlay(_banner);
        _banner->deleteLater();
    }
    _banner = banner;
    if (banner) {
        // The right margin is at least the 8 pixels used on the left: 0 gives 8, 48 stays 48.
        const int side = std::max(8, rightClear);
        _map->addOverlay(banner, MapView::anchored(8, 8, side, std::nullopt));
    }
}

void RecordedRouteMap::setRoadPoints(const Json& roadPoints) {
    _options.roadPoints = roadPoints;
    if (!_segments) return;
    const std::vector<Polyline> lines = roadSegmentLines(matchedRoadSegments(roadPoints));
    _segments->setPolylines(QList<Polyline>(lines.begin(), lines.end()));
}

bool RecordedRouteMap::setRecordedPoints(const Json& points) {
    // Parsed into a local first, so that a refusal leaves the options and the samples as they
    // were.
    std::vector<RouteSample> samples = routeSamples(points);
    if (!_map || samples.empty()) return false;
    _options.recordedPoints = points;
    _samples = std::move(samples);
    buildMarkers();
    return true;
}

// Needs at least one sample and the marker layer, as front() and back() are used unchecked. Both
// callers see to it: the constructor registers its callback after the return for an empty route,
// and setRecordedPoints() refuses empty samples.
void RecordedRouteMap::buildMarkers() {
    QList<Marker> markers;
    if (_options.parkingPosition) {
        ParkingMapPin pin;
        pin.size = ParkingMapPin::kRouteSize;
        Marker parking = pin.marker(*_options.parkingPosition, QStringLiteral("route-parking"));
        parking.size = QSizeF(34, 40);
        parking.tooltip = _options.parkingName;
        markers << parking;
    }
    int index = 0;
    // Anything but an array counts as no stops.
    for (const Json& stop : _options.blackStops.is_array() ? _options.blackStops : Json::array()) {
        // Counted before the checks, so a key tells the stop's place in the received list: if the
        // second is unusable, the third is still "route-stop-3".
        ++index;
        if (!stop.is_object()) continue;
        // contains() comes first because at() throws on a missing key. A number sent as text is
        // refused, not converted.
        const auto number = [&](const char* key) { return stop.contains(key) && stop.at(key).is_number(); };
        if (!number("lat") || !number("lng") || !number("minutes")) continue;
        Marker marker = routeStopMarker(LatLng{stop.at("lat").get<double>(), stop.at("lng").get<double>()},
                                        stop.at("minutes").get<double>());
        marker.key = QStringLiteral("route-stop-%1").arg(index);
        markers << marker;
    }
    Marker start;
    // The samples are sorted by time, so the first is the start and the last the truck's latest
    // position; with a single sample both markers share one point.
    start.point = _samples.front().position;
    start.size = QSizeF(65, 48);
    start.alignment = QPointF(0, -1);
    start.key = QStringLiteral("route-start");
    start.content = paintedContent(paintStart);
    markers << start;

    Marker truck;
    truck.point = _samples.back().position;
    truck.size = QSizeF(108, 80);
    truck.key = QStringLiteral("route-truck");
    truck.tooltip = truckTooltip(_options);
    const QString plate = _options.plate.trimmed().isEmpty() ? korvelan::tr("Sin matrícula") : _options.plate.trimmed();
    truck.content = paintedContent([plate](QPainter& p, const QRectF& box) { paintTruck(p, box, plate); });
    markers << truck;
    _markers->setMarkers(markers);
}

}  // namespace korvelan::fleet
