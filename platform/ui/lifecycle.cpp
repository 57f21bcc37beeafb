/*
 * Turns the visibility of the top-level window around a widget into a lifecycle state and passes
 * it to observers. The watcher filters events of the widget and its ancestors: a new parent makes
 * it rebuild that chain, and a show, hide or state change of the window makes it work out the
 * state again. The result goes to setState, which calls observers only when it differs from the
 * last.
 */
#include "platform/ui/lifecycle.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QWidget>
#include <vector>

namespace korvelan {

namespace {

// Off unless asked for (QT_LOGGING_RULES="korvelan.lifecycle.debug=true"):
// shows from outside the program when its pollers run and when they pause.
Q_LOGGING_CATEGORY(lcLifecycle, "korvelan.lifecycle", QtWarningMsg)

const char* nameOf(LifecycleState state) {
    switch (state) {
    case LifecycleState::Unknown:
        return "unknown";
    case LifecycleState::Resumed:
        return "resumed";
    case LifecycleState::Inactive:
        return "inactive";
    case LifecycleState::Hidden:
        return "hidden";
    case LifecycleState::Paused:
        return "paused";
    case LifecycleState::Detached:
        return "detached";
    }
    return "unknown";
}

}  // namespace

Lifecycle& Lifecycle::instance() {
    static Lifecycle lifecycle;
    return lifecycle;
}

// Ids count up from 1 and are not reused. The observer hears the next change, not the current
// state.
int Lifecycle::addObserver(Observer observer) {
    const int id = _nextId++;
    _observers.emplace(id, std::move(observer));
    return id;
}

void Lifecycle::removeObserver(int id) { _observers.erase(id); }

void Lifecycle::setState(LifecycleState state) {
    if (state == _state) return;
    _state = state;
    qCDebug(lcLifecycle, "%s", nameOf(state));
    // Observers may remove themselves (or others) while being told.
    std::vector<int> ids;
    // Ids are copied because erasing an entry would invalidate the map iterator; an observer added
    // during the round waits for the next change.
    for (auto& [id, _] : _observers) ids.push_back(id);
    for (int id : ids) {
        auto it = _observers.find(id);
        if (it == _observers.end()) continue;
        // The copy keeps the function alive while it runs, even if it removes its own entry.
        auto observer = it->second;
        observer(state);
    }
}

WindowLifecycleWatcher::WindowLifecycleWatcher(QWidget* widget, Lifecycle& lifecycle)
    : QObject(widget), _widget(widget), _lifecycle(lifecycle) {
    follow();
    update();
}

LifecycleState WindowLifecycleWatcher::stateOf(const QWidget* window) {
    if (!window || !window->isVisible()) return LifecycleState::Hidden;
    // Qt still calls a minimised window visible, so it needs its own test.
    if (window->windowState() & Qt::WindowMinimized) return LifecycleState::Hidden;
    return LifecycleState::Resumed;
}

// Old filters go first, or ancestors left behind by a move would keep reporting here.
void WindowLifecycleWatcher::follow() {
    for (const QPointer<QWidget>& w : _chain) {
        if (w) w->removeEventFilter(this);
    }
    _chain.clear();
    for (QWidget* w = _widget; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        _chain.emplace_back(w);
    }
    _window = _widget ? _widget->window() : nullptr;
}

bool WindowLifecycleWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        follow();
        update();
    } else if (watched == _window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            update();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowLifecycleWatcher::update() { _lifecycle.setState(stateOf(_window)); }

}  // namespace korvelan
