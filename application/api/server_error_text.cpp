#include "application/api/server_error_text.h"

namespace korvelan {

QString serverErrorText(const QString& message) {
    // Without the text tables there is no translation to look up and no list
    // of known texts to tell a stray message from ours: show it unchanged.
    return message;
}

}  // namespace korvelan
