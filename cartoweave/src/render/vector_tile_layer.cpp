/*
 * Ties a layer's configuration to its stores, display grid, tile loading and renderer. After
 * insert(), build() feeds each camera to the grid, which calls back through the host methods;
 * these pass on to the loading or the renderer. A changed configuration leads either to new stores
 * and an emptied grid or to a refresh of the tiles at hand. A process-wide suspension count tells
 * each layer whether it still has to drop images made before a suspension. Builds, queries and
 * lifecycle events have no effect before insertion or after disposal.
 */
#include "cartoweave/src/render/vector_tile_layer.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace cartoweave {

namespace {
// Shared by every layer of the process: each layer recovers once after each
// suspension, whether it sees the return itself or is created afterwards.
std::uint64_t gSuspendGeneration = 0;
// True from the first report of a suspension until some layer is in the foreground again; it keeps
// several layers, or several background states in a row, from counting one suspension twice.
bool gSuspended = false;
}  // namespace

std::string toString(LabelMode mode) { return mode == LabelMode::screen ? "LabelMode.screen" : "LabelMode.tile"; }

std::uint64_t VectorTileLayerState::suspendGeneration() { return gSuspendGeneration; }

// Resets only the shared values. A living layer keeps its own _recovered, so one that stood at 2
// differs from the new 0 and recovers again at its next return to the foreground.
void VectorTileLayerState::resetSuspensionForTests() {
    gSuspendGeneration = 0;
    gSuspended = false;
}

// The grid and the loading read _config, not the parameter, which has been moved from by then.
// This relies on _config being declared before them.
VectorTileLayerState::VectorTileLayerState(VectorTileLayer config, StoreFactory& stores, LayerRenderer& renderer,
                                           Clock& clock, TimerSource& timers)
    : _config(std::move(config)),
      _storeFactory(stores),
      _renderer(renderer),
      _clock(clock),
      _grid(*this, clock, _config.tileFadeDuration),
      _loading(
          std::make_shared<TileLoading>(_grid, renderer, clock, timers, _config.logger, _config.tileFadeDuration)) {
    _loading->cachedResult = [this](const TileKey& key) { return _renderer.cachedResult(key); };
    _loading->removeCachedResults = [this](const std::function<bool(const TileKey&)>& test) {
        _renderer.removeCachedResults(test);
    };
}

VectorTileLayerState::~VectorTileLayerState() { dispose(); }

// Runs once; a disposed state cannot be inserted again. An unreported lifecycle state counts as
// the foreground.
void VectorTileLayerState::insert(std::optional<AppLifecycle> appState) {
    if (_inserted || _disposed) return;
    _inserted = true;
    _foreground = !appState || *appState == AppLifecycle::resumed || *appState == AppLifecycle::inactive;
    // Must be read before gSuspended is cleared below. Created during suspension 3, a layer starts
    // at 2 and so still owes a recovery; created while nothing is suspended, it starts at 3 and
    // owes none. The subtraction cannot wrap, since gSuspended is set only together with an
    // increment of the count.
    _recovered = gSuspended ? gSuspendGeneration - 1 : gSuspendGeneration;
    if (_foreground) gSuspended = false;
    _renderer.glyphsChanged(_config.glyphSource);
    attach(_config.controller);
    buildStores();
    recoverIfSuspect();
}

void VectorTileLayerState::attach(const std::shared_ptr<VectorTileLayerController>& controller) {
    // Labels read the states of the current controller only: a replaced one
    // may be gone.
    _renderer.featureStatesChanged(controller ? &controller->featureStates : nullptr);
    if (controller) controller->attach(this);
}

void VectorTileLayerState::build(const ViewCamera& camera) {
    if (!_inserted) return;
    const LabelCamera record{camera.grid.latitude, camera.grid.longitude, camera.rotationDegrees, camera.grid.zoom};
    // The record holds only position, rotation and zoom, so a build that changes anything else in
    // the camera leaves the label revision and the camera clock alone. The first build raises the
    // revision but starts no clock, so the camera counts as still.
    if (!_labelCamera || !(*_labelCamera == record)) {
        if (_labelCamera) cameraMoved();
        _labelCamera = record;
        ++_labelRevision;
    }
    _camera = camera;
    _grid.update(camera);
}

std::vector<RenderedFeature> VectorTileLayerState::queryRenderedFeatures(const geometry::HitArea& area) {
    if (!_inserted || _disposed || !_camera) return {};
    return _renderer.queryRenderedFeatures(area, *_camera);
}

std::vector<RenderedFeature> VectorTileLayerController::queryRenderedFeaturesInRect(double left, double top,
                                                                                    double right, double bottom) const {
    // The corners go round the rectangle in order, so the outline does not cross itself.
    if (_attached == nullptr) return {};
    return _attached->queryRenderedFeatures(
        geometry::HitArea({{left, top}, {right, top}, {right, bottom}, {left, bottom}}));
}

void VectorTileLayerState::cameraMoved() { _cameraMovedAt = _clock.now(); }

bool VectorTileLayerState::cameraStill() const {
    // A camera that moved at 1000 ms is still moving at 1149 ms and still at 1150 ms. One that
    // never moved is still.
    return !_cameraMovedAt || _clock.now() - *_cameraMovedAt >= std::chrono::milliseconds(150);
}

void VectorTileLayerState::replaceConfiguration(VectorTileLayer config) {
    // The old configuration stays alive until the method returns, so its controller exists while
    // it is detached and while the renderer is switched to the new feature states.
    VectorTileLayer old = std::exchange(_config, std::move(config));
    if (!_inserted) return;
    bool refresh = false;
    if (old.controller != _config.controller) {
        if (old.controller) old.controller->detach(this);
        attach(_config.controller);
        const bool oldEmpty = !old.controller || old.controller->featureStates.isEmpty();
        const bool newEmpty = !_config.controller || _config.controller->featureStates.isEmpty();
        // Two controllers without any feature states draw the same, so swapping them needs no
        // refresh.
        refresh = !(oldEmpty && newEmpty);
        // Gathered first, so that the grid's tiles are not being walked while adoptSources() runs.
        std::vector<DisplayTilePtr> bare;
        for (const auto& [key, tile] : _grid.tiles()) {
            if (!tile->sources) bare.push_back(tile);
        }
        for (const auto& tile : bare) _loading->adoptSources(tile);
    }
    if (old.glyphSource != _config.glyphSource) {
        _renderer.glyphsChanged(_config.glyphSource);
        refresh = true;
    }
    // Only a changed limit of zero or less releases the cache: unset to 0 does, 10 to 5 or 0 to
    // unset does not. The renderer gets the old configuration, under which the cache was in use.
    if (old.rasterCacheBytes != _config.rasterCacheBytes && _config.rasterCacheBytes &&
        *_config.rasterCacheBytes <= 0) {
        _renderer.releaseResultCache(old);
    }
    const bool themeChanged = old.theme != _config.theme;
    // Two themes with the same non-null global states count as variants of one theme: the label
    // worker gets the new one and the tiles are refreshed, while the stores stay.
    const bool sameFamily = themeChanged && _config.theme && old.theme && _config.theme->globalStates() &&
                            _config.theme->globalStates() == old.theme->globalStates();
    if (sameFamily) {
        _renderer.installLabelWorker(*_config.theme);
        refresh = true;
    }
    if (themeChanged && !sameFamily) {
        buildStores();
    } else if (old.tileProviders != _config.tileProviders) {
        // New stores also clear the grid, which makes a pending refresh needless; hence the single
        // chain of branches.
        buildStores();
    } else if (refresh) {
        _loading->refreshTiles();
    }
}

void VectorTileLayerState::buildStores() {
    _loading->disposeStores();
    _loading->hillshadeZooms.clear();
    const Theme* theme = _config.theme.get();
    _needs = theme ? sourceNeedsOf(*theme) : SourceNeeds{};
    if (theme && _config.tileProviders) {
        for (const auto& [id, provider] : _config.tileProviders->providers()) {
            auto needed = _needs.find(id);
            if (needed == _needs.end()) continue;
            // A copy, because it is moved into the store below while _needs must stay whole for
            // sourceNeeds().
            PropertyKeys needs = needed->second;
            PromoteIds promoted = promoteNeededIds(needs, _config.tileProviders->promoteIdOf(id));
            auto store = _storeFactory.vectorStore(provider, *theme, id, std::move(needs), std::move(promoted),
                                                   _config.memoryCacheBytes);
            // Weak pointers, because the store owns this notice and a shared one would keep the
            // store alive through itself. The notice does nothing once the store is disposed or
            // the loading is gone.
            std::weak_ptr<VectorSource> weakStore = store;
            std::weak_ptr<TileLoading> weakLoading = _loading;
            store->setOnTileChanged([this, weakStore, weakLoading](const TileKey& changed) {
                auto s = weakStore.lock();
                if (!s || weakLoading.expired() || s->isDisposed()) return;
                // Compares data keys, not display keys, as several display tiles may draw from one
                // data tile.
                reloadRefreshed([&](const TileKey& display) { return s->dataKeyFor(display) == changed; });
            });
            _loading->stores.emplace_back(id, std::move(store));
        }
    }
    // Raster sources that no raster or hillshade layer uses get no store. Hillshade layers also
    // record their zoom range, one entry for each layer on the source.
    std::set<std::string> rasterIds;
    if (theme) {
        for (const auto& layer : theme->layers()) {
            const bool raster = layer->kind() == ThemeLayerKind::Raster || layer->kind() == ThemeLayerKind::Hillshade;
            if (raster && layer->source) rasterIds.insert(*layer->source);
            if (layer->kind() == ThemeLayerKind::Hillshade && layer->source) {
                _loading->hillshadeZooms[*layer->source].emplace_back(layer->minzoom, layer->maxzoom);
            }
        }
    }
    for (const auto& [id, source] : _config.rasterSources) {
        if (!rasterIds.contains(id)) continue;
        auto store = _storeFactory.rasterStore(source, _config.memoryCacheBytes);
        std::weak_ptr<RasterSource> weakStore = store;
        std::weak_ptr<TileLoading> weakLoading = _loading;
        store->setOnTileChanged([this, weakStore, weakLoading](const TileKey& changed) {
            auto s = weakStore.lock();
            if (!s || weakLoading.expired() || s->isDisposed()) return;
            // An elevation tile also shades the edges of its neighbours.
            reloadRefreshed([&](const TileKey& display) {
                auto data = s->dataKeyFor(display);
                if (!data) return false;
                if (*data == changed) return true;
                if (!s->isDem()) return false;
                const auto keys = TileLoading::demNeighbourKeys(display, *data);
                return std::find(keys.begin(), keys.end(), changed) != keys.end();
            });
        });
        _loading->rasterStores.emplace_back(id, std::move(store));
    }
    _loading->newStoresGeneration();
    _grid.clear();
    if (theme) _renderer.installLabelWorker(*theme);
}

void VectorTileLayerState::reloadRefreshed(const std::function<bool(const TileKey&)>& test) {
    if (!_inserted || _disposed) return;
    _loading->reloadRefreshed(test);
}

void VectorTileLayerState::lifecycleChanged(AppLifecycle state) {
    if (!_inserted || _disposed) return;
    // Set before recoverIfSuspect(), which does nothing in the background.
    _foreground = state == AppLifecycle::resumed || state == AppLifecycle::inactive;
    if (_foreground) {
        gSuspended = false;
        recoverIfSuspect();
        _renderer.resume();
    } else if (state != AppLifecycle::inactive && !gSuspended) {
        // With the count at 4, hidden makes it 5 and a following paused leaves it there. On
        // resumed, each layer whose _recovered is still 4 recovers once, even if another layer has
        // already cleared gSuspended.
        gSuspended = true;
        ++gSuspendGeneration;
    }
}

void VectorTileLayerState::recoverIfSuspect() {
    if (!_foreground || _recovered == gSuspendGeneration) return;
    _recovered = gSuspendGeneration;
    _renderer.discardSuspectImages();
    _storeFactory.clearRasterMemoryCaches();
    _loading->refreshTiles();
}

void VectorTileLayerState::activate() {
    if (_inserted && !_disposed) attach(_config.controller);
}

// Lets go of the controller only; stores and tiles stay, and activate() attaches again.
void VectorTileLayerState::deactivate() {
    if (_config.controller) _config.controller->detach(this);
}

void VectorTileLayerState::dispose() {
    if (_disposed) return;
    // Set first, so that a call coming back in during the teardown finds the state disposed. The
    // renderer is disposed after the grid and the loading, because both reach it through this
    // object.
    _disposed = true;
    if (_config.controller) _config.controller->detach(this);
    if (!_inserted) return;
    _grid.clear();
    _loading->detach();
    _renderer.dispose();
    _inserted = false;
}

void VectorTileLayerState::loadTile(const DisplayTilePtr& tile, std::int64_t priority) {
    _loading->loadTile(tile, priority);
}

void VectorTileLayerState::releaseTile(DisplayTile& tile, bool parkLabels) { _renderer.releaseTile(tile, parkLabels); }

void VectorTileLayerState::labelCandidatesChanged() { _renderer.labelCandidatesChanged(); }

void VectorTileLayerState::clearingTiles() { _renderer.clearQueue(); }

void VectorTileLayerState::tilesCleared() { _renderer.resetLabels(); }

}  // namespace cartoweave
