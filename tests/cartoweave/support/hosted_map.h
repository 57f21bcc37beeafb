#pragma once
// A hosted map over one point feature, on manual clocks: the tiles of a
// source that holds a single point some logical pixels from the centre of a
// view on (0, 0), and the host drawing a style over it.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cartoweave/src/core/frame_clock.h"
#include "cartoweave/src/render/style_map_host.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/wait.h"

namespace cartoweave::testing {

// Every tile of the source: the point when it lies inside the tile.
class OnePointProvider final : public VectorTileProvider {
public:
    // `point` is the feature without its geometry, in layer `layer`; it lies
    // (dx, dy) logical pixels from the view's centre at `zoom`.
    OnePointProvider(std::string cacheKey, std::string layer, MvtFeatureSpec point, double zoom, double dx, double dy)
        : _cacheKey(std::move(cacheKey)), _layer(std::move(layer)), _point(std::move(point)) {
        const double worldPixels = 256.0 * std::exp2(zoom);
        _worldX = 0.5 + dx / worldPixels;
        _worldY = 0.5 + dy / worldPixels;
    }

    std::int64_t minZoom() const override { return 0; }
    std::int64_t maxZoom() const override { return 14; }
    std::string cacheKey() const override { return _cacheKey; }
    void dispose() override {}
    Task<TileResponse> load(TileKey key, CancellationTokenPtr /*token*/) override {
        const double n = std::exp2(static_cast<double>(key.z));
        const double x = (_worldX * n - static_cast<double>(key.x)) * 4096;
        const double y = (_worldY * n - static_cast<double>(key.y)) * 4096;
        MvtLayerSpec layer{_layer, 4096, 2, {}};
        if (x >= 0 && x < 4096 && y >= 0 && y < 4096) {
            MvtFeatureSpec point = _point;
            point.type = MvtGeomType::point;
            point.parts = {{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}}};
            layer.features.push_back(std::move(point));
        }
        return Task<TileResponse>::fromValue(TileResponseData{encodeVectorTile({layer})});
    }

private:
    std::string _cacheKey;
    std::string _layer;
    MvtFeatureSpec _point;
    double _worldX = 0.5;
    double _worldY = 0.5;
};

// A layer of one source "s" with the given tiles under `theme`.
inline VectorTileLayer oneSourceLayer(std::shared_ptr<const Theme> theme,
                                      std::shared_ptr<VectorTileProvider> provider) {
    VectorTileLayer config;
    config.theme = std::move(theme);
    config.tileProviders = std::make_shared<TileProviders>(
        std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>{{"s", std::move(provider)}},
        std::vector<std::pair<std::string, PromoteId>>{});
    return config;
}

// A host on manual clocks, fresh of every process-wide tile state; `start`
// inserts it and builds its first frame.
struct HostedMap {
    ManualEngineClock clock;
    ManualFrameClock frames;
    std::shared_ptr<PlatformExecutor> executor = std::make_shared<PlatformExecutor>();
    std::unique_ptr<StyleMapHost> host;

    explicit HostedMap(const VectorTileLayer& config, StyleMapHost::Services services = {}) {
        VectorTileLayerState::resetSuspensionForTests();
        TileResultCache::clearAll();
        services.frames = &frames;
        services.clock = &clock;
        services.timers = &clock;
        services.executor = executor;
        host = std::make_unique<StyleMapHost>(config, services);
    }

    void start(const ViewCamera& camera, double ratio) {
        host->insert(AppLifecycle::resumed);
        host->build(camera, ratio);
    }

    // Runs frames until every tile is drawn and the pump is idle.
    bool drawTiles() {
        using namespace std::chrono_literals;
        return pumpUntil([&] {
            if (frames.framePending()) {
                frames.advance(16ms);
                frames.frame();
            }
            return host->fullyDrawn() && !host->pump().tickerRunning();
        });
    }
};

}  // namespace cartoweave::testing
