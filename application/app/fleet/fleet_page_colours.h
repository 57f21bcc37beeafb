#pragma once
// Colours of the fleet map page's panels over the map.
#include <QColor>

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
// Black stops of the selected truck's shift.
inline const QColor kBlackStop{0x20, 0x2C, 0x3C};

}  // namespace korvelan::theme::fleet
