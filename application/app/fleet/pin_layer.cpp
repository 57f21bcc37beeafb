#include "application/app/fleet/pin_layer.h"

#include "application/app/components/map_colours.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "application/app/fleet/parking_pin.h"
#include "application/app/fleet/pin_familiarity.h"
#include "application/app/places/place_record.h"
#include "application/i18n/ui_strings.h"

namespace korvelan::fleet {

namespace {

using namespace theme::map::business;

// A round marker with a small building: a white-edged dark disc.
std::shared_ptr<const MarkerContent> businessContent() {
    return paintedContent(
        [](QPainter& painter, const QRectF& box) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            const double edge = std::max(2.0, box.width() / 16);
            painter.setPen(Qt::NoPen);
            painter.setBrush(kBusinessShadow);
            painter.drawEllipse(box.adjusted(edge / 2, edge, edge / 2, edge));
            painter.setBrush(kBusinessFill);
            painter.setPen(QPen(kBusinessEdge, edge));
            const QRectF disc = box.adjusted(edge / 2, edge / 2, -edge / 2, -edge / 2);
            painter.drawEllipse(disc);
            // The building: a block with a pitched roof.
            const double u = disc.width() / 10;
            const QPointF c = disc.center();
            QPainterPath building;
            building.moveTo(c + QPointF(-3 * u, 3 * u));
            building.lineTo(c + QPointF(-3 * u, -0.5 * u));
            building.lineTo(c + QPointF(0, -3 * u));
            building.lineTo(c + QPointF(3 * u, -0.5 * u));
            building.lineTo(c + QPointF(3 * u, 3 * u));
            building.closeSubpath();
            painter.setPen(Qt::NoPen);
            painter.setBrush(kBusinessEdge);
            painter.drawPath(building);
            painter.setBrush(kBusinessFill);
            painter.drawRect(QRectF(c + QPointF(-0.8 * u, 0.8 * u), QSizeF(1.6 * u, 2.2 * u)));
            painter.restore();
        },
        QMarginsF(0, 0, 0, 4));
}

// A location icon of the given height, centred in the marker's box.
std::shared_ptr<const MarkerContent> locationIconContent(double height) {
    return paintedContent([height](QPainter& painter, const QRectF& box) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF c = box.center();
        const double w = height * 0.72;
        const QRectF icon(c.x() - w / 2, c.y() - height / 2, w, height);
        // A drop: round head, pointed foot, a white hole in the head.
        QPainterPath drop;
        const double r = w / 2;
        const QPointF head(icon.center().x(), icon.top() + r);
        drop.moveTo(icon.center().x(), icon.bottom());
        drop.cubicTo(QPointF(head.x() - r * 0.5, icon.bottom() - r * 0.7), QPointF(icon.left(), head.y() + r * 0.6),
                     QPointF(icon.left(), head.y()));
        drop.arcTo(QRectF(head.x() - r, head.y() - r, 2 * r, 2 * r), 180, -180);
        drop.cubicTo(QPointF(icon.right(), head.y() + r * 0.6), QPointF(head.x() + r * 0.5, icon.bottom() - r * 0.7),
                     QPointF(icon.center().x(), icon.bottom()));
        drop.closeSubpath();
        painter.setPen(QPen(kBusinessEdge, 1.5));
        painter.setBrush(kLocationIcon);
        painter.drawPath(drop);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBusinessEdge);
        painter.drawEllipse(head, r * 0.38, r * 0.38);
        painter.restore();
    });
}

}  // namespace

QString stablePinMarkerKey(const std::string& id, const std::optional<MapCamera>& camera, double markerWidth) {
    if (camera) {
        const double world = camera->worldSize();
        if (world > 0 && world <= camera->size().width() + markerWidth) return {};
    }
    return QStringLiteral("warehouse-pin:") + QString::fromStdString(id);
}

std::optional<Marker> fleetPlaceMarker(const Json& place, const std::optional<MapCamera>& camera) {
    if (!place.is_object() || places::pin::isArea(place)) return std::nullopt;
    const std::optional<records::Coordinate> position = places::pin::position(place);
    if (!position) return std::nullopt;
    const LatLng point{position->lat, position->lng};
    // The contents are the same for every place of a kind: made once.
    static const std::shared_ptr<const MarkerContent> parking = ParkingMapPin{}.content();
    static const std::shared_ptr<const MarkerContent> familiar = locationIconContent(38);
    static const std::shared_ptr<const MarkerContent> other = locationIconContent(26);
    Marker marker;
    marker.point = point;
    if (places::pin::isParking(place)) {
        const ParkingMapPin pin;
        marker.size = pin.boxSize();
        // The point lies 4 px above the drop's lower edge.
        marker.alignment = QPointF(0, -6.0 / 7.0);
        marker.content = parking;
    } else {
        const bool known = familiarMapPin(place);
        const double box = known ? kFleetFamiliarPlaceBox : kFleetPlaceBox;
        marker.size = QSizeF(box, box);
        marker.content = known ? familiar : other;
    }
    marker.key = stablePinMarkerKey(places::pin::id(place), camera, marker.size.width());
    marker.cursor = Qt::PointingHandCursor;
    const QString title = places::pin::title(place);
    marker.tooltip = title.isEmpty() && places::pin::isParking(place) ? ParkingMapPin::accessibleName() : title;
    return marker;
}

PinLayer::PinLayer(QObject* parent)
    : MarkerLayer({}, parent),
      _parking(ParkingMapPin{}.content()),
      _familiar(businessContent()),
      _unfamiliar(businessContent()) {
    // The parking marker's name follows the UI language.
    connect(UiStrings::notifier(), &UiLanguageNotifier::languageChanged, this, [this] { rebuild(); });
}

QString PinLayer::markerKey(const Json& pin) { return QStringLiteral("pin-") + qText(places::pin::id(pin)); }

void PinLayer::setPins(const Json& pins) {
    _pins = pins.is_array() ? pins : Json::array();
    rebuild();
}

void PinLayer::setOnPinTapped(std::function<void(const Json&)> onTapped) {
    _onTapped = std::move(onTapped);
    rebuild();
}

void PinLayer::rebuild() {
    QList<Marker> markers;
    for (const Json& pin : _pins) {
        if (!pin.is_object() || places::pin::isArea(pin)) continue;
        const std::optional<records::Coordinate> position = places::pin::position(pin);
        if (!position) continue;
        const LatLng point{position->lat, position->lng};
        Marker marker;
        if (places::pin::isParking(pin)) {
            marker = ParkingMapPin{}.marker(point, markerKey(pin));
            marker.content = _parking;
        } else {
            const double size = businessPinSize(pin);
            marker.point = point;
            marker.size = QSizeF(size, size);
            marker.key = markerKey(pin);
            marker.cursor = Qt::PointingHandCursor;
            marker.content = familiarMapPin(pin) ? _familiar : _unfamiliar;
        }
        const QString title = places::pin::title(pin);
        if (!title.isEmpty()) marker.tooltip = title;
        if (_onTapped) {
            marker.onTap = [this, pin] {
                if (_onTapped) _onTapped(pin);
            };
        }
        markers << marker;
    }
    setMarkers(std::move(markers));
}

}  // namespace korvelan::fleet
