#pragma once
// Whether what a window shows fits its width: no shown widget wider than the
// room, no list or scrolled page scrolling sideways, a window that does not
// ask for more.
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

namespace korvelan::testing {

// Where a widget sits, by its objects' names (or classes), for messages.
inline QString widgetPath(const QWidget* widget) {
    QStringList path;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        path.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    }
    return path.join(u'/');
}

// Whether `widget` is, or lies in, a window of its own inside `window`.
inline bool ownWindowWithin(const QWidget* widget, const QWidget* window) {
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget()) {
        if (w->isWindow()) return true;
    }
    return false;
}

// What of `window` is wider than `room` pixels.
inline QStringList widthFaults(QWidget* window, int room) {
    QStringList faults;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible()) continue;
        // A window opened over this one (a file chooser) has a room of its
        // own, and so do its widgets.
        if (ownWindowWithin(widget, window)) continue;
        if (widget->width() > room) {
            faults << QStringLiteral("%1 is %2 px wide in %3").arg(widgetPath(widget)).arg(widget->width()).arg(room);
        }
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget);
            area && area->horizontalScrollBar()->maximum() > 0 &&
            area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
            faults << QStringLiteral("%1 scrolls %2 px sideways")
                          .arg(widgetPath(widget))
                          .arg(area->horizontalScrollBar()->maximum());
        }
    }
    if (window->minimumSizeHint().width() > room) {
        faults << QStringLiteral("%1 asks for %2 px").arg(widgetPath(window)).arg(window->minimumSizeHint().width());
    }
    return faults;
}

}  // namespace korvelan::testing
