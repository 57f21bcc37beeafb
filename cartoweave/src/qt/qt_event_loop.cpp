#include "cartoweave/src/qt/qt_event_loop.h"

#include <QObject>

namespace cartoweave {

namespace {

class QtEventLoop final : public EventLoop {
public:
    void post(std::function<void()> task) override {
        QMetaObject::invokeMethod(&_home, std::move(task), Qt::QueuedConnection);
    }

private:
    QObject _home;  // lives on the thread that made the loop
};

}  // namespace

std::shared_ptr<EventLoop> qtEventLoop() {
    // Kept for the thread's life, so that it never goes away inside one of
    // its own tasks.
    thread_local const std::shared_ptr<EventLoop> loop = std::make_shared<QtEventLoop>();
    return loop;
}

}  // namespace cartoweave
