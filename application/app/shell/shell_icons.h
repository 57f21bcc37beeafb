#pragma once
// The line icons of the shell's headers, dock and menus.
#include <QColor>
#include <QIcon>

namespace korvelan::shell_icons {

QIcon chat(const QColor& colour);
QIcon globe(const QColor& colour);
QIcon people(const QColor& colour);
QIcon bell(const QColor& colour);
QIcon person(const QColor& colour);
QIcon back(const QColor& colour);
QIcon moreVertical(const QColor& colour);
QIcon camera(const QColor& colour);
QIcon tick(const QColor& colour);
QIcon warning(const QColor& colour);
QIcon umbrella(const QColor& colour);
QIcon phone(const QColor& colour);

}  // namespace korvelan::shell_icons
