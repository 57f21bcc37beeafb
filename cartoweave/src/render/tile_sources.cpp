/*
 * Lets a layer load through VectorSource and RasterSource while TileStore and RasterTileStore do
 * the work. The factory builds a store around the disk cache, clock and logger it holds, then
 * wraps it in an adapter that shares ownership of the store and hands calls straight on. Cached
 * tiles and the disposed state thus live in the store, and two adapters over one store would share
 * them, along with its single change notice.
 */
#include "cartoweave/src/render/tile_sources.h"

#include "cartoweave/src/render/vector_tile_layer.h"

#include <utility>

namespace cartoweave {

namespace {

// Holds nothing but the store pointer, so dispose() here disposes the store for everyone else who
// holds it. The zoom range is read from the store's provider.
class StoreVectorSource final : public VectorSource {
public:
    explicit StoreVectorSource(std::shared_ptr<TileStore> store) : _store(std::move(store)) {}
    std::optional<TileKey> dataKeyFor(const TileKey& display) const override { return _store->dataKeyFor(display); }
    std::int64_t minZoom() const override { return _store->provider()->minZoom(); }
    std::int64_t maxZoom() const override { return _store->provider()->maxZoom(); }
    PreparedTilePtr peek(const TileKey& key) override { return _store->peek(key); }
    PreparedTilePtr peekWithAncestors(const TileKey& key) override { return _store->peekWithAncestors(key); }
    Task<PreparedTilePtr> obtain(TileKey key, CancellationTokenPtr token, std::int64_t priority) override {
        return _store->obtain(key, std::move(token), priority);
    }
    // The store reports a changed tile through its notice; the task ends
    // with the refresh, which is what the loader's cap counts.
    Task<void> revalidateIfStale(TileKey key) override { return _store->revalidateIfStale(key); }
    bool isDisposed() const override { return _store->isDisposed(); }
    void dispose() override { _store->dispose(); }
    // The store has one slot for the notice, so a second call replaces the first. The store then
    // owns what the notice captured: a shared pointer to this adapter in there would form a cycle
    // and keep both alive, which is why buildStores() captures a weak one.
    void setOnTileChanged(std::function<void(const TileKey&)> notice) override {
        _store->onTileChanged = std::move(notice);
    }

private:
    std::shared_ptr<TileStore> _store;
};

class StoreRasterSource final : public RasterSource {
public:
    explicit StoreRasterSource(std::shared_ptr<RasterTileStore> store) : _store(std::move(store)) {}
    std::optional<TileKey> dataKeyFor(const TileKey& display) const override { return _store->dataKeyFor(display); }
    std::int64_t maxZoom() const override { return _store->source().provider->maxZoom(); }
    std::optional<RasterTile> peek(const TileKey& key) override { return _store->peek(key); }
    std::optional<RasterTile> peekWithAncestors(const TileKey& key) override { return _store->peekWithAncestors(key); }
    Task<std::optional<RasterTile>> obtain(TileKey key, CancellationTokenPtr token) override {
        return _store->obtain(key, std::move(token));
    }
    bool knownAbsent(const TileKey& key) const override { return _store->knownAbsent(key); }
    Task<void> revalidateIfStale(TileKey key) override { return _store->revalidateIfStale(key); }
    bool isDisposed() const override { return _store->isDisposed(); }
    void dispose() override { _store->dispose(); }
    void setOnTileChanged(std::function<void(const TileKey&)> notice) override {
        _store->onTileChanged = std::move(notice);
    }
    // A raster source with an encoding counts as elevation data; for such a source the layer also
    // reloads the neighbours of a changed tile.
    bool isDem() const override { return _store->source().encoding.has_value(); }

private:
    std::shared_ptr<RasterTileStore> _store;
};

// The disk cache is a task that is handed on without being awaited, so a store can be created
// before the cache is there. The clock is held by reference and must outlive the factory.
class TileStoreFactory final : public StoreFactory {
public:
    TileStoreFactory(Task<std::shared_ptr<ByteCache>> diskCache, std::shared_ptr<PlatformExecutor> executor,
                     Clock& clock, Logger logger)
        : _diskCache(std::move(diskCache)), _executor(std::move(executor)), _clock(clock), _logger(logger) {}

    std::shared_ptr<VectorSource> vectorStore(const std::shared_ptr<VectorTileProvider>& provider, const Theme& theme,
                                              const std::string& sourceId, PropertyKeys needs, PromoteIds promoted,
                                              std::int64_t memoryCacheBytes) override {
        // Keeps theme order. With layers on sources a, b, a, the store for a gets the first and
        // third; a layer without a source matches no id.
        std::vector<std::shared_ptr<const ThemeLayer>> ofSource;
        for (const auto& layer : theme.layers()) {
            if (layer->source == sourceId) ofSource.push_back(layer);
        }
        // The plan takes the maximum zoom before the minimum.
        auto plan = std::make_shared<TileFilterPlan>(ofSource, provider->maxZoom(), provider->minZoom());
        return vectorSourceOf(TileStore::create(_diskCache, _executor, std::move(plan), std::move(needs),
                                                std::move(promoted), provider, _clock, _logger, memoryCacheBytes));
    }
    std::shared_ptr<RasterSource> rasterStore(const RasterTileSource& source, std::int64_t memoryCacheBytes) override {
        return rasterSourceOf(RasterTileStore::create(_diskCache, source, _clock, _logger, memoryCacheBytes));
    }
    // A static call that names no store, so it is not limited to the stores made by this factory.
    void clearRasterMemoryCaches() override { RasterTileStore::clearMemoryCaches(); }

private:
    Task<std::shared_ptr<ByteCache>> _diskCache;
    std::shared_ptr<PlatformExecutor> _executor;
    Clock& _clock;
    Logger _logger;
};

}  // namespace

std::unique_ptr<StoreFactory> makeStoreFactory(Task<std::shared_ptr<ByteCache>> diskCache,
                                               std::shared_ptr<PlatformExecutor> executor, Clock& clock,
                                               Logger logger) {
    return std::make_unique<TileStoreFactory>(std::move(diskCache), std::move(executor), clock, logger);
}

std::shared_ptr<VectorSource> vectorSourceOf(std::shared_ptr<TileStore> store) {
    return std::make_shared<StoreVectorSource>(std::move(store));
}

std::shared_ptr<RasterSource> rasterSourceOf(std::shared_ptr<RasterTileStore> store) {
    return std::make_shared<StoreRasterSource>(std::move(store));
}

}  // namespace cartoweave
