#pragma once
// The chat's own line icons.
#include <QColor>
#include <QIcon>

#include "application/components/line_icons.h"

namespace korvelan::chat_icons {

// A person with a plus: a new private conversation.
QIcon personAdd(const QColor& colour);
// An arrow pointing down: to the newest messages.
QIcon arrowDown(const QColor& colour);

}  // namespace korvelan::chat_icons
