#pragma once
// Workers report to their owner through the owner thread's Qt event loop.
#include <memory>

#include "cartoweave/src/core/worker.h"

namespace cartoweave {

// The calling thread's event loop, one per thread for the thread's life. The
// thread must run a Qt event loop for posted tasks to run.
std::shared_ptr<EventLoop> qtEventLoop();

}  // namespace cartoweave
