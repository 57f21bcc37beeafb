#pragma once
// The chat's own line icons.
#include <QColor>
#include <QIcon>

namespace korvelan::chat_icons {

// A speech bubble: a group conversation.
QIcon bubble(const QColor& colour);
// A person with a plus: a new private conversation.
QIcon personAdd(const QColor& colour);
// A map pin: received addresses.
QIcon location(const QColor& colour);
// An arrow pointing down: to the newest messages.
QIcon arrowDown(const QColor& colour);

}  // namespace korvelan::chat_icons
