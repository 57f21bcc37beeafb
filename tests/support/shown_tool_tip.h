#pragma once
// The tooltip a widget shows, as tests read it.
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace korvelan::testing {

// What `target` shows as its tooltip for a pointer at `at` (empty: none),
// asked for as the window system asks; the tooltip is hidden again.
inline QString shownToolTip(QWidget* target, QPoint at) {
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &help);
    const QString shown = QToolTip::text();
    QToolTip::hideText();
    return shown;
}

}  // namespace korvelan::testing
