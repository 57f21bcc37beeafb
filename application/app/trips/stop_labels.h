#pragma once
// The names of a stop's stages and the lines of its timings, translated.
#include <QString>

namespace korvelan {

// "arrived", "start", or anything else (the finish), at a load stop or any
// other stop: "Llegada carga" … "Salida descarga".
QString stopStageLabel(const QString& stage, bool load);

// "Espera carga: {0}" and the like while waiting, else "Operación carga: {0}"
// and the like, with `duration` as {0}.
QString stopTimingLabel(const QString& duration, bool load, bool waiting);

// A dock as shown: unchanged when it already says "Muelle" (or the word in
// the UI language); else "Muelle 4" in the compact form and "Muelle: 4" in
// the full one.
QString dockText(const QString& dock, bool compact);

}  // namespace korvelan
