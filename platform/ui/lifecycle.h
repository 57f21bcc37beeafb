#pragma once
// The application's lifecycle as pages see it. On the desktop the program is
// resumed while its main window is shown and not minimised (focus does not
// matter: a dispatcher watches the fleet while typing elsewhere) and hidden
// when minimised or closed.
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <vector>

class QWidget;

namespace korvelan {

enum class LifecycleState { Unknown, Resumed, Inactive, Hidden, Paused, Detached };

class Lifecycle {
public:
    using Observer = std::function<void(LifecycleState)>;

    virtual ~Lifecycle() = default;

    // The process-wide source that pages observe.
    static Lifecycle& instance();

    LifecycleState state() const { return _state; }
    // Unknown counts as foreground: nothing has said otherwise yet.
    bool isForeground() const { return _state == LifecycleState::Unknown || _state == LifecycleState::Resumed; }

    int addObserver(Observer observer);
    void removeObserver(int id);
    std::size_t observerCount() const { return _observers.size(); }

    // Every observer hears every change; setting the same state again is quiet.
    void setState(LifecycleState state);

private:
    LifecycleState _state = LifecycleState::Unknown;
    int _nextId = 1;
    std::map<int, Observer> _observers;
};

// Feeds a Lifecycle from the show, hide and minimise events of the top-level
// window that holds `widget`. The application gets its root before the host
// puts it into the main window, so the watcher follows the widget into
// whatever window it is moved to.
class WindowLifecycleWatcher : public QObject {
    Q_OBJECT
public:
    WindowLifecycleWatcher(QWidget* widget, Lifecycle& lifecycle);
    static LifecycleState stateOf(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void update();
    QPointer<QWidget> _widget;
    QPointer<QWidget> _window;
    std::vector<QPointer<QWidget>> _chain;  // the widget and its ancestors, watched for a new parent
    Lifecycle& _lifecycle;
};

}  // namespace korvelan
