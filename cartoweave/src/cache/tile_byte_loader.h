#pragma once
// Fetches the bytes of one data tile of one source: from the disk cache when
// it can (an expired entry is served at once, flagged stale), from the source
// otherwise, writing what the source returns back into the cache. A tile whose
// load failed is not asked for again within errorRetryDelay.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "cartoweave/src/cache/byte_cache.h"
#include "cartoweave/src/core/cancellation.h"
#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/provider/vector_tile_provider.h"

namespace cartoweave {

// The tile's bytes (never empty); stale when they came from an expired entry.
struct TileBytesLoaded {
    SharedBytes bytes;
    bool stale = false;
};
// The tile is known to be empty.
struct TileBytesAbsent {
    bool stale = false;
};
// No answer now: cancelled, disposed, or the source failed with nothing cached.
struct TileBytesUnavailable {};

using TileBytesResult = std::variant<TileBytesLoaded, TileBytesAbsent, TileBytesUnavailable>;

class TileByteLoader : public std::enable_shared_from_this<TileByteLoader> {
public:
    static constexpr std::chrono::seconds errorRetryDelay{15};
    using IsDisposed = std::function<bool()>;

    // The disk cache is the shared tile cache as it will be once obtained; it
    // may yield nothing.
    static std::shared_ptr<TileByteLoader> create(std::shared_ptr<VectorTileProvider> provider,
                                                  Task<std::shared_ptr<ByteCache>> diskCache, Clock& clock);

    Task<TileBytesResult> load(TileKey key, CancellationTokenPtr token, IsDisposed isDisposed);
    // Asks the source again for a tile shown with the current bytes (empty for
    // an absent tile); nothing when there is nothing to apply.
    Task<std::optional<TileBytesResult>> refresh(TileKey key, SharedBytes current, CancellationTokenPtr token,
                                                 IsDisposed isDisposed);

    bool throttled(const TileKey& key) const;
    void noteSuccess(const TileKey& key);
    void noteFailure(const TileKey& key);
    // The bytes of the key's cache entry when it exists but is expired.
    Task<std::optional<SharedBytes>> expiredBytes(TileKey key);
    std::string cacheKeyOf(const TileKey& key) const;
    void dispose();

    const std::shared_ptr<VectorTileProvider>& provider() const { return _provider; }

private:
    TileByteLoader(std::shared_ptr<VectorTileProvider> provider, Task<std::shared_ptr<ByteCache>> diskCache,
                   Clock& clock);
    Task<std::shared_ptr<ByteCache>> _cache();

    std::shared_ptr<VectorTileProvider> _provider;
    Task<std::shared_ptr<ByteCache>> _diskCache;
    Clock& _clock;
    std::unordered_map<TileKey, WallTime> _failures;
    std::unordered_set<TileKey> _refreshing;
    std::unordered_map<TileKey, WallTime> _refreshFailures;
};

}  // namespace cartoweave
