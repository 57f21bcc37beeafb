#pragma once
// The line icons of the trip cards and buttons.
#include <QColor>
#include <QIcon>

#include "application/components/line_icons.h"
#include "application/components/ui_theme.h"

namespace korvelan {

QIcon parkingIcon(const QColor& colour = theme::kPrimary);
QIcon chainLinkIcon(const QColor& colour = theme::kPrimary);
// Two arrows, one up and one down: moving a trip in the day order.
QIcon swapVerticalIcon(const QColor& colour = theme::kInkMuted);

}  // namespace korvelan
