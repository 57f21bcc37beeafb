/*
 * Climbs from a widget to its window and has the scroll areas on the way reveal it, in one pass at
 * the call and one from a zero timer.
 */
#include "platform/ui/bring_into_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

namespace korvelan {

namespace {

void scrollTo(QWidget* widget, int margin) {
    if (!widget->isVisible()) return;
    // A widget just shown or grown has its place only once the layouts
    // have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* parent = widget->parentWidget(); parent && !parent->isWindow(); parent = parent->parentWidget()) {
        auto* scroll = qobject_cast<QScrollArea*>(parent);
        // A scroll area's own scroll bars are its descendants too, but lie outside the content it
        // can move.
        if (scroll && scroll->widget() && scroll->widget()->isAncestorOf(widget)) {
            scroll->ensureWidgetVisible(widget, margin, margin);
        }
    }
}

}  // namespace

void bringIntoView(QWidget* widget, int margin) {
    if (!widget) return;
    scrollTo(widget, margin);
    // With the widget as context, its deletion cancels the second pass.
    QTimer::singleShot(0, widget, [guard = QPointer<QWidget>(widget), margin] {
        if (guard) scrollTo(guard, margin);
    });
}

}  // namespace korvelan
