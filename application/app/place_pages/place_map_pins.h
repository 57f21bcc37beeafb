#pragma once
// The markers of the place maps: a filled location pin (a drop with a round
// hole) in a colour, drawn centred in its box.
#include <QColor>

#include "platform/mapview/marker_layer.h"

namespace korvelan::places {

// A pin of `size` logical pixels centred in a box of `box` on `point`.
Marker locationPinMarker(const LatLng& point, double size, const QColor& colour, const QSizeF& box, const QString& key);

}  // namespace korvelan::places
