#pragma once
// The line icons of the trip planner's form.
#include <QIcon>

#include "application/app/components/ui_theme.h"

namespace korvelan::planner {

QIcon searchIcon(const QColor& colour = theme::kInkMuted);
QIcon plusIcon(const QColor& colour = theme::kPrimary);
QIcon deleteIcon(const QColor& colour = theme::kError);
QIcon calendarIcon(const QColor& colour = theme::kPrimary);
QIcon checkIcon(const QColor& colour = theme::kSurface);
QIcon routeIcon(const QColor& colour = theme::kPrimary);
QIcon trailerIcon(const QColor& colour = theme::kInkMuted);
QIcon storeIcon(const QColor& colour = theme::kPrimary);
QIcon addLocationIcon(const QColor& colour = theme::kPrimary);

}  // namespace korvelan::planner
