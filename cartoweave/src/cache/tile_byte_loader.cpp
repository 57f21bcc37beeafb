/*
 * Answers requests for a tile's bytes by trying a fresh cache entry, then an expired one, then the
 * provider, and keeps the state that limits repeated requests. load() gives the first answer;
 * refresh() asks the provider again for a tile already shown and reports only a change or a
 * failure. An empty buffer in the cache stands for a tile known to be absent, so both methods
 * store one on a not-found reply. Failures of load() and refresh() are timed in separate maps, and
 * a successful or not-found refresh clears both entries.
 */
#include "cartoweave/src/cache/tile_byte_loader.h"

namespace cartoweave {

std::shared_ptr<TileByteLoader> TileByteLoader::create(std::shared_ptr<VectorTileProvider> provider,
                                                       Task<std::shared_ptr<ByteCache>> diskCache, Clock& clock) {
    return std::shared_ptr<TileByteLoader>(new TileByteLoader(std::move(provider), std::move(diskCache), clock));
}

TileByteLoader::TileByteLoader(std::shared_ptr<VectorTileProvider> provider, Task<std::shared_ptr<ByteCache>> diskCache,
                               Clock& clock)
    : _provider(std::move(provider)), _diskCache(std::move(diskCache)), _clock(clock) {}

std::string TileByteLoader::cacheKeyOf(const TileKey& key) const {
    return _provider->cacheKey() + "/" + std::to_string(key.z) + "/" + std::to_string(key.x) + "/" +
           std::to_string(key.y);
}

// A cache that failed to come is no cache.
Task<std::shared_ptr<ByteCache>> TileByteLoader::_cache() {
    // A loader may be built with an invalid task; awaiting is skipped then, and callers treat the
    // null result as having no cache.
    if (!_diskCache.valid()) co_return nullptr;
    std::shared_ptr<ByteCache> cache;
    try {
        cache = co_await _diskCache;
    } catch (...) {
        cache = nullptr;
    }
    co_return cache;
}

Task<TileBytesResult> TileByteLoader::load(TileKey key, CancellationTokenPtr token, IsDisposed isDisposed) {
    // Holds the loader alive across the suspensions below, even if the caller drops its last
    // reference meanwhile.
    auto self = shared_from_this();
    if (!token) token = CancellationToken::none();
    const auto abandoned = [&] { return (isDisposed && isDisposed()) || token->isCancelled(); };
    const auto disposed = [&] { return isDisposed && isDisposed(); };
    const std::string cacheKey = cacheKeyOf(key);

    std::shared_ptr<ByteCache> cache = co_await _cache();
    // Checked after every await up to the provider request, because the caller may have given up
    // while this coroutine was suspended.
    if (abandoned()) co_return TileBytesUnavailable{};

    std::optional<SharedBytes> fresh;
    if (cache) fresh = co_await cache->get(cacheKey);
    if (abandoned()) co_return TileBytesUnavailable{};
    if (fresh) {
        if (fresh->empty()) co_return TileBytesAbsent{false};
        co_return TileBytesLoaded{std::move(*fresh), false};
    }

    std::optional<SharedBytes> stale;
    if (cache) stale = co_await cache->getStale(cacheKey);
    if (abandoned()) co_return TileBytesUnavailable{};
    if (stale) {
        if (stale->empty()) co_return TileBytesAbsent{true};
        co_return TileBytesLoaded{std::move(*stale), true};
    }

    TileResponse response = co_await _provider->load(key, token);
    // Only disposal counts from here: the source has answered.
    if (auto* data = std::get_if<TileResponseData>(&response)) {
        // The task is not awaited, so the answer does not wait for the disk. The bytes are stored
        // even if the caller is disposed, which lets a later load use them.
        if (cache) cache->put(cacheKey, data->bytes);
        if (disposed()) co_return TileBytesUnavailable{};
        co_return TileBytesLoaded{std::move(data->bytes), false};
    }
    if (std::holds_alternative<TileResponseNotFound>(response)) {
        if (cache) cache->put(cacheKey, SharedBytes{});
        if (disposed()) co_return TileBytesUnavailable{};
        co_return TileBytesAbsent{false};
    }
    if (std::holds_alternative<TileResponseError>(response)) {
        // Starts the period in which throttled() returns true; load() does not consult it, so
        // callers ask throttled() first.
        _failures[key] = _clock.now();
        // Looks in the cache once more, since another load or refresh may have stored this tile
        // while the provider was being asked.
        std::optional<SharedBytes> meanwhile;
        if (cache) meanwhile = co_await cache->getStale(cacheKey);
        if (disposed() || !meanwhile) co_return TileBytesUnavailable{};
        if (meanwhile->empty()) co_return TileBytesAbsent{false};
        co_return TileBytesLoaded{std::move(*meanwhile), false};
    }
    // What remains is a cancelled reply, which is not recorded as a failure and so delays no later
    // request.
    co_return TileBytesUnavailable{};
}

Task<std::optional<TileBytesResult>> TileByteLoader::refresh(TileKey key, SharedBytes current,
                                                             CancellationTokenPtr token, IsDisposed isDisposed) {
    auto self = shared_from_this();
    if (!token) token = CancellationToken::none();
    // A refresh that failed at second 0 is refused at second 14 and allowed again at second 15, as
    // the comparison is strict.
    if (auto it = _refreshFailures.find(key);
        it != _refreshFailures.end() && _clock.now() - it->second < errorRetryDelay) {
        co_return std::nullopt;
    }
    // One refresh per key at a time; there is no suspension between this test and the insert, so
    // two calls cannot both pass.
    if (_refreshing.count(key) > 0) co_return std::nullopt;
    _refreshing.insert(key);
    // Leaves the set however the refresh ends, an exception included.
    struct Leave {
        TileByteLoader* loader;
        TileKey key;
        ~Leave() { loader->_refreshing.erase(key); }
    } leave{this, key};

    const auto disposed = [&] { return isDisposed && isDisposed(); };
    TileResponse response = co_await _provider->load(key, token);
    std::shared_ptr<ByteCache> cache = co_await _cache();
    const std::string cacheKey = cacheKeyOf(key);

    if (std::holds_alternative<TileResponseError>(response)) {
        _refreshFailures[key] = _clock.now();
        co_return TileBytesResult{TileBytesUnavailable{}};
    }
    if (std::holds_alternative<TileResponseCancelled>(response)) co_return TileBytesResult{TileBytesUnavailable{}};
    if (std::holds_alternative<TileResponseNotFound>(response)) {
        if (cache) cache->put(cacheKey, SharedBytes{});
        _failures.erase(key);
        _refreshFailures.erase(key);
        if (disposed()) co_return std::nullopt;
        // With empty current bytes the tile is already shown as absent, so there is nothing to
        // apply.
        if (!current.empty()) co_return TileBytesResult{TileBytesAbsent{false}};
        co_return std::nullopt;
    }
    auto& data = std::get<TileResponseData>(response);
    if (cache) cache->put(cacheKey, data.bytes);
    _failures.erase(key);
    _refreshFailures.erase(key);
    if (disposed()) co_return std::nullopt;
    // Compares contents, not just buffers: an identical reply has renewed the cache above but
    // causes no update.
    if (data.bytes == current) co_return std::nullopt;
    co_return TileBytesResult{TileBytesLoaded{std::move(data.bytes), false}};
}

bool TileByteLoader::throttled(const TileKey& key) const {
    auto it = _failures.find(key);
    return it != _failures.end() && _clock.now() - it->second < errorRetryDelay;
}

void TileByteLoader::noteSuccess(const TileKey& key) { _failures.erase(key); }

void TileByteLoader::noteFailure(const TileKey& key) { _failures[key] = _clock.now(); }

Task<std::optional<SharedBytes>> TileByteLoader::expiredBytes(TileKey key) {
    auto self = shared_from_this();
    std::shared_ptr<ByteCache> cache = co_await _cache();
    if (!cache) co_return std::nullopt;
    const std::string cacheKey = cacheKeyOf(key);
    std::optional<SharedBytes> fresh = co_await cache->get(cacheKey);
    // A fresh entry ends the search here, so getStale() is asked only when get() found nothing.
    if (fresh) co_return std::nullopt;
    std::optional<SharedBytes> stale = co_await cache->getStale(cacheKey);
    co_return stale;
}

void TileByteLoader::dispose() {
    _failures.clear();
    _refreshing.clear();
    _refreshFailures.clear();
}

}  // namespace cartoweave
