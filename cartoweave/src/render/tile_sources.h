#pragma once
// What loading asks of a source's store, as an interface so that the layer
// loads the same way from the real stores and from tests' sources. The store
// adapters forward to TileStore and RasterTileStore.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cartoweave/src/core/cancellation.h"
#include "cartoweave/src/core/task.h"
#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/pipeline/tile_store.h"

namespace cartoweave {

class VectorSource {
public:
    virtual ~VectorSource() = default;
    virtual std::optional<TileKey> dataKeyFor(const TileKey& display) const = 0;
    virtual std::int64_t minZoom() const = 0;
    virtual std::int64_t maxZoom() const = 0;
    virtual PreparedTilePtr peek(const TileKey& key) = 0;
    // The key or its nearest cached ancestor, up to five levels up.
    virtual PreparedTilePtr peekWithAncestors(const TileKey& key) = 0;
    // Null when nothing came (failure, throttle, cancellation).
    virtual Task<PreparedTilePtr> obtain(TileKey key, CancellationTokenPtr token, std::int64_t priority) = 0;
    // Completes when the check (and a refetch it started) has ended.
    virtual Task<void> revalidateIfStale(TileKey key) = 0;
    virtual bool isDisposed() const = 0;
    virtual void dispose() = 0;
    // Called with a data key whose cached data a background refresh replaced.
    virtual void setOnTileChanged(std::function<void(const TileKey&)> notice) = 0;
};

class RasterSource {
public:
    virtual ~RasterSource() = default;
    virtual std::optional<TileKey> dataKeyFor(const TileKey& display) const = 0;
    virtual std::int64_t maxZoom() const = 0;
    // Each hit is a clone that the caller owns.
    virtual std::optional<RasterTile> peek(const TileKey& key) = 0;
    virtual std::optional<RasterTile> peekWithAncestors(const TileKey& key) = 0;
    virtual Task<std::optional<RasterTile>> obtain(TileKey key, CancellationTokenPtr token) = 0;
    virtual bool knownAbsent(const TileKey& key) const = 0;
    virtual Task<void> revalidateIfStale(TileKey key) = 0;
    virtual bool isDisposed() const = 0;
    virtual void dispose() = 0;
    virtual void setOnTileChanged(std::function<void(const TileKey&)> notice) = 0;
    virtual bool isDem() const = 0;
};

std::shared_ptr<VectorSource> vectorSourceOf(std::shared_ptr<TileStore> store);
std::shared_ptr<RasterSource> rasterSourceOf(std::shared_ptr<RasterTileStore> store);

}  // namespace cartoweave
