#pragma once
// The theme's colours of the company chat. Chat pages add theirs here, so
// that a new chat colour does not rebuild every page through ui_theme.h.
#include <QColor>

namespace korvelan::theme::chat {

// A message's delivery ticks: read, and sent or delivered.
const QColor& tickRead();
const QColor& tickPending();
// The bubble of a message on the user's side.
const QColor& ownBubble();
// The urgent staff message dialog: its background, and its title and errors.
const QColor& urgentBackground();
const QColor& urgentAccent();

}  // namespace korvelan::theme::chat
