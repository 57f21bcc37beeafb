#pragma once
// Helpers shared by the map view tests: waiting on the event loop for real
// loopback traffic, and taking captures synchronously.
#include "platform/mapview/map_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <functional>

namespace korvelan::testing {

// Runs the event loop until `done` holds or the limit passes; answers `done()`.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline MapImage captureNow(MapView& view, qreal ratio, MapLayer* layer = nullptr) {
    QFuture<MapImage> f = view.capture(ratio, layer);
    waitUntil([&] { return f.isFinished(); });
    return f.result();
}

}  // namespace korvelan::testing
