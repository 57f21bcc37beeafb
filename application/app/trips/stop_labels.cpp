#include "application/app/trips/stop_labels.h"

#include "application/i18n/tr.h"

namespace korvelan {

QString stopStageLabel(const QString& stage, bool load) {
    if (stage == QLatin1String("arrived")) return load ? tr("Llegada carga") : tr("Llegada descarga");
    if (stage == QLatin1String("start")) return load ? tr("Entrada carga") : tr("Entrada descarga");
    return load ? tr("Salida carga") : tr("Salida descarga");
}

QString stopTimingLabel(const QString& duration, bool load, bool waiting) {
    if (waiting) return load ? tr("Espera carga: {0}", {duration}) : tr("Espera descarga: {0}", {duration});
    return load ? tr("Operación carga: {0}", {duration}) : tr("Operación descarga: {0}", {duration});
}

}  // namespace korvelan
