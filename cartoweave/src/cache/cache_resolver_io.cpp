/*
 * Opens the disk caches under the application-support folder and shares one tile cache among its
 * callers. obtain() looks first among the finished caches, then among those still being created,
 * and otherwise starts _create(), which moves the entry from pending to finished. Style caches
 * skip both maps, so each call gets its own object. The coroutines hold a shared pointer to the
 * registry, so it must be made through create().
 */
#include "cartoweave/src/cache/cache_resolver_io.h"

#include <stdexcept>

#include "cartoweave/src/core/error_text.h"

namespace cartoweave {

namespace {
// A static inside a function is built on first use, so the order in which other files' globals
// start does not matter.
std::shared_ptr<DiskCacheRegistry>& processRegistry() {
    static std::shared_ptr<DiskCacheRegistry> registry;
    return registry;
}
}  // namespace

std::shared_ptr<DiskCacheRegistry> DiskCacheRegistry::create(std::shared_ptr<FileSystem> files, Clock& clock,
                                                             Logger logger) {
    return std::shared_ptr<DiskCacheRegistry>(new DiskCacheRegistry(std::move(files), clock, logger));
}

DiskCacheRegistry::DiskCacheRegistry(std::shared_ptr<FileSystem> files, Clock& clock, Logger logger)
    : _files(std::move(files)), _clock(clock), _logger(logger) {}

std::shared_ptr<DiskCacheRegistry> DiskCacheRegistry::process() { return processRegistry(); }

void DiskCacheRegistry::setProcess(std::shared_ptr<DiskCacheRegistry> registry) {
    processRegistry() = std::move(registry);
}

Task<std::filesystem::path> DiskCacheRegistry::defaultCacheFolder() {
    auto self = shared_from_this();
    const std::optional<std::filesystem::path> support = co_await _files->applicationSupportFolder();
    if (!support) throw std::runtime_error("application-support folder not available");
    co_return *support / tileFolderName;
}

Task<std::shared_ptr<DiskCache>> DiskCacheRegistry::obtain(std::int64_t maxBytes) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        const std::filesystem::path folder = co_await defaultCacheFolder();
        const std::string key = folder.string();
        if (auto it = _caches.find(key); it != _caches.end()) co_return it->second;
        if (auto it = _pending.find(key); it != _pending.end()) {
            // The task is copied out of the map because _create() erases the entry before those
            // who wait for it resume.
            Task<std::shared_ptr<DiskCache>> pending = it->second;
            std::shared_ptr<DiskCache> cache = co_await pending;
            co_return cache;
        }
        Task<std::shared_ptr<DiskCache>> creation = _create(folder, maxBytes);
        // A creation that finished at once has already run its erase, so storing it now would
        // leave an entry that nothing removes.
        if (!creation.isReady()) _pending.insert_or_assign(key, creation);
        std::shared_ptr<DiskCache> cache = co_await creation;
        co_return cache;
    } catch (...) {
        failure = std::current_exception();
    }
    _logger.warn("disk cache unavailable: " + errorText(failure));
    co_return nullptr;
}

Task<std::shared_ptr<DiskCache>> DiskCacheRegistry::_create(std::filesystem::path folder, std::int64_t maxBytes) {
    auto self = shared_from_this();
    const std::string key = folder.string();
    auto cache = DiskCache::create(folder, tileCacheMaxAge, maxBytes, _files, _clock, _logger);
    std::exception_ptr failure;
    try {
        co_await cache->initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    // Erased on success and failure alike, before the rethrow, so a failed creation is not handed
    // to later callers and the next obtain() starts afresh.
    _pending.erase(key);
    if (failure) std::rethrow_exception(failure);
    _caches.insert_or_assign(key, cache);
    co_return cache;
}

Task<std::shared_ptr<ByteCache>> DiskCacheRegistry::openStyleCache(std::chrono::seconds maxAge) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        const std::filesystem::path folder = co_await defaultCacheFolder();
        // The style files have their own subfolder, age and size limit.
        auto cache = DiskCache::create(folder / styleFolderName, maxAge, styleCacheMaxBytes, _files, _clock, _logger);
        co_await cache->initialize();
        co_return std::shared_ptr<ByteCache>(std::move(cache));
    } catch (...) {
        failure = std::current_exception();
    }
    _logger.warn("style cache unavailable: " + errorText(failure));
    co_return nullptr;
}

}  // namespace cartoweave
