#pragma once
// The words a member reads for a trip's status.
#include <QString>

namespace korvelan {

// "Programado", "En curso", "Viaje abierto", "Cerrado", "En pausa",
// "Cancelado" in the UI language; any other status as received, untranslated.
QString stateText(const QString& status);

}  // namespace korvelan
