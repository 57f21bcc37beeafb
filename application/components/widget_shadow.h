#pragma once
// Soft shadows that fall outside a widget. A widget cannot paint beyond its
// own rectangle, so its shadow is painted by an ancestor, the canvas: after
// the canvas's own painting and before any of its children, the way a
// card's shadow falls on the page beneath it. Plain containers in between
// (which paint nothing) do not clip the shadow; a scroll area's viewport
// or anything that paints a background of its own is the canvas. The
// shadow follows the widget as it moves, resizes, shows, hides or changes
// parent.
#include <QColor>

class QWidget;

namespace korvelan {

// Gives `target` (a rounded rectangle that fills its rect) an unshifted
// shadow of `color` blurred by `blur` (the blur radius, twice the Gaussian
// deviation). A radius above half the height makes a pill. Calling it again
// changes the shadow.
void castShadow(QWidget* target, qreal cornerRadius, const QColor& color, qreal blur);

// The ancestor that paints the shadow of `target` (nullptr for a window).
QWidget* shadowCanvasOf(const QWidget* target);

}  // namespace korvelan
