#include "cartoweave/src/render/tile_loading.h"

#include <algorithm>
#include <exception>
#include <set>

#include "cartoweave/src/core/tile_zoom.h"

namespace cartoweave {

namespace {

// Disposes the images before the map drops them, so a second call finds an empty map and does
// nothing.
void disposeAll(std::map<std::string, RasterTile>& rasters) {
    for (auto& [id, tile] : rasters) tile.image.dispose();
    rasters.clear();
}

void disposeAll(std::map<std::string, std::vector<RasterTile>>& rasters) {
    for (auto& [id, list] : rasters) {
        for (RasterTile& tile : list) tile.image.dispose();
    }
    rasters.clear();
}

}  // namespace

// Releases the raster images alone; the vector sources are shared pointers and need no explicit
// release.
void RasterJobRequest::dispose() {
    disposeAll(rasters);
    disposeAll(descendantRasters);
    disposeAll(neighbourRasters);
}

bool TileLoading::demDrawsAt(const std::string& sourceId, double styleZoom) const {
    auto it = hillshadeZooms.find(sourceId);
    if (it == hillshadeZooms.end()) return false;
    // Ranges are half open: with a range of 5 to 8, zoom 5 and 7.9 draw but 8 does not. A source
    // without an entry never draws.
    for (const auto& [minZoom, maxZoom] : it->second) {
        if (minZoom <= styleZoom && styleZoom < maxZoom) return true;  // false for NaN
    }
    return false;
}

// Picks the tiles around the data tile whose pixels can touch the display tile, leaving out the
// data tile itself.
std::vector<TileKey> TileLoading::demNeighbourKeys(const TileKey& display, const TileKey& data) {
    std::vector<std::pair<int, int>> offsets;
    if (data.z >= display.z) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx != 0 || dy != 0) offsets.emplace_back(dx, dy);
            }
        }
    } else {
        // The data tile is coarser, so the display tile covers just a part of it and needs
        // neighbours only across the edges it touches. With size 0.25 and offsets 0.75 and 0.5,
        // the right edge is reached (0.75 + 0.25 = 1) but neither top nor bottom, giving the
        // single offset (1, 0). With both offsets at 0.75 it is a corner, giving right, below and
        // the diagonal.
        const TileFraction f = display.fractionOf(data);
        std::vector<int> xs{0}, ys{0};
        if (f.xOffset <= 0) xs.push_back(-1);
        if (f.xOffset + f.size >= 1) xs.push_back(1);
        if (f.yOffset <= 0) ys.push_back(-1);
        if (f.yOffset + f.size >= 1) ys.push_back(1);
        for (int dy : ys) {
            for (int dx : xs) {
                if (dx != 0 || dy != 0) offsets.emplace_back(dx, dy);
            }
        }
    }
    std::vector<TileKey> keys;
    keys.reserve(offsets.size());
    // Rows end at the poles while columns go through the wrapping constructor. At zoom 1 there are
    // 2 rows, so rows -1 and 2 are dropped.
    const std::int64_t side = std::int64_t{1} << data.z;
    for (const auto& [dx, dy] : offsets) {
        const std::int64_t row = data.y + dy;
        if (row < 0 || row >= side) continue;
        keys.push_back(TileKey::wrapped(data.z, data.x + dx, row));
    }
    return keys;
}

// Looks the store up by name and returns null when there is none, which callers must expect once a
// wait has passed.
std::shared_ptr<VectorSource> TileLoading::storeOf(const std::string& id) const {
    for (const auto& [name, store] : stores) {
        if (name == id) return store;
    }
    return nullptr;
}

std::shared_ptr<RasterSource> TileLoading::rasterStoreOf(const std::string& id) const {
    for (const auto& [name, store] : rasterStores) {
        if (name == id) return store;
    }
    return nullptr;
}

// Starts the load without waiting for it. The coroutine gets weak pointers, so a running load
// keeps neither the loader nor the tile alive.
void TileLoading::loadTile(const DisplayTilePtr& tile, std::int64_t priority, bool fadeIn) {
    if (!_attached || !tile || tile->isDisposed()) return;
    run(weak_from_this(), tile, priority, fadeIn);
}

// Returns true when the tile was filled from a finished result, in which case the caller loads
// nothing more. A tile that already has drawn content is refused, so retries and repeated loads go
// on to the stores.
bool TileLoading::reuseCachedResult(const DisplayTilePtr& tile, std::int64_t priority, bool fadeIn) {
    if (!cachedResult || tile->drawnFrom || _grid.isRetainedTile(*tile)) return false;
    std::shared_ptr<const TileResult> result = cachedResult(tile->key);
    if (!result) return false;
    // Taking over the result's content keys lets a later load of this tile see that the same
    // content is already drawn and skip the job.
    tile->drawnFrom = result->contentKeys;
    tile->heatmaps = result->heatmaps;
    tile->labelHits = result->labelHits;
    adoptSources(tile);
    // A fade needs something to fade from: besides being asked for, it requires a non-zero fade
    // count and retained tiles covering this one.
    const bool fade = fadeIn && _tileFade.count() > 0 && _grid.coveredByRetained(tile->key);
    const bool withSymbols = result->symbols != nullptr;  // null: none
    // The tile gets its own clone, because the cached result keeps its image for further use.
    tile->setImage(fade, result->image.clone(), false, withSymbols, _clock.now());
    if (withSymbols) {
        _jobs.enqueueCachedSymbols(tile, priority, result->symbols, fadeIn);
    } else {
        _jobs.setTileSymbols(tile, nullptr, false);
    }
    _jobs.labelCandidatesChanged();
    _jobs.repaintTile(*tile);
    revalidateSourcesOf(*tile);
    return true;
}

Task<void> TileLoading::run(std::weak_ptr<TileLoading> self, std::weak_ptr<DisplayTile> weakTile, std::int64_t priority,
                            bool fadeIn) {
    // Everything that outlives the first block is a value or a task, since the block's strong
    // pointers are gone by the time the coroutine waits.
    std::uint64_t storesGeneration = 0;
    std::uint64_t tileGeneration = 0;
    PreparedSources ready;
    std::map<std::string, RasterTile> readyRasters;
    std::vector<std::pair<std::string, Task<PreparedTilePtr>>> pending;
    std::vector<std::pair<std::string, Task<std::optional<RasterTile>>>> pendingRasters;
    std::map<std::string, std::vector<RasterTile>> readyNeighbours;
    struct PendingNeighbour {
        std::string id;
        TileKey key;
        Task<std::optional<RasterTile>> request;
    };
    std::vector<PendingNeighbour> pendingNeighbours;
    {
        auto loader = self.lock();
        auto tile = weakTile.lock();
        if (!loader || !tile) co_return;
        // Both generations are read before any request is made, so a change during the waits shows
        // up as a difference afterwards.
        storesGeneration = loader->_storesGeneration;
        tileGeneration = tile->generation;
        if (loader->reuseCachedResult(tile, priority, fadeIn)) co_return;

        for (auto& [id, store] : loader->stores) {
            auto dataKey = store->dataKeyFor(tile->key);
            if (!dataKey) continue;
            if (auto hit = store->peek(*dataKey)) {
                ready.emplace(id, std::move(hit));
            } else {
                pending.emplace_back(id, store->obtain(*dataKey, tile->cancel, priority));
            }
        }
        // Style zoom is one below the tile's zoom and not below 0: tile zoom 10 gives 9, while 0
        // and 1 both give 0.
        const double styleZoom = std::max(0.0, static_cast<double>(tile->key.z) - 1);
        bool anyDem = false;
        for (auto& [id, store] : loader->rasterStores) anyDem = anyDem || store->isDem();
        for (auto& [id, store] : loader->rasterStores) {
            if (anyDem && store->isDem() && !loader->demDrawsAt(id, styleZoom)) continue;
            auto dataKey = store->dataKeyFor(tile->key);
            if (!dataKey) continue;
            if (auto hit = store->peek(*dataKey)) {
                readyRasters.emplace(id, std::move(*hit));
            } else {
                pendingRasters.emplace_back(id, store->obtain(*dataKey, tile->cancel));
            }
        }
        // Elevation tiles also need their surroundings. Neighbours known to be absent are not
        // requested, and so cannot make the result incomplete later.
        for (auto& [id, store] : loader->rasterStores) {
            if (!store->isDem() || !loader->demDrawsAt(id, styleZoom)) continue;
            auto dataKey = store->dataKeyFor(tile->key);
            if (!dataKey) continue;
            for (const TileKey& key : demNeighbourKeys(tile->key, *dataKey)) {
                if (auto hit = store->peek(key)) {
                    readyNeighbours[id].push_back(std::move(*hit));
                } else if (!store->knownAbsent(key)) {
                    pendingNeighbours.push_back({id, key, store->obtain(key, tile->cancel)});
                }
            }
        }

        // With something still to wait for, a provisional job is put together from what the stores
        // hold right now. It starts no requests of its own.
        if (!pending.empty() || !pendingRasters.empty()) {
            RasterJobRequest provisional;
            provisional.sources = ready;
            for (const auto& [id, raster] : readyRasters) {
                // The images are cloned because the originals in readyRasters go into the final
                // job and each job releases its own.
                provisional.rasters.emplace(id, RasterTile{raster.key, raster.image.clone()});
            }
            for (const auto& [id, task] : pending) {
                auto store = loader->storeOf(id);
                auto dataKey = store->dataKeyFor(tile->key);
                // One coarser tile covers the whole display tile, so it is preferred; finer tiles
                // are looked for only when no ancestor is held.
                if (auto coarser = store->peekWithAncestors(*dataKey)) {
                    provisional.sources.emplace(id, std::move(coarser));
                    continue;
                }
                auto finer =
                    findDescendants(*dataKey, store->maxZoom(), [&](const TileKey& k) { return store->peek(k); });
                if (!finer.empty()) provisional.descendantSources.emplace(id, std::move(finer));
            }
            for (const auto& [id, task] : pendingRasters) {
                auto store = loader->rasterStoreOf(id);
                auto dataKey = store->dataKeyFor(tile->key);
                if (auto coarser = store->peekWithAncestors(*dataKey)) {
                    provisional.rasters.emplace(id, std::move(*coarser));
                    continue;
                }
                auto finer =
                    findDescendants(*dataKey, store->maxZoom(), [&](const TileKey& k) { return store->peek(k); });
                if (!finer.empty()) {
                    auto& list = provisional.descendantRasters[id];
                    for (auto& r : finer) list.push_back(std::move(*r));
                }
            }
            if (!provisional.sources.empty() || !provisional.rasters.empty() ||
                !provisional.descendantSources.empty() || !provisional.descendantRasters.empty()) {
                for (const auto& [id, raster] : provisional.rasters) {
                    auto store = loader->rasterStoreOf(id);
                    if (!store || !store->isDem()) continue;
                    // Neighbours are taken around the raster actually used, not the wanted data
                    // key. If an ancestor at zoom 10 stands in for zoom 12, its neighbours are at
                    // zoom 10 too.
                    for (const TileKey& key : demNeighbourKeys(tile->key, raster.key)) {
                        if (auto hit = store->peek(key)) provisional.neighbourRasters[id].push_back(std::move(*hit));
                    }
                }
                provisional.priority = priority;
                provisional.provisional = true;
                provisional.fadeIn = true;
                provisional.generation = tileGeneration;
                loader->_jobs.enqueueRaster(tile, std::move(provisional));
            }
        }
    }

    // No loader or tile is held across a wait.
    bool incomplete = false;
    // A failed request and an empty answer are treated alike: the source is left out and the
    // result is marked incomplete. One failing source does not stop the others.
    for (auto& [id, task] : pending) {
        PreparedTilePtr got;
        try {
            got = co_await task;
        } catch (const std::exception&) {
            got = nullptr;
        }
        if (got) {
            ready.emplace(id, std::move(got));
        } else {
            incomplete = true;
        }
    }
    // Whether a missing raster matters is decided after the waits, because asking its store needs
    // the loader again.
    std::vector<std::string> missingRasters;
    for (auto& [id, task] : pendingRasters) {
        std::optional<RasterTile> got;
        try {
            got = co_await task;
        } catch (const std::exception&) {
            got.reset();
        }
        if (got) {
            readyRasters.emplace(id, std::move(*got));
        } else {
            missingRasters.push_back(id);
        }
    }

    std::vector<std::pair<std::string, TileKey>> missingNeighbours;
    for (auto& pendingNeighbour : pendingNeighbours) {
        std::optional<RasterTile> got;
        try {
            got = co_await pendingNeighbour.request;
        } catch (const std::exception&) {
            got.reset();
        }
        if (got) {
            readyNeighbours[pendingNeighbour.id].push_back(std::move(*got));
        } else {
            missingNeighbours.emplace_back(pendingNeighbour.id, pendingNeighbour.key);
        }
    }

    auto loader = self.lock();
    auto tile = weakTile.lock();
    // The loader or tile may have gone, been detached or moved to another generation during the
    // waits. No job will take the images then, so they are disposed here.
    if (!loader || !loader->_attached || !tile || loader->_storesGeneration != storesGeneration ||
        tile->generation != tileGeneration || tile->isDisposed()) {
        disposeAll(readyRasters);
        disposeAll(readyNeighbours);
        co_return;
    }
    for (const auto& [id, key] : missingNeighbours) {
        auto store = loader->rasterStoreOf(id);
        // A neighbour the store now knows to be absent will not appear on a retry, so it does not
        // count as missing.
        if (store && !store->knownAbsent(key)) incomplete = true;
    }
    for (const std::string& id : missingRasters) {
        auto store = loader->rasterStoreOf(id);
        if (!store) continue;
        auto dataKey = store->dataKeyFor(tile->key);
        if (dataKey && !store->knownAbsent(*dataKey)) incomplete = true;
    }

    // The set names what the image is made from. A retry that gains one elevation neighbour adds a
    // key such as "raster:id:key", so the set differs and the tile is drawn again.
    std::set<std::string> content;
    for (const auto& [id, prepared] : ready) content.insert(id);
    for (const auto& [id, raster] : readyRasters) content.insert("raster:" + id);
    for (const auto& [id, list] : readyNeighbours) {
        for (const RasterTile& n : list) content.insert("raster:" + id + ":" + n.key.toString());
    }
    // Equal content means the tile already shows this, so no job is queued. After a reset
    // drawnFrom holds no set at all, which differs even from an empty one, so a job is still
    // queued.
    if (tile->drawnFrom == content) {
        disposeAll(readyRasters);
        disposeAll(readyNeighbours);
    } else {
        tile->drawnFrom = std::move(content);
        // New content restores the full number of retries; the limit thus counts attempts that
        // brought nothing new.
        tile->retries = 0;
        RasterJobRequest final;
        final.sources = std::move(ready);
        final.rasters = std::move(readyRasters);
        final.neighbourRasters = std::move(readyNeighbours);
        final.priority = priority;
        final.provisional = false;
        final.fadeIn = fadeIn;
        final.complete = !incomplete;
        final.generation = tileGeneration;
        loader->_jobs.enqueueRaster(tile, std::move(final));
    }

    if (incomplete && tile->retries < kMaxRetries) {
        ++tile->retries;
        std::weak_ptr<TileLoading> weakLoader = loader;
        // The timer callback holds weak pointers and the old stores generation, so a retry set
        // before the stores were replaced does nothing.
        tile->scheduleRetry(loader->_timers, kRetryDelay, [weakLoader, weakTile, priority, storesGeneration] {
            auto l = weakLoader.lock();
            auto t = weakTile.lock();
            if (!l || !l->_attached || !t || l->_storesGeneration != storesGeneration) return;
            l->loadTile(t, priority, true);
        });
    }
}

void TileLoading::adoptSources(const DisplayTilePtr& tile) {
    auto adopted = std::make_shared<PreparedSources>();
    // The new map is put on the tile before any request is made. Late answers compare their map
    // with the tile's current one, so those of an earlier adoption are dropped.
    tile->sources = adopted;
    for (auto& [id, store] : stores) {
        auto dataKey = store->dataKeyFor(tile->key);
        if (!dataKey) continue;
        if (auto hit = store->peek(*dataKey)) {
            adopted->emplace(id, std::move(hit));
            continue;
        }
        Task<PreparedTilePtr> request = store->obtain(*dataKey, tile->cancel, kAdoptPriority);
        std::weak_ptr<DisplayTile> weakTile = tile;
        std::weak_ptr<PreparedSources> weakMap = adopted;
        request.onReady([request, weakTile, weakMap, id = id] {
            if (request.failed()) return;
            auto t = weakTile.lock();
            auto map = weakMap.lock();
            // The tile may have been refreshed or adopted again meanwhile.
            if (!t || !map || t->sources != map || !request.result()) return;
            map->emplace(id, request.result());
        });
    }
}

// Queues a staleness check for sources whose data tile the store does not hold at the moment.
void TileLoading::revalidateSourcesOf(const DisplayTile& tile) {
    for (auto& [id, store] : stores) {
        if (store->isDisposed()) continue;
        auto dataKey = store->dataKeyFor(tile.key);
        if (!dataKey || store->peek(*dataKey)) continue;
        queueRevalidation([store = store, key = *dataKey] { return store->revalidateIfStale(key); });
    }
    for (auto& [id, store] : rasterStores) {
        if (store->isDisposed()) continue;
        auto dataKey = store->dataKeyFor(tile.key);
        if (!dataKey) continue;
        if (auto hit = store->peek(*dataKey)) {
            // The image returned by peek belongs to the caller, and here it served only to show
            // that the tile is held.
            hit->image.dispose();
            continue;
        }
        queueRevalidation([store = store, key = *dataKey] { return store->revalidateIfStale(key); });
    }
}

void TileLoading::queueRevalidation(std::function<Task<void>()> start) {
    // Dropping one entry before adding one keeps the queue at its limit.
    if (_waitingRevalidations.size() >= kMaxRevalidationsWaiting) {
        // The oldest were asked for tiles most likely panned away from.
        _waitingRevalidations.pop_front();
    }
    _waitingRevalidations.push_back(std::move(start));
    startWaitingRevalidations();
}

void TileLoading::startWaitingRevalidations() {
    while (_attached && _revalidating < kMaxRevalidationsInFlight && !_waitingRevalidations.empty()) {
        auto start = std::move(_waitingRevalidations.front());
        _waitingRevalidations.pop_front();
        // The slot is taken before the coroutine starts, because the coroutine itself gives it
        // back when it ends.
        ++_revalidating;
        revalidate(weak_from_this(), std::move(start));
    }
}

Task<void> TileLoading::revalidate(std::weak_ptr<TileLoading> self, std::function<Task<void>()> start) {
    std::string failure;
    try {
        Task<void> work = start();
        // The starter holds the store: a wait must not keep it alive.
        start = nullptr;
        co_await work;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Success and a caught failure both reach this point, so the slot is freed either way and the
    // next waiting entry can start. A failure is only logged.
    auto loader = self.lock();
    if (!loader) co_return;
    if (!failure.empty()) loader->_logger.warn("revalidation failed: " + failure);
    --loader->_revalidating;
    loader->startWaitingRevalidations();
}

void TileLoading::reloadRefreshed(const std::function<bool(const TileKey&)>& test) {
    if (!_attached) return;
    // Cached results must go before the loads below: resetting drawnFrom makes a tile eligible for
    // reuse, which would bring the old picture back.
    if (removeCachedResults) removeCachedResults(test);
    std::vector<DisplayTilePtr> tiles;
    for (const auto& [key, tile] : _grid.tiles()) {
        if (test(key)) tiles.push_back(tile);
    }
    for (const DisplayTilePtr& tile : tiles) {
        tile->drawnFrom.reset();
        // Raised before loadTile, so loads already running are outdated while the new one records
        // the new value.
        ++tile->generation;
        loadTile(tile, _grid.priorityOf(tile->key), true);
    }
    // Retained tiles are not loaded again; the raised generation just makes their running loads
    // drop their results.
    for (const auto& [key, tile] : _grid.retained()) {
        if (test(key)) ++tile->generation;
    }
}

// Reloads all current tiles without asking for a fade. Cached results are left in place, so a tile
// may be filled from one instead of from the stores.
void TileLoading::refreshTiles() {
    std::vector<DisplayTilePtr> tiles;
    for (const auto& [key, tile] : _grid.tiles()) tiles.push_back(tile);
    for (const DisplayTilePtr& tile : tiles) {
        tile->drawnFrom.reset();
        ++tile->generation;
        loadTile(tile, _grid.priorityOf(tile->key), false);
    }
    for (const auto& [key, tile] : _grid.retained()) ++tile->generation;
}

void TileLoading::disposeStores() {
    // A store may outlive its layer inside requests still running.
    for (auto& [id, store] : stores) {
        // The callback is removed before disposal, so a store still held by a running request no
        // longer reports tile changes.
        store->setOnTileChanged({});
        store->dispose();
    }
    for (auto& [id, store] : rasterStores) {
        store->setOnTileChanged({});
        store->dispose();
    }
    stores.clear();
    rasterStores.clear();
}

void TileLoading::detach() {
    // Cleared first, since loads, retries and the revalidation loop check this flag and stop. The
    // waiting entries hold their stores, so they are dropped as well.
    _attached = false;
    _waitingRevalidations.clear();
    disposeStores();
}

}  // namespace cartoweave
