#pragma once
// A form's error, or whatever else the user must read next, scrolled into
// view: a "Guardar" whose error appears at the foot of a long form out of
// sight seems to do nothing. Every scroll area that holds the widget is
// scrolled, innermost first, as little as shows it with a margin; once at
// once, with the layouts that place it brought up to date, and once more
// when the event loop has placed what the change still moves.
class QWidget;

namespace korvelan {

void bringIntoView(QWidget* widget, int margin = 24);

}  // namespace korvelan
