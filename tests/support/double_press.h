#pragma once
// A double click as the window system delivers it: the first click's press
// and release at a point of the screen; then whatever the program does in
// answer before the second click (a quick service answers within the
// double-click time: the page is rebuilt, another one opens); then the second
// press and release at the same point, timed within the double-click time of
// the first, so that the window makes a double click of it. Each press goes
// to the window the user would hit there.
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace korvelan::testing {

// The window a press at `global` reaches: an open popup takes every press;
// else a dialog over the point, the one shown last first; else the window
// under the point.
inline QWindow* windowAt(QPoint global) {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup->windowHandle();
    QWidget* found = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->windowHandle() || top->windowType() == Qt::ToolTip ||
            !top->frameGeometry().contains(global)) {
            continue;
        }
        const bool dialog = qobject_cast<QDialog*>(top) != nullptr;
        if (!found || (dialog && (!qobject_cast<QDialog*>(found) || top == QApplication::activeModalWidget()))) {
            found = top;
        }
    }
    return found ? found->windowHandle() : nullptr;
}

inline void sendMouse(QPoint global, QEvent::Type type, int timestamp) {
    QWindow* window = windowAt(global);
    if (!window) return;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    qt_handleMouseEvent(window, window->mapFromGlobal(QPointF(global)), QPointF(global), held, Qt::LeftButton, type,
                        Qt::NoModifier, timestamp);
    QCoreApplication::processEvents();
}

// Two clicks at `global` that the window takes for a double click, with
// `between` run after the first.
inline void doublePress(QPoint global, const std::function<void()>& between = {}) {
    // Well after any earlier click, so that it joins none.
    const int first = QTest::lastMouseTimestamp + 2 * QTest::mouseDoubleClickInterval;
    sendMouse(global, QEvent::MouseButtonPress, first);
    sendMouse(global, QEvent::MouseButtonRelease, first + 40);
    if (between) between();
    sendMouse(global, QEvent::MouseButtonPress, first + 160);
    sendMouse(global, QEvent::MouseButtonRelease, first + 200);
    QTest::lastMouseTimestamp = first + 200 + 2 * QTest::mouseDoubleClickInterval;
}

// The same at the centre of `widget`.
inline void doublePress(const QWidget* widget, const std::function<void()>& between = {}) {
    doublePress(widget->mapToGlobal(widget->rect().center()), between);
}

// One click at `global`, alone.
inline void singlePress(QPoint global) {
    const int at = QTest::lastMouseTimestamp + 2 * QTest::mouseDoubleClickInterval;
    sendMouse(global, QEvent::MouseButtonPress, at);
    sendMouse(global, QEvent::MouseButtonRelease, at + 40);
    QTest::lastMouseTimestamp = at + 40 + 2 * QTest::mouseDoubleClickInterval;
}

}  // namespace korvelan::testing
