#pragma once
// The colours the trip components are specified with, in one place.
#include <QColor>

namespace korvelan::trip_colours {

inline const QColor kReached{0x2E, 0x9C, 0xF8};
inline const QColor kMarkerPending{0xBF, 0xC7, 0xD3};
inline const QColor kConnectorPending{0xBE, 0xC7, 0xD2};
inline const QColor kScheduledAccent{0xA6, 0x53, 0x59};
// The secondary place line and the notes of the schedule cards.
inline const QColor kBlueGrey{0x60, 0x7D, 0x8B};

}  // namespace korvelan::trip_colours
