#include "platform/ui/window_placement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

namespace korvelan {

namespace {

// The page a sheet stands on, kept as a child of the sheet.
class SheetAnchor : public QObject {
public:
    SheetAnchor(QWidget* sheet, QWidget* page) : QObject(sheet), page(page) { setObjectName(name()); }
    static QString name() { return QStringLiteral("korvelan-sheet-anchor"); }
    // The sheet's own anchor, if it has one.
    static SheetAnchor* of(const QWidget* sheet) {
        return dynamic_cast<SheetAnchor*>(sheet->findChild<QObject*>(name(), Qt::FindDirectChildrenOnly));
    }
    QPointer<QWidget> page;
};

// Set while the rule itself moves a window: the events it causes are its own.
constexpr const char* kPlacing = "korvelanPlacing";
// Set once a shown window has been placed with the frame the system gave it:
// a later move of it is the user's, and stands.
constexpr const char* kFramed = "korvelanPlacementFramed";

bool placedKind(const QWidget* widget) {
    return widget && widget->isWindow() && (qobject_cast<const QDialog*>(widget) || widget->windowType() == Qt::Popup);
}

// A window that dialogs open over: a plain one that is shown.
bool mainKind(const QWidget* widget) {
    return widget && widget->isWindow() && widget->isVisible() && !placedKind(widget) &&
           widget->windowType() != Qt::ToolTip && widget->windowType() != Qt::SplashScreen;
}

// What the system draws round a window: none until it has framed it.
QMargins frameMargins(const QWidget* window) {
    const QRect inner = window->geometry();
    const QRect frame = window->frameGeometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// Whether the system has drawn its frame round the window.
bool framed(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    return frame != window->geometry() && frame.contains(window->geometry());
}

QWidget* sheetPage(const QWidget* window) {
    const SheetAnchor* anchor = SheetAnchor::of(window);
    return anchor ? anchor->page.data() : nullptr;
}

}  // namespace

void WindowPlacement::install() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<WindowPlacement*>(QString(), Qt::FindDirectChildrenOnly)) return;
    app->installEventFilter(new WindowPlacement(app));
}

void WindowPlacement::setSheetOf(QWidget* sheet, QWidget* page) {
    if (!sheet) return;
    delete SheetAnchor::of(sheet);
    new SheetAnchor(sheet, page);
}

QWidget* WindowPlacement::mainWindowOf(const QWidget* window) {
    if (!window) return nullptr;
    for (const QWidget* parent = window->parentWidget(); parent;) {
        QWidget* top = parent->window();
        if (!placedKind(top)) return top;
        parent = top->parentWidget();
    }
    QWidget* active = QApplication::activeWindow();
    if (active && active != window && mainKind(active)) return active;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != window && mainKind(top)) return top;
    }
    return nullptr;
}

void WindowPlacement::place(QWidget* window) {
    if (!placedKind(window) || window->property(kPlacing).toBool()) return;
    const QWidget* main = mainWindowOf(window);
    if (!main || main == window || !main->isVisible() || main->isMinimized()) return;
    const bool popup = window->windowType() == Qt::Popup;
    // What the system draws round the window (its title bar) counts too.
    const QRect inner = window->geometry();
    const QRect frame = window->frameGeometry();
    // A frame that does not hold the window is one the system is still making.
    if (!frame.contains(inner)) return;
    QMargins margins = frameMargins(window);
    // Until the system has framed a window, its frame is taken to be the main
    // window's: placed by that, it needs no move once framed.
    if (margins.isNull() && !popup) margins = frameMargins(main);
    const QRect room = main->geometry().marginsRemoved(margins);
    if (room.width() <= 0 || room.height() <= 0) return;
    QRect placed = inner;
    const QSize most = room.size();
    if (placed.width() > most.width() || placed.height() > most.height()) {
        placed.setSize(placed.size().boundedTo(most));
        // A layout's minimum would keep it larger: the window's room wins.
        window->setMinimumSize(window->minimumSize().boundedTo(most));
    }
    if (const QWidget* page = sheetPage(window)) {
        // On the bottom edge of its page, centred on it.
        const QRect area = page->isVisible() ? QRect(page->mapToGlobal(QPoint(0, 0)), page->size()) : room;
        placed.moveLeft(area.center().x() - placed.width() / 2);
        placed.moveBottom(area.bottom() - margins.bottom());
    } else if (!popup && !window->testAttribute(Qt::WA_Moved)) {
        placed.moveCenter(room.center());
    }
    // A menu stays beside its opener as far as the room allows.
    if (placed.right() > room.right()) placed.moveRight(room.right());
    if (placed.bottom() > room.bottom()) placed.moveBottom(room.bottom());
    if (placed.left() < room.left()) placed.moveLeft(room.left());
    if (placed.top() < room.top()) placed.moveTop(room.top());
    // Even in place, a dialog is given its position, so that neither Qt's
    // own centring nor the system's placement picks another.
    if (placed == inner && window->testAttribute(Qt::WA_Moved)) return;
    window->setProperty(kPlacing, true);
    window->setGeometry(placed);
    window->setProperty(kPlacing, false);
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Resize && type != QEvent::Move) return false;
    if (!watched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!placedKind(window) || window->property(kPlacing).toBool()) return false;
    if (type == QEvent::Show) {
        if (event->spontaneous()) return false;
        window->setProperty(kFramed, framed(window));
        place(window);
        // The system's frame is known only once the window is up: again then.
        QTimer::singleShot(0, window, [guard = QPointer<QWidget>(window)] {
            if (guard && guard->isVisible()) place(guard);
        });
        return false;
    }
    if (!window->isVisible()) return false;
    if (type == QEvent::Move) {
        // Only the move the system makes as it frames the window: the
        // program's own moves are placed already, the user's stand.
        if (!event->spontaneous() || window->property(kFramed).toBool()) return false;
        place(window);
        if (framed(window)) window->setProperty(kFramed, true);
        return false;
    }
    // A window that grew as its content came keeps inside too.
    place(window);
    return false;
}

}  // namespace korvelan
