/*
 * Answers requests for map tiles from memory, and otherwise through a byte loader followed by
 * preparation (vector) or image decoding (raster). A request tests the memory cache, then the
 * throttle, then joins or starts one flight per key, whose coroutine loads bytes, builds the tile
 * and stores it. Stale bytes are served first, and a detached refresh then replaces the memory
 * copy and reports the key through onTileChanged. Coroutines hold the store by shared pointer and
 * test the disposed flag again after suspending, since disposal can happen while they wait. The
 * caches live in process-wide maps, so disposing a store leaves its tiles there for others.
 */
#include "cartoweave/src/pipeline/tile_store.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <vector>

#include "cartoweave/src/core/error_text.h"
#include "cartoweave/src/core/format_error.h"
#include "cartoweave/src/core/tile_zoom.h"
#include "cartoweave/src/pipeline/prepare_gunzip_io.h"
#include "cartoweave/src/qt/qt_event_loop.h"
#include "cartoweave/src/qt/qt_images.h"

namespace cartoweave {

namespace {

// Process-wide: stores with equal signatures share prepared tiles, raster
// stores of one provider share images, across style changes and rebuilds.
std::map<std::string, std::shared_ptr<PreparedTileCache>>& preparedCaches() {
    // Keyed by memorySignature, so stores that keep different properties or promote different ids
    // never see each other's tiles.
    static std::map<std::string, std::shared_ptr<PreparedTileCache>> caches;
    return caches;
}

using RasterImageCache = LruCache<TileKey, DecodedImage>;
std::map<std::string, std::shared_ptr<RasterImageCache>>& rasterCaches() {
    static std::map<std::string, std::shared_ptr<RasterImageCache>> caches;
    return caches;
}

// The byte loader's test of a store's disposal; it holds the store weakly.
// (Made outside the co_await expressions: GCC 12 mishandles lambda
// temporaries there.)
template <typename Store>
std::function<bool()> disposedTest(const std::shared_ptr<Store>& store) {
    // A strong pointer here would let a pending load keep the store alive. A store that is already
    // gone counts as disposed.
    std::weak_ptr<Store> weak = store;
    return [weak] {
        auto s = weak.lock();
        return !s || s->isDisposed();
    };
}

// A memory hit reaches its caller on a later turn of the event loop, as a
// load does: a caller is never re-entered from inside its own request.
template <typename T>
Task<T> onNextTurn(T value) {
    Promise<T> promise;
    Task<T> task = promise.task();
    // The value moves into the posted closure, so the task returned below is still pending when
    // the caller receives it and can attach to it.
    qtEventLoop()->post([promise, value = std::move(value)]() mutable { promise.setValue(std::move(value)); });
    return task;
}

}  // namespace

namespace {

// Only the map's own handle left: no store uses the cache.
template <typename Caches>
int dropUnused(Caches& caches) {
    int dropped = 0;
    for (auto it = caches.begin(); it != caches.end();) {
        // Stores hold their cache by shared pointer, so a count of 1 is the map's own. Erasing
        // goes through the returned iterator because the erased one is no longer valid.
        if (it->second.use_count() == 1) {
            it = caches.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    return dropped;
}

}  // namespace

int releaseUnusedTileCaches() { return dropUnused(preparedCaches()) + dropUnused(rasterCaches()); }

int tileCacheCount() { return static_cast<int>(preparedCaches().size() + rasterCaches().size()); }

// ---------------------------------------------------------------------------
// TileStore

std::string TileStore::memorySignature(const std::string& providerKey, const PropertyKeys& propertyKeys,
                                       const PromoteIds& promoteIds) {
    // For provider "p", layer "roads" with keys {class, name} and promoted id "ref", and layer
    // "water" with no key set, this gives "p|roads:class,name#id=ref|water:*". A promoted id for a
    // layer that is not in propertyKeys leaves no trace in the signature.
    std::string signature = providerKey;
    for (const auto& [layer, keys] : propertyKeys) {  // std::map: ascending order
        signature += "|" + layer + ":";
        // No set at all is written "*", while an empty set writes nothing after the colon, so the
        // two cases get different caches.
        if (!keys) {
            signature += "*";
        } else {
            bool first = true;
            for (const std::string& k : *keys) {
                if (!first) signature += ",";
                signature += k;
                first = false;
            }
        }
        if (const auto it = promoteIds.find(layer); it != promoteIds.end()) signature += "#id=" + it->second;
    }
    return signature;
}

std::shared_ptr<TileStore> TileStore::create(Task<std::shared_ptr<ByteCache>> diskCache,
                                             std::shared_ptr<PlatformExecutor> executor,
                                             std::shared_ptr<TileFilterPlan> filterPlan, PropertyKeys propertyKeys,
                                             PromoteIds promoteIds, std::shared_ptr<VectorTileProvider> provider,
                                             Clock& clock, Logger logger, std::int64_t memoryCacheBytes) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<TileStore> store(new TileStore());
    store->_byteLoader = TileByteLoader::create(provider, std::move(diskCache), clock);
    // Must come before the moves below, which empty the provider pointer, the property keys and
    // the promoted ids.
    const std::string signature = memorySignature(provider->cacheKey(), propertyKeys, promoteIds);
    auto& caches = preparedCaches();
    // The lookup inserts a null pointer for a new signature, and the reference lets the branch
    // below fill that same entry.
    auto& cache = caches[signature];
    if (!cache) {
        cache = std::make_shared<PreparedTileCache>(
            kMemoryEntries,
            PreparedTileCache::Options{memoryCacheBytes, [](const PreparedTilePtr& t) { return t->cost; }, {}});
    }
    // Applied to an existing cache as well: the store created last sets the budget for all stores
    // that share it.
    cache->setMaxCost(memoryCacheBytes);
    store->_memory = cache;
    store->_provider = std::move(provider);
    store->_executor = std::move(executor);
    store->_filterPlan = std::move(filterPlan);
    store->_propertyKeys = std::move(propertyKeys);
    store->_promoteIds = std::move(promoteIds);
    store->_logger = logger;
    return store;
}

Task<PreparedTilePtr> TileStore::obtain(TileKey key, CancellationTokenPtr token, std::int64_t priority) {
    // A stored empty tile is a hit too, so a key known to have no data is answered here without
    // asking the loader.
    if (auto hit = _memory->get(key)) return onNextTurn(std::move(*hit));
    if (_byteLoader->throttled(key)) return Task<PreparedTilePtr>::fromValue(nullptr);
    auto self = shared_from_this();
    // The closure owns the store, so it outlives a flight that is still running. The load gets the
    // flight's joined token, while the caller's own token goes to the flight.
    return _flights.run(
        key, [self, key, priority](CancellationTokenPtr joined) { return self->_load(key, priority, joined); },
        std::move(token));
}

PreparedTilePtr TileStore::peek(const TileKey& key) {
    auto hit = _memory->get(key);
    return hit ? *hit : nullptr;
}

PreparedTilePtr TileStore::peekWithAncestors(const TileKey& key) {
    return findWithAncestors(key, _provider->minZoom(), [this](const TileKey& k) { return peek(k); });
}

std::optional<TileKey> TileStore::dataKeyFor(const TileKey& display) const {
    return dataKeyForDisplay(display, -1, _provider->maxZoom(), _provider->minZoom(), false);
}

Task<void> TileStore::revalidateIfStale(const TileKey& key) {
    // A key already in memory is skipped without looking at its disk copy; the expiry check is for
    // keys that memory does not hold.
    if (_disposed || _memory->get(key)) return Task<void>::done();
    return _revalidateIfStale(key);
}

void TileStore::dispose() {
    // Set before the cancellation, so that a coroutine resumed by it already sees the store as
    // disposed. The memory cache is not cleared, because other stores may share it.
    _disposed = true;
    _storeToken->cancel();
    _flights.clear();
    _byteLoader->dispose();
}

PrepareInput TileStore::_inputFor(const TileKey& key, SharedBytes bytes) {
    PrepareInput input;
    input.zoom = key.z;
    input.column = key.x;
    input.row = key.y;
    input.bytes = std::move(bytes);
    input.propertyKeys = _propertyKeys;
    input.promoteIds = _promoteIds;
    // The filter ids depend on the tile's zoom. Without a plan, or without ids for this zoom,
    // filterIds keeps its default.
    if (_filterPlan) {
        if (auto ids = _filterPlan->idsAt(key.z)) input.filterIds = *ids;
    }
    return input;
}

Task<PreparedTilePtr> TileStore::_load(TileKey key, std::int64_t priority, CancellationTokenPtr token) {
    // Keeps the store alive across the suspension points below, where the caller may have let go
    // of it.
    auto self = shared_from_this();
    if (_disposed) co_return nullptr;
    const TileByteLoader::IsDisposed isDisposed = disposedTest(self);
    TileBytesResult result = co_await _byteLoader->load(key, token, isDisposed);
    if (auto* absent = std::get_if<TileBytesAbsent>(&result)) {
        auto empty = PreparedTile::empty(key);
        // Absence is cached as an empty tile, so the next request ends at the memory hit. A null
        // result, by contrast, means no answer and is not stored.
        _memory->put(key, empty);
        if (absent->stale) _startRevalidation(key, {}, priority);
        co_return empty;
    }
    auto* loaded = std::get_if<TileBytesLoaded>(&result);
    if (!loaded) co_return nullptr;
    const bool stale = loaded->stale;
    // Taken before the bytes are moved into the prepare input, because the refresh needs the old
    // bytes. Fresh bytes need no such copy.
    SharedBytes kept = stale ? loaded->bytes : SharedBytes();
    PreparedTilePtr tile = co_await _executor->prepare(_inputFor(key, std::move(loaded->bytes)), token, priority);
    if (_disposed) co_return nullptr;
    if (tile) {
        _memory->put(key, tile);
        _byteLoader->noteSuccess(key);
        if (stale) _startRevalidation(key, std::move(kept), priority);
        co_return tile;
    }
    // A cancelled preparation can also end in null. It says nothing about the data, so it must not
    // throttle the key.
    if (token && token->isCancelled()) co_return nullptr;
    _byteLoader->noteFailure(key);
    // Stale bytes that could not be prepared are still refreshed, as the source may now have a
    // usable tile.
    if (stale) _startRevalidation(key, std::move(kept), priority);
    co_return nullptr;
}

void TileStore::_startRevalidation(const TileKey& key, SharedBytes oldBytes, std::int64_t priority) {
    _detach(_revalidate(key, std::move(oldBytes), priority), key);
}

void TileStore::_detach(Task<void> work, const TileKey& key) {
    const Logger logger = _logger;
    // The closure holds the task and a copy of the logger but not the store, so a failure can be
    // logged after the store is gone.
    work.onReady([work, logger, key] {
        if (work.failed()) logger.warn("revalidation of " + key.toString() + " failed: " + errorText(work.exception()));
    });
}

Task<void> TileStore::_revalidate(TileKey key, SharedBytes oldBytes, std::int64_t priority) {
    auto self = shared_from_this();
    const TileByteLoader::IsDisposed isDisposed = disposedTest(self);
    // Uses the store's token rather than a caller's: the refresh outlives the request that started
    // it and is cancelled by dispose.
    std::optional<TileBytesResult> result = co_await _byteLoader->refresh(key, oldBytes, _storeToken, isDisposed);
    if (!result || _disposed) co_return;
    if (std::holds_alternative<TileBytesUnavailable>(*result)) {
        // Without old bytes, memory may hold the empty tile stored for a stale absence. Removing
        // it lets the next request reach the loader again; with old bytes, the tile already in
        // memory stays.
        if (oldBytes.empty()) _memory->remove(key);
        co_return;
    }
    if (std::holds_alternative<TileBytesAbsent>(*result)) {
        // Stored before the callback, so a listener that peeks at the key finds the new state.
        _memory->put(key, PreparedTile::empty(key));
        if (onTileChanged) onTileChanged(key);
        co_return;
    }
    auto& loaded = std::get<TileBytesLoaded>(*result);
    PreparedTilePtr tile = co_await _executor->prepare(_inputFor(key, std::move(loaded.bytes)), _storeToken, priority);
    if (_disposed) co_return;
    if (!tile) {
        // On failure the previous memory copy stays, and the key is throttled unless the store was
        // cancelled.
        if (!_storeToken->isCancelled()) _byteLoader->noteFailure(key);
        co_return;
    }
    _memory->put(key, tile);
    _byteLoader->noteSuccess(key);
    if (onTileChanged) onTileChanged(key);
}

Task<void> TileStore::_revalidateIfStale(TileKey key) {
    auto self = shared_from_this();
    std::optional<SharedBytes> bytes = co_await _byteLoader->expiredBytes(key);
    if (!bytes || _disposed) co_return;
    // Awaited rather than detached, so the caller's task ends only when the refresh has, and its
    // failure reaches the caller.
    co_await _revalidate(key, std::move(*bytes), kRevalidatePriority);
}

// ---------------------------------------------------------------------------
// RasterTileStore

std::shared_ptr<RasterTileStore> RasterTileStore::create(Task<std::shared_ptr<ByteCache>> diskCache,
                                                         RasterTileSource source, Clock& clock, Logger logger,
                                                         std::int64_t memoryCacheBytes) {
    std::shared_ptr<RasterTileStore> store(new RasterTileStore());
    store->_byteLoader = TileByteLoader::create(source.provider, std::move(diskCache), clock);
    // The provider's key alone identifies the images. An image costs width × height × 4 bytes: one
    // of 512 × 512 costs 1,048,576, so the default 24 MiB budget holds 24 of them, well before the
    // entry limit of 128.
    auto& cache = rasterCaches()[source.provider->cacheKey()];
    if (!cache) {
        // Dropping an entry releases the cache's handle; that is its disposal.
        cache = std::make_shared<RasterImageCache>(
            kMemoryEntries,
            RasterImageCache::Options{
                memoryCacheBytes,
                [](const DecodedImage& image) { return static_cast<std::int64_t>(image.width()) * image.height() * 4; },
                {}});
    }
    cache->setMaxCost(memoryCacheBytes);
    store->_memory = cache;
    store->_source = std::move(source);
    store->_logger = logger;
    return store;
}

void RasterTileStore::clearMemoryCaches() {
    // Empties the caches but leaves them in the map, so live stores go on using the same objects.
    for (const auto& [key, cache] : rasterCaches()) cache->clear();
}

Task<std::optional<RasterTile>> RasterTileStore::obtain(TileKey key, CancellationTokenPtr token) {
    if (auto hit = _memory->get(key)) return onNextTurn(std::optional<RasterTile>(RasterTile{key, hit->clone()}));
    // The absence marks belong to this store, not to the shared cache, which holds images only.
    // Memory is tested first, so an image there wins over a mark.
    if (knownAbsent(key) || _byteLoader->throttled(key))
        return Task<std::optional<RasterTile>>::fromValue(std::nullopt);
    auto self = shared_from_this();
    Task<DecodedImage> shared = _flights.run(
        key, [self, key](CancellationTokenPtr joined) { return self->_load(key, joined); }, std::move(token));
    // Every waiter gets its own handle.
    return [](Task<DecodedImage> shared, TileKey key) -> Task<std::optional<RasterTile>> {
        // The task and key are parameters, not captures: parameters are kept in the coroutine's
        // frame, whereas captures would die with the temporary lambda while the coroutine is
        // suspended.
        const DecodedImage image = co_await shared;
        if (image.isNull()) co_return std::nullopt;
        co_return RasterTile{key, image.clone()};
    }(std::move(shared), key);
}

std::optional<RasterTile> RasterTileStore::peek(const TileKey& key) {
    auto hit = _memory->get(key);
    if (!hit) return std::nullopt;
    // The caller gets its own handle and may dispose it without touching the one in the cache.
    return RasterTile{key, hit->clone()};
}

std::optional<RasterTile> RasterTileStore::peekWithAncestors(const TileKey& key) {
    return findWithAncestors(key, _source.provider->minZoom(), [this](const TileKey& k) { return peek(k); });
}

std::optional<TileKey> RasterTileStore::dataKeyFor(const TileKey& display) const {
    // Tiles larger than 256 pixels cover display tiles one zoom deeper: with 512-pixel tiles,
    // display zoom 10 asks for data zoom 9, before the source's zoom range is applied.
    const std::int64_t offset = _source.tileSize > 256 ? -1 : 0;
    return dataKeyForDisplay(display, offset, _source.provider->maxZoom(), _source.provider->minZoom(), true);
}

Task<void> RasterTileStore::revalidateIfStale(const TileKey& key) {
    if (_disposed || _memory->get(key)) return Task<void>::done();
    return _revalidateIfStale(key);
}

void RasterTileStore::dispose() {
    // Same order as in the vector store: the flag first, then the cancellation. The shared images
    // stay.
    _disposed = true;
    _storeToken->cancel();
    _flights.clear();
    _byteLoader->dispose();
}

namespace {

// On the image worker: touches nothing but the bytes. The size is checked
// from the header before any pixel is decoded.
DecodedImage decodeRasterTile(const SharedBytes& bytes) {
    // Owns the unpacked bytes that the view, and the QByteArray made from it without copying,
    // point into, so it must live until the image has been read.
    const std::optional<Bytes> inflated = inflatedIfGzip(bytes);
    const ByteView plain = inflated ? ByteView(*inflated) : bytes.view();
    // Read in place: the reader never writes to the buffer.
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // An invalid size, from a header the reader cannot interpret, is refused along with sizes
    // above 16,777,216 pixels. Widening before the multiplication matters: 65536 × 65536 would
    // overflow a 32-bit int.
    const QSize size = reader.size();
    if (!size.isValid() || static_cast<std::int64_t>(size.width()) * size.height() > RasterTileStore::kMaxImagePixels) {
        throw FormatException("raster tile image too large or unreadable");
    }
    QImage image = reader.read();
    if (image.isNull()) throw FormatException("raster tile image unreadable");
    return fromQImage(std::move(image));
}

}  // namespace

Task<DecodedImage> RasterTileStore::_decode(TileKey key, SharedBytes bytes) {
    auto self = shared_from_this();
    // The closure takes over the byte handle, so the worker does not depend on this coroutine's
    // parameters.
    Task<DecodedImage> decoding =
        offload(imageDecodeWorker(), [bytes = std::move(bytes)] { return decodeRasterTile(bytes); });
    DecodedImage image;
    try {
        image = co_await std::move(decoding);
    } catch (...) {
        // An exception from the worker ends here: the key is throttled and the image stays null,
        // which callers test instead of catching.
        _byteLoader->noteFailure(key);
    }
    co_return image;
}

Task<DecodedImage> RasterTileStore::_load(TileKey key, CancellationTokenPtr token) {
    auto self = shared_from_this();
    if (_disposed) co_return DecodedImage();
    const TileByteLoader::IsDisposed isDisposed = disposedTest(self);
    TileBytesResult result = co_await _byteLoader->load(key, token, isDisposed);
    if (auto* absent = std::get_if<TileBytesAbsent>(&result)) {
        _absent.insert(key);
        if (absent->stale) _detach(_revalidate(key, {}), key);
        co_return DecodedImage();
    }
    auto* loaded = std::get_if<TileBytesLoaded>(&result);
    if (!loaded) co_return DecodedImage();
    // The handle is copied, not moved, because a stale tile's refresh below still needs the bytes.
    DecodedImage image = co_await _decode(key, loaded->bytes);
    if (_disposed) co_return DecodedImage();
    if (!image.isNull()) {
        // The cache gets its own handle, and the original goes to the waiters of the flight. A
        // null image needs no failure note here, since _decode has made it.
        _memory->put(key, image.clone());
        _byteLoader->noteSuccess(key);
    }
    // Runs after a failed decode too, so a broken stale copy can still be replaced.
    if (loaded->stale) _detach(_revalidate(key, std::move(loaded->bytes)), key);
    co_return image;
}

void RasterTileStore::_detach(Task<void> work, const TileKey& key) {
    const Logger logger = _logger;
    work.onReady([work, logger, key] {
        if (work.failed()) logger.warn("revalidation of " + key.toString() + " failed: " + errorText(work.exception()));
    });
}

Task<void> RasterTileStore::_revalidate(TileKey key, SharedBytes oldBytes) {
    auto self = shared_from_this();
    const TileByteLoader::IsDisposed isDisposed = disposedTest(self);
    std::optional<TileBytesResult> result = co_await _byteLoader->refresh(key, oldBytes, _storeToken, isDisposed);
    if (!result || _disposed) co_return;
    if (std::holds_alternative<TileBytesUnavailable>(*result)) {
        // Without old bytes the key may be marked absent from a stale answer. Clearing the mark
        // lets a later request ask the loader again.
        if (oldBytes.empty()) _absent.erase(key);
        co_return;
    }
    if (std::holds_alternative<TileBytesAbsent>(*result)) {
        // Both steps are needed: the mark stops new loads, and the removal keeps obtain and peek
        // from still finding the old image.
        _absent.insert(key);
        _memory->remove(key);  // its handle goes with the entry
        if (onTileChanged) onTileChanged(key);
        co_return;
    }
    DecodedImage image = co_await _decode(key, std::get<TileBytesLoaded>(*result).bytes);
    // The decode failure is already noted, and the image in memory, if there is one, stays in use.
    if (image.isNull()) co_return;
    if (_disposed) {
        image.dispose();
        co_return;
    }
    // A mark left behind would do no harm while the image is in memory, but after its eviction
    // obtain would answer with nothing instead of loading it.
    _absent.erase(key);
    _memory->put(key, std::move(image));
    _byteLoader->noteSuccess(key);
    if (onTileChanged) onTileChanged(key);
}

Task<void> RasterTileStore::_revalidateIfStale(TileKey key) {
    auto self = shared_from_this();
    std::optional<SharedBytes> bytes = co_await _byteLoader->expiredBytes(key);
    // No bytes means there is nothing to refresh. The disposal test is repeated because the store
    // may have been disposed during the disk check.
    if (!bytes || _disposed) co_return;
    co_await _revalidate(key, std::move(*bytes));
}

}  // namespace cartoweave
