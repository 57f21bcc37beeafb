#pragma once
// The line icons of the shell's headers, dock and menus.
#include <QColor>
#include <QIcon>

#include "application/app/components/line_icons.h"

namespace korvelan::shell_icons {

QIcon globe(const QColor& colour);
QIcon back(const QColor& colour);
QIcon moreVertical(const QColor& colour);
QIcon camera(const QColor& colour);
QIcon tick(const QColor& colour);
QIcon warning(const QColor& colour);
QIcon umbrella(const QColor& colour);

}  // namespace korvelan::shell_icons
