#include "platform/ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>

namespace korvelan {

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Wheel && type != QEvent::Polish) || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!qobject_cast<QComboBox*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget)) return false;
        if (type == QEvent::Polish) {
            // The wheel would otherwise hand such a control the focus before
            // the event reaches it, and then change it.
            if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (widget->hasFocus()) return false;
        // The scroll area around the control scrolls as if it were not there.
        for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(up);
            if (!area || !area->viewport()->isAncestorOf(widget)) continue;
            const auto* wheel = static_cast<QWheelEvent*>(event);
            QWheelEvent passed(widget->mapTo(area->viewport(), wheel->position()), wheel->globalPosition(),
                               wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                               wheel->phase(), wheel->inverted(), wheel->source());
            QCoreApplication::sendEvent(area->viewport(), &passed);
            return true;
        }
        // Nothing scrolls it: unaccepted, the event goes on to the parents.
        event->ignore();
        return true;
    }
};

}  // namespace

void guardWheelOnUnfocusedChoices(QCoreApplication& application) {
    static constexpr const char* kName = "korvelan-wheel-guard";
    if (application.findChild<WheelGuard*>(QLatin1String(kName), Qt::FindDirectChildrenOnly)) return;
    auto* guard = new WheelGuard(&application);
    guard->setObjectName(QLatin1String(kName));
    application.installEventFilter(guard);
}

}  // namespace korvelan
