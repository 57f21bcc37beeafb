/*
 * Picks the translated text for a stop's stage, timing or dock; the functions keep no state, so a
 * caller asks again after a change of language.
 */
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

QString dockText(const QString& dock, bool compact) {
    const QString trimmed = dock.trimmed();
    // Filling {0} with nothing leaves the bare translated word to compare with. Where that word is
    // empty it must be skipped, since every text starts with an empty one and any dock would count
    // as named.
    const QString word = tr("Muelle {0}", {QString()}).trimmed();
    const bool named = trimmed.startsWith(QLatin1String("muelle"), Qt::CaseInsensitive) ||
                       (!word.isEmpty() && trimmed.startsWith(word, Qt::CaseInsensitive));
    if (compact && named) return trimmed;
    return compact ? tr("Muelle {0}", {trimmed}) : tr("Muelle: {0}", {dock});
}

}  // namespace korvelan
