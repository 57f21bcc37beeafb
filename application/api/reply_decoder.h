#pragma once
// Large replies are parsed on a worker of their own, so a fleet of hundreds
// of trucks never holds the interface thread for the tens of milliseconds its
// JSON takes. The worker gets the body (an implicitly shared, never written
// byte array) and hands back the parsed value; nothing else is shared.
#include <QByteArray>
#include <QCoroTask>
#include <memory>

#include "application/core/json_value.h"

namespace korvelan {

// Bodies at least this large of a reply that is not a refusal are parsed
// off the interface thread; smaller ones cost less than the hand-over.
inline constexpr qsizetype kWorkerDecodeBytes = 64 * 1024;

bool decodesOnWorker(int status, qsizetype bodySize);

// A reply's body as the program reads it: parsed (depth-limited; throws
// JsonParseError), its strings without bidi controls and with runs of
// combining marks cut (capCombiningMarks). Every text the
// service and other members send reaches the program through here, and
// those controls show what follows them in another order ("dni" U+202E
// "fdp.exe" reads "dniexe.pdf") and thousands of marks on one letter freeze
// every layout of it, in whatever label, list, map or tooltip it lands: no
// page has to remember them.
Json parseServiceJson(const QByteArray& body);

// The body parsed on the decoding worker (depth-limited like every reply), or
// null when it is not valid JSON: the caller then makes the failure as it
// does for any reply, on its own thread. The value is handed over, never
// copied, and nothing else keeps it.
QCoro::Task<std::shared_ptr<Json>> parseOnWorker(QByteArray body);

}  // namespace korvelan
