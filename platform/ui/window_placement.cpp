#include "platform/ui/window_placement.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QMargins>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVariantList>
#include <QWidget>
#include <algorithm>
#include <initializer_list>
#include <optional>

namespace korvelan {

namespace {

// A widget a placed window is tied to, kept as a child of the window under a
// name of its kind: the page a sheet stands on, the control a popup opened from.
class Anchor : public QObject {
public:
    Anchor(QWidget* window, QWidget* to, const QString& kind) : QObject(window), to(to) { setObjectName(kind); }
    // The window's own anchor of `kind`, if it has one.
    static Anchor* of(const QWidget* window, const QString& kind) {
        return dynamic_cast<Anchor*>(window->findChild<QObject*>(kind, Qt::FindDirectChildrenOnly));
    }
    static void tie(QWidget* window, QWidget* to, const QString& kind) {
        if (!window) return;
        delete of(window, kind);
        new Anchor(window, to, kind);
    }
    QPointer<QWidget> to;
};

QString sheetKind() { return QStringLiteral("korvelan-sheet-anchor"); }
QString openerKind() { return QStringLiteral("korvelan-popup-opener"); }

// Set while the rule itself moves a window: the events it causes are its own.
constexpr const char* kPlacing = "korvelanPlacing";
// Set once a shown window has been placed with the frame the system gave it:
// a later move of it is the user's, and stands.
constexpr const char* kFramed = "korvelanPlacementFramed";
// Set on a dialog its owner put somewhere before it was first shown: it is
// not centred, only kept inside.
constexpr const char* kOwnersPlace = "korvelanPlacementOwners";
// Set on a dialog the user moved or resized: it stays as the user left it,
// only kept on the screen.
constexpr const char* kUsersPlace = "korvelanPlacementUsers";
// The geometries last asked of the system, by the rule or the program: the
// system reports each back later, and such a report is no move of the user.
constexpr const char* kAsked = "korvelanPlacementAsked";
constexpr int kAskedKept = 6;
// The window's own minimum (-1 on an axis its layout sets) while the rule
// holds it lower, and the minimum the rule set.
constexpr const char* kOwnMinimum = "korvelanPlacementOwnMinimum";
constexpr const char* kLoweredTo = "korvelanPlacementLoweredTo";

bool placedKind(const QWidget* widget) {
    return widget && widget->isWindow() && (qobject_cast<const QDialog*>(widget) || widget->windowType() == Qt::Popup);
}

// A window that dialogs open over: a plain one that is shown.
bool mainKind(const QWidget* widget) {
    return widget && widget->isWindow() && widget->isVisible() && !placedKind(widget) &&
           widget->windowType() != Qt::ToolTip && widget->windowType() != Qt::SplashScreen;
}

// A popup that scrolls what it cannot show: a choice's or a completer's list.
bool scrollingPopup(const QWidget* popup) {
    return qobject_cast<const QAbstractItemView*>(popup) || qobject_cast<const QComboBox*>(popup->parentWidget());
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
    const Anchor* anchor = Anchor::of(window, sheetKind());
    return anchor ? anchor->to.data() : nullptr;
}

// The control `popup` opened from: the one the program named; the button
// that holds it as its menu or is its parent; the choice whose list it is.
QWidget* openerOf(const QWidget* popup, const QWidget* main) {
    if (const Anchor* anchor = Anchor::of(popup, openerKind())) return anchor->to.data();
    QWidget* parent = popup->parentWidget();
    if (qobject_cast<QAbstractButton*>(parent) || qobject_cast<QComboBox*>(parent)) return parent;
    const auto* menu = qobject_cast<const QMenu*>(popup);
    if (!menu || !main) return nullptr;
    for (QToolButton* button : main->findChildren<QToolButton*>()) {
        if (button->menu() == menu && button->isVisible()) return button;
    }
    for (QPushButton* button : main->findChildren<QPushButton*>()) {
        if (button->menu() == menu && button->isVisible()) return button;
    }
    return nullptr;
}

void rememberAsked(QWidget* window, const QRect& geometry) {
    QVariantList asked = window->property(kAsked).toList();
    asked.append(geometry);
    while (asked.size() > kAskedKept) asked.removeFirst();
    window->setProperty(kAsked, asked);
}

// Whether the system reports back a geometry asked of it: `same` compares
// the part the report is about.
template <typename Same>
bool asked(const QWidget* window, Same same) {
    const QVariantList list = window->property(kAsked).toList();
    return std::any_of(list.begin(), list.end(), [&](const QVariant& geometry) { return same(geometry.toRect()); });
}

// Where a window may go, both less the frame the system draws round it.
struct Rooms {
    QRect main;    // the main window's area
    QRect screen;  // the available area of the screen under the main window
    // The part of the main window on the screen; the screen when none is.
    QRect near() const {
        const QRect both = main.intersected(screen);
        return both.isEmpty() ? screen : both;
    }
};

// One axis of keptInside: the least move that puts [start, start + length)
// inside the near span, else inside the whole one, else at its start.
int keptOnAxis(int start, int length, int nearStart, int nearLength, int wholeStart, int wholeLength) {
    if (length <= nearLength) return std::clamp(start, nearStart, nearStart + nearLength - length);
    if (length <= wholeLength) return std::clamp(start, wholeStart, wholeStart + wholeLength - length);
    return wholeStart;
}

// `placed` moved, along each axis, inside the part of the main window on the
// screen where it fits there, else inside the screen.
QRect keptInside(QRect placed, const Rooms& rooms) {
    const QRect near = rooms.near();
    const QRect& whole = rooms.screen;
    placed.moveTo(keptOnAxis(placed.x(), placed.width(), near.x(), near.width(), whole.x(), whole.width()),
                  keptOnAxis(placed.y(), placed.height(), near.y(), near.height(), whole.y(), whole.height()));
    return placed;
}

// Who chose where a dialog stands: nobody (the rule centres it), its owner
// before showing it, or the user.
enum class Chosen { ByNobody, ByOwner, ByUser };

// The largest a dialog or sheet may be: the main window, on the screen; the
// screen for one the user placed.
QSize dialogMost(const Rooms& rooms, Chosen chosen) {
    return chosen == Chosen::ByUser ? rooms.screen.size() : rooms.main.size().boundedTo(rooms.screen.size());
}

// A dialog: centred on the main window as far as it is on the screen; one its
// owner placed only kept inside; one the user placed only kept on the screen.
QRect placeDialog(QRect inner, const Rooms& rooms, Chosen chosen) {
    inner.setSize(inner.size().boundedTo(dialogMost(rooms, chosen)));
    if (chosen == Chosen::ByUser) return keptInside(inner, {rooms.screen, rooms.screen});
    if (chosen == Chosen::ByNobody) inner.moveCenter(rooms.near().center());
    return keptInside(inner, rooms);
}

// A sheet: on the bottom edge of its page (`page`, less the sheet's frame),
// centred on it, unless the user moved it.
QRect placeSheet(QRect inner, const QRect& page, const Rooms& rooms, Chosen chosen) {
    if (chosen == Chosen::ByUser) return placeDialog(inner, rooms, chosen);
    inner.setSize(inner.size().boundedTo(dialogMost(rooms, chosen)));
    inner.moveLeft(page.center().x() - inner.width() / 2);
    inner.moveBottom(page.bottom());
    return keptInside(inner, rooms);
}

// The largest a popup may be: a list scrolls, so the main window on the
// screen; a menu cannot show entries it has no room for, so any size.
QSize popupMost(const Rooms& rooms, bool scrolls) {
    return scrolls ? rooms.near().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The screen (of the available areas `screens`) that holds `point`: a popup
// of a window across two screens stays on the one its opener is on. The
// first screen when none holds it.
QRect screenHolding(QPoint point, const QList<QRect>& screens) {
    for (const QRect& screen : screens) {
        if (screen.contains(point)) return screen;
    }
    return screens.isEmpty() ? QRect() : screens.first();
}

// The first of `tops` at which [top, top + height) lies inside `area`.
std::optional<int> firstFitting(std::initializer_list<int> tops, int height, const QRect& area) {
    for (int top : tops) {
        if (top >= area.top() && top + height <= area.top() + area.height()) return top;
    }
    return std::nullopt;
}

// A popup: beside its opener, where Qt put it, moved only as far as it must.
// A menu with its opener known goes below the opener, else above it, as
// far as the part of the main window on the screen allows, else the screen;
// it is never shifted just enough to lie over its opener and those beside it.
QRect placePopup(QRect inner, const QRect& opener, const Rooms& rooms, bool scrolls) {
    inner.setSize(inner.size().boundedTo(popupMost(rooms, scrolls)));
    if (scrolls || opener.isEmpty()) return keptInside(inner, rooms);
    const int height = inner.height();
    const int below = opener.top() + opener.height();
    const int above = opener.top() - height;
    // Where Qt put it stands, when that is clear of the opener.
    const bool clear = inner.top() >= below || inner.top() + height <= opener.top();
    const int own = clear ? inner.top() : below;
    const bool belowFirst = own >= below;
    std::optional<int> top;
    for (const QRect& area : {rooms.near(), rooms.screen}) {
        top = belowFirst ? firstFitting({own, below, above}, height, area)
                         : firstFitting({own, above, below}, height, area);
        if (top) break;
    }
    if (!top) return keptInside(inner, rooms);
    const QRect near = rooms.near();
    inner.moveTo(keptOnAxis(inner.x(), inner.width(), near.x(), near.width(), rooms.screen.x(), rooms.screen.width()),
                 *top);
    return inner;
}

// Lets `window` be no larger than `most`: a minimum that would keep it larger
// (a layout's, or the window's own) is held lower while the room is smaller,
// and given back once the room holds it.
void fitMinimum(QWidget* window, QSize most) {
    QLayout* layout = window->layout();
    QVariant own = window->property(kOwnMinimum);
    // A minimum the program set since is the window's own.
    if (own.isValid() && window->minimumSize() != window->property(kLoweredTo).toSize()) {
        window->setProperty(kOwnMinimum, QVariant());
        window->setProperty(kLoweredTo, QVariant());
        own = QVariant();
    }
    if (!own.isValid()) {
        const QSize minimum = window->minimumSize();
        if (minimum.boundedTo(most) == minimum) return;
        // An axis on which the minimum is the layout's is the layout's to set.
        QSize ownMinimum = minimum;
        if (layout && layout->totalMinimumSize().width() == minimum.width()) ownMinimum.setWidth(-1);
        if (layout && layout->totalMinimumSize().height() == minimum.height()) ownMinimum.setHeight(-1);
        window->setProperty(kOwnMinimum, ownMinimum);
        own = ownMinimum;
    }
    const QSize ownMinimum = own.toSize();
    const QSize fromLayout = layout ? layout->totalMinimumSize() : QSize(0, 0);
    const QSize wanted(ownMinimum.width() >= 0 ? ownMinimum.width() : fromLayout.width(),
                       ownMinimum.height() >= 0 ? ownMinimum.height() : fromLayout.height());
    if (wanted.boundedTo(most) != wanted) {
        const QSize lowered = wanted.boundedTo(most);
        if (window->minimumSize() != lowered) window->setMinimumSize(lowered);
        window->setProperty(kLoweredTo, lowered);
        return;
    }
    // The room holds it again: the window's own minimum back, and the rest
    // the layout's to set (a minimum set here would freeze it).
    window->setProperty(kOwnMinimum, QVariant());
    window->setProperty(kLoweredTo, QVariant());
    window->setMinimumSize(0, 0);
    if (ownMinimum.width() >= 0) window->setMinimumWidth(ownMinimum.width());
    if (ownMinimum.height() >= 0) window->setMinimumHeight(ownMinimum.height());
    if (layout) {
        layout->invalidate();
        layout->activate();
    }
}

}  // namespace

void WindowPlacement::install() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<WindowPlacement*>(QString(), Qt::FindDirectChildrenOnly)) return;
    app->installEventFilter(new WindowPlacement(app));
}

void WindowPlacement::setSheetOf(QWidget* sheet, QWidget* page) { Anchor::tie(sheet, page, sheetKind()); }

void WindowPlacement::setOpenerOf(QWidget* popup, QWidget* opener) { Anchor::tie(popup, opener, openerKind()); }

QRect WindowPlacement::popupArea(QRect popup, const QRect& opener, bool scrolls, const QRect& main,
                                 const QList<QRect>& screens) {
    const QRect screen = screenHolding(opener.isEmpty() ? popup.center() : opener.center(), screens);
    if (main.isEmpty() || screen.isEmpty()) return popup;
    return placePopup(popup, opener, Rooms{main, screen}, scrolls);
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
    // A frame that does not hold the window is one the system is still making.
    if (!window->frameGeometry().contains(window->geometry())) return;
    // What the system draws round the window (its title bar) counts too.
    QMargins margins = frameMargins(window);
    // Until the system has framed a window, its frame is taken to be the main
    // window's: placed by that, it needs no move once framed.
    if (margins.isNull() && !popup) margins = frameMargins(main);
    // A popup keeps to its opener's screen, a dialog to the main window's.
    const QWidget* opener = popup ? openerOf(window, main) : nullptr;
    const QRect openerArea =
        opener && opener->isVisible() ? QRect(opener->mapToGlobal(QPoint(0, 0)), opener->size()) : QRect();
    QRect screenArea;
    if (popup) {
        QList<QRect> screens;
        for (const QScreen* each : QGuiApplication::screens()) screens << each->availableGeometry();
        screenArea = screenHolding(openerArea.isEmpty() ? window->geometry().center() : openerArea.center(), screens);
    } else if (const QScreen* screen = main->screen()) {
        screenArea = screen->availableGeometry();
    }
    const Rooms rooms{main->geometry().marginsRemoved(margins), screenArea.marginsRemoved(margins)};
    if (rooms.main.isEmpty() || rooms.screen.isEmpty()) return;
    const Chosen chosen = window->property(kUsersPlace).toBool()    ? Chosen::ByUser
                          : window->property(kOwnersPlace).toBool() ? Chosen::ByOwner
                                                                    : Chosen::ByNobody;
    const bool scrolls = popup && scrollingPopup(window);
    window->setProperty(kPlacing, true);
    fitMinimum(window, popup ? popupMost(rooms, scrolls) : dialogMost(rooms, chosen));
    const QRect inner = window->geometry();
    QRect placed;
    if (popup) {
        placed = placePopup(inner, openerArea, rooms, scrolls);
    } else if (const QWidget* page = sheetPage(window)) {
        const QRect area =
            page->isVisible()
                ? QRect(page->mapToGlobal(QPoint(0, 0)), page->size()).adjusted(0, 0, 0, -margins.bottom())
                : rooms.main;
        placed = placeSheet(inner, area, rooms, chosen);
    } else {
        placed = placeDialog(inner, rooms, chosen);
    }
    // Even in place, a dialog is given its position, so that neither Qt's
    // own centring nor the system's placement picks another.
    if (placed != inner || !window->testAttribute(Qt::WA_Moved)) {
        window->setGeometry(placed);
        rememberAsked(window, placed);
    }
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
        // A dialog its owner put somewhere before it was first shown stays
        // there, as far as the room allows.
        if (window->windowType() != Qt::Popup && window->testAttribute(Qt::WA_Moved) &&
            !window->property(kAsked).isValid())
            window->setProperty(kOwnersPlace, true);
        window->setProperty(kFramed, framed(window));
        place(window);
        // The system's frame is known only once the window is up: again then.
        QTimer::singleShot(0, window, [guard = QPointer<QWidget>(window)] {
            if (guard && guard->isVisible()) place(guard);
        });
        return false;
    }
    if (!window->isVisible()) return false;
    const QRect geometry = window->geometry();
    if (!event->spontaneous()) {
        // The program's own move or resize: the system reports it back later.
        rememberAsked(window, geometry);
        // A window that grew or shrank as its content changed is placed again.
        if (type == QEvent::Resize) place(window);
        return false;
    }
    // The system moves a window as it frames it: placed again then.
    if (!window->property(kFramed).toBool()) {
        place(window);
        if (framed(window)) window->setProperty(kFramed, true);
        return false;
    }
    // Later, a move or resize nobody here asked for is the user's, and stands.
    const bool theirs = type == QEvent::Move
                            ? !asked(window, [&](const QRect& r) { return r.topLeft() == geometry.topLeft(); })
                            : !asked(window, [&](const QRect& r) { return r.size() == geometry.size(); });
    if (theirs && window->windowType() != Qt::Popup) window->setProperty(kUsersPlace, true);
    return false;
}

}  // namespace korvelan
