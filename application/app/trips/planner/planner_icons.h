#pragma once
// The line icons of the trip planner's form.
#include <QIcon>

class QWidget;

#include "application/components/ui_theme.h"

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

// Text of `widget` in `colour`, through its palette: cheaper than a style
// sheet of its own, which a form of 30 stops would pay for on every label.
void tint(QWidget* widget, const QColor& colour);

}  // namespace korvelan::planner
