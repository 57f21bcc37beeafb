/*
 * Keeps the open pages and overlays in a vector whose last entry is the top route, and matches the
 * stacked widget and the keyboard focus to it. Routes enter through add and leave through
 * removeAt, or through forget when their widget is destroyed by someone else. Removal itself
 * neither switches the page nor emits changed, so callers can take out several routes and then do
 * both once.
 */
#include "platform/ui/navigator.h"

#include <QKeyEvent>
#include <QStackedWidget>
#include <QTimer>
#include <utility>

#include "platform/ui/freed_memory.h"

namespace korvelan {

Navigator::Navigator(QStackedWidget* host, QObject* parent)
    : QObject(parent), _host(host), _afterPagesDeleted(returnFreedMemory) {}

Navigator::~Navigator() = default;

Navigator::RouteId Navigator::add(QWidget* widget, RouteKind kind) {
    const RouteId id = _nextId++;
    if (!_routes.empty() && _routes.back().widget) {
        QWidget* below = _routes.back().widget;
        // Read before the new page is shown, because switching pages moves the focus. It is kept
        // only if it lies within the route being covered.
        QWidget* focused = below->window()->focusWidget();
        if (focused && (focused == below || below->isAncestorOf(focused))) _routes.back().lastFocus = focused;
    }
    _routes.push_back(Route{id, widget, kind});
    connect(widget, &QObject::destroyed, this, [this](QObject* w) { forget(w); });
    widget->installEventFilter(this);
    if (kind == RouteKind::Page) {
        if (_host) {
            _host->addWidget(widget);
        }
        showTopPage();
    } else {
        // An overlay stops being a route once the user closes it.
        widget->setAttribute(Qt::WA_DeleteOnClose, true);
    }
    emit changed();
    return id;
}

// Old routes go from the top down without a signal; add then emits changed once for the whole
// replacement.
Navigator::RouteId Navigator::setRoot(QWidget* page) {
    while (!_routes.empty()) removeAt(_routes.size() - 1, true);
    return add(page, RouteKind::Page);
}

Navigator::RouteId Navigator::push(QWidget* page) { return add(page, RouteKind::Page); }

Navigator::RouteId Navigator::pushOverlay(QWidget* overlay, RouteKind kind) {
    return add(overlay, kind == RouteKind::Page ? RouteKind::Dialog : kind);
}

// Takes the route out of the vector before touching its widget, so anything that runs during
// close() already sees the stack without it.
void Navigator::removeAt(std::size_t index, bool dispose) {
    Route route = _routes[index];
    _routes.erase(_routes.begin() + static_cast<std::ptrdiff_t>(index));
    if (route.widget) {
        // Without this, the widget's later destruction would also run forget. It must come before
        // pageDeleted is connected below, as it drops every destroyed connection to this object.
        disconnect(route.widget, &QObject::destroyed, this, nullptr);
        route.widget->removeEventFilter(this);
        if (dispose) {
            if (route.kind == RouteKind::Page) {
                if (_host) _host->removeWidget(route.widget);
                connect(route.widget, &QObject::destroyed, this, &Navigator::pageDeleted);
                // Deferred, so that a page can pop itself from one of its own handlers.
                route.widget->deleteLater();
            } else {
                route.widget->close();
            }
        }
    }
}

// Joins deletions into one action: if popToFirst closes three pages, the first to go sets the flag
// and the timer, and the other two return early.
void Navigator::pageDeleted() {
    if (_afterPagesDeletedPending) return;
    _afterPagesDeletedPending = true;
    // After the other deletions of the same turn.
    QTimer::singleShot(0, this, [this] {
        _afterPagesDeletedPending = false;
        if (_afterPagesDeleted) _afterPagesDeleted();
    });
}

void Navigator::pop() {
    if (_routes.empty()) return;
    removeAt(_routes.size() - 1, true);
    showTopPage();
    emit changed();
}

// An unknown id must be caught first, or the loop would empty the stack. With routes 1, 2 and 3,
// popTo(2) removes 3, then 2, and leaves 1 on top.
void Navigator::popTo(RouteId route) {
    bool found = false;
    for (auto& r : _routes) found = found || r.id == route;
    if (!found) return;
    while (!_routes.empty()) {
        const bool last = _routes.back().id == route;
        removeAt(_routes.size() - 1, true);
        if (last) break;
    }
    showTopPage();
    emit changed();
}

void Navigator::popToFirst() {
    while (_routes.size() > 1) removeAt(_routes.size() - 1, true);
    showTopPage();
    emit changed();
}

void Navigator::forget(QObject* widget) {
    for (std::size_t i = 0; i < _routes.size(); ++i) {
        // The QPointer is already null when destroyed is emitted, so an empty one counts as a
        // match.
        if (_routes[i].widget == nullptr || _routes[i].widget.data() == widget) {
            _routes.erase(_routes.begin() + static_cast<std::ptrdiff_t>(i));
            showTopPage();
            emit changed();
            return;
        }
    }
}

void Navigator::showTopPage() {
    if (!_host) return;
    // Searches down past overlays, so a page under a dialog stays the one shown.
    for (auto it = _routes.rbegin(); it != _routes.rend(); ++it) {
        if (it->kind == RouteKind::Page && it->widget) {
            _host->setCurrentWidget(it->widget);
            break;
        }
    }
    focusTopPage();
}

void Navigator::focusTopPage() {
    if (_routes.empty() || _routes.back().kind != RouteKind::Page) return;
    Route& top = _routes.back();
    QWidget* page = top.widget;
    // A page not on screen yet keeps its lastFocus for a later call.
    if (!page || !page->isVisible()) return;
    // Back on a page: the control the user left it from.
    if (QWidget* last = std::exchange(top.lastFocus, nullptr); last && last->isVisible() && last->isEnabled()) {
        last->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget* focused = page->window()->focusWidget();
    if (focused && (focused == page || page->isAncestorOf(focused)) && focused->isVisible()) return;
    // The first control of the page in tab order; a page without one takes
    // the keyboard itself, so that Escape reaches it.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        // The focus chain runs through the whole window and back to the page, hence the ancestor
        // test.
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    page->setFocus(Qt::OtherFocusReason);
}

bool Navigator::back() {
    if (_routes.empty()) return false;
    const Route& top = _routes.back();
    // A lone page stays, but a lone overlay may close. pop() itself ignores backRefused, so the
    // program can still remove such a route.
    if (top.backRefused || (_routes.size() == 1 && top.kind == RouteKind::Page)) return false;
    pop();
    return true;
}

void Navigator::setBackRefused(RouteId route, bool refused) {
    for (auto& r : _routes) {
        if (r.id == route) r.backRefused = refused;
    }
}

bool Navigator::backRefused(RouteId route) const {
    for (const auto& r : _routes) {
        if (r.id == route) return r.backRefused;
    }
    return false;
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    if (_routes.empty() || _routes.back().widget != watched) return false;
    if (_routes.back().backRefused) {
        // Eaten, so that a dialog does not close itself either.
        key->accept();
        return true;
    }
    // True consumes the key once a route has closed; on the first page false lets it travel on.
    return back();
}

// Id 0 means no route, and top() gives 0 on an empty stack, so without the first test an unknown
// widget would count as on top.
bool Navigator::isOnTop(RouteId route) const { return route != 0 && top() == route; }

// Walks up from the widget, so the innermost route wins: a control in a dialog whose parent is a
// page belongs to the dialog.
Navigator::RouteId Navigator::routeOf(const QWidget* widget) const {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        for (auto& r : _routes) {
            if (r.widget == w) return r.id;
        }
    }
    return 0;
}

bool Navigator::isOnTop(const QWidget* widget) const { return isOnTop(routeOf(widget)); }

Navigator::RouteId Navigator::top() const { return _routes.empty() ? 0 : _routes.back().id; }

QWidget* Navigator::widgetOf(RouteId route) const {
    for (auto& r : _routes) {
        if (r.id == route) return r.widget;
    }
    return nullptr;
}

}  // namespace korvelan
