#include "application/app/trips/board/trip_status_text.h"

#include "application/i18n/tr.h"

namespace korvelan {

QString stateText(const QString& status) {
    if (status == QLatin1String("scheduled")) return korvelan::tr("Programado");
    if (status == QLatin1String("in_progress")) return korvelan::tr("En curso");
    if (status == QLatin1String("open")) return korvelan::tr("Viaje abierto");
    if (status == QLatin1String("closed")) return korvelan::tr("Cerrado");
    if (status == QLatin1String("paused")) return korvelan::tr("En pausa");
    if (status == QLatin1String("cancelled")) return korvelan::tr("Cancelado");
    // A status this build does not know is still worth showing as it is.
    return status;
}

}  // namespace korvelan
