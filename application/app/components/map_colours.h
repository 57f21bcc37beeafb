#pragma once
// Colours that carry a meaning on the maps: traffic on trails, waits and
// recorded roads, the trucks' own trail colours and the dark truck badge.
#include <QColor>
#include <array>

namespace korvelan::theme::map {

inline const QColor kCongested{0xE5, 0x39, 0x35};
inline const QColor kSlowed{0xFF, 0xB3, 0x00};
inline const QColor kRecordedRoad{0x24, 0x79, 0xFF};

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

}  // namespace korvelan::theme::map
