/*
 * Paints the pictures of place markers and turns place records into markers. PinLayer keeps the
 * records it was given and rebuilds its whole marker list from them when the places, the tap
 * handler or the UI language change. fleetPlaceMarker makes one marker without a layer and, given
 * a PlacePhotoContents, takes the picture of a place with a photo from there. Both drop
 * non-objects, areas and places without a position first. Pictures are shared between markers, so
 * what differs from place to place, such as size, key and tooltip, is set on the marker.
 */
#include "application/app/fleet/pin_layer.h"

#include "application/components/map_colours.h"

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
            // A sixteenth of the width but at least 2 px: a 48 px box gives 3, a box of 32 px or
            // less gives 2.
            const double edge = std::max(2.0, box.width() / 16);
            painter.setPen(Qt::NoPen);
            painter.setBrush(kBusinessShadow);
            // Equal offsets on opposite sides move the ellipse without resizing it: right by half
            // an edge, down by a whole one.
            painter.drawEllipse(box.adjusted(edge / 2, edge, edge / 2, edge));
            painter.setBrush(kBusinessFill);
            painter.setPen(QPen(kBusinessEdge, edge));
            // A pen draws half its width outside the outline, so the disc shrinks by half an edge
            // to keep its rim within the box.
            const QRectF disc = box.adjusted(edge / 2, edge / 2, -edge / 2, -edge / 2);
            painter.drawEllipse(disc);
            // The building: a block with a pitched roof.
            const double u = disc.width() / 10;
            // Offsets count in tenths of the disc's width, so the building keeps its proportions
            // at different marker sizes; it spans 6 units each way.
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
            // The door ends 0.8 + 2.2 = 3 units below the centre, flush with the foot of the
            // walls.
            painter.drawRect(QRectF(c + QPointF(-0.8 * u, 0.8 * u), QSizeF(1.6 * u, 2.2 * u)));
            painter.restore();
        },
        QMarginsF(0, 0, 0, 4));
}

// A location icon of the given height, centred in the marker's box.
std::shared_ptr<const MarkerContent> locationIconContent(double height) {
    // Only the centre is taken from the box, so a larger box does not enlarge the icon.
    return paintedContent([height](QPainter& painter, const QRectF& box) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF c = box.center();
        const double w = height * 0.72;
        const QRectF icon(c.x() - w / 2, c.y() - height / 2, w, height);
        // A drop: round head, pointed foot, a white hole in the head.
        QPainterPath drop;
        // A height of 38 gives a width of 27.36 and a head radius of 13.68.
        const double r = w / 2;
        const QPointF head(icon.center().x(), icon.top() + r);
        drop.moveTo(icon.center().x(), icon.bottom());
        drop.cubicTo(QPointF(head.x() - r * 0.5, icon.bottom() - r * 0.7), QPointF(icon.left(), head.y() + r * 0.6),
                     QPointF(icon.left(), head.y()));
        // Qt counts angles counter-clockwise from three o'clock, so this runs from the left edge
        // over the top to the right edge, where the mirrored curve leads back to the foot.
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

// The sign of a missing photo: a framed picture with a hill and a sun.
void paintImageSign(QPainter& painter, const QRectF& box, const QColor& colour) {
    // A 96 px square gives a side of 48: a frame of 48 by 38.4 with a 4.8 px line. The pen and
    // brush set here stay on the painter, so a caller that paints on must restore them.
    const double side = std::min(box.width(), box.height()) * 0.5;
    const QRectF frame(box.center().x() - side / 2, box.center().y() - side * 0.4, side, side * 0.8);
    painter.setPen(QPen(colour, std::max(1.2, side / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, side / 10, side / 10);
    QPainterPath hill;
    hill.moveTo(frame.left(), frame.bottom() - side * 0.1);
    hill.lineTo(frame.left() + side * 0.35, frame.top() + side * 0.4);
    hill.lineTo(frame.left() + side * 0.6, frame.top() + side * 0.6);
    hill.lineTo(frame.right(), frame.top() + side * 0.3);
    painter.drawPath(hill);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(frame.left() + side * 0.72, frame.top() + side * 0.22), side / 12, side / 12);
}

// A parking's picture while it has no photo: a light blue square with the sign.
QImage parkingPhotoFallback() {
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is filled before anything is painted on it.
    image.fill(kParkingPhotoFallback);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintImageSign(painter, QRectF(0, 0, 96, 96), kParkingPhotoSign);
    return image;
}

// Another place's photo bubble: a white disc with a soft shadow holding the
// photo cut to a circle, or the blue-grey sign without one.
std::shared_ptr<const MarkerContent> photoBubble(double side, const std::optional<QImage>& photo) {
    // The lambda holds its own QImage, which shares its pixels, so it does not depend on the
    // caller's photo staying alive.
    return paintedContent(
        [side, photo](QPainter& painter, const QRectF& box) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QRectF disc(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
            // The shadow: rings of fading black around the disc.
            for (int ring = 7; ring >= 1; ring -= 2) {
                // From the outside in, the rings reach 3.5, 2.5, 1.5 and 0.5 px beyond the disc
                // with an eighth, a sixth, a quarter and half of the shadow's alpha. They overlap,
                // so the shade deepens towards the disc; each lies 1 px lower than the disc.
                QColor shade = kPhotoShadow;
                shade.setAlphaF(kPhotoShadow.alphaF() / (ring + 1));
                painter.setPen(Qt::NoPen);
                painter.setBrush(shade);
                painter.drawEllipse(disc.adjusted(-ring / 2.0, -ring / 2.0 + 1, ring / 2.0, ring / 2.0 + 1));
            }
            painter.setBrush(kBusinessEdge);
            painter.drawEllipse(disc);
            const QRectF inner = disc.adjusted(3, 3, -3, -3);
            if (photo && !photo->isNull()) {
                QPainterPath clip;
                clip.addEllipse(inner);
                // Holds until the restore below; without it the expanded photo would cover the
                // white rim.
                painter.setClipPath(clip);
                // Cropped to fill the circle.
                const QSizeF scaled = QSizeF(photo->size()).scaled(inner.size(), Qt::KeepAspectRatioByExpanding);
                // A 200 by 100 photo in a 48 px circle is scaled to 96 by 48 and loses 24 px on
                // the left and on the right.
                painter.drawImage(QRectF(inner.center().x() - scaled.width() / 2,
                                         inner.center().y() - scaled.height() / 2, scaled.width(), scaled.height()),
                                  *photo);
            } else {
                paintImageSign(painter, inner, kPhotoSign);
            }
            painter.restore();
        },
        QMarginsF(4, 4, 4, 6));
}

}  // namespace

// Looks the picture up by a key of everything that is meant to change it and paints only on a
// miss. The pixels are not compared: a new photo under the same id and version gets the old
// picture while the entry lives.
std::shared_ptr<const MarkerContent> PlacePhotoContents::content(const Json& place,
                                                                 const std::optional<QImage>& photo) {
    const bool shown = photo && !photo->isNull();
    const std::optional<std::string> version = places::pin::photoVersion(place);
    const bool parking = places::pin::isParking(place);
    const double side = businessPinSize(place);
    // Id 7, version 3 and a loaded thumbnail give "pin-photo:7:3+p" for a parking. When a
    // thumbnail arrives, '-' turns into '+' and a new entry is made. Other places carry their side
    // instead of "p", because the bubble is painted at that size.
    const QString key = QStringLiteral("pin-photo:") + qText(places::pin::id(place)) + u':' +
                        (version ? qText(*version) : QStringLiteral("null")) + (shown ? u'+' : u'-') +
                        (parking ? QStringLiteral("p") : QString::number(side));
    auto found = _contents.find(key);
    if (found != _contents.end()) {
        // Keeps the entry through the next prune.
        found->second.used = true;
        return found->second.content;
    }
    std::shared_ptr<const MarkerContent> content;
    if (parking) {
        // Painted when the first parking needs it and reused for later ones.
        static const QImage fallback = parkingPhotoFallback();
        ParkingMapPin pin;
        pin.photo = shown ? *photo : fallback;
        content = pin.content();
    } else {
        content = photoBubble(side, shown ? photo : std::nullopt);
    }
    _contents.emplace(key, Entry{content, true});
    return content;
}

// A mark and sweep: an entry asked for since the last call only loses its mark, one without a mark
// goes. A new entry starts marked, so it survives the first call and falls at the second unless
// content returns it in between. Markers that still hold a dropped picture keep it alive through
// their shared pointer.
void PlacePhotoContents::prune() {
    for (auto it = _contents.begin(); it != _contents.end();) {
        if (!it->second.used) {
            it = _contents.erase(it);
        } else {
            it->second.used = false;
            ++it;
        }
    }
}

QString stablePinMarkerKey(const std::string& id, const std::optional<MapCamera>& camera, double markerWidth) {
    if (camera) {
        const double world = camera->worldSize();
        // With a view 1000 px wide and a 54 px marker, a world of 1054 px gives no key and one of
        // 1055 px does. A world size of zero or less does not count as fitting, so the key is
        // given.
        if (world > 0 && world <= camera->size().width() + markerWidth) return {};
    }
    return QStringLiteral("warehouse-pin:") + QString::fromStdString(id);
}

// Picks size and standard picture by kind, then lets the photo replace the picture. Without
// `photos` a place with a photo keeps the standard one, even if `photo` is passed.
std::optional<Marker> fleetPlaceMarker(const Json& place, const std::optional<MapCamera>& camera,
                                       PlacePhotoContents* photos, const std::optional<QImage>& photo) {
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
    // Only the picture changes here; the marker keeps the size and alignment chosen above.
    if (photos && places::pin::hasPhoto(place)) marker.content = photos->content(place, photo);
    // Needs the width set above, since the key depends on whether the world and the marker fit in
    // the view.
    marker.key = stablePinMarkerKey(places::pin::id(place), camera, marker.size.width());
    marker.cursor = Qt::PointingHandCursor;
    const QString title = places::pin::title(place);
    // Only a parking has a name to fall back on; another place without a title gets an empty
    // tooltip.
    marker.tooltip = title.isEmpty() && places::pin::isParking(place) ? ParkingMapPin::accessibleName() : title;
    return marker;
}

// Familiar and other places are painted by the same code; they differ on the map by the size
// rebuild gives them.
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
    // Anything but an array counts as no places, so the rebuild clears the layer.
    _pins = pins.is_array() ? pins : Json::array();
    rebuild();
}

void PinLayer::setOnPinTapped(std::function<void(const Json&)> onTapped) {
    _onTapped = std::move(onTapped);
    // Markers get their tap callback while they are built, so a new handler needs new markers.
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
            // Uses the layer's one shared picture, so that a rebuild does not bring a new one for
            // each parking.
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
        // An untitled parking keeps the tooltip that ParkingMapPin gave its marker.
        if (!title.isEmpty()) marker.tooltip = title;
        if (_onTapped) {
            // Captures a copy of the place, because setPins may replace the list while the marker
            // still exists. The handler is tested again at the tap, as it may have been cleared
            // since.
            marker.onTap = [this, pin] {
                if (_onTapped) _onTapped(pin);
            };
        }
        markers << marker;
    }
    setMarkers(std::move(markers));
}

}  // namespace korvelan::fleet
