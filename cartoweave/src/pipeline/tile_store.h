#pragma once
// The one place the map layer asks for the data of one source at one data
// tile. TileStore serves prepared vector tiles, RasterTileStore decoded
// images. Both translate display keys to data keys, answer synchronous
// look-ups for drawing, merge concurrent requests for one key, serve stale
// disk copies at once and refresh them behind the drawing (telling the layer
// through onTileChanged), and stop asking the source for a key for 15 s after
// a failure. Their memory caches are process-wide and outlive the stores.
// Interface thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "cartoweave/src/cache/byte_cache.h"
#include "cartoweave/src/cache/tile_byte_loader.h"
#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/decoded_image.h"
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/core/lru_cache.h"
#include "cartoweave/src/core/single_flight.h"
#include "cartoweave/src/pipeline/platform_executor.h"
#include "cartoweave/src/pipeline/prepared_tile.h"
#include "cartoweave/src/pipeline/tile_filters.h"

namespace cartoweave {

inline constexpr std::int64_t kStoreMemoryCacheBytes = 24 * 1024 * 1024;

using PropertyKeys = std::map<std::string, std::optional<std::set<std::string>>>;
using PromoteIds = std::map<std::string, std::string>;
using PreparedTileCache = LruCache<TileKey, PreparedTilePtr>;

class TileStore : public std::enable_shared_from_this<TileStore> {
public:
    static constexpr std::int64_t kMemoryEntries = 256;
    // The priority of background refreshes that no display tile asked for.
    static constexpr std::int64_t kRevalidatePriority = 0;

    static std::shared_ptr<TileStore> create(Task<std::shared_ptr<ByteCache>> diskCache,
                                             std::shared_ptr<PlatformExecutor> executor,
                                             std::shared_ptr<TileFilterPlan> filterPlan, PropertyKeys propertyKeys,
                                             PromoteIds promoteIds, std::shared_ptr<VectorTileProvider> provider,
                                             Clock& clock, Logger logger = {},
                                             std::int64_t memoryCacheBytes = kStoreMemoryCacheBytes);

    // The provider key, then per source layer in ascending order "|", the
    // name, ":", "*" or the sorted keys joined by ",", and "#id=" with the
    // promoted property when there is one.
    static std::string memorySignature(const std::string& providerKey, const PropertyKeys& propertyKeys,
                                       const PromoteIds& promoteIds);

    // A memory hit (on the event loop's next turn, like every answer), null
    // while the key is throttled, otherwise the shared load of the key (the
    // first caller's priority stays).
    Task<PreparedTilePtr> obtain(TileKey key, CancellationTokenPtr token, std::int64_t priority);
    PreparedTilePtr peek(const TileKey& key);
    PreparedTilePtr peekWithAncestors(const TileKey& key);
    // Vector data tiles serve display tiles one zoom deeper, clamped to the
    // source's zoom range.
    std::optional<TileKey> dataKeyFor(const TileKey& display) const;
    // Refreshes the key behind the drawing when its disk copy has expired;
    // completes when the check and the refresh it started have ended, so
    // that callers can bound how many run at once.
    Task<void> revalidateIfStale(const TileKey& key);
    void dispose();
    bool isDisposed() const { return _disposed; }

    // Called with a data key after a background refresh changed the memory copy.
    std::function<void(const TileKey&)> onTileChanged;

    const std::shared_ptr<PreparedTileCache>& memory() const { return _memory; }
    const std::shared_ptr<VectorTileProvider>& provider() const { return _provider; }

private:
    TileStore() = default;
    Task<PreparedTilePtr> _load(TileKey key, std::int64_t priority, CancellationTokenPtr token);
    Task<void> _revalidate(TileKey key, SharedBytes oldBytes, std::int64_t priority);
    Task<void> _revalidateIfStale(TileKey key);
    void _startRevalidation(const TileKey& key, SharedBytes oldBytes, std::int64_t priority);
    void _detach(Task<void> work, const TileKey& key);
    PrepareInput _inputFor(const TileKey& key, SharedBytes bytes);

    std::shared_ptr<VectorTileProvider> _provider;
    std::shared_ptr<PlatformExecutor> _executor;
    std::shared_ptr<TileByteLoader> _byteLoader;
    PropertyKeys _propertyKeys;
    PromoteIds _promoteIds;
    std::shared_ptr<TileFilterPlan> _filterPlan;
    std::shared_ptr<PreparedTileCache> _memory;
    SingleFlight<TileKey, PreparedTilePtr> _flights;
    std::shared_ptr<CancellationToken> _storeToken = std::make_shared<CancellationToken>();
    Logger _logger;
    bool _disposed = false;
};

// One decoded raster tile; the holder owns its image handle and disposes it.
struct RasterTile {
    TileKey key{0, 0, 0};
    DecodedImage image;
};

// Drops the process-wide memory caches (prepared and raster tiles) that no
// live store uses any more, with their tiles: stores of equal signature share
// one cache across rebuilds, so nothing else frees a cache once its last map
// is gone. Returns how many caches were dropped.
int releaseUnusedTileCaches();

// How many process-wide memory caches exist (used or not).
int tileCacheCount();

class RasterTileStore : public std::enable_shared_from_this<RasterTileStore> {
public:
    static constexpr std::int64_t kMemoryEntries = 128;
    // Images larger than this are refused before they are decoded.
    static constexpr std::int64_t kMaxImagePixels = 4096 * 4096;

    static std::shared_ptr<RasterTileStore> create(Task<std::shared_ptr<ByteCache>> diskCache, RasterTileSource source,
                                                   Clock& clock, Logger logger = {},
                                                   std::int64_t memoryCacheBytes = kStoreMemoryCacheBytes);
    // Empties every raster memory cache of the process, disposing the images.
    static void clearMemoryCaches();

    Task<std::optional<RasterTile>> obtain(TileKey key, CancellationTokenPtr token);
    std::optional<RasterTile> peek(const TileKey& key);
    std::optional<RasterTile> peekWithAncestors(const TileKey& key);
    std::optional<TileKey> dataKeyFor(const TileKey& display) const;
    bool knownAbsent(const TileKey& key) const { return _absent.count(key) > 0; }
    // Like the vector store's.
    Task<void> revalidateIfStale(const TileKey& key);
    void dispose();
    bool isDisposed() const { return _disposed; }

    std::function<void(const TileKey&)> onTileChanged;

    const RasterTileSource& source() const { return _source; }

private:
    using ImageCache = LruCache<TileKey, DecodedImage>;
    RasterTileStore() = default;
    Task<DecodedImage> _load(TileKey key, CancellationTokenPtr token);
    // Decodes on the image worker; a failure throttles the key and gives a
    // null image.
    Task<DecodedImage> _decode(TileKey key, SharedBytes bytes);
    Task<void> _revalidate(TileKey key, SharedBytes oldBytes);
    Task<void> _revalidateIfStale(TileKey key);
    void _detach(Task<void> work, const TileKey& key);

    RasterTileSource _source;
    std::shared_ptr<TileByteLoader> _byteLoader;
    std::shared_ptr<ImageCache> _memory;
    std::unordered_set<TileKey> _absent;
    SingleFlight<TileKey, DecodedImage> _flights;
    std::shared_ptr<CancellationToken> _storeToken = std::make_shared<CancellationToken>();
    Logger _logger;
    bool _disposed = false;
};

}  // namespace cartoweave
