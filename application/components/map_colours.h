#pragma once
// Colours that carry a meaning on the maps: traffic on trails, waits and
// recorded roads, the trucks' own trail colours and the dark truck badge.
#include <QColor>
#include <array>

namespace korvelan::theme::map {

inline const QColor kCongested{0xE5, 0x39, 0x35};
inline const QColor kSlowed{0xFF, 0xB3, 0x00};
inline const QColor kRecordedRoad{0x24, 0x79, 0xFF};
// The white edge of a recorded route's segments.
inline const QColor kRecordedRoadBorder{0xFF, 0xFF, 0xFF};

// One colour per truck, handed out in slot order.
inline const std::array<QColor, 5> kTruckPalette{QColor{0x2E, 0x9C, 0xF8}, QColor{0x16, 0x8A, 0x45},
                                                 QColor{0x7C, 0x3A, 0xED}, QColor{0x00, 0x8F, 0x99},
                                                 QColor{0xB3, 0x2B, 0xA8}};

// The white edge that lifts lines and circles off the base map.
inline const QColor kLineBorder{0xFF, 0xFF, 0xFF, 204};

// The truck badge, its pointer and information card, and what is written on them.
inline const QColor kTruckInk{0x20, 0x2C, 0x3C};
inline const QColor kOnTruck{0xFF, 0xFF, 0xFF};
inline const QColor kTruckShadow{0x00, 0x00, 0x00, 66};
inline const QColor kInTrafficText{0xFF, 0xAB, 0xAB};

// The panel behind the base map's status (its error and "Reintentar"), which
// has to stay readable over trucks, trails and tiles.
inline const QColor kStatusPanel{0xFF, 0xFF, 0xFF, 245};
inline const QColor kStatusPanelEdge{0x1A, 0x23, 0x33, 40};
inline const QColor kStatusPanelShadow{0x00, 0x00, 0x00, 40};

}  // namespace korvelan::theme::map

namespace korvelan::theme::fleet {

// The dark panels over the map (mode bar, dock, display controls) and what
// is written on them.
inline const QColor kPanel{0x1B, 0x24, 0x33, 235};
inline const QColor kPanelRaised{0x2A, 0x35, 0x47};
inline const QColor kOnPanel{0xFF, 0xFF, 0xFF};
inline const QColor kOnPanelMuted{0xB8, 0xC2, 0xD3};
// "Extras" while there are open offers.
inline const QColor kOffersWaiting{0xFF, 0x82, 0x94};
// The current mode of the mode bar.
inline const QColor kModeStart{0x2E, 0x9C, 0xF8};
inline const QColor kModeEnd{0x63, 0x50, 0xF7};
// The searched point.
inline const QColor kSearchPoint{0x28, 0x7A, 0xEF};
}  // namespace korvelan::theme::fleet

// The parking pin: its drop, shadow, badge and the "P".
namespace korvelan::theme::map::parking {
inline const QColor kShadow{0x0E, 0x25, 0x45, 0x55};
inline const QColor kGradientTop{0x32, 0x7C, 0xF4};
inline const QColor kGradientBottom{0x19, 0x59, 0xD1};
inline const QColor kBadge{0x21, 0x64, 0xDE};
inline const QColor kWhite{0xFF, 0xFF, 0xFF};
}  // namespace korvelan::theme::map::parking

// A business's round marker: a white-edged dark disc.
namespace korvelan::theme::map::business {
inline const QColor kBusinessFill{0x1D, 0x2D, 0x3C};
inline const QColor kBusinessEdge{0xFF, 0xFF, 0xFF};
inline const QColor kBusinessShadow{0x00, 0x00, 0x00, 0x42};
// The location icon of a place without a photo on the fleet map.
inline const QColor kLocationIcon{0x26, 0x79, 0xFF};
// A place's photo bubble: its shadow, and the picture shown while there is
// no photo (a parking's light blue square with a blue image sign, another
// place's blue-grey image sign).
inline const QColor kPhotoShadow{0x00, 0x00, 0x00, 0x44};
inline const QColor kParkingPhotoFallback{0xE3, 0xED, 0xFC};
inline const QColor kParkingPhotoSign{0x21, 0x64, 0xDE};
inline const QColor kPhotoSign{0x60, 0x7D, 0x8B};
}  // namespace korvelan::theme::map::business

// The places of the shared locations map and the received places: the
// place's symbol, the disc's white ring and its shadow, and the list's icon.
namespace korvelan::theme::map::shared {
inline const QColor kPlaceSymbol{0x21, 0x64, 0xDE};
inline const QColor kPlaceRing{0xFF, 0xFF, 0xFF};
inline const QColor kPlaceShadow{0x00, 0x00, 0x00, 0x44};
inline const QColor kReceivedPlace{0x2E, 0x9C, 0xF8};
}  // namespace korvelan::theme::map::shared

// A trailer left at the roadside: its tag, badge and shadow.
namespace korvelan::theme::map::roadside {
// The map's own grey, seen where the base map has not drawn yet.
inline const QColor kBackground{0xE0, 0xE0, 0xE0};
inline const QColor kInk{0x1D, 0x2D, 0x3C};
inline const QColor kWhite{0xFF, 0xFF, 0xFF};
inline const QColor kShadow{0x00, 0x00, 0x00, 66};  // 26 % black
}  // namespace korvelan::theme::map::roadside

// The recorded route map: its background, the dark labels and dots, the
// white stop labels and rings, and the banner over the map.
namespace korvelan::theme::map::route {
inline const QColor kBackground{0xF5, 0xF6, 0xF7};
inline const QColor kLabelInk{0x19, 0x21, 0x2D};
inline const QColor kDot{0x00, 0x00, 0x00};
inline const QColor kOnDark{0xFF, 0xFF, 0xFF};
inline const QColor kStopLabel{0xFF, 0xFF, 0xFF};
inline const QColor kStopLabelEdge{0x00, 0x00, 0x00, 40};
inline const QColor kStopText{0x00, 0x00, 0x00};
inline const QColor kBanner{0xFF, 0xFF, 0xFF, 240};
}  // namespace korvelan::theme::map::route

// Zones: the zone editor's outlines and pins, the zone events' icons.
namespace korvelan::theme::map::zones {
inline const QColor kBlue{0x21, 0x96, 0xF3};
inline const QColor kBlueGrey{0x60, 0x7D, 0x8B};
inline const QColor kPinRed{0xF4, 0x43, 0x36};
}  // namespace korvelan::theme::map::zones
