#pragma once
// Workers report to their owner through the owner thread's Qt event loop.
#include <memory>

#include "cartoweave/src/core/executor.h"
#include "cartoweave/src/core/worker.h"

namespace cartoweave {

// The calling thread's event loop, one per thread for the thread's life. The
// thread must run a Qt event loop for posted tasks to run.
std::shared_ptr<EventLoop> qtEventLoop();

// The calling thread's image decoder: one worker thread that reports through
// this thread's Qt event loop, made on first use and kept for the thread's
// life. Raster and elevation tiles and sprite sheets are decoded on it.
Executor& imageDecodeWorker();

}  // namespace cartoweave
