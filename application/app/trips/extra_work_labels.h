#pragma once
// The display texts of an extra-work offer. Every screen that shows an offer
// writes its route, cargo, delivery, kind and hours with these, so the wording
// is the same everywhere. None of them fails on missing or mistyped keys.
#include <QString>
#include <optional>

#include "application/core/json_value.h"

namespace korvelan {

// The offer's "route_data" when it is an object, else an empty object.
const Json& extraRoute(const Json& offer);
// Origin " → " parking (or else destination); a missing name is empty.
QString extraRouteLabel(const Json& offer);
// "Cargada para {0}" when the route passes a parking on its way to a
// destination; none otherwise.
std::optional<QString> extraCargoLabel(const Json& offer);
// "Fecha de descarga: {0}" with the unloading day (and " · " time), or none
// when the day is missing or unreadable.
std::optional<QString> extraDeliveryLabel(const Json& offer);
// "{0} viajes", "Jornada extra" or "Viaje extra".
QString extraDescription(const Json& offer);
// "Horario por confirmar", or "start – end" ("start" alone without an end).
QString extraHours(const Json& offer);

}  // namespace korvelan
