/*
 * Lets the user choose one point on a map and hands it to the caller once. _position holds the
 * point and starts at the one given; a map tap and a picked search result both write it and then
 * call showPin, which redraws the single marker from it. The action button and, when popOnTap is
 * set, a tap lead to finish, which reports the result and leaves the route. _addressPoint
 * remembers where the last picked address lies, so that a tap can tell whether that address still
 * applies.
 */
#include "application/app/place_pages/pin_position_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "application/app/fleet/geodesic_distance.h"
#include "application/app/fleet/parking_pin.h"
#include "application/app/fleet/satellite_view.h"
#include "application/app/place_pages/place_map_backdrop.h"
#include "application/app/place_pages/place_map_pins.h"
#include "application/app/trips/planner/address_field.h"
#include "application/components/map_colours.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/ui/navigator.h"

namespace korvelan::places {

namespace {

constexpr QSizeF kPinBox{42, 45};
constexpr double kLocationPinSize = 38;

// Gives a number only when value is an object, the key is there and it holds a JSON number. A
// coordinate sent as text, such as "40.4", therefore counts as missing and is not converted.
std::optional<double> numberAt(const Json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    const auto found = value.find(key);
    if (found == value.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

}  // namespace

PinPositionPage::PinPositionPage(LatLng initial, KorvelanApi& api, Navigator* navigator, PinPositionOptions options,
                                 QWidget* parent)
    : QWidget(parent), _position(initial), _navigator(navigator), _options(std::move(options)) {
    theme::setUpPage(this, QStringLiteral("pin-position-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("pin-position"));
    _title = titleBar.title;
    _action = new TextButton;
    _action->setObjectName(QStringLiteral("pin-position-action"));
    connect(_action, &QPushButton::clicked, this, [this] { confirm(); });
    titleBar.row->addWidget(new SatelliteViewButton);
    titleBar.row->addWidget(_action);
    outer->addWidget(titleBar.bar);

    auto* fields = new QWidget;
    auto* column = new QVBoxLayout(fields);
    column->setContentsMargins(16, 4, 16, 8);
    column->setSpacing(6);
    // The search field's callback keeps a guarded pointer, so a suggestion that comes back after
    // the page is gone is dropped.
    QPointer<PinPositionPage> self(this);
    _address = new AddressField(api, QString(), [self](const Json& suggestion) {
        if (self) self->addressPicked(suggestion);
    });
    _address->setObjectName(QStringLiteral("pin-position-address"));
    column->addWidget(_address);
    _hint = new QLabel;
    _hint->setObjectName(QStringLiteral("pin-position-hint"));
    _hint->setWordWrap(true);
    _hint->setFont(theme::font(13));
    QPalette muted = _hint->palette();
    muted.setColor(QPalette::WindowText, theme::kInkMuted);
    _hint->setPalette(muted);
    column->addWidget(_hint);
    outer->addWidget(fields);

    MapOptions mapOptions;
    mapOptions.initialCenter = initial;
    mapOptions.initialZoom = kZoom;
    mapOptions.gestures = allMapGestures();
    _map = new MapView(mapOptions);
    _map->setObjectName(QStringLiteral("pin-position-map"));
    _backdrop = new PlaceMapBackdrop(*_map, _options.baseMap);
    _pin = new MarkerLayer;
    _map->addLayer(_pin);
    connect(_map, &MapView::tapped, this, [this](LatLng point, QPointF) { tapAt(point); });
    outer->addWidget(_map, 1);
    // The starting point gets its pin before any tap, because confirm can return it unchanged.
    showPin();

    UiStrings::localized(this, [this] {
        setShownText(_title, title());
        _action->setLabel(_options.popOnTap ? korvelan::tr("Continuar") : korvelan::tr("Guardar"));
        setShownText(_hint, _options.popOnTap
                                ? korvelan::tr("Busca una calle y toca el mapa: se abrirán los detalles del punto.")
                                : korvelan::tr("Toca el mapa para colocar el pin en la entrada de camiones."));
    });
}

PinPositionPage::~PinPositionPage() = default;

QPushButton* PinPositionPage::actionButton() const { return _action; }

QString PinPositionPage::title() const {
    return _options.parkingMode ? korvelan::tr("Añadir parking en el mapa") : korvelan::tr("Posición del pin");
}

void PinPositionPage::tapAt(const LatLng& point) {
    if (_finished) return;
    // An address no longer describes a point farther than 50 m from it.
    if (!_addressPoint || fleet::geodesicMeters(*_addressPoint, point) > kAddressReachMetres) {
        // A tap 30 m from the picked address leaves that address as it was, and so does one at
        // exactly 50 m; a tap at 60 m reports an empty text. Without a picked address a tap
        // reports an empty text wherever it lands.
        if (_options.onAddress) _options.onAddress(QString());
    }
    _position = point;
    showPin();
    // Comes last, since finish may take the page off its route while the steps above still use it.
    if (_options.popOnTap) finish(point);
}

// Moves the pin to the picked address but does not finish the page, even with popOnTap: a tap or
// the action button still has to follow.
void PinPositionPage::addressPicked(const Json& suggestion) {
    const std::optional<double> lat = numberAt(suggestion, "lat");
    const std::optional<double> lng = numberAt(suggestion, "lng");
    // Both coordinates or nothing: a half-filled suggestion leaves pin, address and map as they
    // were. The check also proves that suggestion is an object, which the find below needs.
    if (!lat || !lng) return;
    const LatLng point{*lat, *lng};
    _position = point;
    _addressPoint = point;
    showPin();
    if (_options.onAddress) {
        const auto address = suggestion.find("address");
        _options.onAddress(address != suggestion.end() && address->is_string()
                               ? QString::fromStdString(address->get<std::string>())
                               : QString());
    }
    _map->controller()->move(point, kZoom);
}

void PinPositionPage::confirm() { finish(_position); }

void PinPositionPage::finish(LatLng point) {
    if (_finished) return;
    // Set before the callback runs, so a second tap or a click made from inside it cannot report
    // another result.
    _finished = true;
    if (_options.onResult) _options.onResult(point);
    // A page shown without a navigator, or not on one of its routes, only reports the point and
    // stays.
    if (_navigator && _navigator->routeOf(this)) _navigator->popTo(_navigator->routeOf(this));
}

void PinPositionPage::showPin() {
    Marker marker;
    if (_options.parkingMode) {
        fleet::ParkingMapPin parking;
        parking.size = fleet::ParkingMapPin::kFleetSize;
        // Centred on the point like the plain pin, overflowing its box.
        marker = parking.marker(_position, QStringLiteral("pin-position"));
        marker.alignment = QPointF(0, 0);
    } else {
        marker = locationPinMarker(_position, kLocationPinSize, theme::map::zones::kBlue, kPinBox,
                                   QStringLiteral("pin-position"));
    }
    _pin->setMarkers({marker});
}

}  // namespace korvelan::places
