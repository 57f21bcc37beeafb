#include "cartoweave/src/render/tile_sources.h"

#include <utility>

namespace cartoweave {

namespace {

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
    // The store refreshes behind the drawing and reports through its notice;
    // its check itself returns at once.
    Task<void> revalidateIfStale(TileKey key) override {
        _store->revalidateIfStale(key);
        return Task<void>::done();
    }
    bool isDisposed() const override { return _store->isDisposed(); }
    void dispose() override { _store->dispose(); }

private:
    std::shared_ptr<TileStore> _store;
};

class StoreRasterSource final : public RasterSource {
public:
    explicit StoreRasterSource(std::shared_ptr<RasterTileStore> store) : _store(std::move(store)) {}
    std::optional<TileKey> dataKeyFor(const TileKey& display) const override { return _store->dataKeyFor(display); }
    std::int64_t maxZoom() const override { return _store->source().provider->maxZoom(); }
    std::optional<RasterTile> peek(const TileKey& key) override { return _store->peek(key); }
    std::optional<RasterTile> peekWithAncestors(const TileKey& key) override {
        return _store->peekWithAncestors(key);
    }
    Task<std::optional<RasterTile>> obtain(TileKey key, CancellationTokenPtr token) override {
        return _store->obtain(key, std::move(token));
    }
    bool knownAbsent(const TileKey& key) const override { return _store->knownAbsent(key); }
    Task<void> revalidateIfStale(TileKey key) override {
        _store->revalidateIfStale(key);
        return Task<void>::done();
    }
    bool isDisposed() const override { return _store->isDisposed(); }
    void dispose() override { _store->dispose(); }

private:
    std::shared_ptr<RasterTileStore> _store;
};

}  // namespace

std::shared_ptr<VectorSource> vectorSourceOf(std::shared_ptr<TileStore> store) {
    return std::make_shared<StoreVectorSource>(std::move(store));
}

std::shared_ptr<RasterSource> rasterSourceOf(std::shared_ptr<RasterTileStore> store) {
    return std::make_shared<StoreRasterSource>(std::move(store));
}

}  // namespace cartoweave
