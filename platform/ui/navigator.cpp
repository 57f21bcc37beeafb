#include "platform/ui/navigator.h"

#include <QStackedWidget>

namespace korvelan {

Navigator::Navigator(QStackedWidget* host, QObject* parent) : QObject(parent), _host(host) {}

Navigator::~Navigator() = default;

Navigator::RouteId Navigator::add(QWidget* widget, RouteKind kind) {
    const RouteId id = _nextId++;
    _routes.push_back(Route{id, widget, kind});
    connect(widget, &QObject::destroyed, this, [this](QObject* w) { forget(w); });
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

Navigator::RouteId Navigator::setRoot(QWidget* page) {
    while (!_routes.empty()) removeAt(_routes.size() - 1, true);
    return add(page, RouteKind::Page);
}

Navigator::RouteId Navigator::push(QWidget* page) { return add(page, RouteKind::Page); }

Navigator::RouteId Navigator::pushOverlay(QWidget* overlay, RouteKind kind) {
    return add(overlay, kind == RouteKind::Page ? RouteKind::Dialog : kind);
}

void Navigator::removeAt(std::size_t index, bool dispose) {
    Route route = _routes[index];
    _routes.erase(_routes.begin() + static_cast<std::ptrdiff_t>(index));
    if (route.widget) {
        disconnect(route.widget, &QObject::destroyed, this, nullptr);
        if (dispose) {
            if (route.kind == RouteKind::Page) {
                if (_host) _host->removeWidget(route.widget);
                route.widget->deleteLater();
            } else {
                route.widget->close();
            }
        }
    }
}

void Navigator::pop() {
    if (_routes.empty()) return;
    removeAt(_routes.size() - 1, true);
    showTopPage();
    emit changed();
}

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
    for (auto it = _routes.rbegin(); it != _routes.rend(); ++it) {
        if (it->kind == RouteKind::Page && it->widget) {
            _host->setCurrentWidget(it->widget);
            return;
        }
    }
}

bool Navigator::isOnTop(RouteId route) const { return route != 0 && top() == route; }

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
