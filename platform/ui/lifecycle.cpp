#include "platform/ui/lifecycle.h"

#include <QEvent>
#include <QWidget>
#include <vector>

namespace korvelan {

Lifecycle& Lifecycle::instance() {
    static Lifecycle lifecycle;
    return lifecycle;
}

int Lifecycle::addObserver(Observer observer) {
    const int id = _nextId++;
    _observers.emplace(id, std::move(observer));
    return id;
}

void Lifecycle::removeObserver(int id) { _observers.erase(id); }

void Lifecycle::setState(LifecycleState state) {
    if (state == _state) return;
    _state = state;
    // Observers may remove themselves (or others) while being told.
    std::vector<int> ids;
    for (auto& [id, _] : _observers) ids.push_back(id);
    for (int id : ids) {
        auto it = _observers.find(id);
        if (it == _observers.end()) continue;
        auto observer = it->second;
        observer(state);
    }
}

WindowLifecycleWatcher::WindowLifecycleWatcher(QWidget* window, Lifecycle& lifecycle)
    : QObject(window), _window(window), _lifecycle(lifecycle) {
    window->installEventFilter(this);
    update();
}

LifecycleState WindowLifecycleWatcher::stateOf(const QWidget* window) {
    if (!window || !window->isVisible()) return LifecycleState::Hidden;
    if (window->windowState() & Qt::WindowMinimized) return LifecycleState::Hidden;
    return LifecycleState::Resumed;
}

bool WindowLifecycleWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window) {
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
