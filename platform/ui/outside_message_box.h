#pragma once
// A message box whose heading or text holds outside text (a place's name, a
// driver's) shows them in labels that wrap anywhere: Qt's own labels ask for
// the longest word as their width, and a name of thousands of characters
// would widen the box far beyond its window.
class QMessageBox;
class QString;

namespace korvelan {

// `heading` in bold over `text`, both plain, in place of the box's text and
// informative text. Qt lays a box out anew when its icon, informative text,
// details or check box change: call this once those are set.
void setOutsideMessage(QMessageBox& box, const QString& heading, const QString& text);

}  // namespace korvelan
