#pragma once
// The engine's map layer: its configuration (immutable; the application hands
// a new one whenever it rebuilds) and the state that lives as long as the
// layer: the stores, the display grid, tile loading and the controller's
// attachment, with the lifecycle the hosting map view drives (insertion,
// builds, configuration changes, camera events, application suspension,
// disposal). Rendering, painting and the rendered-result cache sit behind
// LayerRenderer. Interface thread only.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/provider/vector_tile_provider.h"
#include "cartoweave/src/render/display_grid.h"
#include "cartoweave/src/render/feature_query.h"
#include "cartoweave/src/render/source_needs.h"
#include "cartoweave/src/render/tile_loading.h"
#include "cartoweave/src/style/feature_states.h"
#include "cartoweave/src/style/style_glyphs.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {

enum class LabelMode { screen, tile };
// "LabelMode." and the mode's name.
std::string toString(LabelMode mode);

class VectorTileLayerState;

// Feature states and queries of the application; the layer registers with it.
class VectorTileLayerController {
public:
    FeatureStates featureStates;
    VectorTileLayerState* attachedState() const { return _attached; }
    // The features drawn under a screen rectangle, topmost first; empty while
    // no layer is attached or it has not been built yet.
    std::vector<RenderedFeature> queryRenderedFeaturesInRect(double left, double top, double right,
                                                             double bottom) const;

private:
    friend class VectorTileLayerState;
    void attach(VectorTileLayerState* state) { _attached = state; }
    // Forgets the state only when it is the attached one.
    void detach(VectorTileLayerState* state) {
        if (_attached == state) _attached = nullptr;
    }
    VectorTileLayerState* _attached = nullptr;
};

struct VectorTileLayer {
    std::shared_ptr<const Theme> theme;
    std::shared_ptr<const TileProviders> tileProviders;
    std::map<std::string, RasterTileSource> rasterSources;
    std::shared_ptr<const void> sprites;  // never given by the application
    std::shared_ptr<StyleGlyphSource> glyphSource;
    int tileOffset = -1;
    int maxPrepareWorkers = 3;
    std::int64_t diskCacheMaxBytes = 40LL * 1024 * 1024;
    Duration diskCacheMaxAge = std::chrono::hours(24 * 14);
    std::optional<std::int64_t> rasterCacheBytes;
    std::int64_t memoryCacheBytes = 24LL * 1024 * 1024;
    Duration tileFadeDuration = Duration::zero();
    Duration labelFadeDuration = Duration::zero();
    int reservedSetting = -1;
    bool renderFlag = true;
    LabelMode labelMode = LabelMode::screen;
    std::shared_ptr<VectorTileLayerController> controller;
    bool reservedFlag = false;
    Logger logger;

    bool screenLabels() const { return labelMode == LabelMode::screen; }
    bool tileLabels() const { return labelMode != LabelMode::screen; }
};

// Makes the stores of one layer; the real one builds TileStore and
// RasterTileStore over the layer's executor and disk cache.
class StoreFactory {
public:
    virtual ~StoreFactory() = default;
    virtual std::shared_ptr<VectorSource> vectorStore(const std::shared_ptr<VectorTileProvider>& provider,
                                                      const Theme& theme, const std::string& sourceId,
                                                      PropertyKeys needs, PromoteIds promoted,
                                                      std::int64_t memoryCacheBytes) = 0;
    virtual std::shared_ptr<RasterSource> rasterStore(const RasterTileSource& source,
                                                      std::int64_t memoryCacheBytes) = 0;
    // Images made before a suspension are not trusted.
    virtual void clearRasterMemoryCaches() = 0;
};

// The stores over the layer's tile-preparation executor and the shared disk
// cache (none: memory and network only).
std::unique_ptr<StoreFactory> makeStoreFactory(Task<std::shared_ptr<ByteCache>> diskCache,
                                               std::shared_ptr<PlatformExecutor> executor, Clock& clock,
                                               Logger logger = {});

// The render pump, painters and rendered-result cache of a layer.
class LayerRenderer : public RenderJobSink {
public:
    // Queued and parked jobs and label ids of a tile that leaves the grid;
    // a dropped retained tile also hands over its labels to fade out.
    virtual void releaseTile(DisplayTile& tile, bool parkLabels) = 0;
    virtual void clearQueue() = 0;
    // Ghost labels, label identities and painters start over.
    virtual void resetLabels() = 0;
    virtual std::shared_ptr<const TileResult> cachedResult(const TileKey& key) = 0;
    virtual void removeCachedResults(const std::function<bool(const TileKey&)>& test) = 0;
    // Every result cache of the process and the glyph atlas.
    virtual void discardSuspectImages() = 0;
    virtual void releaseResultCache(const VectorTileLayer& config) = 0;
    virtual void glyphsChanged(const std::shared_ptr<StyleGlyphSource>& glyphs) = 0;
    // The controller's feature states, which label layout and placement read.
    virtual void featureStatesChanged(const FeatureStates* states) = 0;
    virtual void installLabelWorker(const Theme& theme) = 0;
    // Back in the foreground: the pump starts again when work is queued.
    virtual void resume() = 0;
    virtual void dispose() = 0;
    // The features drawn under the area (screen pixels) with the camera of
    // the last build.
    virtual std::vector<RenderedFeature> queryRenderedFeatures(const geometry::HitArea& /*area*/,
                                                               const ViewCamera& /*camera*/) {
        return {};
    }
};

enum class AppLifecycle { resumed, inactive, paused, hidden, detached };

class VectorTileLayerState final : public DisplayGridHost {
public:
    VectorTileLayerState(VectorTileLayer config, StoreFactory& stores, LayerRenderer& renderer, Clock& clock,
                         TimerSource& timers);
    ~VectorTileLayerState() override;
    VectorTileLayerState(const VectorTileLayerState&) = delete;
    VectorTileLayerState& operator=(const VectorTileLayerState&) = delete;

    // appState: the application's lifecycle state, none when not reported yet.
    void insert(std::optional<AppLifecycle> appState);
    void build(const ViewCamera& camera);
    void replaceConfiguration(VectorTileLayer config);
    // Every camera movement of the view (not resizes) restarts the camera clock.
    void cameraMoved();
    bool cameraStill() const;
    void lifecycleChanged(AppLifecycle state);
    void activate();
    void deactivate();
    void dispose();

    // The view's pixel ratio, 2 when it gives none.
    static double devicePixelRatioOf(std::optional<double> viewRatio) { return viewRatio.value_or(2.0); }
    static double styleZoomOf(double zoom) { return std::isnan(zoom) ? zoom : std::max(0.0, zoom - 1); }
    // Process-wide suspension count (tests reset it).
    static std::uint64_t suspendGeneration();
    static void resetSuspensionForTests();

    const VectorTileLayer& config() const { return _config; }
    // The layer's time, which its painter reads too.
    Clock& clock() const { return _clock; }
    const DisplayGrid& grid() const { return _grid; }
    DisplayGrid& grid() { return _grid; }
    // Resumed and inactive count as the foreground.
    bool foreground() const { return _foreground; }
    TileLoading& loading() { return *_loading; }
    bool inserted() const { return _inserted; }
    std::uint64_t storesGeneration() const { return _loading->storesGeneration(); }
    std::uint64_t labelRevision() const { return _labelRevision; }
    const SourceNeeds& sourceNeeds() const { return _needs; }
    // The camera of the last build, none before the first.
    const std::optional<ViewCamera>& camera() const { return _camera; }
    std::vector<RenderedFeature> queryRenderedFeatures(const geometry::HitArea& area);

    // DisplayGridHost
    void loadTile(const DisplayTilePtr& tile, std::int64_t priority) override;
    void releaseTile(DisplayTile& tile, bool parkLabels) override;
    void labelCandidatesChanged() override;
    void clearingTiles() override;
    void tilesCleared() override;

private:
    struct LabelCamera {
        double latitude, longitude, rotation, zoom;
        friend bool operator==(const LabelCamera&, const LabelCamera&) = default;
    };
    void attach(const std::shared_ptr<VectorTileLayerController>& controller);
    void buildStores();
    void recoverIfSuspect();
    void reloadRefreshed(const std::function<bool(const TileKey&)>& test);

    VectorTileLayer _config;
    StoreFactory& _storeFactory;
    LayerRenderer& _renderer;
    Clock& _clock;
    DisplayGrid _grid;
    std::shared_ptr<TileLoading> _loading;
    SourceNeeds _needs;
    std::optional<LabelCamera> _labelCamera;
    std::optional<ViewCamera> _camera;
    std::uint64_t _labelRevision = 0;
    std::optional<WallTime> _cameraMovedAt;
    bool _foreground = true;
    std::uint64_t _recovered = 0;
    bool _inserted = false;
    bool _disposed = false;
};

}  // namespace cartoweave
