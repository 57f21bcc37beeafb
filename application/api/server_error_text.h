#pragma once
// The text shown for a failure message: the one place where a message of the
// service, or one of the client's own, is put into the UI language for
// display. The text tables plug in here; until they do the message is shown
// as it is.
#include <QString>

namespace korvelan {

QString serverErrorText(const QString& message);

}  // namespace korvelan
