/*
 * Keeps keyboard focus on dialogs through one application-wide filter and the focus signal. The
 * filter activates a dialog after its show event and marks blocked windows with a property;
 * focusMoved reads that mark and sends focus back to the modal window. Both activate from a zero
 * timer tied to their target, so a target deleted meanwhile is never touched.
 */
#include "platform/ui/dialog_focus.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace korvelan {

namespace {

// Set on a window while a modal one blocks it.
constexpr const char* kBlocked = "korvelanBlockedByModal";

}  // namespace

void DialogFocus::install() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || app->findChild<DialogFocus*>(QString(), Qt::FindDirectChildrenOnly)) return;
    auto* rule = new DialogFocus(app);
    app->installEventFilter(rule);
    connect(app, &QGuiApplication::focusWindowChanged, rule, &DialogFocus::focusMoved);
}

bool DialogFocus::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowBlocked || type == QEvent::WindowUnblocked) {
        // Only the QWindow is marked, since focusWindowChanged reports a QWindow and not its
        // widget.
        if (watched->isWindowType()) watched->setProperty(kBlocked, type == QEvent::WindowBlocked);
        return false;
    }
    if (type != QEvent::Show || event->spontaneous()) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow() || dialog->testAttribute(Qt::WA_ShowWithoutActivating)) return false;
    // Once it is up: the system activates only a window it shows.
    QTimer::singleShot(0, dialog, [dialog] {
        if (dialog->isVisible() && !dialog->isActiveWindow()) dialog->activateWindow();
    });
    return false;
}

void DialogFocus::focusMoved(QWindow* window) {
    // The window is null when focus leaves the application, which is left alone.
    if (!window || !window->property(kBlocked).toBool()) return;
    QWindow* modal = QGuiApplication::modalWindow();
    if (!modal || modal == window) return;
    QTimer::singleShot(0, modal, [modal] {
        if (modal->isVisible() && QGuiApplication::focusWindow() != modal) modal->requestActivate();
    });
}

}  // namespace korvelan
