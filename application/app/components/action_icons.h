#pragma once
// Line icons of buttons that several layers share: a time to choose, a
// trailer to move.
#include <QColor>
#include <QIcon>

#include "application/app/components/ui_theme.h"

namespace korvelan {

QIcon clockIcon(const QColor& colour = theme::kPrimary);
// A sheet with an arrow leaving it to the right: a record moved elsewhere.
QIcon fileMoveIcon(const QColor& colour = theme::kPrimary);

}  // namespace korvelan
