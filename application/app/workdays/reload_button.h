#pragma once
// The reload action of a working-day page's top bar: a refresh icon with
// "Actualizar" as its tooltip, and F5 on the page doing the same.
#include <QColor>
#include <functional>

class QToolButton;
class QWidget;

namespace korvelan {

QToolButton* reloadButton(QWidget* page, const QString& objectName, const QColor& colour, std::function<void()> reload);

}  // namespace korvelan
