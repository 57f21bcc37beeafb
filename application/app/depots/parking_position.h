#pragma once
// "Añadir parking en el mapa" from the depots page: the user taps where the
// new parking lies, then describes it in the company place dialog.
#include <QCoroTask>
#include <functional>

namespace korvelan {

class KorvelanApi;
class MapLayer;
class Navigator;

// Where a new parking is placed when nothing else is known: central Madrid.
inline constexpr double kNewParkingLat = 40.4168;
inline constexpr double kNewParkingLng = -3.7038;

// Resumes when the flow has ended: true once the place dialog was shown (the
// caller reloads then, whatever the dialog did), false when the user went
// back from the map. `baseMap` makes the map's base layer, or none.
QCoro::Task<bool> openParkingPosition(KorvelanApi& api, Navigator* navigator, std::function<MapLayer*()> baseMap);

}  // namespace korvelan
