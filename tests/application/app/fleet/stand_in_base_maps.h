#pragma once
// Base maps for tests of the maps drawn over one: the page's own layers are
// what they are about, so the base map draws nothing and says it is ready
// when the test wants it to.
#include <QString>
#include <utility>

#include "application/app/fleet/base_map_layer.h"
#include "platform/mapview/map_layer.h"

namespace korvelan::testing {

// Ready, or failed, when the test says so.
class StandInBaseMap final : public MapLayer {
public:
    explicit StandInBaseMap(PaleMapLayer::Callbacks callbacks) : _callbacks(std::move(callbacks)) {}
    void paint(QPainter&, const MapFrame&) override {}
    void drawn() {
        if (_callbacks.onReady) _callbacks.onReady();
    }
    void failed(const QString& text) {
        if (_callbacks.onError) _callbacks.onError(text);
    }

private:
    PaleMapLayer::Callbacks _callbacks;
};

// Ready on its first paint.
class PlainBaseMap final : public MapLayer {
public:
    explicit PlainBaseMap(PaleMapLayer::Callbacks callbacks) : _callbacks(std::move(callbacks)) {}
    void paint(QPainter&, const MapFrame&) override {
        if (!_told && _callbacks.onReady) {
            _told = true;
            _callbacks.onReady();
        }
    }

private:
    PaleMapLayer::Callbacks _callbacks;
    bool _told = false;
};

}  // namespace korvelan::testing
