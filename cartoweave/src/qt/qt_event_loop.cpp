#include "cartoweave/src/qt/qt_event_loop.h"

#include <QObject>

#include "cartoweave/src/core/worker_executor.h"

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

Executor& imageDecodeWorker() {
    thread_local WorkerExecutor worker(qtEventLoop(), "image-decode");
    return worker;
}

}  // namespace cartoweave
