#include "platform/ui/double_click_guard.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

namespace korvelan {

namespace {

QWidget* widgetOf(const QWindow* window) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() == window) return top;
    }
    return nullptr;
}

// The control a press at `global` on `window` goes to, found as the window
// finds it: a widget holding the mouse, else the one under the pointer in
// the open popup or in the window.
QWidget* controlUnder(const QWindow* window, QPoint global) {
    if (QWidget* grabber = QWidget::mouseGrabber()) return grabber;
    QWidget* base = QApplication::activePopupWidget();
    if (!base) base = widgetOf(window);
    if (!base) return nullptr;
    QWidget* under = base->childAt(base->mapFromGlobal(global));
    return under ? under : base;
}

QRect screenArea(const QWidget* widget) { return {widget->mapToGlobal(QPoint(0, 0)), widget->size()}; }

}  // namespace

void DoubleClickGuard::install() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<DoubleClickGuard*>(QString(), Qt::FindDirectChildrenOnly)) return;
    app->installEventFilter(new DoubleClickGuard(app));
}

bool DoubleClickGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (_last && watched == _last->control.data()) {
        if (type == QEvent::EnabledChange || type == QEvent::Hide || type == QEvent::Show ||
            type == QEvent::ParentChange) {
            _last->changed = true;
        }
        return false;
    }
    // Presses are judged as the window gets them, before any widget (or the
    // focus) sees them; what the program sends itself is not the user's.
    if (!watched->isWindowType() || !event->spontaneous()) return false;
    switch (type) {
    case QEvent::MouseButtonPress:
        return swallowsPress(static_cast<QWindow*>(watched), *static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonDblClick:
        // The double click the window makes of a press goes where that press went.
        return (_swallowing & static_cast<QMouseEvent*>(event)->button()) != 0;
    case QEvent::MouseMove:
        return (_swallowing & static_cast<QMouseEvent*>(event)->buttons()) != 0;
    case QEvent::MouseButtonRelease: {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (!(_swallowing & button)) return false;
        _swallowing &= ~button;
        return true;
    }
    default:
        return false;
    }
}

bool DoubleClickGuard::swallowsPress(QWindow* window, const QMouseEvent& mouse) {
    const Qt::MouseButton button = mouse.button();
    // A press of a button still held as swallowed means its release was lost.
    _swallowing &= ~button;
    const QPoint where = mouse.globalPosition().toPoint();
    const quint64 at = mouse.timestamp();
    QWidget* control = controlUnder(window, where);
    const QStyleHints* hints = QGuiApplication::styleHints();
    const qint64 gap = static_cast<qint64>(at) - static_cast<qint64>(_last ? _last->at : 0);
    const int distance = hints->mouseDoubleClickDistance();
    const bool rest = _last && _last->button == button && gap >= 0 && gap <= hints->mouseDoubleClickInterval() &&
                      qAbs(where.x() - _last->where.x()) <= distance && qAbs(where.y() - _last->where.y()) <= distance;
    if (rest) {
        const bool unchanged = control && control == _last->control && !_last->changed && control->isVisible() &&
                               control->isEnabled() == _last->enabled && screenArea(control) == _last->area;
        if (!unchanged) {
            // A third quick press belongs to the same burst.
            _last->at = at;
            _last->where = where;
            _swallowing |= button;
            return true;
        }
    }
    if (!control) {
        _last.reset();
        return false;
    }
    _last = Pressed{control, screenArea(control), control->isEnabled(), false, at, where, button};
    return false;
}

}  // namespace korvelan
