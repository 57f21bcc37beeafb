#include "platform/ui/double_click_guard.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCalendarWidget>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QStyleHints>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include "platform/ui/row_identity.h"

namespace korvelan {

namespace {

constexpr const char* kStepper = "doubleClickStepper";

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

// Whether every edge of `now` is within the allowed shift of `before`.
bool nearlyThere(const QRect& before, const QRect& now) {
    const int allowed = DoubleClickGuard::kShiftAllowed;
    return qAbs(now.left() - before.left()) <= allowed && qAbs(now.top() - before.top()) <= allowed &&
           qAbs(now.right() - before.right()) <= allowed && qAbs(now.bottom() - before.bottom()) <= allowed;
}

// A picture as the same picture drawn again gives it: its pixels, since a
// rebuilt control draws its icon anew. Large pictures (a photo) by size only.
QString pictureKey(const QImage& image) {
    if (image.isNull()) return {};
    QString key = QString::number(image.width()) + u'x' + QString::number(image.height());
    if (image.width() * image.height() <= 256 * 256) {
        key += u':' + QString::number(qHashBits(image.constBits(), static_cast<size_t>(image.sizeInBytes())), 16);
    }
    return key;
}

QString iconKey(const QIcon& icon) {
    if (icon.isNull()) return {};
    if (!icon.name().isEmpty()) return icon.name();
    return pictureKey(icon.pixmap(QSize(16, 16)).toImage());
}

// What the user sees of a control: its kind and name, its text, spoken name,
// tooltip, icon or picture, whether it takes presses; the kinds and names of
// the parents it stands in, and the rows it lies in. A stepper shows another
// value at every press and may be busy with it: that is not another control.
QString faceOf(const QWidget* control, bool stepper) {
    QString face;
    for (const QWidget* widget = control; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        face += QLatin1String(widget->metaObject()->className()) + u'#' + widget->objectName() + u'/';
    }
    face += u'\n' + rowIdentityAround(control);
    if (!stepper) {
        const QVariant text = control->property("text");
        face += u'\n' + (text.canConvert<QString>() ? text.toString() : QString());
    }
    face += u'\n' + control->accessibleName() + u'\n' + control->toolTip();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) face += u'\n' + iconKey(button->icon());
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        face += u'\n' + pictureKey(label->pixmap().toImage());
    }
    if (!stepper) face += control->isEnabled() ? QLatin1String("\non") : QLatin1String("\noff");
    return face;
}

// A calendar's month arrows, found by the names the calendar gives them.
bool calendarArrow(const QWidget* control) {
    const QString name = control->objectName();
    if (name != QLatin1String("qt_calendar_prevmonth") && name != QLatin1String("qt_calendar_nextmonth")) return false;
    for (const QWidget* at = control->parentWidget(); at; at = at->parentWidget()) {
        if (qobject_cast<const QCalendarWidget*>(at)) return true;
    }
    return false;
}

// The item view whose viewport `control` is, if it is one.
QAbstractItemView* viewOf(const QWidget* control) {
    auto* view = qobject_cast<QAbstractItemView*>(control->parentWidget());
    return view && view->viewport() == control ? view : nullptr;
}

}  // namespace

void markStepper(QWidget* control) { control->setProperty(kStepper, true); }

bool isStepper(const QWidget* control) {
    if (!control) return false;
    if (control->property(kStepper).toBool()) return true;
    if (qobject_cast<const QAbstractSpinBox*>(control) || qobject_cast<const QAbstractSlider*>(control)) return true;
    // The text field of a spin box steps with it (the wheel, the arrow keys).
    if (qobject_cast<const QAbstractSpinBox*>(control->parentWidget())) return true;
    return calendarArrow(control);
}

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

DoubleClickGuard::Pressed DoubleClickGuard::pressed(QWidget* control, QPoint where) {
    Pressed press;
    press.control = control;
    if (!control) return press;
    press.stepper = isStepper(control);
    press.face = faceOf(control, press.stepper);
    press.area = screenArea(control);
    if (const QAbstractItemView* view = viewOf(control)) {
        press.inView = true;
        const QModelIndex item = view->indexAt(control->mapFromGlobal(where));
        press.item = item;
        if (item.isValid()) {
            press.itemText = QString::number(item.row()) + u':' + QString::number(item.column()) + u':' +
                             item.data(Qt::DisplayRole).toString();
        }
    }
    return press;
}

bool DoubleClickGuard::sameControl(const Pressed& before, const Pressed& now) {
    if (!now.control || now.face != before.face) return false;
    if (now.control == before.control) {
        // A stepper busy with the last press, or showing its next page, is
        // still the one pressed again.
        if (before.changed && !before.stepper) return false;
    } else if (before.control && before.control->isVisible()) {
        // The control aimed at is still shown, elsewhere: the one under the
        // pointer is another, however alike.
        return false;
    }
    if (now.inView) {
        // The entry aimed at, wherever the first click's answer moved the view.
        if (before.item.isValid()) return QModelIndex(before.item) == QModelIndex(now.item);
        return now.itemText == before.itemText && (!before.itemText.isEmpty() || nearlyThere(before.area, now.area));
    }
    return nearlyThere(before.area, now.area);
}

bool DoubleClickGuard::swallowsPress(QWindow* window, const QMouseEvent& mouse) {
    const Qt::MouseButton button = mouse.button();
    // A press of a button still held as swallowed means its release was lost.
    _swallowing &= ~button;
    const QPoint where = mouse.globalPosition().toPoint();
    const quint64 at = mouse.timestamp();
    Pressed now = pressed(controlUnder(window, where), where);
    now.at = at;
    now.where = where;
    now.button = button;
    const QStyleHints* hints = QGuiApplication::styleHints();
    const int distance = hints->mouseDoubleClickDistance();
    // Only a press that would make a double click with the one before it is
    // judged, and against that one alone, whether it was taken or not.
    const bool second = _last && _last->button == button && at >= _last->at &&
                        at - _last->at <= static_cast<quint64>(hints->mouseDoubleClickInterval()) &&
                        qAbs(where.x() - _last->where.x()) <= distance &&
                        qAbs(where.y() - _last->where.y()) <= distance;
    const bool swallowed = second && !sameControl(*_last, now);
    if (now.control) {
        _last = std::move(now);
    } else {
        _last.reset();
    }
    if (swallowed) _swallowing |= button;
    return swallowed;
}

}  // namespace korvelan
