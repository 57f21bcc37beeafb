#pragma once
// Helpers shared by the map view tests: waiting on the event loop for real
// loopback traffic, a view shown over Madrid, and taking captures and frames
// synchronously.
#include "platform/mapview/map_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <functional>
#include <memory>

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

// A view of `size` over Madrid, shown and laid out.
inline std::unique_ptr<MapView> shownMadridView(QSize size) {
    MapOptions o;
    o.initialCenter = {40.4168, -3.7038};
    o.initialZoom = 11.4;
    auto view = std::make_unique<MapView>(o);
    view->resize(size);
    view->show();
    EXPECT_TRUE(waitUntil([&] { return view->isLaidOut(); }));
    return view;
}

inline MapImage captureNow(MapView& view, qreal ratio, MapLayer* layer = nullptr) {
    QFuture<MapImage> f = view.capture(ratio, layer);
    waitUntil([&] { return f.isFinished(); });
    return f.result();
}

// One frame of the view as the screen gets it, drawn into an image of the
// view's size at a pixel ratio; with a layer, that layer alone on transparent.
inline QImage frameNow(MapView& view, qreal ratio, MapLayer* layer = nullptr) {
    QImage image(QSize(int(std::ceil(view.width() * ratio)), int(std::ceil(view.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view.renderFrame(painter, MapFrame{view.camera(), ratio, false}, layer, layer == nullptr);
    return image;
}

}  // namespace korvelan::testing
