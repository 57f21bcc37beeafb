#pragma once
// Small widgets of the trip detail and invoice pages: labels in the theme's
// type, text buttons, the round badge of a stop, and the modal choice that
// the pages await.
#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <functional>

#include "application/app/components/text_button.h"

namespace korvelan::trip_detail {

// A word-wrapped, selectable label.
QLabel* label(const QString& text, qreal pixelSize, QFont::Weight weight, const QColor& colour,
              const QString& objectName = {});
TextButton* textButton(const QString& text, const QString& objectName, std::function<void()> onClick);
// A thin horizontal rule.
QWidget* divider();
// A round badge: a green check once the stop is finished, else a blue pin.
QWidget* stopBadge(bool finished);
QIcon warehouseIcon();

// Opens `dialog` window-modal and gives its result code once it finished
// or went away (0 then).
QCoro::Task<int> dialogResult(QPointer<QDialog> dialog);

}  // namespace korvelan::trip_detail
