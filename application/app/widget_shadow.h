#pragma once
// Soft shadows that fall outside a widget. A widget cannot paint beyond its
// own rectangle, so its shadow is painted by its parent: after the parent's
// own painting and before any child, the way a card's shadow falls on the
// page beneath it. The shadow follows the widget as it moves, resizes,
// shows, hides or changes parent.
#include <QColor>

class QWidget;

namespace korvelan {

// Gives `target` (a rounded rectangle that fills its rect) an unshifted
// shadow of `color` blurred by `blur` (the blur radius, twice the Gaussian
// deviation). A radius above half the height makes a pill.
void castShadow(QWidget* target, qreal cornerRadius, const QColor& color, qreal blur);

}  // namespace korvelan
