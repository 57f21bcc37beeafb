#pragma once
// Small widgets of the trip detail and invoice pages: labels in the theme's
// type, text buttons and the round badge of a stop.
#include <QLabel>
#include <functional>

#include "application/components/text_button.h"

namespace korvelan::trip_detail {

// A word-wrapped, selectable label.
QLabel* label(const QString& text, qreal pixelSize, QFont::Weight weight, const QColor& colour,
              const QString& objectName = {});
TextButton* textButton(const QString& text, const QString& objectName, std::function<void()> onClick);
// A thin horizontal rule.
QWidget* divider();
// A round badge: a green check once the stop is finished, else a blue pin.
QWidget* stopBadge(bool finished);

}  // namespace korvelan::trip_detail
